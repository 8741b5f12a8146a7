// The layer configuration a merge gives its output, read in the object model.
#include "pdf/layers.hpp"
#include "pdf/tools.hpp"

#include "support/fixtures.hpp"
#include "support/layered.hpp"

#include <qpdf/QPDF.hh>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorvane;
using namespace quorvane::testing;
using Handle = QPDFObjectHandle;

namespace {

fs::path merge(const pdf::Engine& engine, const std::vector<fs::path>& inputs,
               const fs::path& output) {
    std::vector<std::string> paths;
    for (const auto& p : inputs) paths.push_back(p.string());
    pdf::ToolRequest request{pdf::Tool::merge, paths, "", 0, "lossless"};
    auto done = engine.organize(request, output, filesystem::Overwrite::refuse);
    EXPECT_TRUE(done) << (done ? "" : errors::name(done.error().code));
    return output;
}

// Layer names of a list, labels as "'label'", nested parts in brackets.
std::string names(Handle list) {
    std::string out;
    if (!list.isArray()) return "-";
    for (auto item : list.aitems()) {
        if (!out.empty()) out += " ";
        if (item.isArray())
            out += "[" + names(item) + "]";
        else if (item.isString())
            out += "'" + item.getUTF8Value() + "'";
        else
            out += item.getKey("/Name").getUTF8Value();
    }
    return out;
}

}  // namespace

TEST(MergedLayers, TheSourcesConfigurationsBecomeOne) {
    TempDir dir;
    auto engine = quorvane::testing::engine();
    auto a = dir / "a.pdf";
    LayeredLayout first("A", {{"Notes", "NOTES", 0, true}, {"Prices", "PRICES", 1, false}});
    first.adjust = [](QPDF& pdf, Handle properties, std::vector<Handle> layers) {
        auto unused = pdf.makeIndirectObject(Handle::parse("<< /Type /OCG /Name (Unused) >>"));
        auto all = properties.getKey("/OCGs");
        all.appendItem(unused);
        auto d = properties.getKey("/D");
        d.replaceKey("/Order", Handle::newArray(std::vector<Handle>{
                                   Handle::newUnicodeString("Review"), layers[0],
                                   Handle::newArray(std::vector<Handle>{layers[1], unused})}));
        d.replaceKey("/Locked", Handle::newArray(std::vector<Handle>{layers[1]}));
        d.replaceKey("/Intent", Handle::parse("[/View /Design]"));
        auto usage = Handle::parse("<< /Event /Print /Category [/Print] >>");
        usage.replaceKey("/OCGs", Handle::newArray(std::vector<Handle>{layers[1]}));
        d.replaceKey("/AS", Handle::newArray(std::vector<Handle>{usage}));
        properties.replaceKey("/Configs", Handle::parse("[<< /Name (Everything) >>]"));
    };
    make_layered_pdf(a, first);
    auto b = dir / "b.pdf";
    make_layered_pdf(
        b, LayeredLayout{
               "B", {{"Shown", "SHOWN", 2, false}, {"Hidden", "HIDDEN", 3, true}}, true, true});
    auto plain = dir / "plain.pdf";
    make_layered_pdf(plain, LayeredLayout("PLAIN"));

    // The same file twice brings its layers once, as both copies of its page mark the same.
    auto out = merge(engine, {plain, a, b, a}, dir / "out.pdf");
    QPDF doc;
    doc.processFile(out.c_str());
    auto properties = doc.getRoot().getKey("/OCProperties");
    auto d = properties.getKey("/D");
    EXPECT_EQ(names(properties.getKey("/OCGs")), "Notes Prices Unused Shown Hidden");
    EXPECT_EQ(names(d.getKey("/OFF")), "Notes Hidden");
    EXPECT_EQ(names(d.getKey("/Order")), "'Review' Notes [Prices Unused] Shown Hidden");
    EXPECT_EQ(names(d.getKey("/RBGroups")), "[Shown Hidden]");
    EXPECT_EQ(names(d.getKey("/Locked")), "Prices");
    ASSERT_EQ(d.getKey("/AS").getArrayNItems(), 1);
    auto usage = d.getKey("/AS").getArrayItem(0);
    EXPECT_TRUE(usage.getKey("/Event").isNameAndEquals("/Print"));
    EXPECT_EQ(usage.getKey("/Category").unparse(), "[ /Print ]");
    EXPECT_EQ(names(usage.getKey("/OCGs")), "Prices");
    EXPECT_EQ(d.getKey("/Intent").unparse(), "[ /Design /View ]");
    EXPECT_FALSE(properties.hasKey("/Configs"));
    EXPECT_EQ(unlisted_layers(out), std::vector<std::string>{});

    // A merge of merges keeps them as well, beside a third source's.
    auto c = dir / "c.pdf";
    make_layered_pdf(c, LayeredLayout{"C", {{"Later", "LATER", 4, true, LayerLayout::Mark::form}}});
    auto again = merge(engine, {out, c}, dir / "again.pdf");
    QPDF twice;
    twice.processFile(again.c_str());
    auto kept = twice.getRoot().getKey("/OCProperties");
    EXPECT_EQ(names(kept.getKey("/OCGs")), "Notes Prices Unused Shown Hidden Later");
    EXPECT_EQ(names(kept.getKey("/D").getKey("/OFF")), "Notes Hidden Later");
    EXPECT_EQ(unlisted_layers(again), std::vector<std::string>{});
    const int pages = page_count(again);
    ASSERT_EQ(pages, 5);
    for (int page = 1; page <= pages; ++page)
        for (const char* hidden : {"NOTES", "HIDDEN", "LATER"})
            EXPECT_EQ(text_of_page(again, page).find(hidden), std::string::npos)
                << hidden << " on page " << page;
}

TEST(MergedLayers, NoLayersNoConfiguration) {
    TempDir dir;
    auto engine = quorvane::testing::engine();
    auto a = dir / "a.pdf";
    auto b = dir / "b.pdf";
    make_layered_pdf(a, LayeredLayout("A"));
    make_layered_pdf(b, LayeredLayout("B"));
    auto out = merge(engine, {a, b}, dir / "out.pdf");
    QPDF doc;
    doc.processFile(out.c_str());
    EXPECT_FALSE(doc.getRoot().hasKey("/OCProperties"));
}

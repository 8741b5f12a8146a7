// The layer configuration a merge gives its output, read in the object model.
#include "pdf/layers.hpp"
#include "pdf/tools.hpp"

#include "support/documents.hpp"
#include "support/fixtures.hpp"
#include "support/layered.hpp"

#include <qpdf/QPDF.hh>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace quorvane;
using namespace quorvane::testing;
using Handle = QPDFObjectHandle;

namespace {

// Uses EXPECT, since ASSERT cannot be used in a function that returns a value. The path comes back
// even after a failure, and the caller then fails on opening it. Existing files are refused, so
// each merge within a test needs an output name of its own.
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
    // Gives a missing list a result different from an empty one, which yields an empty string.
    if (!list.isArray()) return "-";
    // Handles the shape of /Order, where labels and nested arrays stand among the layers. A label
    // Review, a layer Notes and an array of Prices and Unused give 'Review' Notes [Prices Unused].
    // Whatever is neither array nor string is taken as a layer dictionary.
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

// A stand-in for qpdf that runs the real one; on the merge run it first runs `before` (its
// arguments are in "$args") and `after` once that run is done.
pdf::Engine rigged(const TempDir& dir, const std::string& before, const std::string& after) {
    fs::path script = dir / "rigged-qpdf";
    // The engine's arguments arrive on standard input, so they are saved to a file that `before`
    // may edit and qpdf then reads. The --empty argument is what marks the merge run. Each colon
    // is a command that does nothing, keeping the shell's branch valid when the inserted text is
    // empty. The exit status is saved before `after` runs, so what that does cannot change it, and
    // the argument file is gone by then.
    write_script(script,
                 "args=$(mktemp)\ncat > \"$args\"\nmerge=0\n"
                 "if grep -q -F -e '--empty' \"$args\"; then merge=1; fi\n"
                 "if [ $merge = 1 ]; then\n:\n" +
                     before + "\nfi\n\"" + qpdf_program().string() +
                     "\" @\"$args\"\nrc=$?\nrm -f \"$args\"\n"
                     "if [ $merge = 1 ]; then\n:\n" +
                     after + "\nfi\nexit $rc\n");
    // The script lives in dir, so the directory must outlast the engine.
    return pdf::Engine(script);
}

}  // namespace

// The layer step reads the sources after qpdf's merge run has: a source replaced or
// rewritten in between (same size, pages and modification time), or a run that merged other
// files than those named, would have the pages mark layers no configuration lists, and so
// draw what the source hid. Refused, and nothing is written.
TEST(MergedLayers, TheSourcesReadAreTheOnesQpdfMerged) {
    TempDir dir;
    const auto a = dir / "a.pdf";
    const auto twin = dir / "twin.pdf";
    const auto b = dir / "b.pdf";
    make_layered_pdf(a, LayeredLayout("A", {{"Notes", "NOTES", 0, true}}));
    // The same file but for its layer's name: another layer to a reader.
    make_layered_pdf(twin, LayeredLayout("A", {{"Nxtes", "NOTES", 0, true}}));
    make_layered_pdf(b, LayeredLayout("B", {{"Shown", "SHOWN", 1, false}}));
    // Notes and Nxtes have the same length. If the sizes differed, a plain size check could catch
    // the swap and the cases would prove less.
    ASSERT_EQ(fs::file_size(a), fs::file_size(twin));

    // Quoted for the shell, as the path is pasted into script text.
    const std::string source = "'" + a.string() + "'";
    const std::string other = "'" + twin.string() + "'";
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        errors::Code code;
    };
    // The first case renames a new file over the source, so the path leads to a different file.
    // The second writes into the existing file, so its identity stays and just the content
    // changes; touch -r puts the old modification time back in both. The third leaves the sources
    // alone and edits qpdf's arguments, so no source has changed and the mismatch has to be found
    // in the merged output, hence the other code.
    const Case cases[] = {
        {"replaced after the run", "",
         "cp " + other + " " + source + ".new && touch -r " + source + " " + source +
             ".new && mv " + source + ".new " + source,
         errors::Code::CHANGED},
        {"written in place after the run", "",
         "cp -p " + source + " " + source + ".kept && cat " + other + " > " + source +
             " && touch -r " + source + ".kept " + source + " && rm " + source + ".kept",
         errors::Code::CHANGED},
        {"another file merged", "sed -i \"s|" + a.string() + "|" + twin.string() + "|\" \"$args\"",
         "", errors::Code::VERIFY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made afresh for each case, because the first two leave the twin's content under this
        // name.
        make_layered_pdf(a, LayeredLayout("A", {{"Notes", "NOTES", 0, true}}));
        auto engine = rigged(dir, c.before, c.after);
        const auto out = dir / "out.pdf";
        pdf::ToolRequest request{pdf::Tool::merge, {a.string(), b.string()}, "", 0, "lossless"};
        auto done = engine.organize(request, out, filesystem::Overwrite::refuse);
        EXPECT_EQ(code_of(done), c.code);
        // Besides the missing output, this shows that no temporary file is left in the directory.
        EXPECT_EQ(dir.names(),
                  (std::vector<std::string>{"a.pdf", "b.pdf", "rigged-qpdf", "twin.pdf"}));
        // Does nothing when the file is absent. If a case wrongly wrote it, the next would
        // otherwise be refused for the existing file and hide its own result.
        fs::remove(out);
    }
}

namespace {
// A hidden layer that only an annotation of the page marks.
void annotated(QPDF& pdf, Handle properties, std::vector<Handle>, const std::string& name) {
    // An indirect object, so that /OCGs, /OFF and the annotation's /OC refer to one and the same
    // layer. A direct dictionary would be copied into each place and have no shared identity.
    auto layer = pdf.makeIndirectObject(Handle::parse("<< /Type /OCG >>"));
    layer.replaceKey("/Name", Handle::newUnicodeString(name));
    // qpdf handles share the object behind them, so changing the array got from properties changes
    // the document itself.
    properties.getKey("/OCGs").appendItem(layer);
    auto config = properties.getKey("/D");
    // Replaces the list whole, so a layer hidden by the layout would be switched on again. The one
    // caller's other layer is a shown one.
    config.replaceKey("/OFF", Handle::newArray(std::vector<Handle>{layer}));
    auto note = Handle::parse(
        "<< /Type /Annot /Subtype /Square /Rect [300 300 400 400] /C [1 0 0] /F 4 >>");
    note.replaceKey("/OC", layer);
    auto page = pdf.getAllPages().at(0);
    page.replaceKey("/Annots", Handle::newArray(std::vector<Handle>{pdf.makeIndirectObject(note)}));
}
}  // namespace

// However the pages mark a layer, one the configuration does not list is found: merged from
// a file other than the one the layer step reads, whose layer has another name.
TEST(MergedLayers, EveryMarkOfAnUnlistedLayerIsRefused) {
    using Mark = LayerLayout::Mark;
    // The layout is a function of the layer's name because each case builds it twice, as Notes and
    // as Nxtes, giving two files that differ in that name alone.
    struct Case {
        const char* name;
        std::function<LayeredLayout(const std::string&)> layout;
    };
    auto marked = [](Mark mark) {
        // The mark is captured by value, since this inner function is called after marked() has
        // returned.
        return [mark](const std::string& name) {
            return LayeredLayout("A", {{name, "NOTES", 0, true, mark}});
        };
    };
    const Case cases[] = {
        {"marked content", marked(Mark::content)},
        {"a membership", marked(Mark::membership)},
        {"a form's own", marked(Mark::form)},
        {"a layer without its type",
         [](const std::string& name) {
             LayeredLayout layout("A", {{name, "NOTES", 0, true}});
             layout.adjust = [](QPDF&, Handle, std::vector<Handle> layers) {
                 // Without /Type the object no longer says it is a layer, so it has to be
                 // recognised from how the page uses it.
                 layers[0].removeKey("/Type");
             };
             return layout;
         }},
        {"marked after an inline image, a string and a comment, by an escaped name",
         [](const std::string& name) {
             LayeredLayout layout("A", {{name, "NOTES", 0, true}});
             layout.adjust = [](QPDF& pdf, Handle, std::vector<Handle>) {
                 auto page = pdf.getAllPages().at(0);
                 // Split across the page's two streams, as content may be.
                 page.replaceKey(
                     "/Contents",
                     Handle::newArray(std::vector<Handle>{
                         pdf.newStream(std::string("BI /W 2 /H 1 /BPC 8 /CS /G ID \x01EI EI\n"
                                                   "(a\\) /OC /L0 BDC) pop % /OC /L0 BDC\n/OC")),
                         pdf.newStream(std::string("/L#30 BDC 0 g 60 700 40 40 re f EMC\n"))}));
             };
             return layout;
         }},
        {"one its source leaves unlisted",
         [](const std::string& name) {
             LayeredLayout layout("A", {{"Listed", "LISTED", 0, true}, {name, "NOTES", 1, true}});
             layout.adjust = [](QPDF&, Handle properties, std::vector<Handle>) {
                 // Takes the second layer off the list while the page still marks it. The first
                 // stays listed under the same name in both files, so the difference lies in an
                 // unlisted layer.
                 properties.getKey("/OCGs").eraseItem(1);
             };
             return layout;
         }},
        {"an annotation's",
         [](const std::string& name) {
             LayeredLayout layout("A");
             // A shown layer gives the file the /OCGs list and configuration that annotated() adds
             // to.
             layout.layers.push_back({"Shown", "SHOWN", 1, false});
             // name is captured by value because adjust runs later, after the function that
             // received it has returned.
             layout.adjust = [name](QPDF& pdf, Handle properties, std::vector<Handle> layers) {
                 annotated(pdf, properties, layers, name);
             };
             return layout;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto a = dir / "a.pdf";
        const auto twin = dir / "twin.pdf";
        make_layered_pdf(a, c.layout("Notes"));
        make_layered_pdf(twin, c.layout("Nxtes"));
        // Rewrites the argument file before qpdf reads it, so qpdf merges the twin while the
        // engine still goes by the named source. Without a g flag, sed replaces the first match on
        // each line.
        const std::string swap = "sed -i \"s|" + a.string() + "|" + twin.string() + "|\" \"$args\"";
        auto engine = rigged(dir, swap, "");
        pdf::ToolRequest request{pdf::Tool::merge, {a.string(), a.string()}, "", 0, "lossless"};
        EXPECT_EQ(code_of(engine.organize(request, dir / "out.pdf", filesystem::Overwrite::refuse)),
                  errors::Code::VERIFY);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.pdf", "rigged-qpdf", "twin.pdf"}));
    }
}

namespace {

// Compares pixels exactly, with no tolerance. Both pages therefore have to be rendered with the
// same setting, and the sizes are compared first.
bool drawn_alike(const fs::path& a, int page_a, const fs::path& b, int page_b) {
    auto x = render(a, page_a, 36);
    auto y = render(b, page_b, 36);
    return x.width == y.width && x.height == y.height && x.pixels == y.pixels;
}

// A layer of its own that the catalog does not list.
Handle unlisted_layer(QPDF& pdf, const char* name) {
    // The layer is a real object of the document but is not added to /OCGs. The caller has to
    // refer to it from a page, or it would not be reached from the catalog at all.
    auto layer = pdf.makeIndirectObject(Handle::parse("<< /Type /OCG >>"));
    layer.replaceKey("/Name", Handle::newUnicodeString(name));
    return layer;
}

}  // namespace

// A layer the catalog does not list is drawn by readers whatever it marks: a merge draws it
// as its source does, beside another source's configuration.
TEST(MergedLayers, WhatASourceLeavesUnlistedIsDrawnAsInTheSource) {
    struct Case {
        const char* name;
        // Receives the directory as well as the target path, as one case needs room for two files
        // to join.
        std::function<void(const TempDir&, const fs::path&)> make;
        int unlisted_slot;  // drawn in the source though its layer is hidden, -1 for none
    };
    const Case cases[] = {
        {"two layered files joined by pdfunite",
         [](const TempDir& dir, const fs::path& path) {
             make_layered_pdf(dir / "x.pdf", LayeredLayout("X", {{"Notes", "NOTESX", 0, true}}));
             make_layered_pdf(dir / "y.pdf", LayeredLayout("Y", {{"Extra", "EXTRAY", 1, true}}));
             // ASSERT here leaves just this lambda. The test goes on and then fails when it reads
             // the missing file.
             ASSERT_EQ(run({"/usr/bin/pdfunite", (dir / "x.pdf").string(), (dir / "y.pdf").string(),
                            path.string()})
                           .code,
                       0);
         },
         1},
        {"a layer taken off the list, its marks left",
         [](const TempDir&, const fs::path& path) {
             LayeredLayout layout("A", {{"Notes", "NOTES", 0, true}, {"Gone", "GONE", 1, true}});
             layout.adjust = [](QPDF&, Handle properties, std::vector<Handle>) {
                 // Gone is made as a hidden layer, yet taking it off the list means its square in
                 // slot 1 is drawn.
                 properties.getKey("/OCGs").eraseItem(1);
             };
             make_layered_pdf(path, layout);
         },
         1},
        {"an annotation on an unlisted layer",
         [](const TempDir&, const fs::path& path) {
             LayeredLayout layout("A", {{"Notes", "NOTES", 0, true}});
             layout.adjust = [](QPDF& pdf, Handle, std::vector<Handle>) {
                 // The appearance is a filled 40 x 40 square, the same size as the annotation's
                 // rectangle, 200 to 240 by 700 to 740, so it is placed without scaling.
                 auto look = pdf.newStream(std::string("0 g 0 0 40 40 re f\n"));
                 look.getDict().replaceKey("/BBox", Handle::parse("[0 0 40 40]"));
                 look.getDict().replaceKey("/Subtype", Handle::newName("/Form"));
                 auto note = Handle::parse(
                     "<< /Type /Annot /Subtype /Square /Rect [200 700 240 740] /F 4 >>");
                 note.replaceKey("/OC", unlisted_layer(pdf, "Stamp"));
                 auto appearance = Handle::newDictionary();
                 appearance.replaceKey("/N", look);
                 note.replaceKey("/AP", appearance);
                 auto page = pdf.getAllPages().at(0);
                 page.replaceKey("/Annots", Handle::newArray(
                                                std::vector<Handle>{pdf.makeIndirectObject(note)}));
             };
             make_layered_pdf(path, layout);
         },
         2},
        {"a property list offering an unlisted layer nothing marks",
         [](const TempDir&, const fs::path& path) {
             LayeredLayout layout("A", {{"Notes", "NOTES", 0, true}});
             layout.adjust = [](QPDF& pdf, Handle, std::vector<Handle>) {
                 // The resource name is defined but no content uses it. The merge must therefore
                 // accept a source with an unlisted layer that affects nothing drawn, and there is
                 // no slot to check.
                 pdf.getAllPages()
                     .at(0)
                     .getKey("/Resources")
                     .getKey("/Properties")
                     .replaceKey("/Spare", unlisted_layer(pdf, "Spare"));
             };
             make_layered_pdf(path, layout);
         },
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto a = dir / "a.pdf";
        c.make(dir, a);
        const auto b = dir / "b.pdf";
        make_layered_pdf(b, LayeredLayout("B", {{"Hidden", "HIDDENB", 3, true}}));
        // Taken from the source because the joined file has a page from each of its two inputs. It
        // also gives the place of b's page in the output, pages + 1.
        const int pages = page_count(a);
        if (c.unlisted_slot >= 0) {
            // Checks the premise first: the source itself must draw this slot on its last page.
            // Otherwise two equally blank pages would count as a match.
            EXPECT_TRUE(slot_drawn(a, pages, c.unlisted_slot));
        }

        auto engine = quorvane::testing::engine();
        pdf::ToolRequest request{pdf::Tool::merge, {a.string(), b.string()}, "", 0, "lossless"};
        const auto out = dir / "out.pdf";
        auto done = engine.organize(request, out, filesystem::Overwrite::refuse);
        EXPECT_TRUE(done) << errors::name(done.error().code);
        // Moves on to the next case, where an ASSERT would end the test and leave the remaining
        // cases unchecked.
        if (!done) continue;
        for (int page = 1; page <= pages; ++page)
            EXPECT_TRUE(drawn_alike(a, page, out, page)) << "page " << page;
        EXPECT_TRUE(drawn_alike(b, 1, out, pages + 1));
        // Drawing the unlisted layer must not come at the cost of the other source: its listed,
        // hidden layer in slot 3 stays hidden.
        EXPECT_FALSE(slot_drawn(out, pages + 1, 3));
    }
}

TEST(MergedLayers, TheSourcesConfigurationsBecomeOne) {
    TempDir dir;
    // The qualified name is needed, because the variable hides the function of the same name from
    // its own initialiser.
    auto engine = quorvane::testing::engine();
    auto a = dir / "a.pdf";
    LayeredLayout first("A", {{"Notes", "NOTES", 0, true}, {"Prices", "PRICES", 1, false}});
    first.adjust = [](QPDF& pdf, Handle properties, std::vector<Handle> layers) {
        // Listed but marked by nothing on the page. The expected lists below still contain it, so
        // a merge keeps a layer for being listed, not for being used.
        auto unused = pdf.makeIndirectObject(Handle::parse("<< /Type /OCG /Name (Unused) >>"));
        auto all = properties.getKey("/OCGs");
        all.appendItem(unused);
        auto d = properties.getKey("/D");
        // A label, a layer at the top level and a nested group, so that the three kinds of entry
        // have to survive the merge.
        d.replaceKey("/Order", Handle::newArray(std::vector<Handle>{
                                   Handle::newUnicodeString("Review"), layers[0],
                                   Handle::newArray(std::vector<Handle>{layers[1], unused})}));
        d.replaceKey("/Locked", Handle::newArray(std::vector<Handle>{layers[1]}));
        // Given with View first; the merged array is expected with Design first, so the result
        // does not follow the order in the source.
        d.replaceKey("/Intent", Handle::parse("[/View /Design]"));
        auto usage = Handle::parse("<< /Event /Print /Category [/Print] >>");
        usage.replaceKey("/OCGs", Handle::newArray(std::vector<Handle>{layers[1]}));
        d.replaceKey("/AS", Handle::newArray(std::vector<Handle>{usage}));
        // Alternative configurations are not carried over: the merged file is expected to have no
        // /Configs.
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
    // Layers follow the order of the sources: plain brings none, a brings three, b adds two, and
    // the second a adds nothing.
    EXPECT_EQ(names(properties.getKey("/OCGs")), "Notes Prices Unused Shown Hidden");
    EXPECT_EQ(names(d.getKey("/OFF")), "Notes Hidden");
    // The layers of b come after the whole of a's order, outside its nested group and with no
    // label of their own.
    EXPECT_EQ(names(d.getKey("/Order")), "'Review' Notes [Prices Unused] Shown Hidden");
    EXPECT_EQ(names(d.getKey("/RBGroups")), "[Shown Hidden]");
    EXPECT_EQ(names(d.getKey("/Locked")), "Prices");
    // ASSERT, because the entry at index 0 is read next.
    ASSERT_EQ(d.getKey("/AS").getArrayNItems(), 1);
    auto usage = d.getKey("/AS").getArrayItem(0);
    EXPECT_TRUE(usage.getKey("/Event").isNameAndEquals("/Print"));
    EXPECT_EQ(usage.getKey("/Category").unparse(), "[ /Print ]");
    EXPECT_EQ(names(usage.getKey("/OCGs")), "Prices");
    EXPECT_EQ(d.getKey("/Intent").unparse(), "[ /Design /View ]");
    EXPECT_FALSE(properties.hasKey("/Configs"));
    // The pages' marks must lead to the same objects the merged configuration lists; copies that
    // merely share a name would show up here as unlisted.
    EXPECT_EQ(unlisted_layers(out), std::vector<std::string>{});

    // A merge of merges keeps them as well, beside a third source's.
    auto c = dir / "c.pdf";
    // This layer is marked through a form's own entry and not in the page content, so the second
    // merge covers that kind of mark too.
    make_layered_pdf(c, LayeredLayout{"C", {{"Later", "LATER", 4, true, LayerLayout::Mark::form}}});
    // The first output is now a source, so its combined configuration has to be as readable as one
    // made by hand.
    auto again = merge(engine, {out, c}, dir / "again.pdf");
    QPDF twice;
    twice.processFile(again.c_str());
    auto kept = twice.getRoot().getKey("/OCProperties");
    EXPECT_EQ(names(kept.getKey("/OCGs")), "Notes Prices Unused Shown Hidden Later");
    EXPECT_EQ(names(kept.getKey("/D").getKey("/OFF")), "Notes Hidden Later");
    EXPECT_EQ(unlisted_layers(again), std::vector<std::string>{});
    const int pages = page_count(again);
    // Four pages from the first merge, with a counted twice, and one from c.
    ASSERT_EQ(pages, 5);
    // Searches each page for each hidden text, since a layer that lost its hidden state would show
    // its words on whichever page marks it.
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
    // The key must be absent altogether, not present with empty lists.
    EXPECT_FALSE(doc.getRoot().hasKey("/OCProperties"));
}

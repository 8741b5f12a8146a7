// Layers of merged documents: every road that merges documents (the organise merge, the
// folder run's one PDF, its divider, cover and contents pages) keeps what the sources hide
// hidden and what they show shown, as a reader draws and extracts it.
#include "workflow/pipeline.hpp"

#include "base/digest.hpp"
#include "pdf/tools.hpp"
#include "support/documents.hpp"
#include "support/fixtures.hpp"
#include "support/layered.hpp"

#include <qpdf/QPDF.hh>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

using namespace quorvane;
using namespace quorvane::testing;
using Mark = LayerLayout::Mark;

namespace {

// The file name is both the name on disk and the key by which source() finds the layout again.
struct Source {
    std::string file;
    LayeredLayout layout;
};

// A layer without its type, which readers take as a layer all the same.
LayeredLayout untyped() {
    // make_layered_pdf writes /Type on each layer; the hook takes it off again just before the
    // catalog gets the configuration, while the page's mark still points to the same object.
    LayeredLayout layout("SOURCEUNTYPED", {{"Untyped", "HIDDENJULIET", 9, true}});
    layout.adjust = [](QPDF&, QPDFObjectHandle, std::vector<QPDFObjectHandle> layers) {
        layers[0].removeKey("/Type");
    };
    return layout;
}

// An OFF layer, a layer ON, a radio group of one ON and one OFF, no layers, a base state of
// OFF with one layer listed ON, hidden layers reached through a membership and a form, and
// one without its type.
const std::vector<Source> SOURCES = {
    {"off.pdf", LayeredLayout{"SOURCEOFF", {{"Notes", "HIDDENALPHA", 0, true}}}},
    {"on.pdf", LayeredLayout{"SOURCEON", {{"Prices", "SHOWNBRAVO", 1, false}}}},
    {"radio.pdf",
     LayeredLayout{"SOURCERADIO",
                   {{"English", "SHOWNCHARLIE", 2, false}, {"French", "HIDDENDELTA", 3, true}},
                   false,
                   true}},
    {"plain.pdf", LayeredLayout{"SOURCEPLAIN"}},
    {"base.pdf",
     LayeredLayout{"SOURCEBASE",
                   {{"Listed", "SHOWNECHO", 4, false}, {"Unlisted", "HIDDENFOXTROT", 5, true}},
                   true}},
    {"indirect.pdf", LayeredLayout{"SOURCEINDIRECT",
                                   {{"Member", "HIDDENGOLF", 6, true, Mark::membership},
                                    {"Form", "HIDDENHOTEL", 7, true, Mark::form},
                                    {"Shown form", "SHOWNINDIA", 8, false, Mark::form}}}},
    {"untyped.pdf", untyped()},
};

// Throws for an unknown name, so a misspelt file in a case fails at once and is not skipped.
const Source& source(const std::string& file) {
    for (const auto& s : SOURCES)
        if (s.file == file) return s;
    throw std::runtime_error("no source " + file);
}

// What one road needs: a folder of its own, an engine, and a cancel flag that stays false. A new
// Job for each case means that no output of an earlier case is in the way.
struct Job {
    TempDir dir;
    pdf::Engine engine = quorvane::testing::engine();
    std::atomic<bool> cancel{false};

    fs::path input(const std::string& file) {
        auto path = dir / file;
        // A source is written once per job; asking for it again returns the same file.
        if (!fs::exists(path)) make_layered_pdf(path, source(file).layout);
        return path;
    }
    errors::Status folder(const std::vector<fs::path>& inputs, const workflow::Recipe& recipe,
                          const fs::path& output) {
        return workflow::process_inner(engine, inputs, recipe, "", output, cancel, {});
    }
};

dossier::DocumentPlan plan(const fs::path& path, std::string category) {
    dossier::DocumentPlan p;
    p.path = path.string();
    p.category = std::move(category);
    // The sources have a single page, so this order keeps all of it.
    p.order = {1};
    return p;
}

using Road = std::function<errors::Status(Job&, const std::vector<fs::path>&, const fs::path&)>;

// A recipe that joins its inputs into one PDF, with the changes of the case applied last so that
// they can override the merge itself.
workflow::Recipe merged(std::function<void(workflow::Recipe&)> change = {}) {
    workflow::Recipe r;
    r.merge = true;
    if (change) change(r);
    return r;
}

}  // namespace

// Runs the same checks over every road: find each source's page in the output by its marker, then
// compare each of its layers with the layout, once by text and once by pixels. A new road needs
// only a new case.
TEST(Layers, EveryMergeKeepsHiddenLayersHidden) {
    std::vector<std::string> all;
    for (const auto& s : SOURCES) all.push_back(s.file);
    struct Case {
        const char* name;
        std::vector<std::string> files;
        Road road;
    };
    const std::vector<Case> cases = {
        {"organise merge", all,
         [](Job& run, const std::vector<fs::path>& in, const fs::path& out) -> errors::Status {
             std::vector<std::string> paths;
             for (const auto& p : in) paths.push_back(p.string());
             pdf::ToolRequest request{pdf::Tool::merge, paths, "", 0, "lossless"};
             auto done = run.engine.organize(request, out, filesystem::Overwrite::refuse);
             // organize returns a value of its own on success, while a Road returns a bare status,
             // so only the error is passed on.
             if (!done) return std::unexpected(done.error());
             return {};
         }},
        {"folder run, one PDF", all,
         [](Job& run, const std::vector<fs::path>& in, const fs::path& out) {
             return run.folder(in, merged(), out);
         }},
        {"folder run with divider pages", all,
         [](Job& run, const std::vector<fs::path>& in, const fs::path& out) {
             return run.folder(
                 in, merged([&](workflow::Recipe& r) {
                     r.dossier.dividers = true;
                     // Categories alternate along the inputs, Tax for 0, 2, 4 and 6 and Bank for
                     // 1, 3 and 5, so that no two neighbours share one.
                     for (std::size_t i = 0; i < in.size(); ++i)
                         r.dossier.documents.push_back(plan(in[i], i % 2 ? "Bank" : "Tax"));
                 }),
                 out);
         }},
        // Their pages picked and written anew without the document's own text.
        {"folder run of masked sources", all,
         [](Job& run, const std::vector<fs::path>& in, const fs::path& out) {
             return run.folder(in, merged([&](workflow::Recipe& r) {
                                   for (const auto& path : in) {
                                       r.dossier.documents.push_back(plan(path, ""));
                                       r.dossier.documents.back().masked = true;
                                       // the source as it was masked
                                       digest::Sha256 sha;
                                       (void)sha.update(quorvane::testing::read_file(path));
                                       // The digest has to be that of the file as it stands now,
                                       // so it is taken from the bytes on disk and not from the
                                       // layout.
                                       r.dossier.documents.back().digest = *sha.hex();
                                   }
                               }),
                               out);
         }},
        {"folder run with a cover", all,
         [](Job& run, const std::vector<fs::path>& in, const fs::path& out) {
             return run.folder(in, merged([](workflow::Recipe& r) {
                                   r.cover = true;
                                   r.cover_title = "Dossier";
                               }),
                               out);
         }},
        {"folder run with contents", all,
         [](Job& run, const std::vector<fs::path>& in, const fs::path& out) {
             return run.folder(in, merged([](workflow::Recipe& r) { r.toc = true; }), out);
         }},
        {"cover before one document",
         {"off.pdf"},
         [](Job& run, const std::vector<fs::path>& in, const fs::path& out) {
             // The recipe's merge setting is left alone here, as there is only one input to begin
             // with.
             workflow::Recipe r;
             r.cover = true;
             r.cover_title = "Dossier";
             return run.folder(in, r, out);
         }},
        {"contents before one document",
         {"radio.pdf"},
         [](Job& run, const std::vector<fs::path>& in, const fs::path& out) {
             workflow::Recipe r;
             r.toc = true;
             return run.folder(in, r, out);
         }},
        {"cover, contents, numbers, watermark and compression", all,
         [](Job& run, const std::vector<fs::path>& in, const fs::path& out) {
             return run.folder(in, merged([](workflow::Recipe& r) {
                                   r.cover = true;
                                   r.cover_title = "Dossier";
                                   r.toc = true;
                                   r.numbers = true;
                                   r.watermark = "DRAFT";
                                   r.compress = true;
                               }),
                               out);
         }},
        {"one document alone",
         {"off.pdf"},
         [](Job& run, const std::vector<fs::path>& in, const fs::path& out) {
             // A default recipe: the document passes through the run with nothing added to it.
             return run.folder(in, {}, out);
         }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Job run;
        std::vector<fs::path> inputs;
        for (const auto& f : c.files) inputs.push_back(run.input(f));
        auto out = run.dir / "out.pdf";
        auto done = c.road(run, inputs, out);
        ASSERT_TRUE(done) << done.error();

        QPDF doc;
        doc.processFile(out.c_str());
        // Each case has at least one source with layers, so an output without this dictionary has
        // lost them.
        EXPECT_TRUE(doc.getRoot().getKey("/OCProperties").isDictionary());
        // The layers the pages mark are the very ones the configuration lists.
        EXPECT_EQ(unlisted_layers(out), std::vector<std::string>{});

        const int pages = page_count(out);
        for (const auto& file : c.files) {
            const auto& layout = source(file).layout;
            // Dividers, a cover or contents move the sources to other page numbers, so the page is
            // searched for by the marker, which is drawn outside any layer. It stays 0 when no
            // page shows it.
            int page = 0;
            for (int k = 1; k <= pages && !page; ++k)
                if (text_of_page(out, k).find(layout.marker) != std::string::npos) page = k;
            ASSERT_NE(page, 0) << layout.marker;
            const auto text = text_of_page(out, page);
            for (const auto& layer : layout.layers) {
                // Holds in both directions: HIDDENALPHA belongs to a layer that is off and must be
                // missing from the text, while SHOWNBRAVO belongs to one that is on and must be
                // there.
                EXPECT_EQ(text.find(layer.word) != std::string::npos, !layer.off)
                    << layer.word << " in\n"
                    << text;
                // Each layer has a slot of its own in all the sources, so a square at a wrong
                // place cannot stand in for another.
                EXPECT_EQ(slot_drawn(out, page, layer.slot), !layer.off) << layer.word;
            }
        }
        if (std::find(c.files.begin(), c.files.end(), "radio.pdf") != c.files.end()) {
            auto groups = doc.getRoot().getKey("/OCProperties").getKey("/D").getKey("/RBGroups");
            ASSERT_TRUE(groups.isArray());
            // The other layered sources write an empty /RBGroups, so the merged document must hold
            // the one group of radio.pdf, still with both its layers.
            ASSERT_EQ(groups.getArrayNItems(), 1);
            EXPECT_EQ(groups.getArrayItem(0).getArrayNItems(), 2);
        }
    }
}

// Two layered files joined by pdfunite keep the first one's list alone: the second one's layer
// is unlisted and drawn, hidden as it was in its own file. Every road draws it as the joined
// file does.
TEST(Layers, WhatASourceLeavesUnlistedIsDrawnOnEveryRoad) {
    // Recipes are made by functions, so that each turn of the loop starts from a fresh one.
    const std::vector<std::pair<const char*, std::function<workflow::Recipe()>>> roads = {
        {"folder run, one PDF", [] { return merged(); }},
        {"folder run with a cover",
         [] {
             return merged([](workflow::Recipe& r) {
                 r.cover = true;
                 r.cover_title = "Dossier";
             });
         }},
        {"cover before the joined file alone",
         [] {
             workflow::Recipe r;
             r.cover = true;
             r.cover_title = "Dossier";
             return r;
         }},
    };
    for (const auto& [name, recipe] : roads) {
        SCOPED_TRACE(name);
        // Named job and not run, since a local called run would hide the fixtures' run() needed
        // for pdfunite below.
        Job job;
        const auto joined = job.dir / "joined.pdf";
        make_layered_pdf(job.dir / "x.pdf",
                         LayeredLayout("SOURCEX", {{"Notes", "HIDDENX", 0, true}}));
        make_layered_pdf(job.dir / "y.pdf",
                         LayeredLayout("SOURCEY", {{"Extra", "EXTRAY", 1, true}}));
        ASSERT_EQ(run({"/usr/bin/pdfunite", (job.dir / "x.pdf").string(),
                       (job.dir / "y.pdf").string(), joined.string()})
                      .code,
                  0);
        // Confirms the premise: in the joined file, slot 1 on page 2 is drawn although y.pdf
        // itself hides it. Without this the comparison below could pass with nothing to compare.
        ASSERT_TRUE(slot_drawn(joined, 2, 1));
        std::vector<fs::path> inputs = {joined};
        // The roads that merge get a second document with a hidden layer of its own; the last one
        // is about the joined file by itself.
        if (std::string(name) != "cover before the joined file alone")
            inputs.push_back(job.input("off.pdf"));
        const auto out = job.dir / "out.pdf";
        auto done = job.folder(inputs, recipe(), out);
        ASSERT_TRUE(done) << done.error();
        const int pages = page_count(out);
        for (int page = 1; page <= 2; ++page) {
            const auto marker = page == 1 ? "SOURCEX" : "SOURCEY";
            int found = 0;
            for (int k = 1; k <= pages && !found; ++k)
                if (text_of_page(out, k).find(marker) != std::string::npos) found = k;
            ASSERT_NE(found, 0) << marker;
            auto source = render(joined, page, 36);
            auto copy = render(out, found, 36);
            // The whole page is compared, so the layer of page 1 that must stay hidden is covered
            // along with the one of page 2 that must stay drawn.
            EXPECT_TRUE(source.pixels == copy.pixels) << marker;
        }
    }
}

// The pipeline on real documents: what one output holds, the stages it reports, and that
// nothing of a run outlives it but its output.
#include "workflow/pipeline.hpp"

#include "base/base64.hpp"
#include "base/digest.hpp"
#include "ocr/scans.hpp"
#include "pdf/reading.hpp"
#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace quorvane;
using namespace quorvane::testing;
using errors::Code;

namespace {

constexpr const char* PASSWORD = "Correct-Horse-Battery-42";

using Stages = std::vector<std::string>;

struct Pipeline {
    TempDir dir;
    pdf::Engine engine = quorvane::testing::engine();
    std::atomic<bool> cancel{false};
    Stages stages;
    // Sets the cancel flag as the stage of this number (from 0) is reported.
    std::optional<std::size_t> cancel_at;

    errors::Status run(const std::vector<fs::path>& inputs, const workflow::Recipe& recipe,
                       const fs::path& output, std::string_view password = "") {
        return workflow::process_inner(engine, inputs, recipe, password, output, cancel,
                                       [this](std::string_view stage) {
                                           if (cancel_at && *cancel_at == stages.size())
                                               cancel.store(true);
                                           stages.emplace_back(stage);
                                       });
    }
    fs::path labeled(const std::string& name, const std::vector<std::string>& labels) {
        auto path = dir / name;
        make_labeled_pdf(path, labels);
        return path;
    }
};

dossier::DocumentPlan plan(const fs::path& path, std::uint32_t pages, std::string category = "",
                           std::string title = "") {
    dossier::DocumentPlan p;
    p.path = path.string();
    p.title = std::move(title);
    p.category = std::move(category);
    for (std::uint32_t k = 1; k <= pages; ++k) p.order.push_back(k);
    return p;
}

// Operations that switch nothing on, as the interface sends them.
dossier::LocalOperations local() {
    dossier::LocalOperations o;
    o.ocr_language = "fra+eng";
    o.watermark_font = "Helvetica";
    o.watermark_size = 36;
    o.quality = "lossless";
    return o;
}

// Nothing the run made but its output: no working folder, no temporary file.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(folder)) {
        auto name = e.path().filename().string();
        if (name.starts_with(".tmp") || name.starts_with(".quorvane-")) out.push_back(name);
    }
    return out;
}

std::string page_text(const fs::path& pdf, int page) {
    return scans::text(pdf, page);
}

// The same without spaces, which the text extraction may drop between small glyphs.
std::string squeezed_text(const fs::path& pdf, int page) {
    auto text = page_text(pdf, page);
    std::erase(text, ' ');
    return text;
}

// The page each contents link leads to, from 1, in the order of the rows.
std::vector<std::size_t> link_targets(const fs::path& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    std::map<QPDFObjGen, std::size_t> number;
    for (std::size_t i = 0; i < pages.size(); ++i)
        number[pages[i].getObjectHandle().getObjGen()] = i + 1;
    std::vector<std::size_t> out;
    for (auto& page : pages) {
        auto annots = page.getObjectHandle().getKey("/Annots");
        if (!annots.isArray()) continue;
        for (auto& a : annots.aitems()) {
            if (!a.getKey("/Subtype").isNameAndEquals("/Link")) continue;
            auto it = number.find(a.getKey("/Dest").getArrayItem(0).getObjGen());
            out.push_back(it == number.end() ? 0 : it->second);
        }
    }
    return out;
}

// Each page's label when it is one of `known`, else "|" (a divider, cover or contents page).
std::string layout(const fs::path& path, const std::set<std::string>& known) {
    std::string out;
    for (auto& label : page_labels(path)) out += known.count(label) ? label : "|";
    return out;
}

std::uint32_t pages_of(const pdf::Engine& engine, const fs::path& path,
                       std::string_view password = "") {
    auto n = engine.pages(path, password);
    EXPECT_TRUE(n) << (n ? "" : errors::name(n.error().code));
    return n ? *n : 0;
}

// ---- a whole dossier --------------------------------------------------------------------

TEST(Pipeline, WholeDossierOnRealDocuments) {
    Pipeline p;
    auto a = p.labeled("Relevés.pdf", {"A1", "A2"});
    auto b = p.labeled("Contrat.pdf", {"B1"});
    auto scan = p.dir / "Scan.pdf";
    scans::Page page;
    page.lines = {"The quick brown fox jumps over the lazy dog.",
                  "Invoices are payable within thirty days."};
    scans::make_scanned(scan, {page});

    workflow::Recipe r;
    r.merge = true;
    r.dossier.dividers = true;
    r.dossier.footer = true;
    r.dossier.reference = " REF-42 ";
    r.dossier.date = "16/12/2026";
    r.dossier.target_mb = 5;
    r.dossier.quality = "balanced";
    r.dossier.documents = {plan(a, 2, "Banque", "Relevés de compte"), plan(b, 1, " Banque "),
                           plan(scan, 1, "Impôts", "Avis scanné")};
    r.cover = true;
    r.cover_title = "Dossier Dupont";
    r.toc = true;
    r.numbers = true;
    r.watermark = "CONFIDENTIEL";
    r.ocr = true;
    r.ocr_language = "eng";
    r.protect = true;

    auto out = p.dir / "out" / "Dossier.pdf";
    fs::create_directory(out.parent_path());
    auto done = p.run({a, b, scan}, r, out, PASSWORD);
    ASSERT_TRUE(done) << done.error();

    EXPECT_EQ(p.stages,
              (Stages{"prepare", "prepare", "prepare", "prepare", "ocr", "frontmatter",
                      "page_numbers", "watermark", "compress", "protect", "save", "save"}));
    EXPECT_EQ(leftovers(p.dir.path()), std::vector<std::string>{});
    EXPECT_EQ(code_of(p.engine.check(out, "")), Code::WRONG_PASSWORD);
    ASSERT_TRUE(p.engine.check(out, PASSWORD));
    // Cover, contents, divider, A1, A2, B1, divider, the scan.
    ASSERT_EQ(pages_of(p.engine, out, PASSWORD), 8u);
    auto size = fs::file_size(out);
    EXPECT_LE(size, 5'000'000u);

    auto plain = p.dir / "plain.pdf";
    ASSERT_EQ(run({p.engine.program().string(), "--password=" + std::string(PASSWORD), "--decrypt",
                   out.string(), plain.string()})
                  .code,
              0);
    // Each row leads to its part's first page, the divider sheet that opens it included.
    EXPECT_EQ(link_targets(plain), (std::vector<std::size_t>{3, 6, 7}));
    EXPECT_EQ(layout(plain, {"A1", "A2", "B1"}), "|||A1A2B1||");

    auto contents = page_text(plain, 2);
    for (auto title : {"Relevés de compte", "Contrat", "Avis scanné"})
        EXPECT_NE(contents.find(title), std::string::npos) << title << " in\n" << contents;
    EXPECT_NE(page_text(plain, 3).find("Banque"), std::string::npos);
    EXPECT_NE(page_text(plain, 7).find("Impôts"), std::string::npos);
    for (int k = 1; k <= 8; ++k) {
        auto text = page_text(plain, k);
        auto footer = std::to_string(k) + " / 8 | REF-42 | 16/12/2026";
        EXPECT_NE(text.find(footer), std::string::npos) << "page " << k << ":\n" << text;
        EXPECT_NE(text.find("CONFIDENTIEL"), std::string::npos) << "page " << k;
    }
    auto recognised = scans::normalised(page_text(plain, 8));
    EXPECT_NE(recognised.find("quick brown fox"), std::string::npos) << recognised;
}

// ---- the smallest run -------------------------------------------------------------------

TEST(Pipeline, OneInputWithNothingToDoIsACheckedCopy) {
    Pipeline p;
    auto in = p.labeled("in.pdf", {"x", "y"});
    auto out = p.dir / "out.pdf";
    ASSERT_TRUE(p.run({in}, {}, out));
    EXPECT_EQ(read_file(out), read_file(in));
    EXPECT_EQ(p.stages, (Stages{"prepare", "prepare", "save", "save"}));
    EXPECT_EQ(leftovers(p.dir.path()), std::vector<std::string>{});
}

TEST(Pipeline, RefusedBeforeAnythingIsWritten) {
    Pipeline p;
    auto a = p.labeled("a.pdf", {"a"});
    auto b = p.labeled("b.pdf", {"b"});
    workflow::Recipe merged;
    merged.merge = true;
    struct Case {
        const char* name;
        std::vector<fs::path> inputs;
        workflow::Recipe recipe;
        fs::path output;
        Code code;
    };
    const std::vector<Case> cases = {
        {"no input", {}, merged, p.dir / "out.pdf", Code::PAGE_RANGE},
        {"two without merge", {a, b}, {}, p.dir / "out.pdf", Code::PAGE_RANGE},
        {"201 inputs", std::vector<fs::path>(201, a), merged, p.dir / "out.pdf", Code::PAGE_RANGE},
        {"output is an input", {a, b}, merged, b, Code::SAME_FILE},
        {"relative output", {a}, {}, "out.pdf", Code::PATH},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code_of(p.run(c.inputs, c.recipe, c.output)), c.code) << c.name;
        EXPECT_EQ(p.dir.names(), (std::vector<std::string>{"a.pdf", "b.pdf"})) << c.name;
        EXPECT_TRUE(p.stages.empty()) << c.name;
    }
}

TEST(Pipeline, AnExistingOutputIsNeverReplaced) {
    Pipeline p;
    auto in = p.labeled("in.pdf", {"x"});
    auto out = p.dir / "out.pdf";
    write_file(out, "keep");
    EXPECT_EQ(code_of(p.run({in}, {}, out)), Code::EXISTS);
    EXPECT_EQ(read_file(out), "keep");
    EXPECT_EQ(leftovers(p.dir.path()), std::vector<std::string>{});
}

TEST(Pipeline, ProtectedInputsAreRefused) {
    Pipeline p;
    auto locked = p.dir / "locked.pdf";
    make_encrypted_pdf(locked, 2, {"user-pass", "owner-pass"});
    EXPECT_EQ(code_of(p.run({locked}, {}, p.dir / "a.pdf")), Code::VERIFY);
    workflow::Recipe planned;
    planned.dossier.documents = {plan(locked, 2)};
    EXPECT_EQ(code_of(p.run({locked}, planned, p.dir / "b.pdf")), Code::ALREADY_PROTECTED);
    EXPECT_EQ(leftovers(p.dir.path()), std::vector<std::string>{});
}

// ---- cancellation -----------------------------------------------------------------------

TEST(Pipeline, CancelledBeforeTheStartReportsNothing) {
    Pipeline p;
    auto in = p.labeled("in.pdf", {"x"});
    p.cancel = true;
    EXPECT_EQ(code_of(p.run({in}, {}, p.dir / "out.pdf")), Code::CANCELLED);
    EXPECT_TRUE(p.stages.empty());
    EXPECT_EQ(p.dir.names(), std::vector<std::string>{"in.pdf"});
}

TEST(Pipeline, CancelStopsAtTheNextCheckpointLeavingNothing) {
    Pipeline probe;
    auto a = probe.labeled("a.pdf", {"a"});
    auto b = probe.labeled("b.pdf", {"b"});
    workflow::Recipe r;
    r.merge = true;
    r.cover = true;
    r.cover_title = "Dossier";
    r.numbers = true;
    r.watermark = "COPIE";
    r.compress = true;
    r.protect = true;
    ASSERT_TRUE(probe.run({a, b}, r, probe.dir / "all.pdf", PASSWORD));
    const Stages all = probe.stages;
    ASSERT_EQ(all, (Stages{"prepare", "prepare", "prepare", "frontmatter", "page_numbers",
                           "watermark", "compress", "protect", "save", "save"}));

    for (std::size_t k = 0; k < all.size(); ++k) {
        Pipeline p;
        auto x = p.labeled("a.pdf", {"a"});
        auto y = p.labeled("b.pdf", {"b"});
        p.cancel_at = k;
        auto out = p.dir / "out.pdf";
        auto done = p.run({x, y}, r, out, PASSWORD);
        // The flag set as the last "save" is reported comes too late: the output is complete.
        if (k + 1 == all.size()) {
            EXPECT_TRUE(done) << all[k];
            EXPECT_TRUE(p.engine.check(out, PASSWORD));
        } else {
            EXPECT_EQ(code_of(done), Code::CANCELLED) << "at " << k << " " << all[k];
            EXPECT_EQ(p.stages.size(), k + 1) << all[k];
            EXPECT_FALSE(fs::exists(out));
        }
        EXPECT_EQ(leftovers(p.dir.path()), std::vector<std::string>{}) << all[k];
    }
}

// ---- dividers and contents --------------------------------------------------------------

TEST(Pipeline, DividersOpenEachNewCategory) {
    struct Case {
        const char* name;
        bool dividers;
        std::vector<std::optional<std::string>> categories;  // nothing: no plan
        std::string layout;                                  // after the one contents page
        std::vector<std::size_t> links;
    };
    const std::vector<Case> cases = {
        {"trimmed, case counts", true, {"Banque", " Banque ", "banque"}, "|AB|C", {2, 4, 5}},
        {"unplanned document ends a section",
         true,
         {"Banque", std::nullopt, "Banque"},
         "|AB|C",
         {2, 4, 5}},
        {"dividers off", false, {"Banque", "Impôts", "Banque"}, "ABC", {2, 3, 4}},
        {"blank categories", true, {"  ", "", "\t"}, "ABC", {2, 3, 4}},
    };
    for (const auto& c : cases) {
        Pipeline p;
        std::vector<fs::path> inputs;
        workflow::Recipe r;
        r.merge = true;
        r.toc = true;
        r.dossier.dividers = c.dividers;
        for (std::size_t i = 0; i < 3; ++i) {
            std::string label(1, static_cast<char>('A' + i));
            inputs.push_back(p.labeled(label + ".pdf", {label}));
            if (c.categories[i])
                r.dossier.documents.push_back(plan(inputs.back(), 1, *c.categories[i]));
        }
        auto out = p.dir / "out.pdf";
        ASSERT_TRUE(p.run(inputs, r, out)) << c.name;
        EXPECT_EQ(layout(out, {"A", "B", "C"}), "|" + c.layout) << c.name;
        EXPECT_EQ(link_targets(out), c.links) << c.name;
    }
}

TEST(Pipeline, ContentsTitleFallsBackToTheFileStem) {
    Pipeline p;
    auto a = p.labeled("Relevé 2024.pdf", {"a"});
    auto b = p.labeled(".profil.pdf", {"b"});
    workflow::Recipe r;
    r.merge = true;
    r.toc = true;
    r.dossier.documents = {plan(a, 1, "", "   ")};
    auto out = p.dir / "out.pdf";
    auto done = p.run({a, b}, r, out);
    ASSERT_TRUE(done) << done.error();
    auto contents = page_text(out, 1);
    EXPECT_NE(contents.find("Relevé 2024"), std::string::npos) << contents;
    EXPECT_EQ(contents.find("Relevé 2024.pdf"), std::string::npos) << contents;
    EXPECT_NE(contents.find(".profil"), std::string::npos) << contents;
}

TEST(Pipeline, ADossierOfManyDocumentsIsMergedInParts) {
    // 101 documents, each opening a section: 202 files to merge, more than one merge takes.
    Pipeline p;
    std::vector<fs::path> inputs;
    workflow::Recipe r;
    r.merge = true;
    r.dossier.dividers = true;
    std::set<std::string> labels;
    std::string expected;
    for (int i = 0; i < 101; ++i) {
        std::string label = "D" + std::to_string(i);
        inputs.push_back(p.labeled(label + ".pdf", {label}));
        r.dossier.documents.push_back(plan(inputs.back(), 1, i % 2 ? "Impôts" : "Banque"));
        labels.insert(label);
        expected += "|" + label;
    }
    auto out = p.dir / "out" / "out.pdf";
    fs::create_directory(out.parent_path());
    auto done = p.run(inputs, r, out);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(pages_of(p.engine, out), 202u);
    EXPECT_EQ(layout(out, labels), expected);
    EXPECT_EQ(leftovers(p.dir.path()), std::vector<std::string>{});
}

// ---- marks, compression, local operations -----------------------------------------------

TEST(Pipeline, MarksAreStampedOnlyWhenTheyHoldText) {
    struct Case {
        const char* name;
        bool numbers, footer;
        std::string reference, date, watermark;
        Stages marks;
        std::string shown;  // on page 1, empty for nothing to look for
    };
    const std::vector<Case> cases = {
        {"footer without numbers",
         false,
         true,
         " R-1 ",
         "2026",
         "",
         {"page_numbers"},
         "R-1 | 2026"},
        {"numbers and a date", true, true, "", " 2026 ", "", {"page_numbers"}, "1 / 2 | 2026"},
        {"blank footer parts", false, true, "  ", " ", "", {}, ""},
        {"footer off", false, false, "R-1", "2026", "", {}, ""},
        {"blank watermark", false, false, "", "", "   ", {}, ""},
        {"spaced watermark", false, false, "", "", "  SECRET ", {"watermark"}, "SECRET"},
    };
    for (const auto& c : cases) {
        Pipeline p;
        auto in = p.labeled("in.pdf", {"x", "y"});
        workflow::Recipe r;
        r.numbers = c.numbers;
        r.dossier.footer = c.footer;
        r.dossier.reference = c.reference;
        r.dossier.date = c.date;
        r.watermark = c.watermark;
        auto out = p.dir / "out.pdf";
        ASSERT_TRUE(p.run({in}, r, out)) << c.name;
        Stages expected = {"prepare", "prepare"};
        expected.insert(expected.end(), c.marks.begin(), c.marks.end());
        expected.insert(expected.end(), {"save", "save"});
        EXPECT_EQ(p.stages, expected) << c.name;
        if (!c.shown.empty()) {
            EXPECT_NE(page_text(out, 1).find(c.shown), std::string::npos) << c.name;
        }
    }
}

// Between two steps a file of the working folder is touched: the next step asks qpdf about it
// again instead of trusting what it was told before.
TEST(Pipeline, AFileChangedBetweenTwoStepsIsAskedAboutAgain) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;  // of the footer's output
        std::optional<Code> code;
    } cases[] = {
        {"untouched", [](const fs::path&) {}, std::nullopt},
        {"times moved", [](const fs::path& f) { age(f, 100); }, std::nullopt},
        {"spoilt in place, size and modification time kept", spoil_in_place, Code::DAMAGED_PDF},
    };
    std::optional<std::uint64_t> untouched_runs;
    for (const auto& c : cases) {
        Pipeline p;
        auto in = p.labeled("in.pdf", {"x", "y"});
        workflow::Recipe r;
        r.numbers = true;
        r.watermark = "COPIE";
        auto out = p.dir / "out.pdf";
        const auto started = pdf::runs_started();
        auto result = workflow::process_inner(
            p.engine, {in}, r, "", out, p.cancel, [&](std::string_view stage) {
                if (stage != "watermark") return;
                for (auto& e : fs::directory_iterator(p.dir.path()))
                    if (e.path().filename().string().starts_with(".tmp"))
                        c.change(e.path() / "page_numbers.pdf");
            });
        const auto runs = pdf::runs_started() - started;
        EXPECT_EQ(code_of(result), c.code) << c.name;
        // A run that goes to its end asks again of the touched file; one that fails shows it.
        if (!untouched_runs) {
            untouched_runs = runs;
        } else if (!c.code) {
            EXPECT_GT(runs, *untouched_runs) << c.name;
        }
        EXPECT_EQ(leftovers(p.dir.path()), std::vector<std::string>{}) << c.name;
    }
}

// A copy of `pages` pages each painting one image, as the interface sends it.
std::string redacted_copy(int pages) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 0; i < pages; ++i) {
        auto image = pdf.newStream(std::string(3, '\x40'));
        image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        for (const char* kv : {"/Subtype /Image", "/Width 1", "/Height 1", "/ColorSpace /DeviceRGB",
                               "/BitsPerComponent 8"}) {
            std::string text = kv;
            auto space = text.find(' ');
            image.getDict().replaceKey(text.substr(0, space),
                                       QPDFObjectHandle::parse(text.substr(space + 1)));
        }
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
        auto xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", pdf.newStream("q 595 0 0 842 0 0 cm /Im0 Do Q"));
        doc.addPage(pdf.makeIndirectObject(page), false);
    }
    QPDFWriter w(pdf);
    w.setOutputMemory();
    w.write();
    auto buffer = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The redacted and masked roads check and count what they prepare in one run, which the
// pipeline then takes as it is: no second check of the same bytes on the way to the output.
TEST(Pipeline, APreparedDocumentIsCheckedOnce) {
    Pipeline p;
    auto in = p.labeled("in.pdf", {"x", "y"});
    auto runs_for = [&](const dossier::DocumentPlan& plan, const char* name) {
        workflow::Recipe r;
        r.dossier.documents = {plan};
        const auto started = pdf::runs_started();
        auto result = p.run({in}, r, p.dir / name);
        EXPECT_TRUE(result) << name << ": " << result.error();
        return pdf::runs_started() - started;
    };
    auto cut = plan(in, 2);
    digest::Sha256 sha;
    ASSERT_TRUE(sha.update(read_file(in)));
    auto masked = cut;
    masked.masked = true;
    masked.digest = *sha.hex();
    auto redacted = cut;
    redacted.digest = masked.digest;
    redacted.redacted_pdf = base64::encode(redacted_copy(2));

    auto plain = runs_for(cut, "cut.pdf");
    // The masked road cuts from its copy of the source, kept out of the working folder, so
    // the cut inspects it in full; it writes its pages anew once more, and checks and counts
    // that file.
    EXPECT_EQ(runs_for(masked, "masked.pdf"), plain + 1);
    // The source's inspection (two runs), the copy's check and count, the output's own check.
    EXPECT_EQ(runs_for(redacted, "redacted.pdf"), 4u);
}

// What the run reads in process is counted once: the masked document's pages before they are
// written anew, the assembled document when the contents are linked into it. What the steps
// then write from those (the linked copy, the numbered one) is not counted again.
TEST(Pipeline, EachSetOfBytesReadInProcessIsCountedOnce) {
    Pipeline p;
    auto a = p.labeled("a.pdf", {"a1", "a2"});
    auto b = p.labeled("b.pdf", {"b1"});
    auto masked = plan(a, 2);
    masked.masked = true;
    digest::Sha256 sha;
    ASSERT_TRUE(sha.update(read_file(a)));
    masked.digest = *sha.hex();
    workflow::Recipe r;
    r.merge = true;
    r.cover = r.toc = true;
    r.cover_title = "Dossier";
    r.numbers = true;
    r.watermark = "DRAFT";
    r.dossier.documents = {masked};
    const auto before = reading::counts();
    auto out = p.dir / "out.pdf";
    auto made = p.run({a, b}, r, out);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(reading::counts() - before, 2u);
    EXPECT_EQ(page_labels(out).size(), 5u);
    EXPECT_NE(squeezed_text(out, 5).find("5/5"), std::string::npos) << page_text(out, 5);
}

TEST(Pipeline, CompressionKeepsOnlyASmallerFile) {
    Pipeline p;
    auto in = p.dir / "text.pdf";
    make_text_pdf(in, 20);
    workflow::Recipe lossless;
    lossless.compress = true;
    auto small = p.dir / "small.pdf";
    ASSERT_TRUE(p.run({in}, lossless, small));
    EXPECT_LT(fs::file_size(small), fs::file_size(in));
    EXPECT_EQ(p.stages, (Stages{"prepare", "prepare", "compress", "save", "save"}));

    // Compressing an already compressed file gains nothing: the document is kept as it is.
    p.stages.clear();
    auto again = p.dir / "again.pdf";
    ASSERT_TRUE(p.run({small}, lossless, again));
    EXPECT_EQ(read_file(again), read_file(small));

    workflow::Recipe target;
    target.dossier.target_mb = 2.5;
    p.stages.clear();
    auto aimed = p.dir / "aimed.pdf";
    ASSERT_TRUE(p.run({in}, target, aimed));
    EXPECT_EQ(p.stages, (Stages{"prepare", "prepare", "compress", "save", "save"}));
    EXPECT_LE(fs::file_size(aimed), 2'500'000u);
}

TEST(Pipeline, LocalOperationsRunAsANestedPipeline) {
    Pipeline p;
    auto a = p.labeled("a.pdf", {"a1", "a2", "a3"});
    auto b = p.labeled("b.pdf", {"b1"});
    workflow::Recipe r;
    r.merge = true;
    auto pa = plan(a, 0);
    pa.order = {3, 1};
    pa.operations = local();
    pa.operations->numbers = true;
    auto pb = plan(b, 1);
    pb.operations = local();  // switches nothing on: still a nested run
    r.dossier.documents = {pa, pb};
    auto out = p.dir / "out.pdf";
    auto done = p.run({a, b}, r, out);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(p.stages,
              (Stages{"prepare", "prepare", "prepare", "prepare", "page_numbers", "save", "save",
                      "prepare", "prepare", "prepare", "save", "save", "save", "save"}));
    EXPECT_EQ(page_labels(out), (std::vector<std::string>{"a3", "a1", "b1"}));
    EXPECT_NE(squeezed_text(out, 2).find("2/2"), std::string::npos);
    EXPECT_EQ(squeezed_text(out, 3).find("/2"), std::string::npos);
}

// A size target out of reach tries every step of the ladder. The copy of the step's input and
// the copy of the best attempt hold bytes already checked and counted: only each attempt's
// own output is asked about, in its compression run and one check.
TEST(Pipeline, ASizeTargetChecksEachAttemptOnce) {
    Pipeline p;
    auto in = p.dir / "pictures.pdf";
    make_mixed_pdf(in, 3);
    auto runs_for = [&](double target, const char* name) {
        workflow::Recipe r;
        r.dossier.target_mb = target;
        r.dossier.quality = "maximum";
        const auto started = pdf::runs_started();
        auto result = p.run({in}, r, p.dir / name);
        EXPECT_TRUE(result) << name << ": " << result.error();
        return pdf::runs_started() - started;
    };
    const auto without = runs_for(0, "plain.pdf");
    // Three attempts: lossless, balanced, maximum.
    EXPECT_EQ(runs_for(0.1, "aimed.pdf"), without + 3 * 2);
}

// ---- plans of one masked source -----------------------------------------------------------

// Two pages whose resources both name a picture that only page 1 paints; the outline, a
// named destination, the structure tree, an article thread and a layer speak of page 1.
// Every word of page 1 and of what names it holds "SECRET".
void make_shared_source(const fs::path& path, const std::string& second_label = "Page 2") {
    QPDF pdf;
    pdf.emptyPDF();
    auto parse = [](const std::string& text) { return QPDFObjectHandle::parse(text); };
    auto picture = pdf.newStream(std::string(64, 'S') + "SECRETPICTURE" + std::string(51, 'S'));
    picture.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    for (auto [key, value] : {std::pair{"/Subtype", "/Image"},
                              {"/Width", "128"},
                              {"/Height", "1"},
                              {"/ColorSpace", "/DeviceGray"},
                              {"/BitsPerComponent", "8"}})
        picture.getDict().replaceKey(key, parse(value));
    auto font =
        pdf.makeIndirectObject(parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper pages(pdf);
    for (const std::string& content :
         {std::string("q 128 0 0 10 72 600 cm /Im1 Do Q BT /F1 12 Tf 72 760 Td (Page 1) Tj ET"),
          "BT /F1 12 Tf 72 760 Td (" + second_label + ") Tj ET"}) {
        // Each page lists the picture in resources of its own, which a page cut keeps.
        auto resources = parse("<< /Font << >> /XObject << >> >>");
        resources.getKey("/Font").replaceKey("/F1", font);
        resources.getKey("/XObject").replaceKey("/Im1", picture);
        auto page = parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", pdf.newStream(content));
        pages.addPage(pdf.makeIndirectObject(page), false);
    }
    auto first = pages.getAllPages().at(0).getObjectHandle();
    auto root = pdf.getRoot();
    auto to_first = QPDFObjectHandle::newArray();
    to_first.appendItem(first);
    to_first.appendItem(QPDFObjectHandle::newName("/Fit"));

    auto outlines = pdf.makeIndirectObject(parse("<< /Type /Outlines /Count 1 >>"));
    auto entry = pdf.makeIndirectObject(parse("<< /Title (SECRETOUTLINE) >>"));
    entry.replaceKey("/Parent", outlines);
    entry.replaceKey("/Dest", to_first);
    outlines.replaceKey("/First", entry);
    outlines.replaceKey("/Last", entry);
    root.replaceKey("/Outlines", outlines);

    auto dests = QPDFObjectHandle::newArray();
    dests.appendItem(QPDFObjectHandle::newString("SECRETDEST"));
    dests.appendItem(to_first);
    root.replaceKey("/Names", parse("<< /Dests << >> >>"));
    root.getKey("/Names").getKey("/Dests").replaceKey("/Names", dests);

    auto element = parse("<< /Type /StructElem /S /P /Alt (SECRETSTRUCT) >>");
    element.replaceKey("/Pg", first);
    auto tree = parse("<< /Type /StructTreeRoot >>");
    tree.replaceKey("/K", element);
    root.replaceKey("/StructTreeRoot", pdf.makeIndirectObject(tree));

    auto bead = pdf.makeIndirectObject(parse("<< /Type /Bead /R [0 0 100 100] >>"));
    bead.replaceKey("/P", first);
    bead.replaceKey("/N", bead);
    bead.replaceKey("/V", bead);
    auto thread =
        pdf.makeIndirectObject(parse("<< /Type /Thread /I << /Title (SECRETTHREAD) >> >>"));
    thread.replaceKey("/F", bead);
    bead.replaceKey("/T", thread);
    root.replaceKey("/Threads", QPDFObjectHandle::newArray());
    root.getKey("/Threads").appendItem(thread);
    first.replaceKey("/B", QPDFObjectHandle::newArray());
    first.getKey("/B").appendItem(bead);

    auto layer = pdf.makeIndirectObject(parse("<< /Type /OCG /Name (SECRETLAYER) >>"));
    auto properties = parse("<< /OCGs [] /D << /Order [] >> >>");
    properties.getKey("/OCGs").appendItem(layer);
    properties.getKey("/D").getKey("/Order").appendItem(layer);
    root.replaceKey("/OCProperties", properties);

    QPDFWriter w(pdf, path.c_str());
    w.setStaticID(true);
    w.write();
}

// Every object of a file with its streams decoded, as qpdf writes them out.
std::string decoded(const fs::path& path) {
    auto qdf = path;
    qdf += ".qdf";
    auto out = quorvane::testing::run({qpdf_program().string(), "--qdf", "--object-streams=disable",
                                       "--decode-level=all", path.string(), qdf.string()});
    EXPECT_TRUE(out.code == 0 || out.code == 3) << path;
    auto all = read_file(qdf);
    fs::remove(qdf);
    return all;
}

std::string digest_of(const fs::path& path) {
    digest::Sha256 sha;
    EXPECT_TRUE(sha.update(read_file(path)));
    return sha.hex().value_or("");
}

// The source split in two, a mask on the part of page 1: the part of page 2, whatever path
// names the same file, goes through the masked cut too, and holds nothing of page 1.
TEST(Pipeline, APartOfAMaskedSourceKeepsNothingOfTheMaskedPage) {
    Pipeline p;
    auto source = p.dir / "shared.pdf";
    make_shared_source(source);
    auto part = [&](const fs::path& path, std::vector<dossier::DocumentPlan> others,
                    const std::string& name) {
        auto second = plan(path, 0);
        second.order = {2};
        workflow::Recipe r;
        r.dossier.documents = std::move(others);
        r.dossier.documents.push_back(second);
        auto out = p.dir / name;
        auto done = p.run({path}, r, out);
        EXPECT_TRUE(done) << done.error();
        auto words = decoded(out);
        EXPECT_NE(words.find("(Page 2)"), std::string::npos);
        EXPECT_EQ(words.find("(Page 1)"), std::string::npos);
        return words;
    };
    // Alone, the part of page 2 is a plain cut, and carries all of it.
    auto plain = part(source, {}, "plain.pdf");
    for (const char* word : {"SECRETPICTURE", "SECRETOUTLINE", "SECRETDEST", "SECRETSTRUCT",
                             "SECRETTHREAD", "SECRETLAYER"})
        EXPECT_NE(plain.find(word), std::string::npos) << word;

    auto masked = plan(source, 0);
    masked.order = {1};
    masked.masked = true;
    masked.digest = digest_of(source);
    fs::create_directory(p.dir / "other");
    struct Case {
        const char* label;
        fs::path path;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"a path through a dot", p.dir / "." / "shared.pdf", [](const fs::path&) {}},
        {"a hard link", p.dir / "other" / "linked.pdf",
         [&](const fs::path& to) { fs::create_hard_link(source, to); }},
        {"a symbolic link", p.dir / "other" / "symbolic.pdf",
         [&](const fs::path& to) { fs::create_symlink(source, to); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.make(c.path);
        auto words = part(c.path, {masked}, "part-" + std::to_string(++n) + ".pdf");
        auto secret = words.find("SECRET");
        EXPECT_EQ(secret, std::string::npos)
            << words.substr(secret == std::string::npos ? 0 : secret, 40);
    }
}

// A run killed while it holds its private copy of a masked source (the copy reads every page,
// the masked one too) leaves nothing of the source in the client's folder, where the output
// goes: the copy waits in an owner-only folder of the system's for the next start to sweep.
TEST(Pipeline, AKilledMaskedRunLeavesNoCopyOfTheSourceInTheClientsFolder) {
    TempDir dir;
    const auto sources = dir / "sources", client = dir / "client", system = dir / "tmp";
    for (const auto& folder : {sources, client, system}) fs::create_directory(folder);
    const auto source = sources / "source.pdf";
    make_labeled_pdf(source, {"SECRET 1", "Page 2"});
    const auto bytes = read_file(source);
    // A stand-in for qpdf: asked to cut the private copy, it says so and waits while the
    // marker stays; any other run is the real qpdf's.
    const auto marker = dir / "cutting";
    write_script(dir / "qpdf", "args='" + (dir / "args-").string() +
                                   "'$$\ncat > \"$args\"\n"
                                   "if grep -q 'source-[0-9]*[.]pdf' \"$args\"; then\n"
                                   "  : > '" +
                                   marker.string() +
                                   "'\n"
                                   "  while [ -e '" +
                                   marker.string() +
                                   "' ]; do sleep 0.05; done\n  exit 1\nfi\n"
                                   "exec '" +
                                   qpdf_program().string() + "' @\"$args\"\n");
    auto masked = plan(source, 0);
    masked.order = {2};
    masked.masked = true;
    masked.digest = digest_of(source);
    workflow::Recipe recipe;
    recipe.dossier.documents = {masked};

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setpgid(0, 0);
        ::setenv("TMPDIR", system.c_str(), 1);
        std::atomic<bool> never{false};
        auto done = workflow::process_inner(pdf::Engine(dir / "qpdf"), {source}, recipe, "",
                                            client / "out.pdf", never, {});
        ::_exit(done ? 0 : 1);
    }
    ::setpgid(child, child);
    struct Reap {
        pid_t child;
        fs::path marker;
        ~Reap() {
            ::kill(-child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            std::error_code ignored;
            fs::remove(marker, ignored);  // the stand-in, if still waiting, ends
        }
    } reap{child, marker};
    for (int waited = 0; !fs::exists(marker); ++waited) {
        ASSERT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the run ended before its cut";
        ASSERT_LT(waited, 6000) << "no cut within a minute";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Every file under `folder` that holds the source or is named as its copy.
    auto copies_in = [&](const fs::path& folder) {
        std::vector<fs::path> found;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            if (!e.is_regular_file()) continue;
            if (e.path().filename().string().starts_with("source-") || read_file(e.path()) == bytes)
                found.push_back(e.path());
        }
        return found;
    };
    EXPECT_EQ(copies_in(client), std::vector<fs::path>{});
    ::kill(-child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(copies_in(client), std::vector<fs::path>{});
    auto kept = copies_in(system);
    ASSERT_EQ(kept.size(), 1u);
    auto private_folder = kept[0].parent_path();
    EXPECT_TRUE(private_folder.filename().string().starts_with(
        std::string(dossier::STAGING_PREFIX) + std::to_string(child) + "-"));
    EXPECT_EQ(fs::status(private_folder).permissions(), fs::perms::owner_all);
}

// The part of page 2 is checked against the digest the masks were drawn on: a source that
// moved on since is refused, as the masked part is.
TEST(Pipeline, APartOfAMaskedSourceIsCutFromTheBytesTheMasksWereDrawnOn) {
    Pipeline p;
    auto source = p.dir / "shared.pdf";
    make_shared_source(source);
    auto masked = plan(source, 0);
    masked.order = {1};
    masked.masked = true;
    masked.digest = digest_of(source);
    make_shared_source(source, "SECRETMOVED");
    auto link = p.dir / "linked.pdf";
    fs::create_hard_link(source, link);
    auto other = plan(link, 0);
    other.order = {2};
    workflow::Recipe r;
    r.dossier.documents = {masked, other};
    auto out = p.dir / "part.pdf";
    auto done = p.run({link}, r, out);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, Code::CHANGED);
    EXPECT_FALSE(fs::exists(out));
}

// A source swapped only while the page cut runs, and put back with its inode and times: the
// masked cut reads the copy whose digest it took, never the swapped bytes.
TEST(Pipeline, AMaskedSourceIsCutFromTheBytesItsDigestWasTakenOf) {
    Pipeline p;
    auto source = p.dir / "source.pdf";
    make_labeled_pdf(source, {"Page 1", "Page 2"});
    auto swapped = p.dir / "swapped.pdf";
    make_labeled_pdf(swapped, {"Page 1", "SECRETSWAPPED"});
    auto saved = p.dir / "saved.pdf";
    auto script = p.dir / "qpdf-swapping";
    // Only the page cut names its pages with --pages.
    write_script(script,
                 "args=$(mktemp)\ncat > \"$args\"\nif grep -q -F -e '--pages' \"$args\"; "
                 "then\ncp -p '" +
                     source.string() + "' '" + saved.string() + "'\ncat '" + swapped.string() +
                     "' > '" + source.string() + "'\nfi\n\"" + qpdf_program().string() +
                     "\" @\"$args\"\nrc=$?\nif [ -f '" + saved.string() + "' ]; then\ncat '" +
                     saved.string() + "' > '" + source.string() + "'\ntouch -r '" + saved.string() +
                     "' '" + source.string() + "'\nrm -f '" + saved.string() +
                     "'\nfi\nrm -f \"$args\"\nexit $rc\n");
    const pdf::Engine swapping(script);
    auto masked = plan(source, 0);
    masked.order = {2};
    masked.masked = true;
    masked.digest = digest_of(source);
    workflow::Recipe r;
    r.dossier.documents = {masked};
    auto out = p.dir / "out.pdf";
    auto done = workflow::process_inner(swapping, {source}, r, "", out, p.cancel, {});
    EXPECT_EQ(digest_of(source), masked.digest);
    if (!done) {
        EXPECT_EQ(done.error().code, Code::CHANGED);
        return;
    }
    EXPECT_EQ(page_labels(out), (std::vector<std::string>{"Page 2"}));
}

// ---- staging ----------------------------------------------------------------------------

struct Staging : Pipeline {
    fs::path folder = dir / "staged";
    Staging() { fs::create_directory(folder); }
    errors::Result<std::vector<pdf::PdfInfo>> stage(
        const std::vector<std::vector<dossier::DocumentPlan>>& batches,
        const workflow::Recipe& recipe = {}) {
        return workflow::stage_documents(engine, batches, recipe, folder, cancel);
    }
};

TEST(Staging, OneFilePerBatchWithEachPlansOwnWork) {
    Staging s;
    auto a = s.labeled("a.pdf", {"a1", "a2"});
    auto b = s.labeled("b.pdf", {"b1"});
    auto c = s.labeled("c.pdf", {"c1", "c2"});
    auto pa = plan(a, 0, "Banque");
    pa.order = {2, 1};
    auto pc = plan(c, 2);
    pc.operations = local();
    pc.operations->numbers = true;
    pc.operations->compress = true;
    workflow::Recipe r;  // dossier-level steps never run while staging
    r.numbers = true;
    r.watermark = "COPIE";
    r.protect = true;
    r.dossier.dividers = true;
    auto staged = s.stage({{pa}, {plan(b, 1), pa}, {pc}}, r);
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_EQ(staged->size(), 3u);
    const char* names[] = {"document-001.pdf", "document-002.pdf", "document-003.pdf"};
    const std::vector<std::vector<std::string>> labels = {
        {"a2", "a1"}, {"b1", "a2", "a1"}, {"c1", "c2"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*staged)[i].path, (s.folder / names[i]).string());
        EXPECT_EQ((*staged)[i].pages, labels[i].size());
        EXPECT_FALSE((*staged)[i].is_protected);
        EXPECT_EQ(page_labels(s.folder / names[i]), labels[i]);
    }
    EXPECT_NE(squeezed_text(s.folder / names[2], 1).find("1/2"), std::string::npos);
    EXPECT_EQ(page_text(s.folder / names[0], 1).find("COPIE"), std::string::npos);
    EXPECT_EQ(leftovers(s.dir.path()), std::vector<std::string>{});
}

TEST(Staging, BatchCountsAreCheckedBeforeAnythingIsWritten) {
    Staging s;
    auto a = s.labeled("a.pdf", {"a"});
    auto pa = plan(a, 1);
    using Batches = std::vector<std::vector<dossier::DocumentPlan>>;
    for (const auto& batches :
         {Batches{}, Batches{{pa}, {}}, Batches{{pa}, std::vector<dossier::DocumentPlan>(201, pa)},
          Batches(201, {pa})}) {
        EXPECT_EQ(code_of(s.stage(batches)), Code::PAGE_RANGE) << batches.size();
        EXPECT_TRUE(fs::is_empty(s.folder));
    }
}

TEST(Staging, AFailingBatchKeepsTheEarlierFiles) {
    Staging s;
    auto a = s.labeled("a.pdf", {"a"});
    auto bad = plan(a, 1);
    bad.order = {2};
    EXPECT_EQ(code_of(s.stage({{plan(a, 1)}, {bad}, {plan(a, 1)}})), Code::PAGE_RANGE);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(s.folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"document-001.pdf"});
}

}  // namespace

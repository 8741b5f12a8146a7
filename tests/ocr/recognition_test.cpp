// The worker on real pages: what pdftotext reads back after recognition.
#include "ocr/environment.hpp"
#include "ocr/scans.hpp"
#include "pdf/ocr.hpp"
#include "pipeline.hpp"
#include "runner.hpp"
#include "support/fixtures.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace quorvane;
using namespace quorvane::testing;
namespace fs = std::filesystem;

namespace {

// Holds the worker under runtime, its language data under tessdata and its helper programs under
// native.
const fs::path bundle = QVN_OCR_BUNDLE;

// Split at spaces this gives 48 words and the French text 46, well above the 30 that the page test
// demands of its reference. The accented words make both texts depend on more than plain ASCII.
const std::vector<std::string> english = {
    "The quick brown fox jumps over the lazy dog.",
    "Invoices are payable within thirty days.",
    "Our café served crème brûlée to a naïve critic.",
    "Please return the signed agreement by Friday.",
    "Questions may be sent to the accounts office.",
    "A late fee of two percent applies after that.",
};
const std::vector<std::string> french = {
    "Le cœur de l'été est très chaud à Marseille.",
    "Où êtes-vous allés après la réunion de février ?",
    "Les élèves ont reçu leurs diplômes jeudi.",
    "Ça coûte quatre-vingt-dix euros, n'est-ce pas ?",
    "Les factures sont payables à trente jours.",
    "Une pénalité de retard s'applique aux soldes.",
};

std::string joined(const std::vector<std::string>& lines) {
    // Each line ends in a newline, and a page without lines gives an empty string, which is what
    // the blank page is compared with.
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

scans::Page scan(const std::vector<std::string>& lines) {
    scans::Page p;
    p.lines = lines;
    return p;
}

struct Variant {
    const char* name;
    scans::Page page;
};

// Every page is 420 by 240 points as displayed; the placements map the image onto that area.
std::vector<Variant> variants() {
    // The order matters: the page test looks up the text page and the blank page by their
    // positions, 6 and 7. New variants belong after them.
    std::vector<Variant> v;
    v.push_back({"upright", scan(english)});
    auto p = scan(french);
    // The matrix sends an image point (x, y) of the unit square to (240 - 240y, 420x). The image's
    // top left (0, 1) lands on the page's origin, which a quarter turn clockwise shows at the top
    // left, so the lines appear upright.
    p.media = "[0 0 240 420]", p.rotate = 90, p.placement = "0 420 -240 0 240 0 cm";
    v.push_back({"rotate 90", p});
    p = scan(english);
    // The image's top left (0, 1) goes to (420, 0), the bottom right corner, and the half turn
    // brings it back to the top left.
    p.rotate = 180, p.placement = "-420 0 0 -240 420 240 cm";
    v.push_back({"rotate 180", p});
    p = scan(french);
    p.media = "[0 0 240 420]", p.rotate = 270, p.placement = "0 -420 240 0 0 420 cm";
    v.push_back({"rotate 270", p});
    p = scan(english);
    // The box is still 420 by 240, as 520 - 100 and 440 - 200 show, but its origin is not zero.
    // Words placed without that offset would miss the page.
    p.media = "[100 200 520 440]", p.placement = "420 0 0 240 100 200 cm";
    v.push_back({"offset media box", p});
    p = scan(french);
    // Only the crop box is shown: 470 - 50 by 300 - 60 is again 420 by 240, set inside a larger
    // media box.
    p.media = "[0 0 600 500]", p.crop = "[50 60 470 300]", p.placement = "420 0 0 240 50 60 cm";
    v.push_back({"smaller crop box", p});
    p = scan(english);
    p.kind = scans::Kind::text;
    v.push_back({"text page", p});
    p = scan({});
    p.kind = scans::Kind::blank;
    v.push_back({"blank page", p});

    // Images drawn turned, mirrored or offset by their own matrix, alone or under a /Rotate.
    struct Drawn {
        const char* name;
        const char* media;
        const char* crop;
        int rotate;
        const char* placement;
        double width, height, font_size;
    };
    // Width and height are those of the page as displayed. "rotate 270, image turned" is the
    // exception to 420 by 240: its 420 by 300 media box shows as 300 by 420, so the lines are
    // narrower and the font smaller.
    const Drawn drawn[] = {
        {"image turned 90", "[0 0 420 240]", "", 0, "0 -240 420 0 0 240 cm", 420, 240, 16},
        {"image turned 270", "[0 0 420 240]", "", 0, "0 240 -420 0 420 0 cm", 420, 240, 16},
        {"image turned 180", "[0 0 420 240]", "", 0, "-420 0 0 -240 420 240 cm", 420, 240, 16},
        {"image mirrored", "[0 0 420 240]", "", 0, "-420 0 0 240 420 0 cm", 420, 240, 16},
        {"image flipped", "[0 0 420 240]", "", 0, "420 0 0 -240 0 240 cm", 420, 240, 16},
        {"image transposed", "[0 0 420 240]", "", 0, "0 240 420 0 0 0 cm", 420, 240, 16},
        {"image offset", "[0 0 420 240]", "", 0, "400 0 0 200 10 30 cm", 420, 240, 16},
        {"image turned, offset", "[0 0 420 240]", "", 0, "0 -200 400 0 10 230 cm", 420, 240, 16},
        {"rotate 90, image upright", "[0 0 240 420]", "", 90, "240 0 0 420 0 0 cm", 420, 240, 16},
        {"rotate 270, image turned", "[0 0 420 300]", "", 270, "0 -300 420 0 0 300 cm", 300, 420,
         10},
        {"rotate 180, image turned", "[0 0 420 240]", "", 180, "0 -240 420 0 0 240 cm", 420, 240,
         16},
        {"rotate 90, crop, mirrored", "[0 0 300 500]", "[30 40 270 460]", 90,
         "-240 0 0 420 270 40 cm", 420, 240, 16},
    };
    for (const auto& d : drawn) {
        // The texts alternate with the position in the list: the first entry here is number 8 and
        // gets French, the next English. Inserting a variant swaps the texts of those after it.
        p = scan(v.size() % 2 ? english : french);
        p.media = d.media, p.crop = d.crop, p.rotate = d.rotate, p.placement = d.placement;
        p.width = d.width, p.height = d.height, p.font_size = d.font_size;
        v.push_back({d.name, p});
    }

    // Upright scans drawn turned: the page shows the lines turned, and so must its text.
    struct Turned {
        const char* name;
        const char* media;
        int rotate;
        const char* sheet;
        double width, height, font_size;
    };
    const Turned turned[] = {
        // a portrait scan on a landscape page: the image is drawn by "0 -612 792 0 0 612 cm"
        {"scan drawn turned 90", "[0 0 792 612]", 0, "0 -1 1 0 0 612", 612, 792, 12},
        {"scan drawn turned 180", "[0 0 420 240]", 0, "-1 0 0 -1 420 240", 420, 240, 16},
        {"scan drawn turned 270", "[0 0 792 612]", 0, "0 1 -1 0 792 0", 612, 792, 12},
        {"rotate 90, scan upright", "[0 0 612 792]", 90, "1 0 0 1 0 0", 612, 792, 12},
        {"rotate 180, scan turned 90", "[0 0 792 612]", 180, "0 -1 1 0 0 612", 612, 792, 12},
    };
    for (const auto& t : turned) {
        p = scan(v.size() % 2 ? english : french);
        // Unlike a placement, which scales the unit square, this matrix works in points on the
        // upright sheet: "0 -1 1 0 0 612" sends (x, y) to (y, 612 - x), so a 612 by 792 sheet
        // fills the 792 by 612 page.
        p.media = t.media, p.rotate = t.rotate, p.sheet = t.sheet;
        p.width = t.width, p.height = t.height, p.font_size = t.font_size;
        v.push_back({t.name, p});
    }

    // Sheets fed a little askew: the lines slope, and so must the words laid over them.
    for (double skew : {3.0, -3.0}) {
        p = scan(skew > 0 ? english : french);
        p.width = 500, p.height = 300, p.font_size = 12, p.skew = skew;
        v.push_back({skew > 0 ? "skewed 3" : "skewed -3", p});
    }
    return v;
}

struct Run {
    int code;
    std::string out;
};

Run worker(const std::vector<std::string>& args) {
    // The worker is started directly, without driver or launcher, so the data folder and the
    // search path they would prepare are set here.
    std::vector<std::string> argv = {(bundle / "runtime" / "qvn-ocr").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ::setenv("QVN_OCR_DATA", (bundle / "tessdata").c_str(), 1);
    // The bundle's programs come before any installed on the machine. PATH must be set, and the
    // change stays in force for the rest of the process.
    std::string path = (bundle / "native").string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    auto o = run(argv);
    return {o.code, o.out};
}

double overlap(double a0, double a1, double b0, double b1) {
    // Length shared by two intervals: 0 to 10 and 6 to 20 share 4, while 0 to 10 and 12 to 20
    // would give -2 and are held at zero.
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// A word read back sits over the word the page shows: same text, most of its length shared,
// their lines crossing; along x for a line shown level, along y for one shown turned.
bool placed(const scans::Word& truth, const std::vector<scans::Word>& found) {
    // A very short word can be taller than it is wide even on a level line, so its shape says
    // nothing about direction and it is measured along x. The size counts UTF-8 bytes, not
    // letters.
    bool level = truth.x1 - truth.x0 >= truth.y1 - truth.y0 || truth.text.size() < 3;
    for (const auto& w : found) {
        // The same word can occur several times on a page, so the search goes on until one copy
        // lies in the right place.
        if (scans::normalised(w.text) != scans::normalised(truth.text)) continue;
        double along = level ? overlap(truth.x0, truth.x1, w.x0, w.x1)
                             : overlap(truth.y0, truth.y1, w.y0, w.y1);
        double longer = level ? std::max(truth.x1 - truth.x0, w.x1 - w.x0)
                              : std::max(truth.y1 - truth.y0, w.y1 - w.y0);
        double across = level ? overlap(truth.y0, truth.y1, w.y0, w.y1)
                              : overlap(truth.x0, truth.x1, w.x0, w.x1);
        // Measuring against the longer of the two also rejects a box that is far too wide: a true
        // word of 50 points inside a found one of 100 shares 50, less than the 60 needed.
        if (along >= 0.6 * longer && across > 0) return true;
    }
    return false;
}

// The page's boxes, resources and drawing, with object numbers left out: writing renumbers.
std::string described(QPDFObjectHandle o, int depth = 0) {
    // References between objects can form a loop, and this bound ends the walk. Differences nested
    // deeper than that do not show.
    if (depth > 8) return "...";
    if (o.isStream()) {
        // The raw bytes are taken before any filter is undone, so a stream that was merely
        // compressed anew counts as changed.
        auto data = o.getRawStreamData();
        return described(o.getDict(), depth + 1) + " stream " +
               std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    if (o.isDictionary()) {
        std::string s = "<<";
        // The keys come back sorted, so the order in which a writer stored them makes no
        // difference.
        for (const auto& key : o.getKeys())
            s += " " + key + " " + described(o.getKey(key), depth + 1);
        return s + " >>";
    }
    if (o.isArray()) {
        std::string s = "[";
        for (auto& item : o.aitems()) s += " " + described(item, depth + 1);
        return s + " ]";
    }
    return o.unparse();
}

std::string page_state(const fs::path& pdf, int index) {
    QPDF q;
    q.processFile(pdf.c_str());
    auto page = QPDFPageDocumentHelper(q)
                    .getAllPages()
                    .at(static_cast<std::size_t>(index))
                    .getObjectHandle();
    // An absent key is described as null, so a key that the worker adds shows up as a difference.
    std::string state;
    for (const char* key : {"/MediaBox", "/CropBox", "/Rotate", "/Resources", "/Contents"})
        state += std::string(key) + " " + described(page.getKey(key)) + "\n";
    return state;
}

}  // namespace

TEST(Recognition, PagesReadBackWhereTheyAreShown) {
    TempDir dir;
    auto pages = variants();
    std::vector<scans::Page> list;
    for (auto& v : pages) list.push_back(v.page);
    auto source = dir / "scan.pdf", reference = dir / "reference.pdf", output = dir / "out.pdf";
    scans::make_scanned(source, list);
    // Built from the same list as the scans, so page n of both files shows the same variant. The
    // reference supplies the true word positions, the scan only the picture.
    scans::make_reference(reference, list);

    auto r = worker({source.string(), output.string(), "fra+eng"});
    ASSERT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.empty()) << "a recognition run prints nothing";

    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i].name);
        // The text helpers count pages from one, the variants from zero.
        int n = int(i) + 1;
        auto expected = joined(pages[i].page.lines);
        auto got = scans::text(output, n);
        double rate = scans::error_rate(expected, got);
        std::printf("%-18s character error rate %.2f%%\n", pages[i].name, rate * 100);
        EXPECT_LT(rate, 0.02) << got;
        // Where a skewed line's words lie is left to the reading order checked above: the
        // reference's own turned words come apart under the extraction.
        if (pages[i].page.kind == scans::Kind::scan && pages[i].page.skew == 0) {
            auto truth = scans::words(reference, n);
            auto found = scans::words(output, n);
            // An empty or nearly empty reference would leave no words to misplace and let the next
            // check pass for nothing.
            ASSERT_GE(truth.size(), 30u);
            int misplaced = 0;
            for (const auto& w : truth) misplaced += !placed(w, found);
            // Integer division rounds down: of 48 words, 4 may be misplaced.
            EXPECT_LE(misplaced, int(truth.size()) / 10) << "of " << truth.size() << " words";
        }
    }
    // page_state counts from zero, so 6 is the seventh variant, the text page, and 7 the blank one
    // after it.
    EXPECT_EQ(page_state(source, 6), page_state(output, 6)) << "the text page is untouched";
    EXPECT_EQ(page_state(source, 7), page_state(output, 7)) << "nothing found, nothing added";
}

TEST(Recognition, PageTooLargeFailsTheRun) {
    TempDir dir;
    scans::make_huge(dir / "huge.pdf");
    auto r = worker({(dir / "huge.pdf").string(), (dir / "out.pdf").string(), "eng"});
    // The code must be the one for failed recognition, so that an oversized page is not silently
    // passed over.
    EXPECT_EQ(r.code, runner::recognition_failed);
}

// A recognition that overruns its limit is a skipped page: reported, and the run fails.
TEST(Recognition, PageOverItsTimeLimitIsReported) {
    TempDir dir;
    std::vector<std::string> many;
    // Eight copies of the six lines put 48 on an A4 page, more than can be recognised within the
    // one millisecond allowed below.
    for (int i = 0; i < 8; ++i) many.insert(many.end(), english.begin(), english.end());
    auto page = scan(many);
    page.height = 842, page.width = 595;
    scans::make_scanned(dir / "scan.pdf", {page});

    runner::FailOnSkippedRecognition watcher;
    // Declared after the watcher, so that it is destroyed first and never outlives the object it
    // refers to.
    logging::Attached attached(watcher);
    pipeline::Options options;
    options.languages = {"eng"};
    options.tessdata = bundle / "tessdata";
    options.page_limit = std::chrono::milliseconds(1);
    // The pipeline itself still returns 0 after skipping the page; only the watcher's flag turns
    // that into a failure.
    EXPECT_EQ(pipeline::run(dir / "scan.pdf", dir / "out.pdf", options), 0);
    EXPECT_TRUE(watcher.failed);
}

// The driver with the bundle as built: layout, launcher, data and programs agree.
TEST(Recognition, DriverRunsTheBundledWorker) {
    TempDir dir;
    // The driver derives the ocr folder from the engine's path, so this must be the qpdf that lies
    // beside the bundle.
    pdf::Engine engine(bundle.parent_path() / "engine" / "qpdf");
    Env no_override("QVN_OCR_PYTHON", std::nullopt);
    ocr::Options options;
    options.diagnostics = dir.path();
    // The languages are compared in order, as the worker lists them.
    EXPECT_EQ(ocr::status(engine, options), (ocr::Status{true, {"eng", "fra"}}));

    scans::make_scanned(dir / "scan.pdf", {scan(french)});
    std::atomic<bool> never{false};
    ASSERT_TRUE(ocr::transform(engine, dir / "scan.pdf", dir / "out.pdf", "fra", never, options));
    // Holds the run through the driver to the same two percent as the direct runs, here with
    // French alone.
    EXPECT_LT(scans::error_rate(joined(french), scans::text(dir / "out.pdf", 1)), 0.02);
}

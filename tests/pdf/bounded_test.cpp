#include "pdf/bounded.hpp"

#include "pdf/layers.hpp"
#include "pdf/marking.hpp"
#include "support/apart.hpp"
#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace quorvane;
using errors::Code;
using quorvane::testing::code_of;
using quorvane::testing::engine;
using quorvane::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> ONE_PAGE = {
    "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};

// One page and the objects `more` after it, in a cross-reference table.
std::string with_objects(std::vector<std::string> more) {
    auto objects = ONE_PAGE;
    objects.insert(objects.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
    return quorvane::testing::raw_pdf_text(objects, "/Root 1 0 R");
}

// One page and `packed` as object 5 inside object stream 4, deflated, in a cross-reference
// stream: a few kilobytes on disk whatever `packed` holds.
std::string packed(const std::string& packed) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    auto add = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    for (const auto& body : ONE_PAGE) add(body);
    add(quorvane::testing::stream("/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode",
                                  quorvane::testing::deflated("5 0 " + packed)));
    auto entry = [](int type, std::size_t field, int last) {
        std::string e(1, static_cast<char>(type));
        for (int shift = 24; shift >= 0; shift -= 8)
            e += static_cast<char>((field >> shift) & 0xFF);
        e += static_cast<char>(last >> 8);
        e += static_cast<char>(last & 0xFF);
        return e;
    };
    std::string entries = entry(0, 0, 0xFFFF);
    for (auto offset : offsets) entries += entry(1, offset, 0);
    entries += entry(2, 4, 0);
    const auto xref = out.size();
    entries += entry(1, xref, 0);
    out += "6 0 obj\n" +
           quorvane::testing::stream("/Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R", entries) +
           "\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string repeated(const std::string& unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// A scan's worth of pages: each paints an image of incompressible pixels, 10 MB raw.
std::string image_pages(int pages) {
    std::mt19937 random(7);
    const int side = 1826;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        const auto first = objects.size() + 1;  // the page; its content and image follow
        kids += std::to_string(first) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(first + 1) + " 0 R /Resources << /XObject << /Im0 " +
                          std::to_string(first + 2) + " 0 R >> >> >>");
        objects.push_back(quorvane::testing::stream("", "q 612 0 0 792 0 0 cm /Im0 Do Q"));
        std::string pixels(static_cast<std::size_t>(side) * side * 3, '\0');
        for (auto& c : pixels) c = static_cast<char>(random());
        objects.push_back(quorvane::testing::stream(
            "/Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                std::to_string(side) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
            pixels));
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return quorvane::testing::raw_pdf_text(objects, "/Root 1 0 R");
}

marking::MarkRequest mark(const fs::path& source, const std::string& mode) {
    marking::MarkRequest r;
    r.path = source.string();
    r.mode = mode;
    r.text = "DRAFT";
    r.position = "center";
    r.size = 40;
    r.font = "Courier";
    r.opacity = 1;
    r.start = 1;
    return r;
}

}  // namespace

// Every road that builds a user's document in the back end counts it first: a file made to
// cost gigabytes there is refused within seconds and little memory, whatever the qpdf child
// made of it; real ones, however large, go on as before.
TEST(BoundedLoad, CostlyFilesAreRefusedOnEveryRoadBeforeQpdfBuildsThem) {
    TempDir dir;
    struct File {
        std::string label;
        std::function<std::string()> bytes;
        std::optional<Code> code;
        int pages = 1;
        // Whether to take it through the roads that first have the qpdf child inspect it:
        // their reading in process is the metadata report's, and the child alone spends a
        // quarter of a minute on the largest of these.
        bool through_child = true;
    };
    const std::vector<File> files = {
        {"an unreferenced array of 20 million items",
         [] { return with_objects({"[" + repeated("0 ", 20'000'000) + "]"}); }, Code::PDF_TOO_LARGE,
         1, false},
        {"the same array inside an object stream",
         [] { return packed("[" + repeated("0 ", 20'000'000) + "]"); }, Code::PDF_TOO_LARGE, 1,
         false},
        {"a dictionary of 2 million keys",
         [] {
             std::string dict = "<<";
             for (int i = 0; i < 2'000'000; ++i) dict += " /k" + std::to_string(i) + " 0";
             return with_objects({dict + " >>"});
         },
         Code::PDF_TOO_LARGE, 1, false},
        {"200,000 small objects",
         [] { return with_objects(std::vector<std::string>(200'000, "[0]")); },
         Code::PDF_TOO_LARGE},
        {"a cross-reference stream whose predictor has 2e9 colours",
         [] {
             return quorvane::testing::with_xref_stream(
                 with_objects({}),
                 "/Size 10000 /W [1 4 2] /Index [9999 1] /Filter /FlateDecode "
                 "/DecodeParms << /Predictor 12 /Colors 2000000000 /Columns 7 >>",
                 quorvane::testing::deflated(std::string(8, '\0')));
         },
         Code::PDF_TOO_LARGE},
        {"a small array inside an object stream", [] { return packed("[0 1 2]"); }, std::nullopt},
        {"a 40 MB document of scanned pages", [] { return image_pages(4); }, std::nullopt, 4,
         false},
        {"a public form",
         [] {
             return quorvane::testing::read_file(fs::path(QVN_TEST_FIXTURES) / "public" /
                                                 "libreoffice-form.pdf");
         },
         std::nullopt},
        {"a public file of predictor pictures",
         [] {
             return quorvane::testing::read_file(fs::path(QVN_TEST_FIXTURES) / "public" /
                                                 "qpdf-png-filters.pdf");
         },
         std::nullopt, 12},
    };
    struct Road {
        std::string label;
        std::function<std::optional<Code>(const fs::path& file, int pages)> run;
        bool child_first = false;
        // Reads in process only files whose catalog lists layers, and may leave others alone.
        bool layered_only = false;
    };
    const std::vector<Road> roads = {
        {"the load itself",
         [](const fs::path& file, int) -> std::optional<Code> {
             auto doc = bounded::open(file, Code::DAMAGED_PDF);
             if (!doc) return doc.error().code;
             (void)QPDFPageDocumentHelper(**doc).getAllPages();
             return std::nullopt;
         }},
        {"the metadata report",
         [](const fs::path& file, int) { return code_of(marking::metadata(file)); }},
        {"a stamp",
         [&](const fs::path& file, int) {
             return code_of(marking::transform(engine(), mark(file, "watermark"),
                                               dir / "stamped.pdf",
                                               filesystem::Overwrite::replace));
         },
         true},
        {"the metadata removal",
         [&](const fs::path& file, int) {
             return code_of(marking::transform(engine(), mark(file, "metadata"),
                                               dir / "cleaned.pdf",
                                               filesystem::Overwrite::replace));
         },
         true},
        {"the layer step",
         [&](const fs::path& file, int pages) {
             return code_of(layers::carry(
                 engine(), file,
                 {{file.string(), static_cast<std::size_t>(pages), filesystem::file_state(file)}},
                 dir / "merged.pdf"));
         },
         false, true},
    };
    for (const auto& file : files) {
        const auto path = dir / "file.pdf";
        quorvane::testing::write_file(path, file.bytes());
        for (const auto& road : roads) {
            if (road.child_first && !file.through_child) continue;
            SCOPED_TRACE(file.label + ", " + road.label);
            auto cost = quorvane::testing::apart([&] { return road.run(path, file.pages); });
            // Left alone, or refused as every other road refuses it.
            if (!road.layered_only || cost.code) {
                EXPECT_EQ(cost.code, file.code);
            }
            if (!file.code) continue;
            EXPECT_LT(cost.seconds, quorvane::testing::sanitized ? 60 : 10);
            if (!quorvane::testing::sanitized) {
                EXPECT_LT(cost.grown_bytes, 400u << 20);
            }
        }
    }
}

// An encrypted document's object streams cannot be read before qpdf has its key: they are
// counted once it is open, before anything else of them is read.
TEST(BoundedLoad, AnEncryptedDocumentsObjectStreamsAreCountedOnceOpen) {
    TempDir dir;
    const auto plain = dir / "plain.pdf";
    quorvane::testing::write_file(plain, with_objects({"[" + repeated("0 ", 20'000) + "]"}));
    const auto locked = dir / "locked.pdf";
    {
        QPDF doc;
        doc.processFile(plain.c_str());
        // Referenced from the catalog so that the writer keeps it; no user password.
        doc.getRoot().replaceKey("/Note", doc.getObject(4, 0));
        QPDFWriter w(doc, locked.c_str());
        w.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full,
                                    true);
        w.setObjectStreamMode(qpdf_o_generate);
        w.write();
    }
    const bounded::Limits small{1'000, 10'000, 1'000'000};
    for (const auto& [file, code] :
         {std::pair{plain, Code::PDF_TOO_LARGE}, std::pair{locked, Code::PDF_TOO_LARGE}}) {
        SCOPED_TRACE(file.filename().string());
        QPDF doc;
        EXPECT_EQ(
            code_of(bounded::open(doc, file, Code::DAMAGED_PDF, bounded::uncancelled(), small)),
            code);
    }
    QPDF doc;
    EXPECT_TRUE(bounded::open(doc, locked, Code::DAMAGED_PDF, bounded::uncancelled(),
                              {1'000, 30'000, 1'000'000}));
}

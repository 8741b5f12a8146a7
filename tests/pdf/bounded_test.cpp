#include "pdf/bounded.hpp"

#include "pdf/layers.hpp"
#include "pdf/marking.hpp"
#include "support/apart.hpp"
#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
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

// How `packed` writes its object stream.
struct Packing {
    std::string keys = "/Type /ObjStm";  // of the object stream, beside /N, /First, /Filter
    bool startxref = true;               // false: the file's end points nowhere
};

// One page and `packed` as object 5 inside object stream 4, deflated, in a cross-reference
// stream: a few kilobytes on disk whatever `packed` holds.
std::string packed(const std::string& packed, const Packing& how = {}) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    auto add = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    for (const auto& body : ONE_PAGE) add(body);
    add(quorvane::testing::stream(how.keys + " /N 1 /First 4 /Filter /FlateDecode",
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
           "\nendobj\nstartxref\n" + std::to_string(how.startxref ? xref : 999'999'999) +
           "\n%%EOF\n";
    return out;
}

std::string repeated(const std::string& unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

std::string many_keys(std::size_t count) {
    std::string keys;
    for (std::size_t i = 0; i < count; ++i) keys += " /k" + std::to_string(i) + " 0";
    return keys;
}

std::optional<std::string> reason_of(const errors::Status& status) {
    return status ? std::nullopt : status.error().reason;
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
        {"2 million small dictionaries inside an object stream",
         [] { return packed("[" + repeated("<</a 0>>", 2'000'000) + "]"); }, Code::PDF_TOO_LARGE, 1,
         false},
        // As large as they are, these cost qpdf less than twenty times their size.
        {"a dictionary of 2 million keys",
         [] { return with_objects({"<<" + many_keys(2'000'000) + " >>"}); }, std::nullopt, 1,
         false},
        {"200,000 small objects",
         [] { return with_objects(std::vector<std::string>(200'000, "[0]")); }, std::nullopt, 1,
         false},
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
        {"a public file whose cross-reference stream has rows wider than its table",
         [] {
             return quorvane::testing::read_file(fs::path(QVN_TEST_FIXTURES) / "public" /
                                                 "qpdf-tiff-predictor.pdf");
         },
         std::nullopt},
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
            // The count's own refusal, told apart from the operations' size limits.
            if (road.label == "the load itself") {
                QPDF doc;
                EXPECT_EQ(reason_of(bounded::open(doc, path, Code::DAMAGED_PDF)),
                          std::string(bounded::TOO_COMPLEX));
            }
            EXPECT_LT(cost.seconds, quorvane::testing::sanitized ? 60 : 10);
            if (!quorvane::testing::sanitized) {
                EXPECT_LT(cost.grown_bytes, 400u << 20);
            }
        }
    }
}

namespace {

// `first` kept as it is (a stored deflate block: its bytes appear as they are in the file),
// then `rest` compressed, in one deflate stream.
std::string stored_then_deflated(const std::string& first, const std::string& rest) {
    z_stream z{};
    if (deflateInit(&z, 0) != Z_OK) throw std::runtime_error("deflateInit");
    std::string out;
    auto run = [&](const std::string& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        int status;
        do {
            char chunk[1 << 16];
            z.next_out = reinterpret_cast<Bytef*>(chunk);
            z.avail_out = sizeof chunk;
            status = deflate(&z, flush);
            out.append(chunk, sizeof chunk - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    };
    run(first, Z_FULL_FLUSH);
    deflateParams(&z, 9, Z_DEFAULT_STRATEGY);
    run(rest, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// Cross-reference stream entries: type, then the offset or object stream, then the index.
std::string xref_entry(int type, std::size_t field, int last) {
    std::string e(1, static_cast<char>(type));
    for (int shift = 24; shift >= 0; shift -= 8) e += static_cast<char>((field >> shift) & 0xFF);
    e += static_cast<char>(last >> 8);
    e += static_cast<char>(last & 0xFF);
    return e;
}

// One page; object stream 5 holds `packed` as object 9, its /Length the integer object 7,
// which object stream 4 holds. Before its real end, the data of 5 shows "endstream" (a
// string of object 8, in a stored deflate block).
std::string length_in_object_stream(const std::string& packed) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    auto add = [&](const std::string& text) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
    };
    for (const auto& body : ONE_PAGE) add(body);
    const auto data = stored_then_deflated("8 0 9 12 (endstream) ", packed);
    add(quorvane::testing::stream(
        "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode",
        quorvane::testing::deflated("7 0 " + std::to_string(data.size()))));
    add("<< /Type /ObjStm /N 2 /First 9 /Filter /FlateDecode /Length 7 0 R >>\nstream\n" + data +
        "\nendstream");
    std::string entries = xref_entry(0, 0, 0xFFFF);
    for (auto offset : offsets) entries += xref_entry(1, offset, 0);
    const auto xref = out.size();
    entries +=
        xref_entry(1, xref, 0) + xref_entry(2, 4, 0) + xref_entry(2, 5, 0) + xref_entry(2, 5, 1);
    out += "6 0 obj\n" +
           quorvane::testing::stream("/Type /XRef /Size 10 /W [1 4 2] /Root 1 0 R", entries) +
           "\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace

// What qpdf builds is counted as qpdf reads it: a stream's length found through an object
// stream, an object stream known only from a section read later, a stream dictionary of any
// size. Each of these passed unseen and cost qpdf gigabytes; the small ones beside them pass.
TEST(BoundedLoad, ObjectStreamsAreFoundAndMeasuredAsQpdfReadsThem) {
    const auto costly = "[" + repeated("0 ", 20'000'000) + "]";
    const struct {
        std::string label;
        std::function<std::string(const std::string&)> bytes;
    } shapes[] = {
        {"an object stream whose length is an object in another object stream",
         length_in_object_stream},
        {"an object stream without /Type that only the cross-reference stream after it names",
         [](const std::string& p) { return packed(p, {.keys = "", .startxref = false}); }},
        {"an object stream whose dictionary holds 20,000 keys",
         [](const std::string& p) {
             return packed(p, {.keys = "/Type /ObjStm" + many_keys(20'000)});
         }},
    };
    TempDir dir;
    for (const auto& shape : shapes) {
        for (const auto& [contents, code] :
             {std::pair<std::string, std::optional<Code>>{costly, Code::PDF_TOO_LARGE},
              {"[0 1 2]", std::nullopt}}) {
            SCOPED_TRACE(shape.label + (code ? ", costly" : ", small"));
            const auto path = dir / "file.pdf";
            quorvane::testing::write_file(path, shape.bytes(contents));
            auto cost = quorvane::testing::apart([&]() -> std::optional<Code> {
                auto doc = bounded::open(path, Code::DAMAGED_PDF);
                if (!doc) return doc.error().code;
                for (auto& object : (*doc)->getAllObjects()) (void)object.isNull();
                return std::nullopt;
            });
            EXPECT_EQ(cost.code, code);
            if (code && !quorvane::testing::sanitized) {
                EXPECT_LT(cost.grown_bytes, 400u << 20);
            }
        }
    }
}

// An encrypted document with no user password is read by qpdf without one, and qpdf builds
// objects of its object streams as it opens it: the count decrypts them first, whichever
// way they are encrypted.
TEST(BoundedLoad, AnEncryptedDocumentsObjectStreamsAreCountedBeforeQpdfOpensIt) {
    TempDir dir;
    const auto plain = dir / "plain.pdf";
    quorvane::testing::write_file(plain, with_objects({"[" + repeated("0 ", 20'000) + "]"}));
    const std::vector<std::pair<std::string, std::function<void(QPDFWriter&)>>> methods = {
        {"RC4, 40 bits",
         [](QPDFWriter& w) {
             w.setR2EncryptionParametersInsecure("", "owner", true, true, true, true);
         }},
        {"RC4, 128 bits",
         [](QPDFWriter& w) {
             w.setR3EncryptionParametersInsecure("", "owner", true, true, true, true, true, true,
                                                 qpdf_r3p_full);
         }},
        {"AES, 128 bits",
         [](QPDFWriter& w) {
             w.setR4EncryptionParametersInsecure("", "owner", true, true, true, true, true, true,
                                                 qpdf_r3p_full, true, true);
         }},
        {"AES, 256 bits",
         [](QPDFWriter& w) {
             w.setR6EncryptionParameters("", "owner", true, true, true, true, true, true,
                                         qpdf_r3p_full, true);
         }},
    };
    const bounded::Limits small{1'000, 10'000, 1'000'000};
    const bounded::Limits enough{1'000, 30'000, 1'000'000};
    for (const auto& [label, encrypt] : methods) {
        SCOPED_TRACE(label);
        const auto locked = dir / "locked.pdf";
        {
            QPDF doc;
            doc.processFile(plain.c_str());
            // Referenced from the catalog so that the writer keeps it.
            doc.getRoot().replaceKey("/Note", doc.getObject(4, 0));
            QPDFWriter w(doc, locked.c_str());
            encrypt(w);
            w.setObjectStreamMode(qpdf_o_generate);
            w.write();
        }
        // The count alone, before qpdf has read anything of the file.
        auto counted = bounded::estimate(locked, small);
        ASSERT_TRUE(counted);
        EXPECT_FALSE(counted->within());
        QPDF doc;
        EXPECT_EQ(
            code_of(bounded::open(doc, locked, Code::DAMAGED_PDF, bounded::uncancelled(), small)),
            Code::PDF_TOO_LARGE);
        QPDF open;
        EXPECT_TRUE(bounded::open(open, locked, Code::DAMAGED_PDF, bounded::uncancelled(), enough));
    }
}

// The count reads the file into memory of its own: a file cut short while it is counted (a
// sync client rewriting it in place) is a damaged file, not a fault that ends the program.
TEST(BoundedLoad, AFileCutShortWhileCountedIsDamaged) {
    TempDir dir;
    const auto path = dir / "shrinking.pdf";
    const auto bytes = with_objects(std::vector<std::string>(20'000, "[0 1 2 3]"));
    for (int cut_at_read : {1, 2, 5}) {
        SCOPED_TRACE("cut before read " + std::to_string(cut_at_read));
        quorvane::testing::write_file(path, bytes);
        int reads = 0;
        bounded::on_count_read([&](std::uint64_t) {
            if (++reads == cut_at_read) fs::resize_file(path, bytes.size() / 3);
        });
        QPDF doc;
        auto opened = bounded::open(doc, path, Code::DAMAGED_PDF);
        bounded::on_count_read(nullptr);
        EXPECT_EQ(code_of(opened), Code::DAMAGED_PDF);
        EXPECT_GE(reads, cut_at_read);
    }
}

namespace {

std::string refs(std::size_t first, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += std::to_string(first + i) + " 0 R ";
    return out;
}

// Objects 1 and 2 are the catalog and the page tree; `page` and `more` give each page's
// objects (the page first), numbered from `number`.
struct Builder {
    std::vector<std::string> objects{"", ""};
    std::string kids;
    int pages = 0;
    std::size_t next() const { return objects.size() + 1; }
    void page(const std::string& extra, const std::string& content) {
        auto at = next();
        kids += std::to_string(at) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                          std::to_string(at + 1) + " 0 R /Resources << /Font << /F1 3 0 R >> >> " +
                          extra + " >>");
        objects.push_back(quorvane::testing::stream("", content));
        ++pages;
    }
    std::string text(const std::string& catalog) {
        objects[0] = "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>";
        objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
        return quorvane::testing::raw_pdf_text(objects, "/Root 1 0 R");
    }
};

std::string text_content(int lines) {
    std::string content = "BT /F1 10 Tf 50 800 Td 12 TL\n";
    for (int i = 0; i < lines; ++i)
        content += "(Line " + std::to_string(i) + " of the ordinary text of this page.) '\n";
    return content + "ET";
}

// A tagged report as office suites export it: on each page, a table whose every cell is a
// structure element with its marked content, about 590 objects and 12,000 tokens a page.
std::string tagged_report(int pages) {
    Builder b;
    b.objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.objects.push_back("<< /Type /StructTreeRoot /K [] >>");  // 4: its kids stay unlisted
    for (int p = 0; p < pages; ++p) {
        const auto page = b.next();
        b.page("/StructParents " + std::to_string(p) + " /Tabs /S", text_content(60));
        const auto first = b.next();
        for (int i = 0; i < 588; ++i)
            b.objects.push_back(
                "<< /Type /StructElem /S /TD /P " +
                std::to_string(first + static_cast<std::size_t>(i / 6 * 6)) + " 0 R /Pg " +
                std::to_string(page) + " 0 R /K [ " + std::to_string(i) +
                " ] /A << /O /Table /RowSpan 1 /ColSpan 1 /Headers [ (h" + std::to_string(i % 6) +
                ") ] >> /ID (c" + std::to_string(i) + ") >>");
    }
    return b.text("/StructTreeRoot 4 0 R /MarkInfo << /Marked true >>");
}

// A form of `fields` text fields, each its own widget, 50 to a page.
std::string form(int fields) {
    Builder b;
    b.objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string all;
    for (int f = 0; f < fields; f += 50) {
        const auto page = b.next();
        b.page("/Annots [" + refs(page + 2, 50) + "]", text_content(10));
        for (int i = 0; i < 50; ++i) {
            all += std::to_string(b.next()) + " 0 R ";
            b.objects.push_back(
                "<< /Type /Annot /Subtype /Widget /FT /Tx /T (field" + std::to_string(f + i) +
                ") /V (value) /DA (/Helv 10 Tf 0 g) /F 4 /P " + std::to_string(page) +
                " 0 R /Rect [50 " + std::to_string(800 - i * 15) + " 300 " +
                std::to_string(812 - i * 15) + "] /MK << /BC [0 0 0] /BG [1 1 1] >> >>");
        }
    }
    return b.text("/AcroForm << /Fields [" + all + "] /DA (/Helv 10 Tf 0 g) >>");
}

std::string text_pages(int pages) {
    Builder b;
    b.objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int p = 0; p < pages; ++p) b.page("", text_content(60));
    return b.text("");
}

// `copies` merged copies of a page marking each of `layers` optional-content groups.
std::string layered(int copies, int layers) {
    Builder b;
    b.objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string all;
    for (int c = 0; c < copies; ++c) {
        const auto page = b.next();
        std::string properties;
        std::string content;
        for (int l = 0; l < layers; ++l) {
            properties += "/oc" + std::to_string(l) + " " +
                          std::to_string(page + 2 + static_cast<std::size_t>(l)) + " 0 R ";
            content += "/OC /oc" + std::to_string(l) + " BDC 0 0 m 1 1 l S EMC\n";
        }
        b.page("/Resources << /Properties << " + properties + ">> >>", content);
        for (int l = 0; l < layers; ++l) {
            all += std::to_string(b.next()) + " 0 R ";
            b.objects.push_back("<< /Type /OCG /Name (Layer " + std::to_string(l) + ") >>");
        }
    }
    return b.text("/OCProperties << /OCGs [" + all + "] /D << /Order [" + all + "] /ON [" + all +
                  "] >> >>");
}

// `pdf` saved `saves` more times, each save writing a new table of every object and
// replacing one.
std::string saved_incrementally(std::string pdf, int saves) {
    for (int s = 0; s < saves; ++s) {
        auto at = pdf.rfind("startxref");
        auto prev = std::stoll(pdf.substr(at + 9));
        auto size_at = pdf.rfind("/Size ");
        auto size = std::stoll(pdf.substr(size_at + 6));
        const auto replaced = pdf.size();
        pdf += "3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Save " +
               std::to_string(s) + " >>\nendobj\n";
        const auto xref = pdf.size();
        pdf += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
        // Every entry written again, as some editors do: the earlier sections' offsets but 3's.
        for (long long n = 1; n < size; ++n) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n",
                          n == 3 ? replaced : static_cast<std::size_t>(0));
            pdf += line;
        }
        pdf += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /Prev " +
               std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    }
    return pdf;
}

}  // namespace

// The count refuses what costs far more than its size suggests, not what is large: ordinary
// large documents of every kind pass it, with room to spare, and what it estimates for them
// stays near what qpdf spends (measured with the count's bench).
TEST(BoundedLoad, OrdinaryLargeDocumentsPassTheCount) {
    const struct {
        std::string label;
        std::function<std::string()> bytes;
    } documents[] = {
        {"a tagged report of 2,000 pages", [] { return tagged_report(2'000); }},
        {"a form of 100,000 fields", [] { return form(100'000); }},
        {"a text document of 10,000 pages", [] { return text_pages(10'000); }},
        {"200 merged copies of a page of 1000 layers", [] { return layered(200, 1'000); }},
        {"5,000 pages saved 15 times", [] { return saved_incrementally(text_pages(5'000), 15); }},
    };
    TempDir dir;
    for (const auto& document : documents) {
        SCOPED_TRACE(document.label);
        const auto path = dir / "file.pdf";
        quorvane::testing::write_file(path, document.bytes());
        auto found = bounded::estimate(path);
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->within()) << found->bytes << " of " << found->budget;
        EXPECT_EQ(found->budget, bounded::memory_budget(fs::file_size(path), found->decoded));
    }
}

// The budget is the larger of a floor and a multiple of the file's size, its object streams
// decoded counted in up to a point, within half the machine's memory; the count's refusals
// say they are the count's.
TEST(BoundedLoad, TheBudgetGrowsWithTheFileAndTheRefusalNamesItsReason) {
    const std::uint64_t half = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                               static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / 2;
    constexpr std::uint64_t MB = 1 << 20;
    const struct {
        std::uint64_t file, decoded, budget;
    } cases[] = {
        {0, 0, 512 * MB},
        {16 * MB, 0, 512 * MB},
        {100 * MB, 0, 3200 * MB},
        {10 * MB, 50 * MB, 1920 * MB},
        {10 * MB, 500 * MB, 2880 * MB},  // decoded data counts up to 8 times the file
        {1ULL << 50, 0, half},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bounded::memory_budget(c.file, c.decoded), std::min(c.budget, half))
            << c.file << " " << c.decoded;
    }
    // For the children, the most any file of that size may be given.
    EXPECT_EQ(bounded::memory_budget(10 * MB), std::min(2880 * MB, half));
    TempDir dir;
    const auto path = dir / "file.pdf";
    quorvane::testing::write_file(path, packed("[" + repeated("0 ", 20'000'000) + "]"));
    QPDF doc;
    auto refused = bounded::open(doc, path, Code::DAMAGED_PDF);
    EXPECT_EQ(code_of(refused), Code::PDF_TOO_LARGE);
    EXPECT_EQ(reason_of(refused), std::string(bounded::TOO_COMPLEX));
    EXPECT_EQ(errors::json_text(refused.error()), R"({"code":"PDF_TOO_LARGE","reason":"complex"})");
}

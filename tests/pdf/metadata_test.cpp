/*
 * Builds small PDF files by hand and checks how document information and XMP are read from them
 * and then stripped. Reading goes through marking::metadata, whose result is compared value by
 * value and again as JSON. Removal goes through marking::transform in metadata mode, and the
 * written copy is opened with QPDF itself, so the code under test is not its own only witness.
 * Each test works in its own TempDir, and the refusal test also checks that nothing was left
 * there.
 */
#include "pdf/marking.hpp"

#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

using namespace quorvane;
using errors::Code;
using filesystem::Overwrite;
using quorvane::testing::TempDir;
namespace t = quorvane::testing;
namespace fs = std::filesystem;

using quorvane::testing::code_of;
using quorvane::testing::engine;

namespace {

// Just a wrapper with no properties: the tests count or search for the streams that hold it and
// never look at its content.
const std::string XMP = "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";

// Catalog, pages, one page with an image; Info 6, XMP 7 (from the catalog) and 8 (orphan);
// Metadata keys on the page and the image as well.
void tagged_pdf(const fs::path& path, const std::string& info_entries) {
    // References go by position in this list: the first string is object 1 and "(indirect title)"
    // is object 11. An entry put in the middle shifts the later numbers and breaks the references.
    t::raw_pdf(path,
               {
                   "<< /Type /Catalog /Pages 2 0 R /Metadata 7 0 R >>",
                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                   "/Resources << /XObject << /Im 5 0 R >> >> /Metadata 9 0 R >>",
                   t::stream("", "q 100 0 0 100 50 50 cm /Im Do Q"),
                   t::stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                             "/DeviceGray /BitsPerComponent 8 /Metadata 10 0 R",
                             "\x80"),
                   "<< " + info_entries + " >>",
                   t::stream("/Type /Metadata /Subtype /XML", XMP),
                   t::stream("/Type /Metadata /Subtype /XML", XMP),
                   t::stream("/Type /Metadata /Subtype /XML", XMP),
                   t::stream("/Type /Metadata /Subtype /XML", XMP),
                   "(indirect title)",
               },
               "/Root 1 0 R /Info 6 0 R");
}

marking::MarkRequest removal(const fs::path& source) {
    marking::MarkRequest r;
    r.path = source.string();
    r.mode = "metadata";
    return r;  // the other fields do not matter in this mode
}

}  // namespace

TEST(Metadata, ReportsEveryKindOfInformationValue) {
    TempDir dir;
    std::string long_value(3000, 'x');
    // These entries cover the shapes a value can take: literal and hex strings, a name, a nested
    // array, a reference, an integer and a text too long to be kept whole.
    tagged_pdf(dir / "tagged.pdf",
               "/Title (Quarterly report) /Author <FEFF0041> /Trapped /False "
               "/Mixed [1 2.5 (a) <00ff> /N << /K 1 /L /M >> true] /Ref 11 0 R /Count 7 "
               "/Long (" +
                   long_value + ")");
    auto m = marking::metadata(dir / "tagged.pdf");
    ASSERT_TRUE(m) << m.error();
    // Objects 7 to 10: catalog, orphan, page and image.
    EXPECT_EQ(m->xmp_streams, 4u);  // the orphan counts too
    EXPECT_EQ(m->info.at("Title"), "Quarterly report");
    // The bytes FE FF 00 41 are not decoded as UTF-16. FE and FF each become U+FFFD, then the zero
    // byte and the A follow unchanged. The explicit length 2 keeps that zero byte in the expected
    // string.
    EXPECT_EQ(m->info.at("Author"), "\xEF\xBF\xBD\xEF\xBF\xBD" + std::string("\0A", 2));
    EXPECT_EQ(m->info.at("Trapped"), "/False");
    // Nested values come back as PDF syntax, with the spacing inside the dictionary normalised.
    EXPECT_EQ(m->info.at("Mixed"), "[1 2.5 (a) <00ff> /N <</K 1/L /M>> true]");
    // A reference is reported as written and not followed, so "indirect title" does not appear.
    EXPECT_EQ(m->info.at("Ref"), "11 0 R");
    EXPECT_EQ(m->info.at("Count"), "7");
    // Of the 3000 characters, the first 2048 are kept.
    EXPECT_EQ(m->info.at("Long"), std::string(2048, 'x'));

    auto json = nlohmann::ordered_json(*m);
    EXPECT_EQ(json.size(), 2u);
    EXPECT_EQ(json.begin().key(), "info");
    EXPECT_EQ(json["xmp_streams"], 4);
    std::vector<std::string> keys;
    for (auto& [k, v] : json["info"].items()) keys.push_back(k);
    // The entries were written with Title first, so sorted keys cannot come from file order.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(Metadata, TreatsMissingOrOddInformationAsEmpty) {
    TempDir dir;
    t::make_labeled_pdf(dir / "plain.pdf", {"A"});
    auto plain = marking::metadata(dir / "plain.pdf");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, marking::Metadata{});
    EXPECT_EQ(nlohmann::ordered_json(*plain).dump(), R"({"info":{},"xmp_streams":0})");

    const std::vector<std::string> minimal = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
    };
    // Here Info is the plain number 5, not a dictionary, and counts as no information.
    t::raw_pdf(dir / "integer.pdf", minimal, "/Root 1 0 R /Info 5");
    auto integer = marking::metadata(dir / "integer.pdf");
    ASSERT_TRUE(integer) << integer.error();
    EXPECT_TRUE(integer->info.empty());

    // Object 40 does not exist in this file of three objects. Unlike the number above, that is
    // reported as damage.
    t::raw_pdf(dir / "dangling.pdf", minimal, "/Root 1 0 R /Info 40 0 R");
    EXPECT_EQ(code_of(marking::metadata(dir / "dangling.pdf")), Code::DAMAGED_PDF);

    EXPECT_EQ(code_of(marking::metadata(dir / "missing.pdf")), Code::NOT_FOUND);
    t::write_file(dir / "junk.pdf", "not a pdf at all");
    EXPECT_EQ(code_of(marking::metadata(dir / "junk.pdf")), Code::DAMAGED_PDF);

    // Refused by its size alone, before it is opened.
    t::write_file(dir / "huge.pdf", "");
    // Growing the empty file this way gives it the size without writing 300 MB.
    ASSERT_EQ(::truncate((dir / "huge.pdf").c_str(), 300'000'001), 0);
    EXPECT_EQ(code_of(marking::metadata(dir / "huge.pdf")), Code::PDF_TOO_LARGE);
}

TEST(Metadata, RemovalLeavesNoInformationAndNoXmp) {
    TempDir dir;
    tagged_pdf(dir / "tagged.pdf", "/Title (Secret) /Producer (Scanner 3000)");
    const auto source = t::read_file(dir / "tagged.pdf");
    ASSERT_TRUE(marking::transform(engine(), removal(dir / "tagged.pdf"), dir / "clean.pdf",
                                   Overwrite::refuse));
    EXPECT_EQ(t::read_file(dir / "tagged.pdf"), source);

    QPDF pdf;
    pdf.processFile((dir / "clean.pdf").c_str());
    EXPECT_FALSE(pdf.getTrailer().hasKey("/Info"));
    EXPECT_FALSE(pdf.getRoot().hasKey("/Metadata"));
    // Going through the objects one by one, rather than from the catalog down, also finds a stream
    // that nothing refers to, as object 8 was in the source.
    for (auto& object : pdf.getAllObjects()) {
        auto dict = object.isStream() ? object.getDict() : object;
        if (!dict.isDictionary()) continue;
        EXPECT_FALSE(dict.hasKey("/Metadata"));
        EXPECT_FALSE(dict.getKey("/Type").isNameAndEquals("/Metadata"));
    }
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].getObjectHandle().getKey("/Resources").getKey("/XObject").hasKey("/Im"));
    // A search of the raw bytes would also catch an old title left in plain form outside the live
    // objects.
    EXPECT_EQ(t::read_file(dir / "clean.pdf").find("Secret"), std::string::npos);
    EXPECT_EQ(*marking::metadata(dir / "clean.pdf"), marking::Metadata{});
}

TEST(Metadata, RemovalRefusesXmpThatStaysReachable) {
    TempDir dir;
    // Object 4 is reachable twice, through /Metadata and through /Extra. Dropping the /Metadata
    // key still leaves it in the array, so the result fails verification.
    t::raw_pdf(dir / "kept.pdf",
               {
                   "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R /Extra [4 0 R] >>",
                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
                   t::stream("/Type /Metadata /Subtype /XML", XMP),
               },
               "/Root 1 0 R");
    EXPECT_EQ(code_of(marking::transform(engine(), removal(dir / "kept.pdf"), dir / "out.pdf",
                                         Overwrite::refuse)),
              Code::VERIFY);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"kept.pdf"});
}

#include "pdf/images.hpp"

#include "base/base64.hpp"
#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <zlib.h>

using namespace quorvane;
using errors::Code;
using filesystem::Overwrite;
using quorvane::testing::TempDir;
namespace t = quorvane::testing;
namespace fs = std::filesystem;

using quorvane::testing::code_of;

namespace {

std::string b64(const std::string& bytes) {
    return base64::encode(bytes);
}

// Writes the built document and loads it back.
struct Built {
    TempDir dir;
    QPDF pdf;
    explicit Built(const images::Document& doc) {
        auto temp = filesystem::temporary(dir / "images.pdf");
        EXPECT_TRUE(temp);
        EXPECT_TRUE(doc.save(*temp));
        EXPECT_TRUE(filesystem::commit(std::move(*temp), dir / "images.pdf", Overwrite::refuse));
        pdf.processFile((dir / "images.pdf").c_str());
    }
    std::vector<QPDFPageObjectHelper> pages() { return QPDFPageDocumentHelper(pdf).getAllPages(); }
};

std::string drawing(QPDFPageObjectHelper& page) {
    auto data = page.getObjectHandle().getKey("/Contents").getRawStreamData();
    return std::string(reinterpret_cast<char*>(data->getBuffer()), data->getSize());
}

// Sets the height and width in a JPEG's first frame header.
std::string with_size(std::string jpeg, int width, int height) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        auto m = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            jpeg[i + 5] = char(height >> 8), jpeg[i + 6] = char(height & 255);
            jpeg[i + 7] = char(width >> 8), jpeg[i + 8] = char(width & 255);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header");
}

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16 & 255), char(v >> 8 & 255), char(v & 255)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
    std::string body = type + data;
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return be32(std::uint32_t(data.size())) + body + be32(std::uint32_t(crc));
}

// A valid 1 x 1 RGB PNG.
std::string make_png() {
    std::string header = be32(1) + be32(1) + std::string("\x08\x02\0\0\0", 5);
    const std::string row("\0\xff\0\0", 4);
    uLongf size = compressBound(uLong(row.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(row.data()), uLong(row.size()));
    packed.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
           png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

std::string progressive_jpeg(int width, int height) {
    std::vector<unsigned char> px(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 128);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, px.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 80,
                TJFLAG_PROGRESSIVE);
    tjDestroy(tj);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    return bytes;
}

}  // namespace

TEST(Base64, EncodesAndDecodesOnlyTheCanonicalForm) {
    EXPECT_EQ(base64::encode(""), "");
    EXPECT_EQ(base64::encode("f"), "Zg==");
    EXPECT_EQ(base64::encode("fo"), "Zm8=");
    EXPECT_EQ(base64::encode("foo"), "Zm9v");
    EXPECT_EQ(base64::encode("\xFB\xFF"), "+/8=");
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(char(i));
    EXPECT_EQ(base64::decode(base64::encode(all)), all);
    EXPECT_EQ(base64::decode(""), "");
    EXPECT_EQ(base64::decode("Zm9vYg=="), "foob");
    EXPECT_EQ(base64::decode("Zm9vYmE="), "fooba");

    for (const char* bad : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Zm8", "Zm 9v", "Zm9v\n",
                            "Zm9v\r\n", "-_8=", "Zg==Zg==", "=Zg=", "Z===", "data:Zm9v", "Zm9v="})
        EXPECT_EQ(base64::decode(bad), std::nullopt) << bad;
}

TEST(Images, PlacesEachImageInsideTheMargin) {
    struct Case {
        int w, h;
        const char* drawing;
    } cases[] = {
        {1000, 1000, "q 555 0 0 555 20 143.5 cm /Image Do Q"},
        {100, 100, "q 555 0 0 555 20 143.5 cm /Image Do Q"},
        {4000, 3000, "q 555 0 0 416.25 20 212.875 cm /Image Do Q"},
        {300, 1200, "q 200.5 0 0 802 197.25 20 cm /Image Do Q"},
    };
    std::vector<std::string> texts;
    for (auto& c : cases) texts.push_back(b64(t::make_jpeg(c.w, c.h)));
    auto doc = images::document(texts);
    ASSERT_TRUE(doc) << doc.error();
    Built built(*doc);
    auto pages = built.pages();
    ASSERT_EQ(pages.size(), std::size(cases));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(drawing(pages[i]), cases[i].drawing);
        auto image =
            pages[i].getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Image");
        EXPECT_EQ(image.getDict().getKey("/Width").getIntValue(), cases[i].w);  // input order
        EXPECT_EQ(image.getDict().getKey("/Height").getIntValue(), cases[i].h);
    }
}

TEST(Images, StoresEveryImageAsAnRgbJpegInNumberedObjects) {
    auto doc = images::document({b64(t::make_jpeg(40, 30, 1)), b64(t::make_jpeg(20, 20, 3))});
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_EQ(doc->pages(), 2u);
    Built built(*doc);
    auto& pdf = built.pdf;
    EXPECT_TRUE(pdf.getObject(1, 0).getKey("/Type").isNameAndEquals("/Pages"));
    EXPECT_EQ(pdf.getObject(1, 0).getKey("/Count").getIntValue(), 2);
    for (int k = 0; k < 2; ++k) {
        auto image = pdf.getObject(2 + 3 * k, 0);
        ASSERT_TRUE(image.isStream());
        auto dict = image.getDict();
        EXPECT_TRUE(dict.getKey("/ColorSpace").isNameAndEquals("/DeviceRGB"));
        EXPECT_TRUE(dict.getKey("/Filter").isNameAndEquals("/DCTDecode"));
        EXPECT_EQ(dict.getKey("/BitsPerComponent").getIntValue(), 8);
        EXPECT_TRUE(pdf.getObject(3 + 3 * k, 0).isStream());
        EXPECT_TRUE(pdf.getObject(4 + 3 * k, 0).getKey("/Type").isNameAndEquals("/Page"));

        // The grey photo became three components.
        auto raw = image.getRawStreamData();
        tjhandle tj = tjInitDecompress();
        int w = 0, h = 0, sub = 0, cs = 0;
        ASSERT_EQ(tjDecompressHeader3(tj, raw->getBuffer(), raw->getSize(), &w, &h, &sub, &cs), 0);
        tjDestroy(tj);
        EXPECT_EQ(cs, TJCS_YCbCr);
    }
    EXPECT_TRUE(pdf.getObject(8, 0).getKey("/Type").isNameAndEquals("/Catalog"));
    EXPECT_EQ(pdf.getRoot().getObjGen(), QPDFObjGen(8, 0));
    EXPECT_FALSE(pdf.getTrailer().hasKey("/Info"));
    EXPECT_EQ(std::string(pdf.getPDFVersion()), "1.7");

    auto check =
        t::run({t::qpdf_program().string(), "--check", (built.dir / "images.pdf").string()});
    EXPECT_EQ(check.code, 0);
}

TEST(Images, AcceptsFiftyAndRefusesWhatItCannotRead) {
    const std::string small = b64(t::make_jpeg(8, 8));
    auto fifty = images::document(std::vector<std::string>(50, small));
    ASSERT_TRUE(fifty) << fifty.error();
    EXPECT_EQ(fifty->pages(), 50u);
    Built built(*fifty);
    EXPECT_EQ(built.pages().size(), 50u);

    const std::string jpeg = t::make_jpeg(16, 16);
    const std::string png = make_png();
    static constexpr unsigned char gif_bytes[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
        0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    const std::string gif(reinterpret_cast<const char*>(gif_bytes), sizeof gif_bytes);
    std::string padded = jpeg;
    if (padded.size() % 3 == 0) padded.push_back('\0');  // bytes after the end are ignored
    std::string no_padding = b64(padded);
    while (no_padding.back() == '=') no_padding.pop_back();
    std::string line_break = b64(jpeg);
    line_break.insert(8, "\n");

    struct Case {
        const char* name;
        std::vector<std::string> texts;
        Code code;
    } cases[] = {
        {"none", {}, Code::PDF_TOO_LARGE},
        {"51", std::vector<std::string>(51, small), Code::PDF_TOO_LARGE},
        {"png", {small, b64(png)}, Code::INVALID_PDF},
        {"gif", {b64(gif)}, Code::INVALID_PDF},
        {"8001 wide", {b64(t::make_jpeg(8001, 8))}, Code::INVALID_PDF},
        // Declares a size it does not hold: refused from the header alone.
        {"huge", {b64(with_size(jpeg, 60000, 60000))}, Code::INVALID_PDF},
        {"8000 high", {b64(with_size(jpeg, 16, 8001))}, Code::INVALID_PDF},
        // Within the sides, but a progressive decode of it would need over 256 MB.
        {"progressive", {b64(with_size(progressive_jpeg(16, 16), 8000, 8000))}, Code::INVALID_PDF},
        {"truncated", {b64(jpeg.substr(0, 20))}, Code::INVALID_PDF},
        {"not base64", {"not base64!"}, Code::INVALID_PDF},
        {"no padding", {no_padding}, Code::INVALID_PDF},
        {"line break", {line_break}, Code::INVALID_PDF},
        {"data url", {"data:image/jpeg;base64," + b64(jpeg)}, Code::INVALID_PDF},
    };
    for (auto& c : cases) EXPECT_EQ(code_of(images::document(c.texts)), c.code) << c.name;
}

/*
 * Feeds JPEGs as base64 text to the document builder, then reads the resulting PDF back through
 * qpdf, and checks that unusable input is refused with the expected error code. Helpers make the
 * inputs with TurboJPEG or libjpeg, or put them together byte by byte where a library would not
 * give the wanted file. Results are judged from the PDF's own objects, drawing operators and
 * decoded pixels. The base64 codec has its own test here, because several refusals of documents
 * rest on how strict it is.
 */
#include "pdf/images.hpp"

#include "base/base64.hpp"
#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdio>
// After <cstdio>: libjpeg's header needs FILE.
#include <jpeglib.h>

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
    // Members are destroyed in reverse order, so pdf, which reads objects from its file on demand,
    // goes before the directory holding that file.
    TempDir dir;
    QPDF pdf;
    // The checks here are EXPECT because gtest's ASSERT macros return from the enclosing function
    // in a way a constructor does not permit.
    explicit Built(const images::Document& doc) {
        auto temp = filesystem::temporary(dir / "images.pdf");
        EXPECT_TRUE(temp);
        EXPECT_TRUE(doc.save(*temp));
        EXPECT_TRUE(filesystem::commit(std::move(*temp), dir / "images.pdf", Overwrite::refuse));
        pdf.processFile((dir / "images.pdf").c_str());
    }
    // The helpers returned refer to objects owned by pdf, so the Built must outlive them.
    std::vector<QPDFPageObjectHelper> pages() { return QPDFPageDocumentHelper(pdf).getAllPages(); }
};

// Takes the stream bytes as stored, with no filter undone, so comparing them with plain operators
// works only while the content stream is written uncompressed. /Contents must be one stream, not
// an array.
std::string drawing(QPDFPageObjectHelper& page) {
    auto data = page.getObjectHandle().getKey("/Contents").getRawStreamData();
    return std::string(reinterpret_cast<char*>(data->getBuffer()), data->getSize());
}

// Sets the height and width in a JPEG's first frame header.
std::string with_size(std::string jpeg, int width, int height) {
    // Starts after the two-byte start marker. The bound keeps i + 8, the last byte written below,
    // inside the string.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        auto m = static_cast<unsigned char>(jpeg[i + 1]);
        // 0xC0 opens a baseline frame and 0xC2 a progressive one. After the marker come two length
        // bytes and one precision byte, which puts the height at i + 5 and the width at i + 7. A
        // height of 8001 is 0x1F41, stored as 1F 41. The scan data stays as it was, so the file
        // declares a size it does not hold.
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
            jpeg[i + 5] = char(height >> 8), jpeg[i + 6] = char(height & 255);
            jpeg[i + 7] = char(width >> 8), jpeg[i + 8] = char(width & 255);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header");
}

// PNG stores integers with the most significant byte first: be32(1) gives 00 00 00 01.
std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16 & 255), char(v >> 8 & 255), char(v & 255)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
    std::string body = type + data;
    // The checksum covers the type and the data but not the length, which counts the data alone.
    // An empty IEND chunk is therefore 12 bytes: a zero length, the four letters and the checksum.
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return be32(std::uint32_t(data.size())) + body + be32(std::uint32_t(crc));
}

// A valid 1 x 1 RGB PNG.
std::string make_png() {
    // Bit depth 8 and colour type 2 (RGB), then compression, filter and interlace methods, all 0.
    // The explicit length is needed because a string built from the bare literal would end at the
    // first zero byte.
    std::string header = be32(1) + be32(1) + std::string("\x08\x02\0\0\0", 5);
    // One row is a filter byte, 0 for none, followed by the pixel's three samples, here red.
    const std::string row("\0\xff\0\0", 4);
    uLongf size = compressBound(uLong(row.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(row.data()), uLong(row.size()));
    // compress() has replaced the upper bound in size with the real length; without the cut, stray
    // zeros would end up in the IDAT chunk.
    packed.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
           png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

std::string progressive_jpeg(int width, int height) {
    std::vector<unsigned char> px(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 128);
    tjhandle tj = tjInitCompress();
    // A null buffer makes TurboJPEG allocate the output itself, which is why it is released with
    // tjFree once its bytes are copied.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, px.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 80,
                TJFLAG_PROGRESSIVE);
    tjDestroy(tj);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    return bytes;
}

// A JPEG made with libjpeg itself, for what TurboJPEG cannot make: CMYK with or without
// Adobe's marker, YCCK, and scan scripts of our own.
struct Encoding {
    int width = 16, height = 16;
    int components = 3;
    // input says how the samples passed in are laid out, stored what libjpeg converts them to
    // before compressing. Both must suit the number of components.
    J_COLOR_SPACE input = JCS_RGB;
    J_COLOR_SPACE stored = JCS_YCbCr;
    // False removes the marker. True leaves libjpeg's own choice, which is to write it for CMYK
    // and YCCK but not for YCbCr or greyscale.
    bool adobe = true;
    std::vector<jpeg_scan_info> scans;  // empty: libjpeg's single scan
    bool progressive = false;
};

std::string libjpeg_encode(const Encoding& e, const std::vector<unsigned char>& samples) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before the compressor is created. The standard one
    // exits the process on a fatal error, so an invalid scan script ends the whole test program.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(e.width);
    info.image_height = JDIMENSION(e.height);
    info.input_components = e.components;
    info.in_color_space = e.input;
    // The defaults depend on the input colour space and component count set above. The later calls
    // override them, so they have to follow.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, e.stored);
    jpeg_set_quality(&info, 95, TRUE);
    // Must come after jpeg_set_colorspace, which sets this flag again for the colour space it is
    // given.
    if (!e.adobe) info.write_Adobe_marker = FALSE;
    if (!e.scans.empty()) {
        // libjpeg keeps this pointer and does not copy the script, so e.scans must stay unchanged
        // until compression has finished.
        info.scan_info = e.scans.data();
        info.num_scans = int(e.scans.size());
    }
    if (e.progressive) info.progressive_mode = TRUE;
    jpeg_start_compress(&info, TRUE);
    const auto stride = std::size_t(e.width) * std::size_t(e.components);
    // libjpeg advances next_scanline as it takes rows, so the same counter ends the loop and finds
    // the next row. samples must hold height times stride bytes.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row[1] = {const_cast<unsigned char*>(samples.data()) +
                           stride * info.next_scanline};
        jpeg_write_scanlines(&info, row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The size is final only after jpeg_finish_compress. The buffer came from malloc and survives
    // jpeg_destroy_compress, so it is copied and then freed here.
    std::string bytes(reinterpret_cast<char*>(out), size);
    std::free(out);
    return bytes;
}

std::vector<unsigned char> grey_samples(const Encoding& e) {
    std::vector<unsigned char> px(std::size_t(e.width) * std::size_t(e.height) *
                                  std::size_t(e.components));
    // A repeating ramp gives the blocks detail to encode: 0, 7, 14 and so on up to 245 at i = 35,
    // then 252 % 251 = 1 at i = 36. With three components the pixels are coloured, the first being
    // (0, 7, 14).
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 7 % 251);
    return px;
}

// One scan for each component, in turn: a baseline image that is not interleaved.
std::vector<jpeg_scan_info> scan_per_component(int components) {
    std::vector<jpeg_scan_info> scans;
    // Each entry names one component and sends coefficients 0 to 63 at full precision, with no
    // successive approximation, which keeps the image sequential.
    for (int c = 0; c < components; ++c) scans.push_back({1, {c, 0, 0, 0}, 0, 63, 0, 0});
    return scans;
}

// A progressive grey image in one scan per coefficient and bit: DC and each of the 63 AC
// coefficients sent from bit `bits` down to bit 0, 64 x (bits + 1) scans in all.
std::vector<jpeg_scan_info> bit_by_bit(int bits) {
    std::vector<jpeg_scan_info> scans;
    // With bits = 6 a coefficient first goes out with Ah 0 and Al 6, then is refined with Ah 6 and
    // Al 5, and so on to Ah 1 and Al 0. A refinement must follow the scan one bit above it, so the
    // partition below has to be the stable one.
    for (int k = 0; k < 64; ++k)
        for (int al = bits; al >= 0; --al)
            scans.push_back({1, {0, 0, 0, 0}, k, k, al == bits ? 0 : al + 1, al});
    // Every DC scan must come before the AC scans of the same bits; libjpeg checks only
    // that DC starts first, so send all of DC first.
    std::stable_partition(scans.begin(), scans.end(),
                          [](const jpeg_scan_info& s) { return s.Ss == 0; });
    return scans;
}

// A complete baseline 8000 x 8000 JPEG of flat grey, one scan per component, of 375 KB: every
// block is a zero DC difference and an end of block, one bit each under one-code tables.
std::string flat_multi_scan_8000() {
    auto be16 = [](std::size_t v) { return std::string{char(v >> 8 & 255), char(v & 255)}; };
    // The length field counts its own two bytes but not the marker: the quantisation table's body
    // of 65 bytes gives 67.
    auto segment = [&](unsigned char marker, const std::string& body) {
        return std::string{'\xFF', char(marker)} + be16(body.size() + 2) + body;
    };
    std::string out = "\xFF\xD8";
    out += segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
    // Component 1 is sampled 2 x 2 and the others 1 x 1, so both chroma planes are halved each
    // way. That makes 64 + 16 + 16 = 96 million coefficients, 192 MB at two bytes each.
    out += segment(0xC0, std::string("\x08", 1) + be16(8000) + be16(8000) + "\x03" +
                             std::string("\x01\x22\x00\x02\x11\x00\x03\x11\x00", 9));
    // Sixteen counts by code length, one code of length 1 and none longer, then that code's
    // symbol, 0. The code is a single 0 bit.
    std::string one_code = std::string(1, '\x01') + std::string(15, '\0') + std::string(1, '\0');
    out += segment(0xC4, std::string(1, '\x00') + one_code);  // DC table 0: symbol 0
    out += segment(0xC4, std::string(1, '\x10') + one_code);  // AC table 0: end of block
    // Luma has 8000 / 8 = 1000 blocks a side; halved chroma has 4000 / 8 = 500.
    const std::size_t blocks[] = {1000 * 1000, 500 * 500, 500 * 500};
    for (int c = 0; c < 3; ++c) {
        out += segment(0xDA, std::string{'\x01', char(c + 1), '\0', '\0', '\x3F', '\0'});
        // Two bits a block, rounded up to whole bytes: 250,000 for luma and 62,500 for each chroma
        // plane. Zero bytes need no stuffing, which only 0xFF would.
        out += std::string((blocks[c] * 2 + 7) / 8, '\0');
    }
    return out + "\xFF\xD9";
}

// The first image of a built document, decoded.
images::Pixels embedded_image(const images::Document& doc) {
    QPDF pdf;
    // qpdf reads from this buffer without copying it, so the string must stay alive while objects
    // are fetched.
    const std::string bytes = doc.bytes();
    pdf.processMemoryFile("images", bytes.data(), bytes.size());
    // Object 2 is the first image. Its raw stream is the JPEG file itself, since the DCTDecode
    // filter is left undone.
    auto raw = pdf.getObject(2, 0).getRawStreamData();
    auto decoded = images::decode(
        std::string_view(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
    EXPECT_TRUE(decoded);
    return decoded ? *decoded : images::Pixels{};
}

}  // namespace

TEST(Images, CmykAndYcckJpegsBecomeRgb) {
    // Three bands of 8 rows as ink amounts: cyan, red (magenta and yellow), half black.
    const unsigned char inks[3][4] = {{255, 0, 0, 0}, {0, 255, 255, 0}, {0, 0, 0, 128}};
    // Each channel is (255 - ink) * (255 - black) / 255, so black 128 alone gives 127 in all
    // three.
    const int expected[3][3] = {{0, 255, 255}, {255, 0, 0}, {127, 127, 127}};
    struct Case {
        const char* name;
        J_COLOR_SPACE stored;
        bool adobe;  // with Adobe's marker the amounts are stored inverted
    } cases[] = {
        {"CMYK", JCS_CMYK, false},
        {"Adobe CMYK", JCS_CMYK, true},
        {"YCCK", JCS_YCCK, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Encoding e;
        e.height = 24;
        e.components = 4;
        e.input = JCS_CMYK;
        e.stored = c.stored;
        e.adobe = c.adobe;
        std::vector<unsigned char> samples;
        // Rows 0 to 7 take the first band, 8 to 15 the second, 16 to 23 the third. For the Adobe
        // cases, cyan 255, 0, 0, 0 goes in as 0, 255, 255, 255.
        for (int y = 0; y < e.height; ++y)
            for (int x = 0; x < e.width; ++x)
                for (unsigned char ink : inks[y / 8])
                    samples.push_back(c.adobe ? static_cast<unsigned char>(255 - ink) : ink);
        const std::string jpeg = libjpeg_encode(e, samples);

        auto doc = images::document({b64(jpeg)});
        ASSERT_TRUE(doc) << doc.error();
        auto pixels = embedded_image(*doc);
        ASSERT_EQ(pixels.width, 16);
        ASSERT_EQ(pixels.height, 24);
        for (int band = 0; band < 3; ++band) {
            // Samples column 8 of the band's fifth row, away from the edges where compression
            // mixes neighbouring bands. Band 1 gives row 12: (12 * 16 + 8) * 3 = 600.
            const std::size_t at = (std::size_t(band * 8 + 4) * 16 + 8) * 3;
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(pixels.rgb[at + std::size_t(i)], expected[band][i], 16)
                    << "band " << band << " channel " << i;
        }
    }
}

// A YCCK photograph written by Photoshop reads close to the same picture saved as RGB.
TEST(Images, PhotoshopCmykPhotographMatchesItsRgbVersion) {
    // The macro must expand to a string literal, as it is joined to the next one by the compiler.
    const fs::path fixtures = QVN_TEST_FIXTURES "/public";
    auto cmyk = images::decode(t::read_file(fixtures / "pillow-sample-cmyk.jpg"));
    auto rgb = images::decode(t::read_file(fixtures / "pillow-sample-rgb.jpg"));
    ASSERT_TRUE(cmyk) << cmyk.error();
    ASSERT_TRUE(rgb) << rgb.error();
    ASSERT_EQ(cmyk->width, rgb->width);
    ASSERT_EQ(cmyk->height, rgb->height);
    ASSERT_EQ(cmyk->rgb.size(), rgb->rgb.size());
    // This is a mean over the samples, so a few large differences can pass while a shift of the
    // whole picture cannot.
    double difference = 0;
    for (std::size_t i = 0; i < rgb->rgb.size(); ++i)
        difference += std::abs(int(cmyk->rgb[i]) - int(rgb->rgb[i]));
    // About 4.7 levels on average here.
    EXPECT_LT(difference / double(rgb->rgb.size()), 8.0);
}

TEST(Images, ImagesOfSeveralScansCountTheirBuffersAndAreBoundedInScans) {
    Encoding rgb;
    Encoding grey;
    grey.components = 1;
    grey.input = grey.stored = JCS_GRAYSCALE;
    Encoding separate = rgb;
    separate.scans = scan_per_component(3);
    Encoding fine = grey, finest = grey;
    // Both greyscale images are 16 x 16, so the scan count alone separates the accepted one from
    // the refused one: 64 x 7 against 64 x 10.
    fine.scans = bit_by_bit(6);    // 448 scans
    finest.scans = bit_by_bit(9);  // 640 scans
    fine.progressive = finest.progressive = true;

    // Small images of several scans decode like any other.
    for (const auto* e : {&separate, &fine}) {
        auto decoded = images::decode(libjpeg_encode(*e, grey_samples(*e)));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->width, 16);
    }
    // Past 500 scans, whatever its size.
    EXPECT_EQ(code_of(images::decode(libjpeg_encode(finest, grey_samples(finest)))),
              Code::INVALID_PDF);
    // 192 MB of RGB plus 192 MB of coefficient buffers: refused before decoding.
    EXPECT_EQ(code_of(images::decode(flat_multi_scan_8000())), Code::INVALID_PDF);
}

TEST(Base64, EncodesAndDecodesOnlyTheCanonicalForm) {
    EXPECT_EQ(base64::encode(""), "");
    EXPECT_EQ(base64::encode("f"), "Zg==");
    EXPECT_EQ(base64::encode("fo"), "Zm8=");
    EXPECT_EQ(base64::encode("foo"), "Zm9v");
    // The bits regroup as 62, 63 and 60, which brings in both + and /, the two characters where
    // the URL-safe alphabet differs.
    EXPECT_EQ(base64::encode("\xFB\xFF"), "+/8=");
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(char(i));
    EXPECT_EQ(base64::decode(base64::encode(all)), all);
    EXPECT_EQ(base64::decode(""), "");
    EXPECT_EQ(base64::decode("Zm9vYg=="), "foob");
    EXPECT_EQ(base64::decode("Zm9vYmE="), "fooba");

    // Zh== and Zm9= have the right length and padding, but the last letter carries non-zero bits
    // that no byte uses: h is 100001 where g is 100000. A lenient decoder would read Zh== as "f",
    // giving one value two spellings.
    for (const char* bad : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Zm8", "Zm 9v", "Zm9v\n",
                            "Zm9v\r\n", "-_8=", "Zg==Zg==", "=Zg=", "Z===", "data:Zm9v", "Zm9v="})
        EXPECT_EQ(base64::decode(bad), std::nullopt) << bad;
}

TEST(Images, PlacesEachImageInsideTheMargin) {
    // The expected numbers fit a 595 x 842 page with a margin of 20, leaving 555 x 802. A 4000 x
    // 3000 image is limited by width: 555 high by ratio 416.25, and (842 - 416.25) / 2 = 212.875
    // centres it. At 300 x 1200 the height limits: 802 * 300 / 1200 = 200.5 wide, starting at
    // 197.25. Small images are enlarged, so 100 and 1000 pixels a side give the same drawing.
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
        // The comparison is of exact text, so it also fixes how numbers are written, without
        // trailing zeros.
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
        // Each image takes three numbers in a row: image, content stream, page. With the page tree
        // at 1, the second image has 5, 6 and 7, and the catalog follows at 2 + 3 * 2 = 8.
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

    // qpdf's own check exits with 0 only when it finds neither errors nor warnings.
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
    const std::string photo = t::make_jpeg(256, 256);
    const std::string png = make_png();
    static constexpr unsigned char gif_bytes[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
        0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    const std::string gif(reinterpret_cast<const char*>(gif_bytes), sizeof gif_bytes);
    std::string padded = jpeg;
    // A length divisible by 3 encodes without any =, and the stripped text would then equal the
    // valid one and be accepted.
    if (padded.size() % 3 == 0) padded.push_back('\0');  // bytes after the end are ignored
    std::string no_padding = b64(padded);
    while (no_padding.back() == '=') no_padding.pop_back();
    std::string line_break = b64(jpeg);
    // Position 8 lies between two groups of four characters, so the newline is the sole thing
    // wrong with the text.
    line_break.insert(8, "\n");

    // A count outside 1 to 50 has its own code, for none as well as for 51. The png case puts a
    // good JPEG first, to show that one unreadable image refuses the whole document.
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
        // The decoder calls this a warning and paints the missing rows grey.
        {"cut in its scan", {b64(photo.substr(0, photo.size() * 2 / 3))}, Code::INVALID_PDF},
        {"not base64", {"not base64!"}, Code::INVALID_PDF},
        {"no padding", {no_padding}, Code::INVALID_PDF},
        {"line break", {line_break}, Code::INVALID_PDF},
        {"data url", {"data:image/jpeg;base64," + b64(jpeg)}, Code::INVALID_PDF},
    };
    for (auto& c : cases) EXPECT_EQ(code_of(images::document(c.texts)), c.code) << c.name;
}

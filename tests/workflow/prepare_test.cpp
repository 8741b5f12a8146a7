/*
 * Tests the step that turns a source PDF and a plan into one working file, and the proof that a
 * redacted copy paints one image a page and nothing else. Copies start as a plain document built
 * by image_copy; a Change callback alters it while its pages are made, or a function edits the
 * finished bytes afterwards. The tables then pass each copy through dossier::prepare or
 * dossier::images_only, compare the error code, and for accepted copies inspect the file that was
 * written. The Prepare fixture gives each test its own source and an empty output folder, so
 * leftovers and changes to the source can be seen. The last two tests call images_only on copies
 * built to be costly, with the crafted ones measured in a separate process.
 */
#include "workflow/dossier.hpp"

#include "workflow/redaction.hpp"

#include "base/base64.hpp"
#include "pdf/images.hpp"
#include "support/apart.hpp"
#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace quorvane;
using errors::Code;
using quorvane::testing::code_of;
using quorvane::testing::engine;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path PUBLIC_FORM = fs::path(QVN_TEST_FIXTURES) / "public" / "libreoffice-form.pdf";

// Gives two lower-case digits a byte, high half first, so the byte 0xAF becomes "af". The letter
// case matters: a plan whose digest is the same but in upper case is expected to be answered with
// CHANGED.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // The array is sized for the longest digest OpenSSL offers, so the loop stops at the length
    // EVP_Digest reported: 32 bytes for SHA-256, which makes 64 characters.
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

QPDFObjectHandle parse(const std::string& text) {
    return QPDFObjectHandle::parse(text);
}

// Two by two pixels of three 8-bit samples need 2 * 2 * 3 = 12 bytes, which is the length of the
// data here. There is no filter, so the stream's bytes are the pixels themselves. The sizes must
// stay in step with the 2 x 2 masks that other cases lay over this image.
QPDFObjectHandle tiny_image(QPDF& pdf) {
    auto image = pdf.newStream(std::string(12, '\x40'));
    image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    // The values are PDF syntax and go through parse, so "/Image" turns into a name and "2" into
    // an integer.
    for (auto& [key, value] : std::map<std::string, std::string>{{"/Subtype", "/Image"},
                                                                 {"/Width", "2"},
                                                                 {"/Height", "2"},
                                                                 {"/ColorSpace", "/DeviceRGB"},
                                                                 {"/BitsPerComponent", "8"}})
        image.getDict().replaceKey(key, parse(value));
    return image;
}

// The bounding box is as large as the page box that image_copy uses, so the form clips nothing on
// the page.
QPDFObjectHandle form(QPDF& pdf, const std::string& content, QPDFObjectHandle resources) {
    auto stream = pdf.newStream(content);
    auto dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/BBox", parse("[0 0 595 842]"));
    // Passing {} for the resources gives a handle that is no dictionary, and the form is then
    // written without /Resources. Names it paints are looked up in the resources of whatever
    // paints it, which reused_form depends on.
    if (resources.isDictionary()) dict.replaceKey("/Resources", resources);
    return stream;
}

// Makes a resource dictionary holding /XObject alone. Callers put it in place of a page's whole
// /Resources, so images named there before are gone afterwards. A name given twice keeps the later
// object.
QPDFObjectHandle xobjects(std::initializer_list<std::pair<std::string, QPDFObjectHandle>> list) {
    auto names = QPDFObjectHandle::newDictionary();
    for (const auto& [name, object] : list) names.replaceKey(name, object);
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", names);
    return resources;
}

// `depth` forms, each painting the next; the innermost paints an image.
QPDFObjectHandle nested_forms(QPDF& pdf, int depth) {
    // Works from the inside out: the innermost form exists before the loop, which then wraps it
    // depth - 1 times. A depth of 3 runs the loop twice and gives three forms.
    auto inner = form(pdf, "/Im0 Do", xobjects({{"/Im0", tiny_image(pdf)}}));
    for (int i = 1; i < depth; ++i) inner = form(pdf, "/Fm Do", xobjects({{"/Fm", inner}}));
    return inner;
}

// Room is reserved up front because callers ask for up to 2.5 million repeats.
std::string repeated(const std::string& unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// What the interface sends as a redacted copy: each page paints one image and nothing else;
// `change` then spoils it in the way a case needs.
using Change = std::function<void(QPDF&, QPDFObjectHandle& page, int index)>;

// Each page gets an image and a content stream of its own, so altering one page's objects leaves
// the other pages as they were. The matrix 595 0 0 842 0 0 stretches the image over exactly the
// 595 x 842 page box. Without a `change` the result is a copy the proof accepts.
std::string image_copy(int pages, const Change& change = {}) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 0; i < pages; ++i) {
        auto page = parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
        page.replaceKey("/Resources", xobjects({{"/Im0", tiny_image(pdf)}}));
        page.replaceKey("/Contents", pdf.newStream("q 595 0 0 842 0 0 cm /Im0 Do Q"));
        auto indirect = pdf.makeIndirectObject(page);
        // The change runs once the page is an indirect object with its resources and content in
        // place, so it can replace either or reach into them through the handle. The catalog and
        // trailer exist by then too, and several cases write into those instead.
        if (change) change(pdf, indirect, i);
        // The false appends the page at the end, which keeps page order equal to the loop index
        // that `change` was given.
        doc.addPage(indirect, false);
    }
    QPDFWriter w(pdf);
    w.setOutputMemory();
    // A fixed document ID in place of a generated one keeps the bytes of a copy the same from run
    // to run.
    w.setStaticID(true);
    w.setDecodeLevel(qpdf_dl_none);  // a predictor must reach the copy as declared
    w.setCompressStreams(false);     // and a text be found in it as written
    w.write();
    auto buffer = w.getBufferSharedPointer();
    // The bytes are copied into a string, so the result outlives the writer and the document it
    // came from.
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The image the first page of `file` paints as /Im0, read into `pdf`.
QPDFObjectHandle first_image(QPDF& pdf, const fs::path& file) {
    // The returned handle belongs to `pdf`, which is why the caller supplies the document and must
    // keep it alive while using the image. The lookup also needs the file to name its picture
    // /Im0, as the copies written by the proof are expected to do.
    pdf.processFile(file.c_str());
    return QPDFPageDocumentHelper(pdf)
        .getAllPages()
        .front()
        .getObjectHandle()
        .getKey("/Resources")
        .getKey("/XObject")
        .getKey("/Im0");
}

// Only the first page is spoilt.
Change first(std::function<void(QPDF&, QPDFObjectHandle&)> change) {
    // The inner function is captured by value because the returned callback is run later, by
    // image_copy, when the argument is gone. On pages with an index above 0 nothing is called, so
    // those stay plain.
    return [change](QPDF& pdf, QPDFObjectHandle& page, int index) {
        if (index == 0) change(pdf, page);
    };
}

// A public JPEG written by a photo editor: it carries EXIF, XMP, IPTC, an ICC profile and
// the Adobe marker.
std::string public_jpeg() {
    // Returned by value, so a case can cut it or insert a segment in place. A comment inserted at
    // offset 2 lands right behind the two-byte start marker; its length field 0x000E is 14, the
    // field's own 2 bytes plus the 12 characters of "Account 0042".
    return read_file(fs::path(QVN_TEST_FIXTURES) / "public" / "pillow-sample-rgb.jpg");
}

// Every page paints `jpeg` (100 x 100, RGB unless said) under `filters`.
Change paints_jpeg(std::string jpeg, std::string filters = "/DCTDecode",
                   std::string space = "/DeviceRGB") {
    // The size keys are fixed at 100 x 100, so a JPEG of other dimensions will disagree with its
    // dictionary. Some cases want just that, and paints_made_jpeg builds on it. The content stream
    // is left alone, since it already paints /Im0.
    return [jpeg, filters, space](QPDF& pdf, QPDFObjectHandle& page, int) {
        auto image = pdf.newStream();
        // Other filters than DCT alone wrap it in Flate.
        auto data = filters == "/DCTDecode" ? jpeg : quorvane::testing::deflated(jpeg);
        // The bytes are stored exactly as given under the named filters, so `data` must already
        // carry those layers. For "[/FlateDecode /DCTDecode]" a reader undoes Flate first and
        // meets the JPEG second.
        image.replaceStreamData(data, parse(filters), QPDFObjectHandle::newNull());
        auto dict = image.getDict();
        for (auto& [key, value] : std::map<std::string, std::string>{{"/Type", "/XObject"},
                                                                     {"/Subtype", "/Image"},
                                                                     {"/Width", "100"},
                                                                     {"/Height", "100"},
                                                                     {"/ColorSpace", space},
                                                                     {"/BitsPerComponent", "8"}})
            dict.replaceKey(key, parse(value));
        page.replaceKey("/Resources", xobjects({{"/Im0", image}}));
    };
}

// The page's image gives way to a form named /Fm0, and the content paints just that form. The
// callback is handed the QPDF because the streams it makes have to belong to the document they are
// placed in.
Change paints(std::function<QPDFObjectHandle(QPDF&)> make_form) {
    return first([make_form](QPDF& pdf, QPDFObjectHandle& page) {
        page.replaceKey("/Resources", xobjects({{"/Fm0", make_form(pdf)}}));
        page.replaceKey("/Contents", pdf.newStream("q /Fm0 Do Q"));
    });
}

// The page of a copy reads a form `Fx` of no resources twice: from the page, where `/Im0` is
// the image, and from a form `Fy` whose own `/Im0` is `other`.
Change reused_form(std::function<QPDFObjectHandle(QPDF&)> other) {
    return first([other](QPDF& pdf, QPDFObjectHandle& page) {
        // `Fx` carries no resources, so its /Im0 depends on who paints it: the tiny image when the
        // page does, `other` when `Fy` does. Remembering `Fx` as already read, without its
        // surroundings, would miss the second meaning.
        auto fx = form(pdf, "/Im0 Do", {});
        auto fy = form(pdf, "/Fx Do", xobjects({{"/Fx", fx}, {"/Im0", other(pdf)}}));
        page.replaceKey("/Resources",
                        xobjects({{"/Fx", fx}, {"/Fy", fy}, {"/Im0", tiny_image(pdf)}}));
        // The harmless reading comes first, so a check that stopped at the first sight of `Fx`
        // would see nothing but an image.
        page.replaceKey("/Contents", pdf.newStream("/Fx Do /Fy Do"));
    });
}

// The page content deflated and declared with the given predictor parameters.
Change predicted(std::string parms) {
    // The operators are deflated as plain text with no predictor bytes added, so the parameters
    // decide what a reader gets back. With /Predictor 2 /Columns 1 each row is one byte and has no
    // left neighbour to be added to it, so the text decodes to itself and the copy can be
    // accepted.
    return first([parms](QPDF& pdf, QPDFObjectHandle& page) {
        auto stream = pdf.newStream();
        stream.replaceStreamData(quorvane::testing::deflated("q 595 0 0 842 0 0 cm /Im0 Do Q"),
                                 QPDFObjectHandle::newName("/FlateDecode"), parse(parms));
        page.replaceKey("/Contents", stream);
    });
}

// The first page's image, changed.
Change on_image(std::function<void(QPDF&, QPDFObjectHandle)> change) {
    // Depends on image_copy having placed /Im0 before the change runs. The handle points at the
    // page's own image stream, so replacing its keys or data alters the document directly.
    return first([change](QPDF& pdf, QPDFObjectHandle& page) {
        change(pdf, page.getKey("/Resources").getKey("/XObject").getKey("/Im0"));
    });
}

// An image of `side` x `side` grey pixels, all `value`.
QPDFObjectHandle grey(QPDF& pdf, char value, int side = 2) {
    // One byte a pixel: the default side of 2 gives 4 bytes, the same dimensions as tiny_image, so
    // it can serve as a soft mask for it pixel by pixel.
    auto image = pdf.newStream(std::string(static_cast<std::size_t>(side * side), value));
    image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    for (auto& [key, value_text] :
         std::map<std::string, std::string>{{"/Width", std::to_string(side)},
                                            {"/Height", std::to_string(side)},
                                            {"/ColorSpace", "/DeviceGray"},
                                            {"/BitsPerComponent", "8"}})
        image.getDict().replaceKey(key, parse(value_text));
    return image;
}

// The copy updated by a cross-reference stream of the given keys over `data`.
std::function<std::string(std::string)> xref_update(std::string keys, std::string data) {
    // The work is done on finished bytes, because the writer in image_copy produces a
    // cross-reference section of its own. `data` is placed under the given keys, so it must
    // already be encoded the way those keys say.
    return [keys, data](std::string copy) {
        return quorvane::testing::with_xref_stream(copy, keys, data);
    };
}

// The first page's content replaced by `content`, its resources naming the page's image /Im0
// and an unmasked picture /Im1 beside it.
Change draws(std::string content) {
    // The second picture is added to the resources even when `content` never paints it. Cases made
    // with this helper therefore differ in their drawing operators alone.
    return first([content](QPDF& pdf, QPDFObjectHandle& page) {
        auto names = page.getKey("/Resources").getKey("/XObject");
        names.replaceKey("/Im1", grey(pdf, 'U'));
        page.replaceKey("/Contents", pdf.newStream(content));
    });
}

// Every page paints a JPEG of `width` x `height`, its frame changed by `frame`, under the
// given keys.
Change paints_made_jpeg(int width, int height, std::function<void(std::string&)> frame,
                        std::string keys = "") {
    // The JPEG is encoded and altered once, when the case is built, and captured by value; each
    // page then gets an image stream of its own with those same bytes.
    auto jpeg = quorvane::testing::make_jpeg(width, height, 3, 90);
    frame(jpeg);
    return [jpeg, keys](QPDF& pdf, QPDFObjectHandle& page, int index) {
        // This writes the 100 x 100 size keys first, and the keys given by the case are laid over
        // them after that. In the other order they would be overwritten.
        paints_jpeg(jpeg)(pdf, page, index);
        auto image = page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
        // An empty `keys` parses as an empty dictionary, so the loop does nothing and the 100 x
        // 100 keys stand.
        for (auto [key, value] : parse("<< " + keys + " >>").ditems())
            image.getDict().replaceKey(key, value);
    };
}

// The offset of a JPEG's frame header (its marker), found by walking its segments.
std::size_t frame_at(const std::string& jpeg) {
    // The first two bytes are the start-of-image marker. From there each segment is a two-byte
    // marker and a big-endian length that counts itself but not the marker, so a segment at offset
    // 2 with length 16 leads to 2 + 2 + 16 = 20.
    std::size_t i = 2;
    // The frame marker is what ends the walk, so the JPEG must hold a baseline frame header ahead
    // of its first scan. The casts keep bytes above 0x7F from turning negative in the comparison
    // and the sum.
    while (static_cast<unsigned char>(jpeg[i + 1]) != 0xC0)
        i += 2 + static_cast<unsigned char>(jpeg[i + 2]) * 256u +
             static_cast<unsigned char>(jpeg[i + 3]);
    return i;
}

// A JPEG's frame said to be `height` rows high, its scans left as they were.
std::function<void(std::string&)> frame_height(int height) {
    return [height](std::string& jpeg) {
        // From the marker, a frame header holds two marker bytes, two length bytes, the sample
        // precision at +4 and then the height at +5 and +6, high byte first. A height of 100 is
        // written as 0x00 0x64.
        auto at = frame_at(jpeg);
        jpeg[at + 5] = static_cast<char>(height >> 8);
        jpeg[at + 6] = static_cast<char>(height & 0xFF);
    };
}

// Copies whose pictures draw what their pixels do not show, or whose cross-reference stream
// asks for gigabytes before any of the proof's budgets is reached: each is refused, soon and in
// little memory.
struct Crafted {
    std::string label;
    Change change;
    // Empty when `change` alone makes the case. Otherwise it receives the finished bytes of the
    // copy, which is the way to reach what the PDF writer would write by itself.
    std::function<std::string(std::string)> bytes;
    Code code;
};

// Two tests run this list, one through prepare for the code and the leftovers, one through
// images_only for time and memory. Both apply the cases to a copy of three pages, so a new case
// has to hold for both and for that page count.
std::vector<Crafted> crafted_copies() {
    // Widths 1, 4 and 2 make 7 bytes an entry, and /Index announces a single entry, for object
    // 9999, which fits /Size 10000. An entry of zero bytes has type 0, a free object, so the
    // update itself changes nothing; what matters is the cost of decoding it.
    const std::string entries = "/Size 10000 /W [1 4 2] /Index [9999 1] /Filter /FlateDecode ";
    // One predictor row: a leading filter byte and the 7 bytes of the entry. The declared
    // parameters ask for far more than these 8 bytes. Two billion colours of 8 bits over 7 columns
    // make a row of 14 billion bytes, and 100,000 colours of 16 bits still make one of 1.4
    // million.
    const auto eight = quorvane::testing::deflated(std::string(8, '\0'));
    // Cases that keep their JPEG as encoded need a function that does nothing, because
    // paints_made_jpeg calls `frame` without asking whether it is set.
    const auto unchanged = [](std::string&) {};
    // An image fills the unit square, which `a b c d e f cm` maps to the page: 595 0 0 842 0 0
    // covers the page box exactly. With 600 as the fifth number the picture spans x 600 to 1195,
    // past the right edge at 595. With 595 0 0 1684 0 -842 it runs from y -842 to 842, so half of
    // it lies below the page. After `q ... cm Q` the matrix is back to its start, so an image
    // painted then is one point wide.
    return {
        // One picture a page, painted once over the page box: any other drawing reaches the
        // client unseen.
        {"a second, unmasked picture painted under the masked one",
         draws("q 595 0 0 842 0 0 cm /Im1 Do Q q 595 0 0 842 0 0 cm /Im0 Do Q"),
         {},
         Code::VERIFY},
        {"a second picture painted off the page",
         draws("q 595 0 0 842 0 0 cm /Im0 Do Q q 595 0 0 842 2000 0 cm /Im1 Do Q"),
         {},
         Code::VERIFY},
        {"a second picture painted at 0.001 pt",
         draws("q 595 0 0 842 0 0 cm /Im0 Do Q q 0.001 0 0 0.001 10 10 cm /Im1 Do Q"),
         {},
         Code::VERIFY},
        {"a second picture painted with a zero matrix",
         draws("q 595 0 0 842 0 0 cm /Im0 Do Q q 0 0 0 0 0 0 cm /Im1 Do Q"),
         {},
         Code::VERIFY},
        {"a second picture under a stencil mask that blacks it out",
         first([](QPDF& pdf, QPDFObjectHandle& page) {
             // At one bit a pixel each row of two pixels is padded to a full byte, so two rows
             // take 2 bytes. Zero bits in a stencil are painted in the current colour, which is
             // black at the start of a page.
             auto mask = pdf.newStream(std::string(2, '\0'));
             mask.replaceDict(
                 parse("<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ImageMask true >>"));
             page.replaceKey("/Resources", xobjects({{"/Im0", mask}, {"/Im1", grey(pdf, 'U')}}));
             // The grey picture is painted first and the black stencil over it, so the page looks
             // black while the picture beneath is still in the file.
             page.replaceKey("/Contents", pdf.newStream("q 595 0 0 842 0 0 cm /Im1 Do Q "
                                                        "q 595 0 0 842 0 0 cm /Im0 Do Q"));
         }),
         {},
         Code::VERIFY},
        {"a stencil mask for the only picture",
         on_image([](QPDF&, QPDFObjectHandle image) {
             // The whole dictionary is exchanged while the stream's 12 data bytes stay. The
             // picture thus turns from pixels into a stencil through its keys alone.
             image.replaceDict(
                 parse("<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ImageMask true >>"));
         }),
         {},
         Code::VERIFY},
        {"the picture painted twice",
         draws("q 595 0 0 842 0 0 cm /Im0 Do /Im0 Do Q"),
         {},
         Code::VERIFY},
        {"the only picture painted off the page",
         draws("q 595 0 0 842 600 0 cm /Im0 Do Q"),
         {},
         Code::VERIFY},
        {"the only picture painted at 0.001 pt",
         draws("q 0.001 0 0 0.001 0 0 cm /Im0 Do Q"),
         {},
         Code::VERIFY},
        {"the only picture painted with a zero matrix",
         draws("q 0 0 0 0 0 0 cm /Im0 Do Q"),
         {},
         Code::VERIFY},
        {"the picture reaching above the page box",
         draws("q 595 0 0 1684 0 0 cm /Im0 Do Q"),
         {},
         Code::VERIFY},
        {"the picture reaching below the page box",
         draws("q 595 0 0 1684 0 -842 cm /Im0 Do Q"),
         {},
         Code::VERIFY},
        {"the picture painted upside down",
         draws("q 595 0 0 -842 0 842 cm /Im0 Do Q"),
         {},
         Code::VERIFY},
        {"no picture painted", draws("q Q"), {}, Code::VERIFY},
        {"a restore of nothing saved, painting where the matrix was",
         draws("q 595 0 0 842 0 0 cm Q Q /Im0 Do"),
         {},
         Code::VERIFY},
        {"the picture partly outside the crop box",
         first([](QPDF&, QPDFObjectHandle& page) {
             // 421 is half of 842. The picture still covers the whole media box, so its upper half
             // lies outside the crop box, where a viewer does not show it.
             page.replaceKey("/CropBox", parse("[0 0 595 421]"));
         }),
         {},
         Code::VERIFY},
        {"a crop box inherited from the page tree",
         {},
         [](std::string copy) {
             QPDF pdf;
             // qpdf reads from the caller's buffer without copying it, so `copy` has to live until
             // the writer below has finished. It is this function's own parameter, which ensures
             // that.
             pdf.processMemoryFile("copy", copy.data(), copy.size());
             // Set on the page tree node instead of a page: a page with no /CropBox of its own
             // inherits this one. Reading the page's own keys alone would miss it. The box leaves
             // out the lower half of the picture, y 0 to 421.
             pdf.getRoot().getKey("/Pages").replaceKey("/CropBox", parse("[0 421 595 842]"));
             QPDFWriter w(pdf);
             w.setOutputMemory();
             w.setStaticID(true);
             w.write();
             auto buffer = w.getBufferSharedPointer();
             return std::string(reinterpret_cast<const char*>(buffer->getBuffer()),
                                buffer->getSize());
         },
         Code::VERIFY},
        {"an art box that differs",
         first([](QPDF&, QPDFObjectHandle& page) {
             // The picture fills the media box as it should; the one thing that departs from an
             // accepted page is the extra box.
             page.replaceKey("/ArtBox", parse("[0 0 300 300]"));
         }),
         {},
         Code::VERIFY},
        // A JPEG draws its frame: rows past what the image's keys say reach the client unseen.
        {"JPEG rows past the image's height",
         paints_made_jpeg(100, 200, unchanged, "/Height 100"),
         {},
         Code::VERIFY},
        {"JPEG columns past the image's width",
         paints_made_jpeg(200, 100, unchanged, "/Width 100"),
         {},
         Code::VERIFY},
        {"a JPEG scan coding more rows than its frame",
         paints_made_jpeg(100, 200, frame_height(100)),
         {},
         Code::VERIFY},
        {"a JPEG whose height comes after its scan",
         paints_made_jpeg(100, 100,
                          [](std::string& jpeg) {
                              // A frame height of 0 says that the number of rows is given later,
                              // in a segment behind the first scan.
                              frame_height(0)(jpeg);
                              // The segment goes in front of the two-byte end marker. Its length
                              // of 4 covers the length field and the row count 0x0064, which is
                              // 100. The size 6 is passed explicitly because the text holds zero
                              // bytes, which would otherwise end it early.
                              jpeg.insert(jpeg.size() - 2,
                                          std::string("\xFF\xDC\x00\x04\x00\x64", 6));
                          }),
         {},
         Code::VERIFY},
        {"a JPEG of 12 bits a sample",
         paints_made_jpeg(100, 100, [](std::string& jpeg) { jpeg[frame_at(jpeg) + 4] = 12; }),
         {},
         Code::VERIFY},
        {"a JPEG with text after its end",
         paints_made_jpeg(100, 100, [](std::string& jpeg) { jpeg += "Account 0042"; }),
         {},
         Code::VERIFY},
        {"a JPEG with a second picture after its end",
         paints_made_jpeg(
             100, 100,
             [](std::string& jpeg) { jpeg += quorvane::testing::make_jpeg(100, 100, 3, 90); }),
         {},
         Code::VERIFY},
        {"a soft mask of zeros over the image",
         on_image([](QPDF& pdf, QPDFObjectHandle image) {
             // A soft mask value of 0 is fully transparent. The pixels are all present in the
             // data, but nothing of them shows.
             image.getDict().replaceKey("/SMask", grey(pdf, '\0'));
         }),
         {},
         Code::VERIFY},
        {"a colour-key mask",
         on_image([](QPDF&, QPDFObjectHandle image) {
             // Each pair is a range for one colour component. 0 to 255 for all three takes in any
             // 8-bit colour, so no pixel is painted.
             image.getDict().replaceKey("/Mask", parse("[0 255 0 255 0 255]"));
         }),
         {},
         Code::VERIFY},
        {"a stencil mask",
         on_image([](QPDF& pdf, QPDFObjectHandle image) {
             // In a mask of this kind a 1 bit means that the pixel is left out, the reverse of
             // what one might expect, so these bytes hide the whole image.
             auto mask = pdf.newStream(std::string(2, '\xFF'));
             mask.replaceDict(parse("<< /Subtype /Image /Width 2 /Height 2 /ImageMask true >>"));
             image.getDict().replaceKey("/Mask", mask);
         }),
         {},
         Code::VERIFY},
        {"a decoding that inverts the pixels",
         on_image([](QPDF&, QPDFObjectHandle image) {
             // Each component has a pair that gives the values for its lowest and highest sample.
             // With 1 0 a stored 64 (0x40) is drawn as 255 - 64 = 191.
             image.getDict().replaceKey("/Decode", parse("[1 0 1 0 1 0]"));
         }),
         {},
         Code::VERIFY},
        {"a decoding that draws every pixel alike",
         on_image([](QPDF&, QPDFObjectHandle image) {
             // Both ends of each pair are 1, so whatever sample is stored comes out at full
             // strength and the page is plain white.
             image.getDict().replaceKey("/Decode", parse("[1 1 1 1 1 1]"));
         }),
         {},
         Code::VERIFY},
        {"a decoding of too few numbers",
         on_image([](QPDF&, QPDFObjectHandle image) {
             // Three components need three pairs, six numbers. This array has one pair.
             image.getDict().replaceKey("/Decode", parse("[0 1]"));
         }),
         {},
         Code::VERIFY},
        {"an inverted image mask",
         on_image([](QPDF& pdf, QPDFObjectHandle image) {
             // With /Decode [1 0] a stencil paints where its bits are 1. The data set below is all
             // zeros, so nothing would appear on the page.
             image.replaceDict(
                 parse("<< /Type /XObject /Subtype /Image /Width 2 /Height 2 "
                       "/ImageMask true /Decode [1 0] >>"));
             image.replaceStreamData(std::string(2, '\0'), QPDFObjectHandle::newNull(),
                                     QPDFObjectHandle::newNull());
             (void)pdf;
         }),
         {},
         Code::VERIFY},
        {"a cross-reference stream whose PNG predictor has 2e9 colours",
         {},
         xref_update(entries + "/DecodeParms << /Predictor 12 /Colors 2000000000 /Columns 7 >>",
                     eight),
         Code::PDF_TOO_LARGE},
        {"a cross-reference stream whose TIFF predictor has 2e9 colours",
         {},
         xref_update(entries + "/DecodeParms << /Predictor 2 /Colors 2000000000 /Columns 7 >>",
                     eight),
         Code::PDF_TOO_LARGE},
        {"a cross-reference stream whose predictor rows are 2e9 columns",
         {},
         xref_update(entries + "/DecodeParms << /Predictor 15 /Columns 2000000000 >>", eight),
         Code::PDF_TOO_LARGE},
        {"a cross-reference stream whose rows are 100,000 colours of 16 bits",
         {},
         xref_update(entries + "/DecodeParms << /Predictor 12 /Colors 100000 /BitsPerComponent 16 "
                               "/Columns 7 >>",
                     eight),
         Code::PDF_TOO_LARGE},
        {"a cross-reference stream that inflates to 160 MB",
         {},
         xref_update(entries, quorvane::testing::deflated(std::string(160'000'000, '\0'))),
         Code::PDF_TOO_LARGE},
        {"a cross-reference stream of 2e9 entries",
         {},
         xref_update("/Size 2000000000 /W [1 4 2] /Filter /FlateDecode", eight),
         Code::PDF_TOO_LARGE},
    };
}

// Every page reads one content of `saves` "q Q" pairs, then paints its image.
Change shared_content(std::size_t saves) {
    // The handle sits behind a shared pointer because a captured value could not be assigned from
    // inside this lambda, and because copies of the Change must see the same stream. A Change made
    // here serves one document: the handle it keeps belongs to the first QPDF it met.
    return [saves, shared = std::make_shared<QPDFObjectHandle>()](QPDF& pdf, QPDFObjectHandle& page,
                                                                  int) {
        // The first page creates the stream and later pages find it, so the file holds the content
        // once while three pages read it. Each pair takes 4 bytes and the painting 30, so 999,000
        // pairs give 3,996,030 bytes, just within the 4,000,000 allowed for a page. What goes over
        // is the sum for the three pages.
        if (!shared->isInitialized())
            *shared = pdf.newStream(repeated("q Q ", saves) + "q 595 0 0 842 0 0 cm /Im0 Do Q");
        page.replaceKey("/Contents", *shared);
    };
}

// The bytes of a copy with `objects` added by an update after its end, none of them reached
// from the catalog unless one of them replaces an object that is.
std::string updated(const std::string& copy, const std::map<int, std::string>& objects) {
    // The last "startxref" is followed by the offset of the newest cross-reference section, and 10
    // is the length of that word with its line break. Because the search runs from the end, the
    // function can be applied to its own result, which stacks one revision on another.
    auto prev = copy.substr(copy.rfind("startxref\n") + 10);
    std::string out = copy;
    std::string xref = "xref\n";
    int size = 0;
    {
        QPDF pdf;
        pdf.processMemoryFile("copy", copy.data(), copy.size());
        // The new trailer must not announce fewer objects than the old one, so counting starts at
        // the size the copy already declares.
        size = static_cast<int>(pdf.getTrailer().getKey("/Size").getIntValue());
    }
    for (const auto& [number, object] : objects) {
        char line[32];
        // A table entry is exactly 20 bytes: ten digits, a space, five digits, a space, the
        // letter, a space and a line break. The offset is taken before the object is appended, so
        // it points at the object's first byte.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", out.size());
        // Each object gets a subsection of its own, "number 1", so the numbers need not follow one
        // another.
        xref += std::to_string(number) + " 1\n" + line;
        out += std::to_string(number) + " 0 obj\n" + object + "\nendobj\n";
        // /Size is one more than the highest object number, so adding object 91 makes it at least
        // 92.
        size = std::max(size, number + 1);
    }
    // Taken after the objects and before the table is appended, because this is where startxref
    // has to point.
    auto at = out.size();
    // The catalog is named as object 1 without looking it up, so the copy passed in must have its
    // catalog there. /Prev links to the older table, from which a reader takes the objects that
    // are not replaced here.
    out += xref + "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /Prev " +
           std::to_string(std::stoll(prev)) + " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return out;
}

// The object number of the first page's content stream in a copy.
int first_content(const std::string& copy) {
    // The writer numbers objects anew, so the number has to be read from the finished bytes and
    // not from the document they were made from.
    QPDF pdf;
    pdf.processMemoryFile("copy", copy.data(), copy.size());
    return QPDFPageDocumentHelper(pdf)
        .getAllPages()[0]
        .getObjectHandle()
        .getKey("/Contents")
        .getObjectID();
}

// A key written twice: `marker`, one letter after `key` so that qpdf's sorted writing puts it
// last, becomes `key`.
std::string twice(std::string copy, const std::string& marker, const std::string& key) {
    // `marker` and `key` must be equally long: the bytes are overwritten in place, and a different
    // length would shift the offsets in the cross-reference table. Occurrences throughout the file
    // are changed, not just those in one dictionary. The search may resume at the same place,
    // since what stands there no longer matches the marker.
    for (auto at = copy.find(marker); at != std::string::npos; at = copy.find(marker, at))
        copy.replace(at, key.size(), key);
    return copy;
}

// Each page's boxes and rotation, as a reader takes them.
std::vector<std::string> boxes(const std::string& pdf_bytes) {
    QPDF pdf;
    pdf.processMemoryFile("pdf", pdf_bytes.data(), pdf_bytes.size());
    std::vector<std::string> out;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::string line;
        // getAttribute also looks at values inherited from the page tree, and false asks it not to
        // copy them into the page. The values are compared as PDF text, so 595.0 and 595 count as
        // different, and an absent key comes out as "null".
        for (const char* key : {"/MediaBox", "/CropBox", "/Rotate"})
            line += page.getAttribute(key, false).unparse() + " ";
        out.push_back(line);
    }
    return out;
}

// What a reader draws of each page: its content's operations, the images it paints as stored.
std::vector<std::string> drawn(const std::string& pdf_bytes) {
    QPDF pdf;
    pdf.processMemoryFile("pdf", pdf_bytes.data(), pdf_bytes.size());
    std::vector<std::string> out;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        // Works for pages whose /Contents is one stream, which is how both the copies compared
        // here and the files written from them are laid out.
        auto content = page.getObjectHandle().getKey("/Contents").getStreamData(qpdf_dl_all);
        // The operations, however they are spaced.
        std::string drawing;
        // Runs of white space shrink to one space and those at either end disappear. Two contents
        // with the same operators compare equal even when one was padded or broken into lines
        // differently.
        for (std::size_t i = 0; i < content->getSize(); ++i) {
            auto c = static_cast<char>(content->getBuffer()[i]);
            bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
            if (!space)
                drawing += c;
            else if (!drawing.empty() && drawing.back() != ' ')
                drawing += ' ';
        }
        if (!drawing.empty() && drawing.back() == ' ') drawing.pop_back();
        // Each image as it is drawn: a JPEG's data, or any other's pixels.
        for (auto& [name, image] : page.getImages()) {
            // This decoding level undoes Flate and run lengths but leaves the lossy JPEG filter
            // alone. Taking qpdf_dl_all here would compare decoded pixels and hide a JPEG that had
            // been encoded again.
            auto data = image.getStreamData(qpdf_dl_specialized);
            drawing +=
                " " + name + " " +
                std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
        out.push_back(drawing);
    }
    return out;
}

// Spaces between operators draw nothing, so a content can be brought to an exact byte count
// without a change to its meaning. A size below the current length would cut the text off instead.
std::string padded(std::string content, std::size_t size) {
    content.resize(size, ' ');
    return content;
}

// A three-page source in a folder of its own, and a working folder beside it.
struct Prepare : ::testing::Test {
    // Declared first because the paths below are built from it, and members are initialised in the
    // order they are declared.
    TempDir dir;
    fs::path source_dir = dir / "source";
    fs::path source = source_dir / "source.pdf";
    fs::path folder = dir / "work";
    // The bytes of the source as first written. They give the digest for a valid plan and are what
    // the source is compared with at the end of a test.
    std::string original;

    void SetUp() override {
        fs::create_directory(source_dir);
        fs::create_directory(folder);
        quorvane::testing::make_labeled_pdf(source, {"Page 1", "Page 2", "Page 3"});
        original = read_file(source);
    }

    // Makes a plan that is right in everything but perhaps the copy itself: three pages in the
    // order, the digest of the source as written, strict Base64. A test then spoils a single part,
    // so the code it gets back can be put down to that part.
    dossier::DocumentPlan redacted(const std::string& copy) const {
        dossier::DocumentPlan plan;
        plan.path = source.string();
        plan.order = {3, 1, 2};
        plan.digest = sha256_hex(original);
        plan.redacted_pdf = base64::encode(copy);
        return plan;
    }

    // Comparing the bytes shows that the source was not rewritten; listing its folder shows that
    // no temporary or lock file was left beside it. A test that adds files to that folder cannot
    // use this check.
    void expect_source_untouched() const {
        EXPECT_EQ(read_file(source), original);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(source_dir))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"source.pdf"});
    }
};

}  // namespace

// The source has three pages counted from 1, so page 0 and page 4 both fall outside. A rotation is
// checked as well when its page is not part of the order, as the plan that keeps page 1 and turns
// page 5 shows.
TEST_F(Prepare, PlanChecksComeBeforeAnyRoad) {
    struct Case {
        std::string label;
        std::vector<std::uint32_t> order;
        std::map<std::uint32_t, std::uint16_t> rotations;
    } cases[] = {
        {"a repeated page", {2, 2}, {}},
        {"page 0", {0}, {}},
        {"past the last page", {4}, {}},
        {"a turned page past the last, even when not kept", {1}, {{5, 90}}},
        {"a turned page 0", {1}, {{0, 90}}},
    };
    for (const auto& c : cases) {
        dossier::DocumentPlan plan;
        plan.order = c.order;
        plan.rotations = c.rotations;
        EXPECT_EQ(code_of(dossier::prepare(engine(), source, plan, folder, 0)), Code::PAGE_RANGE)
            << c.label;
        // The same checks on the redacted road, before the digest is looked at.
        plan.redacted_pdf = "x";
        EXPECT_EQ(code_of(dossier::prepare(engine(), source, plan, folder, 0)), Code::PAGE_RANGE)
            << c.label;
    }
    // None of the refused plans, on either road, may have left a file behind.
    EXPECT_TRUE(fs::is_empty(folder));

    auto locked = source_dir / "locked.pdf";
    quorvane::testing::make_encrypted_pdf(locked, 3, {"user-password-1", "owner-password-1"});
    dossier::DocumentPlan plan;
    // The plan itself is valid for a three-page file, so the refusal can only be about the
    // encryption.
    plan.order = {1};
    EXPECT_EQ(code_of(dossier::prepare(engine(), locked, plan, folder, 0)),
              Code::ALREADY_PROTECTED);
}

TEST_F(Prepare, CuttingKeepsThePlannedOrderAndTurnsEachAngleInOneRun) {
    dossier::DocumentPlan plan;
    plan.order = {3, 1, 2};
    // Keys are page numbers of the source, not places in the order. Pages 3 and 1 turn by 90 and
    // stand first and second in the result; page 2 turns by 270 and stands third.
    plan.rotations = {{1, 90}, {3, 90}, {2, 270}};
    auto result = dossier::prepare(engine(), source, plan, folder, 0);
    ASSERT_TRUE(result) << result.error();
    // The 0 is the last argument given to prepare and the 270 is the angle of the last run. The
    // result is the file of that run, since each run works on the output of the one before.
    EXPECT_EQ(*result, folder / "rotated-0-270.pdf");

    using quorvane::testing::page_labels;
    using quorvane::testing::page_rotations;
    const std::vector<std::string> cut = {"Page 3", "Page 1", "Page 2"};
    EXPECT_EQ(page_labels(folder / "edited-0.pdf"), cut);
    EXPECT_EQ(page_rotations(folder / "edited-0.pdf"), (std::vector<int>{0, 0, 0}));
    // After the first run the third page is still unturned, and both pages with the same angle
    // were turned together. One run a page would have needed a third file.
    EXPECT_EQ(page_rotations(folder / "rotated-0-90.pdf"), (std::vector<int>{90, 90, 0}));
    EXPECT_EQ(page_labels(*result), cut);
    EXPECT_EQ(page_rotations(*result), (std::vector<int>{90, 90, 270}));

    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(folder))
        written.push_back(entry.path().filename().string());
    // Directory entries come in no particular order, so they are sorted before the comparison.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written,
              (std::vector<std::string>{"edited-0.pdf", "rotated-0-270.pdf", "rotated-0-90.pdf"}));
    expect_source_untouched();
}

TEST_F(Prepare, CuttingWithoutATurnedKeptPageWritesOnlyTheEditedFile) {
    dossier::DocumentPlan plan;
    plan.order = {2};
    // A turn of 0 degrees for the kept page asks for nothing either, so no entry of this map leads
    // to a rotation run.
    plan.rotations = {{2, 0}, {3, 180}};  // page 3 is not kept
    auto result = dossier::prepare(engine(), source, plan, folder, 7);
    ASSERT_TRUE(result) << result.error();
    // The 7 passed to prepare appears in the file name, which lets several documents share one
    // working folder.
    EXPECT_EQ(*result, folder / "edited-7.pdf");
    EXPECT_EQ(quorvane::testing::page_labels(*result), std::vector<std::string>{"Page 2"});
    EXPECT_EQ(quorvane::testing::page_rotations(*result), std::vector<int>{0});
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    expect_source_untouched();
}

TEST_F(Prepare, ARedactedCopyOfPageImagesIsTheCopyAsProved) {
    // Three keys that an accepted page may carry: an empty annotation array written directly into
    // the page, a quarter turn, and a crop box equal to the media box though one number is written
    // as a real.
    auto copy = image_copy(3, first([](QPDF&, QPDFObjectHandle& page) {
                               page.replaceKey("/Annots", QPDFObjectHandle::newArray());
                               page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
                               page.replaceKey("/CropBox", parse("[0 0 595.0 842]"));
                           }));
    auto plan = redacted(copy);
    plan.rotations = {{1, 90}};  // already applied by the interface
    auto result = dossier::prepare(engine(), source, plan, folder, 2);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, folder / "edited-2.pdf");
    // Written anew: the same pages painting the same images, page contents as read.
    auto written = read_file(*result);
    EXPECT_EQ(drawn(written), drawn(copy));
    // The first page alone is turned and has a crop box, so equal lists also show that neither the
    // order {3, 1, 2} nor the rotation in the plan was applied to the copy a second time.
    EXPECT_EQ(boxes(written), boxes(copy));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    expect_source_untouched();

    // A copy left by an earlier attempt is replaced.
    auto again = dossier::prepare(engine(), source, plan, folder, 2);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(drawn(read_file(*again)), drawn(copy));
}

// A copy as the interface's PDF writer makes it (pdf-lib: an A4 page as the renderer measures
// it, then that page turned, each painting a JPEG of odd size through four matrices, among
// empty font and graphics-state resources): proved, it draws each page as it was.
TEST_F(Prepare, AnInterfaceCopyGoesOnDrawnTheSame) {
    const auto given = fs::path(QVN_TEST_FIXTURES) / ".." / "fuzz" / "corpus" / "images_only" /
                       "interface-copy-a4.pdf";
    auto copy = read_file(given);
    // images_only takes the flag by reference so that another thread could end the proof. Here it
    // stays false, so the work runs to its end.
    std::atomic<bool> never{false};
    // The 2 is the number of pages the copy must have; a different count would be refused.
    auto proved = dossier::images_only(copy, 2, never);
    ASSERT_TRUE(proved) << proved.error();
    auto written = folder / "proved.pdf";
    quorvane::testing::write_file(written, *proved);
    for (int page : {1, 2}) {
        // Both files are drawn with the same renderer and the same settings, so the pixels can be
        // compared directly even though the files' bytes differ.
        EXPECT_EQ(quorvane::testing::render(written, page, 36).pixels,
                  quorvane::testing::render(given, page, 36).pixels)
            << page;
    }
}

// Of a JPEG only what its decoder reads goes on: the same pixels, for RGB and for CMYK, whose
// colours hang on the Adobe marker.
TEST_F(Prepare, AJpegGoesOnWithWhatItsDecoderReadsAlone) {
    for (auto [name, space] : {std::pair{"pillow-sample-rgb.jpg", "/DeviceRGB"},
                               std::pair{"pillow-sample-cmyk.jpg", "/DeviceCMYK"}}) {
        auto jpeg = read_file(fs::path(QVN_TEST_FIXTURES) / "public" / name);
        auto copy = image_copy(3, paints_jpeg(jpeg, "/DCTDecode", space));
        auto result = dossier::prepare(engine(), source, redacted(copy), folder, 0);
        ASSERT_TRUE(result) << name << ": " << result.error();
        QPDF written;
        auto image = first_image(written, *result);
        // Raw data is the stream as it stands in the file with no filter undone, which for this
        // image is the JPEG itself.
        auto raw = image.getRawStreamData();
        std::string bare(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        // At least 18,000 bytes have to be gone.
        EXPECT_LT(bare.size(), jpeg.size() - 18'000) << name;  // the segments of its maker
        auto before = images::decode(jpeg);
        auto after = images::decode(bare);
        ASSERT_TRUE(before && after) << name;
        // Exact equality of the pixels rules out that the picture was compressed again, which
        // would have shifted some values. The smaller size has to come from dropped segments.
        EXPECT_EQ(after->rgb, before->rgb) << name;
        fs::remove(*result);
    }
}

// Any other picture goes on as its pixels alone, decoded and deflated anew: what its data holds
// past them, or under a filter nothing here can undo, never reaches the client.
TEST_F(Prepare, AnImageThatIsNoJpegGoesOnAsItsPixelsAlone) {
    // Twelve bytes placed behind the pixels in the accepted cases. The expected pixels leave them
    // out, so the comparison of the written data fails if they are carried along.
    const std::string text = "Account 0042";
    // Two digits a byte, high half first, closed by the ">" that ends such data: the letter A,
    // 0x41, becomes "41".
    auto hex = [](const std::string& data) {
        static const char* digits = "0123456789ABCDEF";
        std::string out;
        for (char c : data) {
            auto byte = static_cast<unsigned char>(c);
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
        return out + ">";
    };
    auto run_length = [](const std::string& data) {  // literal runs alone
        std::string out;
        // A length byte n from 0 to 127 announces n + 1 bytes to copy, so a run holds at most 128.
        // The 24 bytes of pixels and text make one run that starts with 23. The 0x80 at the end
        // marks the end of the data.
        for (std::size_t i = 0; i < data.size(); i += 128) {
            auto part = data.substr(i, 128);
            out += static_cast<char>(part.size() - 1);
            out += part;
        }
        return out + '\x80';
    };
    std::string rgb(12, '\x40');            // 2 x 2, 8 bits
    std::string mask = "\xF0\x0F\xAA\x55";  // 10 x 2, one bit, rows padded to bytes
    std::string cmyk16(16, '\x22');         // 2 x 1, 16 bits
    // A PNG predictor puts a filter byte before each row. 0 stands for a row stored as it is, so
    // both 6-byte rows (two pixels of three samples) keep their values, and the data comes to 14
    // bytes.
    std::string predicted_rows =
        std::string("\0", 1) + rgb.substr(0, 6) + std::string("\0", 1) + rgb.substr(6);
    struct Case {
        std::string label;
        std::string keys;  // besides /Type /XObject /Subtype /Image
        std::string data;
        // No value means that the copy must be accepted. code_of likewise gives none for a
        // success, so the two can be compared directly.
        std::optional<Code> code;
        std::string pixels;  // what goes on, when accepted
    };
    const std::string rgb_keys = "/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8";
    // The refusals cover both directions of mismatch. One picture claims 12 bytes of pixels but
    // inflates to 8 million. Another claims 20,000 x 20,000 pixels over 12 bytes of data and is
    // turned away as too large on the strength of its keys.
    const std::vector<Case> cases = {
        {"no filter, text after its pixels", rgb_keys, rgb + text, std::nullopt, rgb},
        {"deflated, text after its pixels", rgb_keys + " /Filter /FlateDecode",
         quorvane::testing::deflated(rgb + text), std::nullopt, rgb},
        {"hexadecimal over deflated", rgb_keys + " /Filter [/ASCIIHexDecode /FlateDecode]",
         hex(quorvane::testing::deflated(rgb + text)), std::nullopt, rgb},
        {"run lengths", rgb_keys + " /Filter /RunLengthDecode", run_length(rgb + text),
         std::nullopt, rgb},
        {"rows under a PNG predictor",
         rgb_keys + " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Colors 3 /Columns 2 >>",
         quorvane::testing::deflated(predicted_rows + std::string("\0", 1) + text), std::nullopt,
         rgb},
        // No picture the interface writes: a stencil paints in whatever colour is set.
        {"an image mask", "/Width 10 /Height 2 /ImageMask true", mask + text, Code::VERIFY, ""},
        {"CMYK of 16 bits", "/Width 2 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 16",
         cmyk16 + text, Code::VERIFY, ""},
        {"JPEG 2000", rgb_keys + " /Filter /JPXDecode", rgb + text, Code::VERIFY, ""},
        {"JBIG2", "/Width 2 /Height 2 /ImageMask true /Filter /JBIG2Decode", rgb + text,
         Code::VERIFY, ""},
        {"fax", "/Width 2 /Height 2 /ImageMask true /Filter /CCITTFaxDecode", rgb + text,
         Code::VERIFY, ""},
        {"no colour space", "/Width 2 /Height 2 /BitsPerComponent 8", rgb, Code::VERIFY, ""},
        {"three bits a sample", "/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 3",
         rgb, Code::VERIFY, ""},
        {"data that inflates far past its pixels", rgb_keys + " /Filter /FlateDecode",
         quorvane::testing::deflated(std::string(8'000'000, '\0')), Code::VERIFY, ""},
        {"what is not deflated under the Flate filter", rgb_keys + " /Filter /FlateDecode", text,
         Code::VERIFY, ""},
        {"400 million pixels",
         "/Width 20000 /Height 20000 /ColorSpace /DeviceRGB "
         "/BitsPerComponent 8",
         rgb, Code::PDF_TOO_LARGE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto copy = image_copy(
            3, first([&](QPDF& pdf, QPDFObjectHandle& page) {
                auto image = pdf.newStream();
                image.replaceDict(parse("<< /Type /XObject /Subtype /Image " + c.keys + " >>"));
                // The data is stored as the case supplies it, already encoded. Null for the filter
                // and its parameters says that nothing is to be declared at this point.
                image.replaceStreamData(c.data, QPDFObjectHandle::newNull(),
                                        QPDFObjectHandle::newNull());
                // Setting the data with a null filter has just cleared /Filter and /DecodeParms
                // from the dictionary, so the keys of the case are written once more. Without this
                // the encoded cases would be read as unfiltered.
                for (auto [key, value] : parse("<< " + c.keys + " >>").ditems())
                    image.getDict().replaceKey(key, value);
                page.replaceKey("/Resources", xobjects({{"/Im0", image}}));
            }));
        auto result = dossier::prepare(engine(), source, redacted(copy), folder, 0);
        EXPECT_EQ(code_of(result), c.code);
        if (!result) {
            // A refusal must leave nothing at the path where the result would have gone.
            EXPECT_FALSE(fs::exists(folder / "edited-0.pdf"));
            continue;
        }
        QPDF written;
        auto image = first_image(written, *result);
        // Whatever filters the picture came with, it is written under Flate alone and without
        // predictor parameters, so its data was decoded and not passed through.
        EXPECT_TRUE(image.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
        EXPECT_FALSE(image.getDict().hasKey("/DecodeParms"));
        auto data = image.getStreamData(qpdf_dl_specialized);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
                  c.pixels);
        // Clears the path for the next round, where a refused case checks that no file is there.
        fs::remove(*result);
    }
    expect_source_untouched();
}

// The pictures of a public file, one a page under each PNG predictor, painted as the interface
// paints a page: proved, each copy of 8 bits a sample draws them as the file does, and those of
// 16 bits are refused.
TEST_F(Prepare, PublicPredictorPicturesGoOnDrawnTheSame) {
    const auto file = fs::path(QVN_TEST_FIXTURES) / "public" / "qpdf-png-filters.pdf";
    QPDF given;
    given.processFile(file.c_str());
    auto pages = QPDFPageDocumentHelper(given).getAllPages();
    ASSERT_EQ(pages.size(), 12u);
    for (std::size_t n = 0; n < pages.size(); ++n) {
        SCOPED_TRACE("page " + std::to_string(n + 1));
        auto images = pages[n].getImages();
        ASSERT_EQ(images.size(), 1u);
        auto picture = images.begin()->second;
        // All three parts of the plain page are exchanged: the box, the picture and the drawing.
        // Box and matrix are both 32 x 32, so the picture covers its page exactly as the proof
        // demands.
        auto copy = image_copy(1, [&](QPDF& pdf, QPDFObjectHandle& page, int) {
            page.replaceKey("/MediaBox", parse("[0 0 32 32]"));
            // An object can only be used in the document that owns it, so the picture is copied
            // over from the public file first.
            page.replaceKey("/Resources", xobjects({{"/Im0", pdf.copyForeignObject(picture)}}));
            page.replaceKey("/Contents", pdf.newStream("q 32 0 0 32 0 0 cm /Im0 Do Q"));
        });
        std::atomic<bool> never{false};
        auto proved = dossier::images_only(copy, 1, never);
        // The depth declared by the picture decides which outcome to expect, so the test needs no
        // list of which pages hold which depth.
        if (picture.getDict().getKey("/BitsPerComponent").getIntValue() != 8) {
            EXPECT_EQ(code_of(proved), Code::VERIFY);
            continue;
        }
        ASSERT_TRUE(proved) << proved.error();
        auto written = folder / "proved.pdf";
        quorvane::testing::write_file(written, *proved);
        // `n` counts from 0 and the renderer from 1. The copy made in this round has a single
        // page, which is why the other side is always page 1.
        auto before = quorvane::testing::render(file, static_cast<int>(n + 1), 72);
        auto after = quorvane::testing::render(written, 1, 72);
        EXPECT_EQ(after.pixels, before.pixels);
        QPDF out;
        EXPECT_FALSE(first_image(out, written).getDict().hasKey("/DecodeParms"));
    }
}

TEST_F(Prepare, ARedactedCopyMustHoldNothingButPageImages) {
    auto text_font = [](QPDF&) {
        // No /Type, so only reading what the form draws can find this text.
        return parse("<< /Font << /F1 << /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
    };
    auto text_form = [&](QPDF& pdf) {
        return form(pdf, "BT /F1 12 Tf 72 700 Td (Account 0042) Tj ET", text_font(pdf));
    };
    // Attaches the object to a layer through /OC and returns the layer, so that a case can also
    // list it in the catalog as turned off. The layer has to be an indirect object for both places
    // to refer to the same one.
    auto hidden = [](QPDF& pdf, QPDFObjectHandle object) {
        auto layer = pdf.makeIndirectObject(parse("<< /Type /OCG /Name (Account 0042) >>"));
        object.getDict().replaceKey("/OC", layer);
        return layer;
    };
    struct Case {
        std::string label;
        // The plan from redacted() orders three pages. A case with another number here is about
        // the count alone.
        int pages;
        Change change;
        // Left empty for copies that must be accepted.
        std::optional<Code> code;
        // Applied to the bytes of the copy.
        std::function<std::string(std::string)> bytes = {};
        // What the written copy may not hold, once accepted.
        std::string gone = {};
    };
    std::vector<Case> cases = {
        {"one page more than the order", 4, {}, Code::VERIFY},
        {"one page fewer than the order", 2, {}, Code::VERIFY},
        {"a form of page images, nested", 3, paints([](QPDF& pdf) {
             // Nothing but an image is ever painted here, yet the copy is refused: a form is not
             // accepted as a way to paint the page's picture, whatever it holds.
             auto inner = form(pdf, "q /Im0 Do Q", xobjects({{"/Im0", tiny_image(pdf)}}));
             return form(pdf, "q 1 0 0 1 0 0 cm /Fm1 Do Q", xobjects({{"/Fm1", inner}}));
         }),
         Code::VERIFY},
        {"a form that writes text", 3, paints([&](QPDF& pdf) {
             return form(pdf, "BT /F1 12 Tf 72 700 Td (Account 0042) Tj ET", text_font(pdf));
         }),
         Code::VERIFY},
        {"a form that draws a rectangle", 3,
         paints([](QPDF& pdf) { return form(pdf, "0 0 100 100 re f", {}); }), Code::VERIFY},
        {"a form inside a form that writes text", 3, paints([&](QPDF& pdf) {
             auto inner = form(pdf, "BT /F1 12 Tf (secret) Tj ET", text_font(pdf));
             return form(pdf, "/Fm1 Do", xobjects({{"/Fm1", inner}}));
         }),
         Code::VERIFY},
        {"forms nested 32 deep", 3, paints([](QPDF& pdf) { return nested_forms(pdf, 32); }),
         Code::VERIFY},
        {"forms nested one deeper", 3, paints([](QPDF& pdf) { return nested_forms(pdf, 33); }),
         Code::VERIFY},
        {"a form that paints itself", 3, paints([](QPDF& pdf) {
             // The form has to exist before its resources can name it, so it is made without any
             // and gets them afterwards. Following such a form without a limit would never come to
             // an end.
             auto self = form(pdf, "/Fm0 Do", {});
             self.getDict().replaceKey("/Resources", xobjects({{"/Fm0", self}}));
             return self;
         }),
         Code::VERIFY},
        {"painting a name the resources lack", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             // /Im9 is not among the page's resources. The name has to be resolved, not just seen
             // as the operand of a painting operator.
             page.replaceKey("/Contents", pdf.newStream("q /Im9 Do Q"));
         }),
         Code::VERIFY},
        {"a text block on the page", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             page.replaceKey("/Contents", pdf.newStream("q /Im0 Do Q BT ET"));
         }),
         Code::VERIFY},
        {"an inline image", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             page.replaceKey("/Contents", pdf.newStream("BI /W 1 /H 1 /CS /G /BPC 8 ID \x7f EI"));
         }),
         Code::VERIFY},
        {"content that does not parse", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             page.replaceKey("/Contents", pdf.newStream("q /Im0 Do Q (unterminated"));
         }),
         Code::VERIFY},
        {"annotations in an array of their own", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             // The array is as empty as the one accepted on the first page of another test. The
             // difference is that this one is an object of its own, to which the page holds a
             // reference.
             page.replaceKey("/Annots", pdf.makeIndirectObject(QPDFObjectHandle::newArray()));
         }),
         Code::VERIFY},
        {"a font nobody uses", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             // The font stands in the resources and no operator uses it, so reading the content
             // alone would not come across it.
             page.getKey("/Resources")
                 .replaceKey("/Font", parse("<< /F1 << /Type /Font /Subtype /Type1 "
                                            "/BaseFont /Helvetica >> >>"));
             (void)pdf;
         }),
         Code::VERIFY},
        {"a form in the catalog", 3, first([](QPDF& pdf, QPDFObjectHandle&) {
             pdf.getRoot().replaceKey("/AcroForm", parse("<< /Fields [] >>"));
         }),
         Code::VERIFY},
        {"attachments written into the catalog", 3, first([](QPDF& pdf, QPDFObjectHandle&) {
             pdf.getRoot().replaceKey("/Names", parse("<< /EmbeddedFiles << /Names [] >> >>"));
         }),
         Code::VERIFY},
        {"page content at the ceiling", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             // Exactly 4,000,000 bytes, which is still allowed. The next case differs by one more
             // space and is refused, which pins the ceiling between the two.
             page.replaceKey("/Contents",
                             pdf.newStream(padded("q 595 0 0 842 0 0 cm /Im0 Do Q", 4'000'000)));
         }),
         std::nullopt},
        {"page content one byte over the ceiling", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             page.replaceKey("/Contents",
                             pdf.newStream(padded("q 595 0 0 842 0 0 cm /Im0 Do Q", 4'000'001)));
         }),
         Code::VERIFY},
        {"streams of a page meet at a token boundary", 3,
         first([](QPDF& pdf, QPDFObjectHandle& page) {
             // Where one content stream ends and the next begins, a token ends too. The pieces
             // therefore read as the curve operator `c` with six numbers followed by `m`, both of
             // them path operators. Joined without a gap they would spell a harmless `cm`.
             auto streams = QPDFObjectHandle::newArray();
             streams.appendItem(pdf.newStream("q /Im0 Do Q 1 0 0 1 0 0 c"));
             streams.appendItem(pdf.newStream("m"));
             page.replaceKey("/Contents", streams);
         }),
         Code::VERIFY},
        {"the ceiling counts every stream of the page", 3,
         first([](QPDF& pdf, QPDFObjectHandle& page) {
             // Neither stream is over the ceiling, but 2,000,000 + 2,000,001 is one byte more than
             // 4,000,000. The case after this adds up in the same way: 11 bytes of page content,
             // "q /Fm0 Do Q", and a form of 3,999,990.
             auto streams = QPDFObjectHandle::newArray();
             streams.appendItem(pdf.newStream(padded("q /Im0 Do Q", 2'000'000)));
             streams.appendItem(pdf.newStream(padded(" ", 2'000'001)));
             page.replaceKey("/Contents", streams);
         }),
         Code::VERIFY},
        {"and the forms it paints", 3,
         paints([](QPDF& pdf) { return form(pdf, padded("", 4'000'001 - 11), {}); }), Code::VERIFY},
        {"a form of no resources, read twice with the same image", 3,
         reused_form([](QPDF& pdf) { return tiny_image(pdf); }), Code::VERIFY},
        {"a form of no resources that writes text when read from another form", 3,
         reused_form([&](QPDF& pdf) {
             return form(pdf, "BT /F1 12 Tf 72 700 Td (Account 0042) Tj ET", text_font(pdf));
         }),
         Code::VERIFY},
        {"a form of no resources that fills paths when read from another form", 3,
         reused_form([](QPDF& pdf) { return form(pdf, "0 0 100 100 re f", {}); }), Code::VERIFY},
        {"text after an inline image", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             // The image data is a single byte between ID and EI. A scan that loses its place
             // there would run past the text block behind it.
             page.replaceKey("/Contents", pdf.newStream("BI /W 1 /H 1 /CS /G /BPC 8 ID \x7f EI "
                                                        "BT /F1 9 Tf (secret) Tj ET"));
         }),
         Code::VERIFY},
        {"a Type3 font that names no type", 3, paints([](QPDF& pdf) {
             // The font dictionary has a /Subtype but no /Type, so a search for objects that call
             // themselves fonts would pass it by.
             auto resources = parse(
                 "<< /Font << /T3 << /Subtype /Type3 /FontBBox [0 0 1 1] "
                 "/FontMatrix [1 0 0 1 0 0] /CharProcs << >> /Encoding "
                 "<< /Differences [] >> /FirstChar 0 /LastChar 0 "
                 "/Widths [0] >> >> >>");
             return form(pdf, "BT /T3 1 Tf (a) Tj ET", resources);
         }),
         Code::VERIFY},
        {"a shading", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             page.getKey("/Resources")
                 .replaceKey("/Shading", parse("<< /Sh0 << /ShadingType 2 /ColorSpace "
                                               "/DeviceGray /Coords [0 0 1 1] >> >>"));
             page.replaceKey("/Contents", pdf.newStream("q /Im0 Do Q /Sh0 sh"));
         }),
         Code::VERIFY},
        {"a tiling pattern", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             page.replaceKey("/Contents",
                             pdf.newStream("/Pattern cs /P0 scn 0 0 595 842 re f /Im0 Do"));
         }),
         Code::VERIFY},
        {"an annotation with an appearance", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             // The page content is untouched; the text sits in the annotation's appearance, which
             // a viewer draws over the page. The form is added last through handles, because
             // parsed text cannot hold a stream.
             auto annots = QPDFObjectHandle::newArray();
             annots.appendItem(parse("<< /Type /Annot /Subtype /FreeText /Rect [0 0 9 9] >>"));
             annots.getArrayItem(0).replaceKey("/AP", parse("<< >>"));
             annots.getArrayItem(0).getKey("/AP").replaceKey("/N",
                                                             form(pdf, "BT (secret) Tj ET", {}));
             page.replaceKey("/Annots", annots);
         }),
         Code::VERIFY},
        {"files associated with a page", 3, first([](QPDF&, QPDFObjectHandle& page) {
             page.replaceKey("/AF", parse("[<< /Type /Filespec /F (secret.txt) >>]"));
         }),
         Code::VERIFY},
        {"files associated with the document", 3, first([](QPDF& pdf, QPDFObjectHandle&) {
             pdf.getRoot().replaceKey("/AF", parse("[<< /Type /Filespec /F (secret.txt) >>]"));
         }),
         Code::VERIFY},
        {"outlines", 3, first([](QPDF& pdf, QPDFObjectHandle&) {
             pdf.getRoot().replaceKey("/Outlines", parse("<< /Type /Outlines /Count 0 >>"));
         }),
         Code::VERIFY},
        {"a script run on opening", 3, first([](QPDF& pdf, QPDFObjectHandle&) {
             pdf.getRoot().replaceKey("/OpenAction",
                                      parse("<< /S /JavaScript /JS (app.alert(1)) >>"));
         }),
         Code::VERIFY},
        {"a page action", 3, first([](QPDF&, QPDFObjectHandle& page) {
             page.replaceKey("/AA", parse("<< /O << /S /JavaScript /JS (app.alert(1)) >> >>"));
         }),
         Code::VERIFY},
        {"private data of a page", 3, first([](QPDF&, QPDFObjectHandle& page) {
             page.replaceKey("/PieceInfo", parse("<< /App << /Private (secret) >> >>"));
         }),
         Code::VERIFY},
        {"page labels", 3, first([](QPDF& pdf, QPDFObjectHandle&) {
             pdf.getRoot().replaceKey("/PageLabels", parse("<< /Nums [0 << /P (secret-) >>] >>"));
         }),
         Code::VERIFY},
        {"an information dictionary", 3, first([](QPDF& pdf, QPDFObjectHandle&) {
             pdf.getTrailer().replaceKey("/Info",
                                         pdf.makeIndirectObject(parse("<< /Title (secret) >>")));
         }),
         Code::VERIFY},
        {"a predictor of one colour", 3, predicted("<< /Predictor 2 /Columns 1 >>"), std::nullopt},
        {"a predictor whose colours need gigabytes", 3,
         predicted("<< /Predictor 2 /Colors 536870913 /BitsPerComponent 8 /Columns 1 >>"),
         Code::VERIFY},
        {"a predictor whose rows need more than the ceiling", 3,
         predicted("<< /Predictor 12 /Colors 1 /BitsPerComponent 8 /Columns 2000001 >>"),
         Code::VERIFY},
        {"a second image in a layer turned off", 3, first([&](QPDF& pdf, QPDFObjectHandle& page) {
             // /Im1 is painted by the page but belongs to a layer that the default settings switch
             // off. A viewer would not show it until someone turned the layer on.
             auto image = tiny_image(pdf);
             auto layer = hidden(pdf, image);
             page.getKey("/Resources").getKey("/XObject").replaceKey("/Im1", image);
             page.replaceKey("/Contents", pdf.newStream("q 595 0 0 842 0 0 cm /Im0 Do /Im1 Do Q"));
             auto properties = parse("<< /D << >> >>");
             properties.replaceKey("/OCGs", QPDFObjectHandle::newArray({layer}));
             properties.getKey("/D").replaceKey("/OFF", QPDFObjectHandle::newArray({layer}));
             pdf.getRoot().replaceKey("/OCProperties", properties);
         }),
         Code::VERIFY},
        {"a form in a layer, with no layers listed", 3, paints([&](QPDF& pdf) {
             // The layer is attached to the form while the catalog lists no layers at all, so
             // looking for /OCProperties would not reveal it.
             auto inner = form(pdf, "q /Im0 Do Q", xobjects({{"/Im0", tiny_image(pdf)}}));
             hidden(pdf, inner);
             return inner;
         }),
         Code::VERIFY},
        {"a page thumbnail", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             page.replaceKey("/Thumb", tiny_image(pdf));
         }),
         Code::VERIFY},
        {"article threads", 3, first([](QPDF& pdf, QPDFObjectHandle&) {
             pdf.getRoot().replaceKey(
                 "/Threads", parse("[<< /Type /Thread /I << /Title (Account 0042) >> >>]"));
         }),
         Code::VERIFY},
        {"a bead on a page", 3, first([](QPDF&, QPDFObjectHandle& page) {
             page.replaceKey("/B", parse("[<< /Type /Bead /R [0 0 9 9] >>]"));
         }),
         Code::VERIFY},
        // qpdf keeps a key's last value, a reader may keep its first: a text form first, then
        // an image, for the XObject's type and for a resource name.
        {"an XObject's type written twice", 3, paints([&](QPDF& pdf) {
             auto f = text_form(pdf);
             // /Subtypf sorts right behind /Subtype, so after the renaming the dictionary reads
             // /Subtype /Form followed by /Subtype /Image.
             f.getDict().replaceKey("/Subtypf", QPDFObjectHandle::newName("/Image"));
             return f;
         }),
         Code::VERIFY, [](std::string b) { return twice(b, "/Subtypf", "/Subtype"); }},
        {"a resource name written twice", 3, first([&](QPDF& pdf, QPDFObjectHandle& page) {
             page.replaceKey("/Resources",
                             xobjects({{"/Im0", text_form(pdf)}, {"/Im1", tiny_image(pdf)}}));
         }),
         Code::VERIFY, [](std::string b) { return twice(b, "/Im1", "/Im0"); }},
        {"an earlier revision that writes text",
         3,
         {},
         std::nullopt,
         [](std::string b) {
             // Both updates write the same object number. The first makes the content a line of
             // text, the second puts the usual painting back. A reader sees the last version, so
             // the copy is accepted, but the text is still in its bytes and must not be in the
             // written file.
             auto content = first_content(b);
             b = updated(
                 b, {{content, "<< /Length 23 >>\nstream\nBT (Account 0042) Tj ET\nendstream"}});
             return updated(b, {{content,
                                 "<< /Length 30 >>\nstream\n"
                                 "q 595 0 0 842 0 0 cm /Im0 Do Q\nendstream"}});
         },
         "Account 0042"},
        {"an object nothing refers to",
         3,
         {},
         std::nullopt,
         [](std::string b) {
             // The numbers 90 and 91 lie well above those of a three-page copy, so the objects are
             // added and replace nothing.
             return updated(b,
                            {{90, "<< /Note (Account 0042) >>"},
                             {91, "<< /Length 23 >>\nstream\nBT (Account 0042) Tj ET\nendstream"}});
         },
         "Account 0042"},
        {"content past the budget of the document", 3,
         [](QPDF& pdf, QPDFObjectHandle& page, int) {
             // Each page has 3,996,030 bytes of content, which is within the ceiling for one page.
             // Three of them come to nearly 12 million, so the refusal is about the size of the
             // document and carries another code than an oversized page.
             page.replaceKey("/Contents", pdf.newStream(repeated("q Q ", 999'000) +
                                                        "q 595 0 0 842 0 0 cm /Im0 Do Q"));
         },
         Code::PDF_TOO_LARGE},
        {"more objects than a copy may hold",
         3,
         {},
         Code::PDF_TOO_LARGE,
         [](std::string b) {
             std::map<int, std::string> objects;
             // 100,000 empty dictionaries that nothing refers to: it is their number that is
             // charged, not what they hold.
             for (int n = 100; n < 100'100; ++n) objects.emplace(n, "<< >>");
             return updated(b, objects);
         }},
        // Each page's reading of a shared content is charged, as a reader reads it per page.
        {"the same content on every page, charged to each", 3, shared_content(999'000),
         Code::PDF_TOO_LARGE},
        {"the same content on every page, within the budget", 3, shared_content(600'000),
         std::nullopt},
        // What the written copy may hold: an image and its masks by their drawing keys, a
        // page by its boxes and rotation, a content by its four operations.
        {"an image whose soft mask is a form that writes text", 3,
         on_image([&](QPDF& pdf, QPDFObjectHandle image) {
             image.getDict().replaceKey("/SMask", text_form(pdf));
         }),
         Code::VERIFY},
        {"an image whose mask is a form", 3, on_image([&](QPDF& pdf, QPDFObjectHandle image) {
             image.getDict().replaceKey("/Mask", text_form(pdf));
         }),
         Code::VERIFY},
        {"an image of a colour table", 3, on_image([](QPDF&, QPDFObjectHandle image) {
             // Four entries of three bytes make a table of 12 bytes, which is exactly the length
             // of the text. The table is well formed and still spells it out.
             image.getDict().replaceKey("/ColorSpace",
                                        parse("[/Indexed /DeviceRGB 3 (Account 0042)]"));
         }),
         Code::VERIFY},
        {"the default decoding, written in reals", 3, on_image([](QPDF&, QPDFObjectHandle image) {
             // The same as 0 1 0 1 0 1, the default for RGB. The numbers are compared by value and
             // not by the way they are written.
             image.getDict().replaceKey("/Decode", parse("[0.0 1 0 1.0 0 1]"));
         }),
         std::nullopt},
        {"an update by a cross-reference stream under a predictor",
         3,
         {},
         std::nullopt,
         xref_update("/Size 10000 /W [1 4 2] /Index [9999 1] /Filter /FlateDecode "
                     "/DecodeParms << /Predictor 12 /Columns 7 >>",
                     quorvane::testing::deflated(std::string(8, '\0')))},
        {"another picture for printing",
         3,
         on_image(
             [](QPDF& pdf, QPDFObjectHandle image) {
                 // The image on the page is an ordinary one. The text hangs on a second picture
                 // reached through /Alternates, so leaving out that one key drops both the picture
                 // and its caption.
                 auto other = tiny_image(pdf);
                 other.getDict().replaceKey("/Caption",
                                            QPDFObjectHandle::newString("Account 0042"));
                 auto alternate = QPDFObjectHandle::newDictionary();
                 alternate.replaceKey("/Image", other);
                 image.getDict().replaceKey("/Alternates", QPDFObjectHandle::newArray({alternate}));
             }),
         std::nullopt,
         {},
         "Account 0042"},
        {"an image's file name and text keys",
         3,
         on_image(
             [](QPDF&, QPDFObjectHandle image) {
                 image.getDict().replaceKey("/F", QPDFObjectHandle::newString("Account 0042.txt"));
                 image.getDict().replaceKey("/Caption",
                                            QPDFObjectHandle::newString("Account 0042"));
             }),
         std::nullopt,
         {},
         "Account 0042"},
        {"decode parameters under a name of its own", 3,
         on_image([](QPDF&, QPDFObjectHandle image) {
             // Text among the decode parameters is treated differently from a caption: the copy is
             // refused, not written without it.
             image.getDict().replaceKey("/DecodeParms", parse("<< /Account0042 1 >>"));
         }),
         Code::VERIFY},
        {"a string operand of q", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             // `q` takes no operands, so the string changes nothing on the page, but it would
             // travel along if the content were passed on as it is.
             page.replaceKey("/Contents",
                             pdf.newStream("(Account 0042) q 595 0 0 842 0 0 cm /Im0 Do Q"));
         }),
         Code::VERIFY},
        {"an array operand of cm", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             // The six numbers that `cm` needs are all present. The array in front of them is a
             // surplus operand.
             page.replaceKey("/Contents",
                             pdf.newStream("q [(Account 0042)] 595 0 0 842 0 0 cm /Im0 Do Q"));
         }),
         Code::VERIFY},
        {"five numbers for cm", 3, first([](QPDF& pdf, QPDFObjectHandle& page) {
             page.replaceKey("/Contents", pdf.newStream("q 595 0 0 842 0 cm /Im0 Do Q"));
         }),
         Code::VERIFY},
        {"comments in the content",
         3,
         first(
             [](QPDF& pdf, QPDFObjectHandle& page) {
                 // A comment runs to the end of its line and the second one to the end of the
                 // stream. Neither is an operation, so the content is accepted and both have to be
                 // missing from what is written.
                 page.replaceKey("/Contents", pdf.newStream("q 595 0 0 842 0 0 cm %Account 0042\n"
                                                            "/Im0 Do Q %Account 0042"));
             }),
         std::nullopt,
         {},
         "Account 0042"},
        {"a painted name that spells the text",
         3,
         first(
             [](QPDF& pdf, QPDFObjectHandle& page) {
                 // The name is only a label that links the content to the resources. The picture
                 // can go on under another one, and the name that spells the text must be gone.
                 page.replaceKey("/Resources", xobjects({{"/Account0042", tiny_image(pdf)}}));
                 page.replaceKey("/Contents",
                                 pdf.newStream("q 595 0 0 842 0 0 cm /Account0042 Do Q"));
             }),
         std::nullopt,
         {},
         "Account0042"},
        {"text keys of the page and an annotation under one of them",
         3,
         first([](QPDF& pdf, QPDFObjectHandle& page) {
             // Keys that a page has no drawing use for are dropped and do not lead to a refusal,
             // along with the objects reached only through them.
             page.replaceKey("/Note", QPDFObjectHandle::newString("Account 0042"));
             page.replaceKey("/Extra", pdf.makeIndirectObject(
                                           parse("<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] "
                                                 "/Contents (Account 0042) >>")));
         }),
         std::nullopt,
         {},
         "Account 0042"},
        {"the catalog's language, base address, permissions and collection",
         3,
         first([](QPDF& pdf, QPDFObjectHandle&) {
             // These four catalog entries are left out of the result, while a form, embedded
             // files, outlines, page labels or an opening action in the same place cause a
             // refusal.
             auto root = pdf.getRoot();
             root.replaceKey("/Lang", QPDFObjectHandle::newString("Account 0042"));
             root.replaceKey("/URI", parse("<< /Base (Account 0042) >>"));
             root.replaceKey("/Perms", parse("<< /Note (Account 0042) >>"));
             root.replaceKey("/Collection", parse("<< /D (Account 0042) >>"));
         }),
         std::nullopt,
         {},
         "Account 0042"},
        {"a page turned by 45 degrees", 3, first([](QPDF&, QPDFObjectHandle& page) {
             page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(45));
         }),
         Code::VERIFY},
        {"a box of names", 3, first([](QPDF&, QPDFObjectHandle& page) {
             page.replaceKey("/CropBox", parse("[0 0 /Account0042 9]"));
         }),
         Code::VERIFY},
        // A picture's own segments are not drawn: its maker's texts, a comment, a thumbnail.
        {"a JPEG with its maker's metadata",
         3,
         paints_jpeg(public_jpeg()),
         std::nullopt,
         {},
         "Photoshop"},
        {"a JPEG with a comment",
         3,
         paints_jpeg(public_jpeg().insert(2, std::string("\xFF\xFE\x00\x0E", 4) + "Account 0042")),
         std::nullopt,
         {},
         "Account 0042"},
        {"a JPEG inside another filter", 3, paints_jpeg(public_jpeg(), "[/FlateDecode /DCTDecode]"),
         Code::VERIFY},
        {"DCTDecode over what is no JPEG", 3, paints_jpeg("Account 0042"), Code::VERIFY},
        {"a JPEG cut short", 3, paints_jpeg(public_jpeg().substr(0, 4000)), Code::VERIFY},

    };
    // The fields change places on the way: a Crafted holds its byte function before its code, a
    // Case the other way round. All of these run on three pages and have no `gone` text, since
    // each must be refused.
    for (auto& c : crafted_copies()) cases.push_back({c.label, 3, c.change, c.code, c.bytes});
    for (const auto& c : cases) {
        auto copy = image_copy(c.pages, c.change);
        if (c.bytes) copy = c.bytes(copy);
        if (!c.gone.empty()) {
            // First makes sure that the text really is in the copy. Otherwise its absence from the
            // result would prove nothing.
            ASSERT_NE(copy.find(c.gone), std::string::npos) << c.label;
        }
        auto plan = redacted(copy);
        auto result = dossier::prepare(engine(), source, plan, folder, 0);
        EXPECT_EQ(code_of(result), c.code) << c.label;
        // Asks for no leftover file when a refusal was expected. The search for the text needs a
        // result to read, so it is skipped if the copy was refused against expectation.
        if (c.code) {
            EXPECT_FALSE(fs::exists(folder / "edited-0.pdf")) << c.label;
        } else if (result && !c.gone.empty()) {
            EXPECT_EQ(read_file(*result).find(c.gone), std::string::npos) << c.label;
        }
        // An accepted case leaves its file here, and the next refusal would be blamed for it.
        // Removing a path that does not exist is no error, so this also serves after refusals.
        fs::remove(folder / "edited-0.pdf");
    }
    expect_source_untouched();
}

// A masked source whose page reaches an array of 4 million numbers: the cut qpdf writes keeps
// it, and reading it in process to take out the document's text is refused before it is built.
TEST_F(Prepare, AMaskedSourceTooCostlyToReadIsRefusedBeforeTheCutIsBuilt) {
    quorvane::testing::write_file(source, quorvane::testing::page_reaching_numbers(4'000'000));
    dossier::DocumentPlan plan;
    plan.path = source.string();
    plan.order = {1};
    // The source was just replaced, so the digest is taken from the file again. The bytes kept in
    // `original` are those of the three labelled pages.
    plan.digest = sha256_hex(read_file(source));
    plan.masked = true;
    // Run through `apart` so that the growth in memory is that of this one call, free of what
    // earlier tests have left allocated.
    auto cost = quorvane::testing::apart(
        [&] { return code_of(dossier::prepare(engine(), source, plan, folder, 0)); });
    EXPECT_EQ(cost.code, Code::PDF_TOO_LARGE);
    // Sanitizers add memory of their own, so the limit of 400 MiB is checked only in builds
    // without them.
    if (!quorvane::testing::sanitized) {
        EXPECT_LT(cost.grown_bytes, 400u << 20);
    }
}

TEST_F(Prepare, ACancelEndsTheProofOfARedactedCopy) {
    // The flag is set before the call, and the copy would otherwise be accepted. The result can
    // only be CANCELLED if the proof looks at the flag itself, both when called directly and by
    // way of prepare.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(code_of(dossier::images_only(image_copy(3), 3, cancel)), Code::CANCELLED);
    EXPECT_EQ(
        code_of(dossier::prepare(engine(), source, redacted(image_copy(3)), folder, 0, cancel)),
        Code::CANCELLED);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(Prepare, ARedactedCopyNeedsTheVerySourceAndStrictBase64) {
    auto good = redacted(image_copy(3));
    auto encoded = good.redacted_pdf;
    // One of the cases cuts the text at its first "=". Without padding there would be nothing to
    // cut and the case would present a valid text.
    ASSERT_EQ(encoded.back(), '=') << "the case below needs a padded text";
    struct Case {
        std::string label;
        std::string digest;
        std::string text;
        Code code;
    } cases[] = {
        {"another file's digest", sha256_hex("other"), encoded, Code::CHANGED},
        {"the digest in upper case", "", encoded, Code::CHANGED},
        {"no digest", "", encoded, Code::CHANGED},
        {"padding left out", good.digest, encoded.substr(0, encoded.find('=')), Code::INVALID_PDF},
        {"a line break", good.digest, encoded.substr(0, 76) + "\n" + encoded.substr(76),
         Code::INVALID_PDF},
        {"Base64 of something else", good.digest, base64::encode("%PDF-1.7 nothing more"),
         Code::INVALID_PDF},
    };
    // Fills in the row of the upper-case digest, which is found by its place in the table. Moving
    // the rows means changing this index as well. Digits pass through toupper unchanged.
    cases[1].digest = good.digest;
    for (auto& ch : cases[1].digest) ch = static_cast<char>(std::toupper(ch));
    for (const auto& c : cases) {
        // Starts from the valid plan each time and replaces two fields, so nothing carries over
        // from one case to the next.
        auto plan = good;
        plan.digest = c.digest;
        plan.redacted_pdf = c.text;
        EXPECT_EQ(code_of(dossier::prepare(engine(), source, plan, folder, 0)), c.code) << c.label;
    }
    EXPECT_TRUE(fs::is_empty(folder));

    // The source changed after the interface read it.
    quorvane::testing::make_labeled_pdf(source, {"Page 1", "Page 2", "Page 3 (signed)"});
    // `good` still carries the digest of the first source. The file at the same path now has other
    // bytes, although it has three pages as before.
    EXPECT_EQ(code_of(dossier::prepare(engine(), source, good, folder, 0)), Code::CHANGED);
}

TEST_F(Prepare, ADocumentMadeElsewhereIsNoRedactedCopy) {
    // Real form fields, fonts and text: every part of the scan has something to find.
    auto plan = redacted(read_file(PUBLIC_FORM));
    EXPECT_EQ(code_of(dossier::prepare(engine(), source, plan, folder, 0)), Code::VERIFY);
    EXPECT_TRUE(fs::is_empty(folder));
}

namespace {

using quorvane::testing::deflated;
const auto& stream_object = quorvane::testing::stream;

// A copy written by hand, objects numbered from 1 in the order added, the catalog first. With
// `packed`, the object of that number goes into an object stream, listed by a cross-reference
// stream.
struct Raw {
    // The object at index i has the number i + 1, because number 0 is reserved in a PDF.
    std::vector<std::string> objects;
    // Returns the number of the new object, ready to be passed to ref. The text may still be
    // replaced through `objects` until build is called.
    int add(std::string object) {
        objects.push_back(std::move(object));
        return static_cast<int>(objects.size());
    }
    static std::string ref(int n) { return std::to_string(n) + " 0 R"; }

    std::string build(int packed = 0) const {
        std::string out = "%PDF-1.7\n";
        // Indexed by object number and not by position in `objects`, with room for the two streams
        // that the packed layout adds.
        std::vector<std::size_t> offsets(objects.size() + 3, 0);
        for (std::size_t i = 0; i < objects.size(); ++i) {
            // The packed object is not written on its own. Its text goes into the object stream
            // further down, and its offset stays unused.
            if (static_cast<int>(i + 1) == packed) continue;
            offsets[i + 1] = out.size();
            out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        auto size = objects.size() + 1;
        if (!packed) {
            auto xref = out.size();
            // Number 0 heads the list of free objects, and 65535 is the generation that such an
            // entry has by rule.
            out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
            char line[32];
            for (std::size_t i = 1; i < size; ++i) {
                std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[i]);
                out += line;
            }
            return out + "trailer\n<< /Size " + std::to_string(size) +
                   " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        }
        auto holder = size;  // the object stream, then the cross-reference stream
        // An object stream starts with pairs of object number and offset, here a single pair with
        // offset 0. Packing object 7 gives "7 0 ", 4 characters, and /First is 4, the place where
        // the object's own text begins.
        auto head = std::to_string(packed) + " 0 ";
        offsets[holder] = out.size();
        out += std::to_string(holder) + " 0 obj\n" +
               stream_object("/Type /ObjStm /N 1 /First " + std::to_string(head.size()) +
                                 " /Filter /FlateDecode",
                             deflated(head + objects[static_cast<std::size_t>(packed - 1)])) +
               "\nendobj\n";
        auto xref = out.size();
        std::string entries;
        // Writes one entry of 1 + 4 + 2 bytes, high byte first, matching /W [1 4 2]. Type 1 with
        // offset 0x1234 and generation 0 becomes 01 00 00 12 34 00 00.
        auto entry = [&](int type, std::size_t field, int second) {
            entries += static_cast<char>(type);
            for (int shift = 24; shift >= 0; shift -= 8)
                entries += static_cast<char>((field >> shift) & 0xff);
            entries += static_cast<char>((second >> 8) & 0xff);
            entries += static_cast<char>(second & 0xff);
        };
        entry(0, 0, 65535);
        for (std::size_t i = 1; i < size; ++i) {
            // For a packed object the middle field is the number of the stream that holds it and
            // the last one its index there, 0. For the others they are the byte offset and the
            // generation.
            if (static_cast<int>(i) == packed)
                entry(2, holder, 0);
            else
                entry(1, offsets[i], 0);
        }
        // The two added streams need entries as well, the cross-reference stream even for itself.
        // Its offset is known already because it was taken before the stream is written. The order
        // has to follow the object numbers, since no /Index is given.
        entry(1, offsets[holder], 0);
        entry(1, xref, 0);
        out += std::to_string(holder + 1) + " 0 obj\n" +
               stream_object(
                   "/Type /XRef /W [1 4 2] /Size " + std::to_string(holder + 2) + " /Root 1 0 R",
                   entries) +
               "\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return out;
    }
};

// `pages` pages painting the same image with `content` (one stream for all), `page_extra`
// written into each page and `extra` objects added after them.
// What a page paints: its image over the whole page.
constexpr const char* PAINT = "q 595 0 0 842 0 0 cm /Im0 Do Q";

// The first objects have fixed numbers that others rely on: 1 is the catalog, 2 the page tree and
// 3 the image, which callers that write their own resources refer to as 3 0 R.
std::string raw_copy(int pages, const std::string& content, const std::string& resources,
                     const std::string& page_extra = "", const std::vector<std::string>& extra = {},
                     bool packed = false) {
    Raw raw;
    raw.add("<< /Type /Catalog /Pages 2 0 R >>");
    // Holds the number 2 for the page tree, which the pages name as their parent. Its text is
    // filled in once the pages have been added and their numbers are known.
    raw.add("");
    int image = raw.add(
        stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                      "/BitsPerComponent 8",
                      "\x80"));
    // Deflated so that a repetitive content of 4 MB takes little room in the copy. Its cost comes
    // from being read once for each page.
    int shared = raw.add(stream_object("/Filter /FlateDecode", deflated(content)));
    int dict = raw.add(resources.empty() ? "<< /XObject << /Im0 " + Raw::ref(image) + " >> >>"
                                         : resources);
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += Raw::ref(raw.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                                 "/Resources " +
                                 Raw::ref(dict) + " /Contents " + Raw::ref(shared) + " " +
                                 page_extra + " >>")) +
                " ";
    raw.objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    int packed_number = 0;
    // Keeps the number of the last extra object, so with `packed` it is that one alone that goes
    // into the object stream. With no extra objects the number stays 0, which build takes as the
    // plain layout.
    for (const auto& object : extra) packed_number = raw.add(object);
    return raw.build(packed ? packed_number : 0);
}

}  // namespace

// Copies built to be costly through what they share or hold, each answered within the
// proof's budgets before the cost is paid, and an interface copy of as many pages accepted.
TEST(RedactedCopyCost, SharingAndLargeObjectsAreChargedToTheDocument) {
    const std::atomic<bool> never{false};
    std::string many_names, many_resources = "<< /XObject << ";
    for (int i = 0; i < 400'000; ++i) {
        std::string name = "/";
        // Spells i in base 26, lowest digit first, so 27 becomes "/bbaa". Four letters give
        // 456,976 names, enough for 400,000 different ones.
        for (int n = i, k = 0; k < 4; ++k, n /= 26) name += static_cast<char>('a' + n % 26);
        // At 9 bytes each the names come to 3.6 million bytes, below the ceiling for a page. The
        // size of the content is therefore not what the refusal is about.
        many_names += name + " Do ";
        many_resources += name + " 3 0 R ";
    }
    many_resources += ">> >>";
    std::string integers = "[" + repeated("0 ", 2'500'000) + "]";
    std::string keys = "<< ";
    for (int i = 0; i < 1'500'000; ++i) keys += "/K" + std::to_string(i) + " 0 ";
    keys += ">>";
    struct Case {
        std::string label;
        // A function and not a finished string, so that each large copy is built when its turn
        // comes and freed before the next.
        std::function<std::string()> copy;
        std::size_t pages;
        std::optional<Code> code;
    } cases[] = {
        {"200 pages sharing one 4 MB content",
         [] { return raw_copy(200, repeated("q Q ", 999'000) + PAINT, ""); }, 200,
         Code::PDF_TOO_LARGE},
        // Refused at its first page, which paints more than one picture.
        {"400 pages sharing one content that names 400,000 images",
         [&] { return raw_copy(400, many_names, many_resources); }, 400, Code::VERIFY},
        {"an array of 2.5 million numbers that nothing reaches",
         [&] { return raw_copy(1, PAINT, "", "", {integers}); }, 1, Code::PDF_TOO_LARGE},
        {"the same array in an object stream",
         [&] { return raw_copy(1, PAINT, "", "", {integers}, true); }, 1, Code::PDF_TOO_LARGE},
        {"a dictionary of 1.5 million keys under a page key",
         [&] { return raw_copy(1, PAINT, "", "/Extra 6 0 R", {keys}); }, 1, Code::PDF_TOO_LARGE},
        {"a small array in an object stream",
         [] { return raw_copy(1, PAINT, "", "", {"[1 2 3]"}, true); }, 1, std::nullopt},
        {"200 pages of an interface copy", [] { return image_copy(200); }, 200, std::nullopt},
    };
    for (const auto& c : cases) {
        auto copy = c.copy();
        // Two of the cases are counterparts that must pass: an object stream with a small array,
        // and 200 pages that each have a picture and content of their own. They show that neither
        // object streams nor the page count as such is refused.
        auto proved = dossier::images_only(copy, c.pages, never);
        EXPECT_EQ(code_of(proved), c.code) << c.label;
    }
}

// Each crafted copy is refused within a second and a hundred megabytes, in a process of its own.
TEST(RedactedCopyCost, CraftedCopiesAreRefusedSoonAndSmall) {
    for (const auto& c : crafted_copies()) {
        SCOPED_TRACE(c.label);
        // The copy is built out here, so that neither the time nor the memory it takes is counted
        // against the proof.
        auto copy = image_copy(3, c.change);
        if (c.bytes) copy = c.bytes(copy);
        // The code comes back from the other process together with the seconds and the growth in
        // memory, so one run checks both the answer and its price.
        auto cost = quorvane::testing::apart([&] {
            const std::atomic<bool> never{false};
            return code_of(dossier::images_only(copy, 3, never));
        });
        EXPECT_EQ(cost.code, c.code);
        // Instrumented builds are slower and use more memory, so there only the code is compared.
        // 100u << 20 is 104,857,600 bytes.
        if (!quorvane::testing::sanitized) {
            EXPECT_LT(cost.seconds, 1);
            EXPECT_LT(cost.grown_bytes, 100u << 20);
        }
    }
}

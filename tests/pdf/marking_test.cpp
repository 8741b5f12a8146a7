/*
 * Checks how a mark request is read, validated and turned into page content, from the bytes of one
 * text string up to whole PDF files on disk. Most tests follow one path: write a source PDF into a
 * temporary folder, adjust the baseline request from watermark(), run marking::transform, then
 * reopen the output with qpdf or render it and compare. Tests of refusals compare the error code,
 * and several also look at which files remain in the folder. The last group measures how far the
 * counter behind reading::counts() moves during a call, so its absolute value does not matter.
 */
#include "pdf/marking.hpp"

#include "pdf/bounded.hpp"
#include "pdf/content.hpp"
#include "pdf/reading.hpp"
#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <regex>

using namespace quorvane;
using errors::Code;
using filesystem::Overwrite;
using marking::MarkRequest;
using quorvane::testing::TempDir;
namespace t = quorvane::testing;
namespace fs = std::filesystem;

using quorvane::testing::code_of;
using quorvane::testing::engine;

namespace {

// Gives a request that passes validation, so a test changes just the field it is about. Courier
// gives each character the same advance, 0.6 of the font size, which lets the tests work out a
// stamp's width by hand. The pages field keeps its default, which selects the whole document.
MarkRequest watermark(const fs::path& source, std::string text = "DRAFT") {
    MarkRequest r;
    r.path = source.string();
    r.mode = "watermark";
    r.text = std::move(text);
    r.position = "center";
    r.size = 40;
    r.font = "Courier";
    r.rotation = 0;
    r.opacity = 1;
    r.start = 1;
    return r;
}

// Decodes the stream's filters first, so the text compares equal whether or not the writer
// compressed it. The length is passed explicitly because stream data may hold zero bytes.
std::string stream_text(QPDFObjectHandle stream) {
    auto data = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<char*>(data->getBuffer()), data->getSize());
}

// The content streams of every page of a file, in order.
std::vector<std::vector<std::string>> contents(const fs::path& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<std::vector<std::string>> out;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        // The page gets its entry before its streams are read, so a page without content still
        // takes up an index and later pages keep theirs. On a stamped page the stamp is the last
        // string.
        out.emplace_back();
        for (auto& s : page.getPageContents()) out.back().push_back(stream_text(s));
    }
    return out;
}

// Bounding box, in points from the displayed page's bottom left, of what a stamp changed.
struct Box {
    // The starting values are inverted: the first changed pixel replaces all four edges. A changed
    // pixel gives a right edge of at least 1, so a negative one means that nothing changed.
    double left = 1e9, bottom = 1e9, right = -1, top = -1;
    bool empty() const { return right < 0; }
};
Box changed(const t::Gray& before, const t::Gray& after) {
    Box b;
    EXPECT_EQ(before.width, after.width);
    EXPECT_EQ(before.height, after.height);
    // Grey differences of 60 or less are ignored, which keeps faint edge pixels from widening the
    // box.
    for (int y = 0; y < after.height; ++y)
        for (int x = 0; x < after.width; ++x)
            if (std::abs(int(before.at(x, y)) - int(after.at(x, y))) > 60) {
                // Image rows run downwards from the top while page coordinates run upwards. In an
                // image 792 high, row 755 gives up = 37, so that pixel covers the heights 36 to
                // 37.
                double up = after.height - y;
                b.left = std::min(b.left, double(x));
                b.right = std::max(b.right, double(x + 1));
                b.bottom = std::min(b.bottom, up - 1);
                b.top = std::max(b.top, up);
            }
    return b;
}

}  // namespace

TEST(ContentText, EncodesWindows1252AsTheWebDoes) {
    // The inputs are UTF-8 and the results single bytes: é, U+00E9, keeps its value as 0xE9, while
    // the euro sign, U+20AC, moves to 0x80.
    EXPECT_EQ(content::windows_1252("Caf\xC3\xA9 \xE2\x82\xAC"), "Caf\xE9 \x80");
    // The five code points that pass through unchanged.
    EXPECT_EQ(content::windows_1252("\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"),
              "\x81\x8D\x8F\x90\x9D");
    // These are œ, ™ and Ÿ: their code points lie above 0xFF, yet Windows-1252 has a byte for each
    // between 0x80 and 0x9F.
    EXPECT_EQ(content::windows_1252("\xC5\x93\xE2\x84\xA2\xC5\xB8"), "\x9C\x99\x9F");
    // A refusal names the first character Windows-1252 lacks.
    using Refused = std::unexpected<char32_t>;
    // Two characters of this string have no byte, U+2603 and U+0100; the error carries the one met
    // first.
    EXPECT_EQ(content::windows_1252("a\xE2\x98\x83\xC4\x80"), Refused(0x2603));  // snowman
    // The byte 0x80 already stands for the euro sign, so this control character cannot pass
    // through as the five above do.
    EXPECT_EQ(content::windows_1252("\xC2\x80"), Refused(0x80));  // U+0080 has no byte
    EXPECT_EQ(content::windows_1252("\xC4\x80"), Refused(0x100));
    EXPECT_EQ(content::windows_1252("e\xCC\x81"), Refused(0x301));  // decomposed: not composed here
    EXPECT_EQ(content::windows_1252("\xFF"), Refused(0xFFFD));      // not UTF-8

    EXPECT_EQ(content::literal("plain"), "(plain)");
    // Balanced parentheses may stand bare inside a PDF literal string, so only unmatched ones need
    // a backslash.
    EXPECT_EQ(content::literal("a(b)c"), "(a(b)c)");
    // Counting parentheses is not enough: there is one of each here, but the closing one comes
    // first, so neither has a partner and both are escaped.
    EXPECT_EQ(content::literal(")x("), "(\\)x\\()");
    // The inner pair matches, which leaves the first parenthesis as the one to escape.
    EXPECT_EQ(content::literal("((a)"), "(\\((a))");
    // A PDF reader turns a bare carriage return inside a literal string into a line feed, so it
    // must be written as an escape. The line feed survives as it is.
    EXPECT_EQ(content::literal("back\\slash\rcr\n"), "(back\\\\slash\\rcr\n)");

    // PDF numbers have no exponent form, so even 1e-7 is spelled out in decimals. Trailing zeros
    // are dropped, and negative zero loses its sign.
    EXPECT_EQ(content::number(555.0f), "555");
    EXPECT_EQ(content::number(416.25f), "416.25");
    EXPECT_EQ(content::number(0.05f), "0.05");
    EXPECT_EQ(content::number(-0.0f), "0");
    EXPECT_EQ(content::number(1e-7f), "0.0000001");
    EXPECT_EQ(content::number(3e9f), "3000000000");
    // From 2^63 on, bare digits would read as an integer that no reader holds.
    EXPECT_EQ(content::number(0x1p62f), "4611686018427387904");
    EXPECT_EQ(content::number(-0x1p63f), "-9223372036854775808.0");
    // The float nearest to 3e22 is slightly below it, and the digits show that stored value in
    // full rather than a rounded one.
    EXPECT_EQ(content::number(3e22f), "29999999334588925083648.0");
}

// A page box of some 3e22 points is odd but valid: its stamp must read back as drawn.
TEST(Marking, AHugePageBoxIsStampedWithNumbersThatReadBack) {
    TempDir dir;
    {
        // The inner scope destroys the writer and its document before transform opens the file.
        QPDF pdf;
        pdf.emptyPDF();
        // The trailing ".0" makes this a real number; as bare digits it would be an integer far
        // beyond 64 bits.
        const std::string side = "30000000000000000000000.0";  // about 3e22 points
        auto page =
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + side + " " + side + "] >>");
        page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0 0 m 1 1 l S"));
        QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);
        const auto huge = dir / "huge.pdf";  // the writer keeps the name's pointer
        QPDFWriter w(pdf, huge.c_str());
        w.write();
    }
    for (const char* mode : {"watermark", "page_numbers"}) {
        auto request = watermark(dir / "huge.pdf");
        // The text stays "DRAFT", without a {page} placeholder, and page_numbers mode accepts that
        // too.
        request.mode = mode;
        const auto out = dir / (std::string(mode) + ".pdf");
        ASSERT_TRUE(marking::transform(engine(), request, out, Overwrite::refuse)) << mode;
        auto stamp = contents(out)[0].back();
        // The stamp is centred, so its position is near half the side, about 1.5e22, which has 23
        // digits. The pattern asks for at least 20 digits followed by ".0", which neither an
        // exponent form nor a bare integer would match.
        EXPECT_TRUE(std::regex_search(stamp, std::regex(R"(\d{20}\.0 )"))) << stamp;
        EXPECT_TRUE(engine().check(out, "")) << mode;
    }
}

TEST(MarkRequest, ReadsEveryFieldWithItsRules) {
    // The unknown key "x" must not make reading fail. The values -45.5 and 0.5 are exact in a
    // float, so the rotation below can be compared with plain equality.
    auto full = nlohmann::json::parse(
        R"({"path":"/a.pdf","mode":"watermark","text":"T","pages":"1","position":"top",
            "size":12,"font":"Courier","rotation":-45.5,"opacity":0.5,"start":3,"x":true})");
    auto r = marking::read_mark_request(full);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->font, "Courier");
    EXPECT_EQ(r->rotation, -45.5f);
    EXPECT_EQ(r->start, 3u);

    // The erased font stays erased in this object, so the cases further down start without one. An
    // absent font falls back to the default, whereas an explicit null is refused, as one of those
    // cases shows.
    full.erase("font");
    auto defaulted = marking::read_mark_request(full);
    ASSERT_TRUE(defaulted);
    EXPECT_EQ(defaulted->font, marking::default_font());

    // A request may also be an array with the values in field order: path, mode, text, pages,
    // position, size, font, rotation, opacity, start.
    auto array = marking::read_mark_request(nlohmann::json::parse(
        R"(["/a.pdf","page_numbers","{page}","","bottom",10,"Helvetica",0,1,0])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->mode, "page_numbers");

    auto huge = full;
    // A number too large for a float is read as infinity instead of being refused here. The
    // refusal comes later, in transform, as the "size inf" case of the next test shows.
    huge["size"] = 1e300;
    EXPECT_TRUE(std::isinf(marking::read_mark_request(huge)->size));

    // Where two fields are missing, the error names the one that comes first in field order, so
    // "path" and "opacity" win over "start". The value 4294967296 is 2^32, which fits the u64 it
    // is first read as but not the u32 it is stored in. A floating point 1.0 is refused although
    // it is a whole number.
    struct Case {
        std::function<void(nlohmann::json&)> change;
        std::string error;
    } cases[] = {
        {[](auto& j) { j.erase("path"), j.erase("start"); }, "missing field `path`"},
        {[](auto& j) { j.erase("start"), j.erase("opacity"); }, "missing field `opacity`"},
        {[](auto& j) { j.erase("start"); }, "missing field `start`"},
        {[](auto& j) { j["start"] = 1.0; }, "invalid type: floating point `1.0`, expected u64"},
        {[](auto& j) { j["start"] = -1; }, "invalid value: integer `-1`, expected u64"},
        {[](auto& j) { j["start"] = 4294967296; },
         "invalid value: integer `4294967296`, expected u32"},
        {[](auto& j) { j["size"] = "12"; }, "invalid type: string, expected f32"},
        {[](auto& j) { j["font"] = nullptr; }, "invalid type: null, expected a string"},
        {[](auto& j) {
             j = nlohmann::json::array({"/a.pdf", "watermark"});
         },
         "invalid length 2, expected struct MarkRequest with 10 elements"},
    };
    for (auto& c : cases) {
        // Each case changes its own copy, so no change carries over to the next.
        auto j = full;
        c.change(j);
        auto bad = marking::read_mark_request(j);
        ASSERT_FALSE(bad) << c.error;
        EXPECT_EQ(bad.error(), c.error);
    }
}

TEST(Marking, RefusesOptionsOutsideTheirBounds) {
    TempDir dir;
    t::make_labeled_pdf(dir / "doc.pdf", {"A1", "A2"});
    const auto base = watermark(dir / "doc.pdf");
    const float inf = std::numeric_limits<float>::infinity();
    // The text limit counts characters, not bytes: s150 takes 300 bytes and is still accepted,
    // while one more plain letter makes 151 characters and is refused.
    std::string s150, s151;
    for (int i = 0; i < 150; ++i) s150 += "\xC3\xA9";  // é, one character each
    s151 = s150 + "e";

    // An empty code means the request is accepted. The numeric rows sit on a limit or just past
    // it, and the limits themselves are allowed: size 6 to 144, rotation -360 to 360, start up to
    // 1000000. NaN needs its own row because every ordering comparison with it is false, so a test
    // for "too small or too large" would let it through. Page 3 is refused because the document
    // has two pages.
    struct Case {
        const char* name;
        std::function<void(MarkRequest&)> change;
        std::optional<Code> code;
    } cases[] = {
        {"mode case", [](auto& r) { r.mode = "Watermark"; }, Code::MARK_OPTIONS},
        {"font case", [](auto& r) { r.font = "helvetica"; }, Code::MARK_OPTIONS},
        {"size 6", [](auto& r) { r.size = 6; }, std::nullopt},
        {"size 144", [](auto& r) { r.size = 144; }, std::nullopt},
        {"size 5.99", [](auto& r) { r.size = 5.99f; }, Code::MARK_OPTIONS},
        {"size 144.01", [](auto& r) { r.size = 144.01f; }, Code::MARK_OPTIONS},
        {"size inf", [&](auto& r) { r.size = inf; }, Code::MARK_OPTIONS},
        {"opacity 0.05", [](auto& r) { r.opacity = 0.05f; }, std::nullopt},
        {"opacity 0.04", [](auto& r) { r.opacity = 0.04f; }, Code::MARK_OPTIONS},
        {"opacity 1.01", [](auto& r) { r.opacity = 1.01f; }, Code::MARK_OPTIONS},
        {"opacity nan", [](auto& r) { r.opacity = std::nanf(""); }, Code::MARK_OPTIONS},
        {"rotation -360", [](auto& r) { r.rotation = -360; }, std::nullopt},
        {"rotation 360", [](auto& r) { r.rotation = 360; }, std::nullopt},
        {"rotation 360.5", [](auto& r) { r.rotation = 360.5f; }, Code::MARK_OPTIONS},
        {"text 150", [&](auto& r) { r.text = s150; }, std::nullopt},
        {"text 151", [&](auto& r) { r.text = s151; }, Code::MARK_OPTIONS},
        {"start 1000000", [](auto& r) { r.start = 1'000'000; }, std::nullopt},
        {"start 1000001", [](auto& r) { r.start = 1'000'001; }, Code::MARK_OPTIONS},
        {"position", [](auto& r) { r.position = "middle"; }, Code::MARK_OPTIONS},
        {"empty text", [](auto& r) { r.text = ""; }, Code::MARK_OPTIONS},
        {"euro", [](auto& r) { r.text = "10 \xE2\x82\xAC"; }, std::nullopt},
        {"snowman", [](auto& r) { r.text = "\xE2\x98\x83"; }, Code::MARK_TEXT},
        {"pages", [](auto& r) { r.pages = "3"; }, Code::PAGE_RANGE},
    };
    int n = 0;
    for (auto& c : cases) {
        auto r = base;
        c.change(r);
        // Each case writes to a new name; with Overwrite::refuse, the file left by an accepted
        // case would make a shared name fail for another reason.
        fs::path out = dir / ("out" + std::to_string(n++) + ".pdf");
        EXPECT_EQ(code_of(marking::transform(engine(), r, out, Overwrite::refuse)), c.code)
            << c.name;
        EXPECT_EQ(fs::exists(out), !c.code.has_value()) << c.name;
    }
}

TEST(Marking, ChecksTheTextEvenWhenNoPageIsChosen) {
    TempDir dir;
    {
        QPDF pdf;
        pdf.emptyPDF();
        const fs::path empty = dir / "empty.pdf";  // the writer keeps the name's pointer
        QPDFWriter w(pdf, empty.c_str());
        w.write();
    }
    // With no pages, nothing that runs per page can reach the text or the position, so the errors
    // below must come from checks made beforehand.
    ASSERT_EQ(engine().inspect(dir / "empty.pdf")->pages, 0u);
    auto r = watermark(dir / "empty.pdf", "");
    EXPECT_EQ(code_of(marking::transform(engine(), r, dir / "a.pdf", Overwrite::refuse)),
              Code::MARK_OPTIONS);
    r.text = "\xE2\x98\x83";
    EXPECT_EQ(code_of(marking::transform(engine(), r, dir / "b.pdf", Overwrite::refuse)),
              Code::MARK_TEXT);
    // The text is made valid again so that the position is the one thing left to refuse.
    r.text = "ok";
    r.position = "left";
    EXPECT_EQ(code_of(marking::transform(engine(), r, dir / "c.pdf", Overwrite::refuse)),
              Code::MARK_OPTIONS);
    // None of the three refusals may leave an output or a temporary file.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"empty.pdf"});
}

TEST(Marking, WritesTheStampStreamAsSpecified) {
    TempDir dir;
    t::PageSpec page{"A1", {0, 0, 612, 792}};
    t::make_pages_pdf(dir / "letter.pdf", {page});
    // The text is four characters, a ( b \, of which two grow to two bytes when escaped. The width
    // used for centring must count the characters and not the escaped bytes.
    auto r = watermark(dir / "letter.pdf", "a(b\\");
    r.position = "bottom";
    r.size = 10;
    r.opacity = 0.5f;
    ASSERT_TRUE(marking::transform(engine(), r, dir / "out.pdf", Overwrite::refuse));

    QPDF pdf;
    pdf.processFile((dir / "out.pdf").c_str());
    auto p = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
    auto streams = p.getKey("/Contents");
    ASSERT_TRUE(streams.isArray());
    // The page's own content is enclosed: a "q" stream before it saves the graphics state, and the
    // stamp stream opens with "Q" to restore it. Without that pair, a transform or colour set by
    // the page would also act on the stamp.
    ASSERT_EQ(streams.getArrayNItems(), 3);
    EXPECT_EQ(stream_text(streams.getArrayItem(0)), "q\n");
    EXPECT_NE(stream_text(streams.getArrayItem(1)).find("(A1) Tj"), std::string::npos);
    // A dictionary with no key but /Length means the added streams are stored without a filter.
    for (int i : {0, 2}) {
        auto dict = streams.getArrayItem(i).getDict();
        EXPECT_EQ(dict.getKeys(), std::set<std::string>{"/Length"});
    }

    auto fonts = p.getKey("/Resources").getKey("/Font");
    auto states = p.getKey("/Resources").getKey("/ExtGState");
    std::string font_name, state_name;
    for (auto& k : fonts.getKeys())
        if (k.starts_with("/QVNF")) font_name = k.substr(1);
    for (auto& k : states.getKeys())
        if (k.starts_with("/QVNG")) state_name = k.substr(1);
    // The font and the graphics state share one 32-digit hexadecimal suffix after their
    // four-letter prefixes, which the next check compares.
    EXPECT_TRUE(std::regex_match(font_name, std::regex("QVNF[0-9a-f]{32}")));
    EXPECT_EQ(state_name.substr(4), font_name.substr(4));
    EXPECT_TRUE(fonts.hasKey("/F1"));  // the page's own font stays
    auto font = fonts.getKey("/" + font_name);
    EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Courier");
    EXPECT_EQ(font.getKey("/Encoding").getName(), "/WinAnsiEncoding");
    auto state = states.getKey("/" + state_name);
    // The opacity goes into both keys because /ca governs filling and /CA stroking.
    EXPECT_EQ(state.getKey("/ca").getNumericValue(), 0.5);
    EXPECT_EQ(state.getKey("/CA").getNumericValue(), 0.5);

    // 4 Courier characters of 10 points: 24 wide, so x = 306 - 12.
    EXPECT_EQ(stream_text(streams.getArrayItem(2)),
              "Q\nq\n1 0 0 1 0 0 cm\n/" + state_name + " gs\nBT\n/" + font_name +
                  " 10 Tf\n1 0 0 1 294 36 Tm\n(a\\(b\\\\) Tj\nET\nQ");
}

TEST(Marking, PlacesTheStampByThePageRotation) {
    TempDir dir;
    std::vector<t::PageSpec> pages;
    // A rotation of -270 is the same as 90 modulo 360, so the first two pages must get equal
    // matrices. 45 is no multiple of 90 and is treated as no rotation.
    for (int rotate : {90, -270, 45, 180, 270})
        pages.push_back({"R", {0, 0, 612, 792}, std::nullopt, rotate});
    t::make_pages_pdf(dir / "rotated.pdf", pages);
    auto r = watermark(dir / "rotated.pdf", "ABCD");
    r.position = "bottom";
    r.size = 10;
    ASSERT_TRUE(marking::transform(engine(), r, dir / "out.pdf", Overwrite::refuse));
    auto streams = contents(dir / "out.pdf");
    std::vector<std::string> cm;
    for (auto& page : streams) {
        std::smatch m;
        // The dot does not match a line break, so the group holds just the one line that ends in
        // "cm".
        std::regex_search(page.back(), m, std::regex("q\n(.*) cm\n"));
        std::smatch tm;
        std::regex_search(page.back(), tm, std::regex("\n([^\n]*) Tm\n"));
        cm.push_back(m[1].str() + " | " + tm[1].str());
    }
    // The cm matrix maps displayed coordinates to page coordinates, so the text matrix can stay
    // upright. At 90 degrees, the displayed point (384, 36) becomes x = 612 - 36 = 576 and y =
    // 384, which is 36 points from the page's right edge, the edge shown at the bottom. The 384 is
    // 792 / 2 less 12, half the text's width.
    EXPECT_EQ(cm, (std::vector<std::string>{
                      "0 1 -1 0 612 0 | 1 0 0 1 384 36",  // shown 792 wide
                      "0 1 -1 0 612 0 | 1 0 0 1 384 36",
                      "1 0 0 1 0 0 | 1 0 0 1 294 36",
                      "-1 0 0 -1 612 792 | 1 0 0 1 294 36",
                      "0 -1 1 0 0 792 | 1 0 0 1 384 36",
                  }));
}

TEST(Marking, StampsUprightWhereAskedOnRotatedAndCroppedPages) {
    TempDir dir;
    // The shown size is what a viewer displays: the crop box when there is one, with the sides
    // swapped at 90 and 270 degrees. The box from (100, 150) to (400, 550) is shown as 300 by 400,
    // or as 400 by 300 when turned.
    struct Case {
        const char* name;
        t::PageSpec page;
        std::string position;
        double shown_w, shown_h;
    } cases[] = {
        {"plain bottom", {"P", {0, 0, 612, 792}}, "bottom", 612, 792},
        {"plain top", {"P", {0, 0, 612, 792}}, "top", 612, 792},
        {"rotate 90", {"P", {0, 0, 612, 792}, std::nullopt, 90}, "bottom", 792, 612},
        {"rotate 180", {"P", {0, 0, 612, 792}, std::nullopt, 180}, "top", 612, 792},
        {"rotate 270", {"P", {0, 0, 612, 792}, std::nullopt, 270}, "center", 792, 612},
        {"cropped",
         {"P", {0, 0, 612, 792}, std::array<double, 4>{100, 150, 400, 550}},
         "bottom",
         300,
         400},
        {"cropped 90",
         {"P", {0, 0, 612, 792}, std::array<double, 4>{100, 150, 400, 550}, 90},
         "top",
         400,
         300},
    };
    for (auto& c : cases) {
        fs::path src = dir / (std::string(c.name) + ".pdf");
        fs::path out = dir / (std::string(c.name) + "-out.pdf");
        t::make_pages_pdf(src, {c.page});
        // An M has no part below the baseline, so the lowest changed pixel measures the baseline.
        // Six of them at 30 points advance 6 * 18 = 108 points, far more than their height, which
        // is what tells upright text from sideways text.
        auto r = watermark(src, "MMMMMM");
        r.position = c.position;
        r.size = 30;
        ASSERT_TRUE(marking::transform(engine(), r, out, Overwrite::refuse)) << c.name;
        // At 72 dots per inch one pixel is one point, so boxes in pixels compare directly with
        // page measures.
        auto before = t::render(src, 1, 72), after = t::render(out, 1, 72);
        ASSERT_NEAR(after.width, c.shown_w, 1) << c.name;
        ASSERT_NEAR(after.height, c.shown_h, 1) << c.name;
        Box b = changed(before, after);
        ASSERT_FALSE(b.empty()) << c.name;
        // Stamps at the bottom put the baseline 36 points up. At the top, the font size is taken
        // off as well as the margin: 792 - 36 - 30 = 726. In the centre it is the baseline, not
        // the middle of the letters, that lies at half the height.
        double baseline = c.position == "bottom" ? 36
                          : c.position == "top"  ? c.shown_h - 36 - 30
                                                 : c.shown_h / 2;
        EXPECT_NEAR((b.left + b.right) / 2, c.shown_w / 2, 4) << c.name;
        EXPECT_NEAR(b.bottom, baseline, 3) << c.name;
        EXPECT_GT(b.right - b.left, 3 * (b.top - b.bottom)) << c.name << ": not upright";
    }
}

TEST(Marking, NumbersTheChosenPagesAgainstTheWholeDocument) {
    TempDir dir;
    std::vector<std::string> labels;
    for (int i = 1; i <= 10; ++i) labels.push_back("P" + std::to_string(i));
    t::make_labeled_pdf(dir / "ten.pdf", labels);
    auto r = watermark(dir / "ten.pdf", "{page} / {total}");
    r.mode = "page_numbers";
    r.pages = "3-5";
    r.position = "bottom";
    r.size = 14;
    ASSERT_TRUE(marking::transform(engine(), r, dir / "out.pdf", Overwrite::refuse));
    auto pages = contents(dir / "out.pdf");
    ASSERT_EQ(pages.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        // Indexes 2 to 4 are pages 3 to 5. Pages outside the range keep their single content
        // stream, without even the enclosing "q".
        bool stamped = i >= 2 && i <= 4;
        ASSERT_EQ(pages[i].size(), stamped ? 3u : 1u) << i;
        if (stamped) {
            // Numbering begins at start on the first chosen page, so page 3 (index 2) reads "1 /
            // 10". The total is that of the whole document and not the 3 pages chosen.
            EXPECT_NE(pages[i][2].find("(" + std::to_string(i - 1) + " / 10) Tj"),
                      std::string::npos);
        }
    }
    // Page 4 lies inside the chosen range; on a page 595 points wide its number should be centred
    // near 297.5.
    auto after = t::render(dir / "out.pdf", 4, 72), before = t::render(dir / "ten.pdf", 4, 72);
    Box b = changed(before, after);
    EXPECT_NEAR((b.left + b.right) / 2, 595 / 2.0, 20);
    EXPECT_NEAR(b.bottom, 36, 3);

    // Zero is a valid start, printed as it is on the first chosen page, here page 2.
    r.start = 0;
    r.pages = "2";
    ASSERT_TRUE(marking::transform(engine(), r, dir / "zero.pdf", Overwrite::refuse));
    EXPECT_NE(contents(dir / "zero.pdf")[1][2].find("(0 / 10) Tj"), std::string::npos);
}

TEST(Marking, CopiesSharedResourcesAndRebuildsContents) {
    TempDir dir;
    std::string content = "BT /F1 12 Tf 10 10 Td (X) Tj ET";
    // Objects are numbered by their place in this list, from 1. Both pages inherit object 5 as
    // their resources; the first has no content, and the second refers to an array of three
    // streams. A path begins in the second of those streams and ends in the third, so their order
    // must hold and nothing may come between them.
    t::raw_pdf(dir / "shared.pdf",
               {
                   "<< /Type /Catalog /Pages 2 0 R >>",
                   "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 300] "
                   "/Resources 5 0 R >>",
                   "<< /Type /Page /Parent 2 0 R >>",
                   "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
                   "<< /Font << /F1 6 0 R >> >>",
                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                   "[8 0 R 9 0 R 10 0 R]",
                   t::stream("", content),
                   t::stream("", "0 0 m"),
                   t::stream("", "10 10 l S"),
               },
               "/Root 1 0 R");
    ASSERT_TRUE(marking::transform(engine(), watermark(dir / "shared.pdf"), dir / "out.pdf",
                                   Overwrite::refuse));
    QPDF pdf;
    pdf.processFile((dir / "out.pdf").c_str());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    auto first = pages[0].getObjectHandle(), second = pages[1].getObjectHandle();
    // The page without content gets the two added streams alone.
    EXPECT_EQ(first.getKey("/Contents").getArrayNItems(), 2);
    ASSERT_FALSE(second.getKey("/Contents").isIndirect());
    // Three original streams and two added ones make five, which puts the last original at index
    // 3. The array is now held directly by the page.
    EXPECT_EQ(second.getKey("/Contents").getArrayNItems(), 5);
    EXPECT_EQ(stream_text(second.getKey("/Contents").getArrayItem(3)), "10 10 l S");
    for (auto& page : {first, second}) {
        auto fonts = page.getKey("/Resources").getKey("/Font");
        // The page must own its resources after stamping: a copy of the inherited dictionary that
        // holds /F1 and the stamp's font.
        EXPECT_FALSE(page.getKey("/Resources").isIndirect());
        EXPECT_TRUE(fonts.hasKey("/F1"));
        EXPECT_EQ(fonts.getKeys().size(), 2u);
    }
    // The inherited dictionary on the page tree node must stay as it was, since a name added there
    // would show up on every page that inherits it.
    auto shared = pdf.getRoot().getKey("/Pages").getKey("/Resources");
    EXPECT_EQ(shared.getKey("/Font").getKeys(), std::set<std::string>{"/F1"});
    EXPECT_FALSE(shared.hasKey("/ExtGState"));
}

TEST(Marking, RefusesDamagedPageTreesAndProtectedSources) {
    TempDir dir;
    // The page's Parent chain loops without ever naming a box.
    t::raw_pdf(dir / "loop.pdf",
               {
                   "<< /Type /Catalog /Pages 2 0 R >>",
                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 4 0 R >>",
                   "<< /Type /Pages /Parent 5 0 R >>",
                   "<< /Type /Pages /Parent 4 0 R >>",
               },
               "/Root 1 0 R");
    // The crop box has three numbers instead of four. That counts as damage even though a valid
    // /MediaBox could be inherited.
    t::raw_pdf(dir / "badbox.pdf",
               {
                   "<< /Type /Catalog /Pages 2 0 R >>",
                   "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 300] >>",
                   "<< /Type /Page /Parent 2 0 R /CropBox [0 0 300] >>",
               },
               "/Root 1 0 R");
    t::make_encrypted_pdf(dir / "locked.pdf", 1, {"user-password-1", "owner"});
    for (auto [name, code] :
         {std::pair{"loop.pdf", Code::DAMAGED_PDF}, std::pair{"badbox.pdf", Code::DAMAGED_PDF},
          std::pair{"locked.pdf", Code::ALREADY_PROTECTED}}) {
        // The listing is taken anew for each source, so the comparison shows that this one run
        // left neither an output nor a temporary file.
        auto names = dir.names();
        EXPECT_EQ(code_of(marking::transform(engine(), watermark(dir / name), dir / "out.pdf",
                                             Overwrite::refuse)),
                  code)
            << name;
        EXPECT_EQ(dir.names(), names) << name;
    }
}

TEST(Marking, LeavesNothingWhenTheSourceChangesOrTheDestinationExists) {
    TempDir dir;
    t::make_labeled_pdf(dir / "doc.pdf", {"A1"});
    t::write_file(dir / "taken.pdf", "already here");
    auto before = t::read_file(dir / "doc.pdf");

    EXPECT_EQ(code_of(marking::transform(engine(), watermark(dir / "doc.pdf"), dir / "taken.pdf",
                                         Overwrite::refuse)),
              Code::EXISTS);
    EXPECT_EQ(t::read_file(dir / "taken.pdf"), "already here");
    // Allowing replacement does not allow the source itself to be the destination.
    EXPECT_EQ(code_of(marking::transform(engine(), watermark(dir / "doc.pdf"), dir / "doc.pdf",
                                         Overwrite::replace)),
              Code::SAME_FILE);

    // The check of the written copy is the moment the source is touched.
    fs::path script = dir / "touching-qpdf";
    // The wrapper saves the arguments it receives on standard input and looks in them for
    // ".quorvane-", which marks the call that checks the written copy. At that call it sets the
    // source's time back to 2001, then hands the saved arguments to the real qpdf. The exit status
    // is kept in rc before the clean-up, since the rm would otherwise replace it.
    t::write_script(script,
                    "args=$(mktemp)\ncat > \"$args\"\nif grep -q -F .quorvane- \"$args\"; "
                    "then touch -d '2001-01-01' '" +
                        (dir / "doc.pdf").string() + "'; fi\n\"" + t::qpdf_program().string() +
                        "\" @\"$args\"\nrc=$?\nrm -f \"$args\"\nexit $rc\n");
    // Just the modification time of the source differs, its bytes do not, and that alone must end
    // the run with CHANGED.
    EXPECT_EQ(code_of(marking::transform(pdf::Engine(script), watermark(dir / "doc.pdf"),
                                         dir / "out.pdf", Overwrite::refuse)),
              Code::CHANGED);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"doc.pdf", "taken.pdf", "touching-qpdf"}));
    EXPECT_EQ(t::read_file(dir / "doc.pdf"), before);

    // The source still carries its altered time here and the run succeeds: what counts is a change
    // during a run, not an unusual date.
    ASSERT_TRUE(marking::transform(engine(), watermark(dir / "doc.pdf"), dir / "taken.pdf",
                                   Overwrite::replace));
    EXPECT_EQ(contents(dir / "taken.pdf")[0].size(), 3u);
}

// The object model's writer meets a full disk: "DISK_FULL", not a damaged copy to verify.
TEST(Marking, AFullDiskIsDiskFullAndLeavesNothing) {
    TempDir dir;
    t::make_pdf(dir / "doc.pdf", 600);
    // Only the destination lies on the small disk; the source stays in the ordinary folder, and
    // the size check below makes sure that it is larger than that disk.
    t::SmallDisk disk(96 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    ASSERT_GT(fs::file_size(dir / "doc.pdf"), 96u * 1024);
    EXPECT_EQ(code_of(marking::transform(engine(), watermark(dir / "doc.pdf"), disk / "out.pdf",
                                         Overwrite::refuse)),
              Code::DISK_FULL);
    // The partly written file must be gone as well, not just the final name.
    EXPECT_TRUE(fs::is_empty(disk.path()));
}

// ---- one count for each set of bytes ------------------------------------------------------

namespace {

MarkRequest in_mode(const fs::path& source, const char* mode) {
    // The string_view makes this compare the characters; comparing the bare pointers would not.
    MarkRequest r = watermark(source, std::string_view(mode) == "page_numbers" ? "{page}" : "X");
    r.mode = mode;
    return r;
}

// The counter runs on for the whole process, so the difference is what belongs to this piece of
// work, whatever ran before it.
std::uint64_t counts_during(const std::function<void()>& work) {
    const auto before = reading::counts();
    work();
    return reading::counts() - before;
}

// The largest document of four pages and one array of numbers that the count accepts, found
// by halving: one number more is refused, whatever the budget is.
std::string just_inside() {
    auto document = [](std::size_t numbers) {
        // Blanks and zeros alternate: 3 numbers give " 0 0 0 ", 7 bytes. One number more adds
        // exactly one array element and two bytes.
        std::string array(2 * numbers + 1, ' ');
        for (std::size_t i = 0; i < numbers; ++i) array[2 * i + 1] = '0';
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R /Extra 3 0 R >>",
            "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R] /Count 4 >>", "[" + array + "]"};
        // Growing the list from three objects to seven adds four equal pages as objects 4 to 7,
        // the numbers that /Kids names.
        objects.resize(7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
        return t::raw_pdf_text(objects, "/Root 1 0 R");
    };
    auto accepted = [&](std::size_t numbers) {
        auto bytes = document(numbers);
        // The Buffer refers to the string's memory without copying it, so bytes must outlive both
        // it and the input source.
        Buffer buffer(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
        BufferInputSource input("probe", &buffer);
        return bool(bounded::within(input, bounded::DOCUMENT, bounded::uncancelled()));
    };
    std::size_t inside = 0, over = 1 << 20;
    // Doubles until a size is refused, which gives the search its upper end. If 2^30 numbers are
    // still accepted it gives up and returns an empty string, which the caller must check for.
    while (accepted(over)) {
        inside = over;
        over *= 2;
        if (over > (std::size_t{1} << 30)) return {};
    }
    // Throughout, inside is the largest size known to be accepted and over the smallest known to
    // be refused; the search ends when they are neighbours. From 0 and 1048576 the first probe is
    // 524288, and 20 probes suffice. This relies on a refused size staying refused when numbers
    // are added.
    while (over - inside > 1) {
        const std::size_t middle = inside + (over - inside) / 2;
        (accepted(middle) ? inside : over) = middle;
    }
    return document(inside);
}

}  // namespace

// A command reads its source once in process, counted once, and reads back what it wrote from
// it without counting it again.
TEST(Marking, EachCommandCountsItsSourceOnce) {
    TempDir dir;
    const fs::path source = dir / "source.pdf";
    t::make_text_pdf(source, 3);
    // The engine used here remembers nothing between commands, so the same source costs one count
    // in each mode, not one for the whole loop.
    for (const char* mode : {"watermark", "page_numbers", "metadata"}) {
        const fs::path out = dir / (std::string(mode) + ".pdf");
        EXPECT_EQ(counts_during([&] {
                      auto done = marking::transform(engine(), in_mode(source, mode), out,
                                                     Overwrite::refuse);
                      EXPECT_TRUE(done) << mode << ": " << done.error();
                  }),
                  1u)
            << mode;
    }
    EXPECT_EQ(counts_during([&] { EXPECT_TRUE(marking::metadata(source)); }), 1u);
}

// In a run's working folder, a step's output and a source already counted are not counted again
// while they stay as they were; a file changed since is.
TEST(Marking, AStepOfARunDoesNotCountAgainWhatTheRunCountedOrWrote) {
    TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directory(work);
    // What has been counted is remembered through this engine, so all the steps below must use it
    // rather than engine().
    const pdf::Engine remembering = engine().remembering(work);
    t::make_text_pdf(work / "a.pdf", 3);
    auto mark = [&](const fs::path& from, const char* to, const char* mode) {
        return counts_during([&] {
            auto done =
                marking::transform(remembering, in_mode(from, mode), work / to, Overwrite::refuse);
            EXPECT_TRUE(done) << to << ": " << done.error();
        });
    };
    // The one count is for the source; the output is read back without adding another.
    EXPECT_EQ(mark(work / "a.pdf", "numbered.pdf", "page_numbers"), 1u);
    EXPECT_EQ(mark(work / "numbered.pdf", "marked.pdf", "watermark"), 0u);
    // The source was counted in the first step, and reading it for a different mode does not
    // change that.
    EXPECT_EQ(mark(work / "a.pdf", "again.pdf", "watermark"), 0u);
    // The path is the same as before, yet it is counted again: what is remembered depends on the
    // state of the file, not on its name alone.
    t::age(work / "numbered.pdf", 100);
    EXPECT_EQ(mark(work / "numbered.pdf", "after.pdf", "metadata"), 1u);
}

// A document one number within what the count accepts is stamped, and its stamped copy, which
// holds more, numbered in the same run, as a dossier's steps do: neither is refused.
TEST(Marking, ADocumentJustInsideTheBudgetIsStampedAndNumbered) {
    TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directory(work);
    const pdf::Engine run = engine().remembering(work);
    const fs::path source = work / "inside.pdf";
    {
        auto bytes = just_inside();
        // An empty result means that no limit was found, and the test would then prove nothing.
        ASSERT_FALSE(bytes.empty());
        t::write_file(source, bytes);
    }
    auto marked = marking::transform(run, in_mode(source, "watermark"), work / "marked.pdf",
                                     Overwrite::refuse);
    ASSERT_TRUE(marked) << marked.error();
    // The marked copy is now larger than a document the count is known to accept. It gets through
    // because the same run wrote it, so both steps must share one engine.
    auto numbered = marking::transform(run, in_mode(work / "marked.pdf", "page_numbers"),
                                       work / "numbered.pdf", Overwrite::refuse);
    ASSERT_TRUE(numbered) << numbered.error();
    EXPECT_EQ(run.pages(work / "numbered.pdf", ""), 4u);
}

/*
 * Checks the front pages put before a PDF (cover, linked contents, divider sheets), from single
 * drawing operators up to finished files. The low-level tests collect Operations, encode them and
 * compare the exact content stream text. The file tests write into a TempDir and read the result
 * back by two routes: pdftotext for where words land, and QPDF for streams, resources, link
 * annotations and page identity. Expected positions are in points from the bottom left of a page
 * 842 high, while pdftotext measures from the top, so the helpers convert between the two. The
 * failure tests also compare error codes and look at what is left on disk.
 */
#include "pdf/frontmatter.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"
#include "pdf/content.hpp"
#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <regex>

using namespace quorvane;
using errors::Code;
using frontmatter::Entry;
using frontmatter::Operations;
using frontmatter::Recipe;
using quorvane::testing::code_of;
using quorvane::testing::engine;
using quorvane::testing::TempDir;
namespace t = quorvane::testing;
namespace fs = std::filesystem;

namespace {

const fs::path PUBLIC_FORM = fs::path(QVN_TEST_FIXTURES) / "public" / "libreoffice-form.pdf";

// Turns collected operators into content stream text so a test can compare it literally. It takes
// the value straight away, so pass it only operations that encode; refusals are tested on
// content::encode itself.
std::string encoded(const Operations& ops) {
    return content::encode(ops).value();
}

// A word as pdftotext places it, in points from the top left of the page.
struct Word {
    std::string text;
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    // Whether a line drawn at (x, baseline y, from the bottom) could have produced it.
    bool drawn_at(double x, double y) const {
        // The box gives no baseline, so y is accepted anywhere between the box's bottom and top
        // edges, with half a point of slack. A box from 270 to 284 below the top spans 558 to 572
        // from the bottom, so a baseline of 560 matches. The left edge is held tighter, to under
        // one point.
        return std::abs(x_min - x) < 1.0 && 842 - y_max <= y + 0.5 && y - 0.5 <= 842 - y_min;
    }
};

// Undoes the entity escaping in the pdftotext output, so words compare equal to the plain text
// that was drawn.
std::string unescape(std::string s) {
    for (auto [from, to] : {std::pair{"&amp;", "&"},
                            {"&lt;", "<"},
                            {"&gt;", ">"},
                            {"&quot;", "\""},
                            {"&apos;", "'"}}) {
        // The search restarts from the front after a replacement and still ends, because the
        // replacement is shorter than the entity it removes.
        for (std::size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, std::string_view(from).size(), to);
    }
    return s;
}

// Extracts the words of one page, counted from 1, by passing the same number as first and last
// page. It needs pdftotext at this fixed path. A non-zero exit is recorded as a test failure, but
// whatever output did arrive is still parsed and returned.
std::vector<Word> words(const fs::path& pdf, int page) {
    auto r = t::run({"/usr/bin/pdftotext", "-bbox", "-f", std::to_string(page), "-l",
                     std::to_string(page), pdf.string(), "-"});
    EXPECT_EQ(r.code, 0);
    // Static, so the pattern is compiled once for the many calls. The groups capture the four
    // coordinates first and the text last.
    static const std::regex word(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    std::vector<Word> out;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), word), end; it != end; ++it) {
        const auto& m = *it;
        // The text is group 5 but the first member of Word, hence the changed order.
        out.push_back({unescape(m[5].str()), std::stod(m[1].str()), std::stod(m[2].str()),
                       std::stod(m[3].str()), std::stod(m[4].str())});
    }
    return out;
}

// The first word of `text` drawn as a line starting at (x, y).
::testing::AssertionResult shows(const std::vector<Word>& found, const std::string& text, double x,
                                 double y) {
    // A drawn line comes back as separate words, so just the leading one can be tied to the start
    // position. For "03 documents" this looks for "03"; with no space in the text, find returns
    // npos and the whole text is used. Use holds() to check later words of a line.
    std::string first = text.substr(0, text.find(' '));
    for (const auto& w : found)
        if (w.text == first && w.drawn_at(x, y)) return ::testing::AssertionSuccess();
    std::string all;
    // The failure message lists the bottom edges measured from the page bottom, so they can be
    // compared directly with the expected y.
    for (const auto& w : found)
        all += w.text + "@" + std::to_string(w.x_min) + "," + std::to_string(842 - w.y_max) + " ";
    return ::testing::AssertionFailure()
           << "\"" << first << "\" not at " << x << "," << y << "; words: " << all;
}

// Looks for an exact whole word wherever it stands on the page; it suits absence checks and words
// that are not first on their line.
bool holds(const std::vector<Word>& found, const std::string& text) {
    for (const auto& w : found)
        if (w.text == text) return true;
    return false;
}

// Lists names starting with a dot. The tests expect this to be empty after a call, which shows
// that no hidden working folder or temporary file was left beside the output.
std::vector<std::string> hidden(const TempDir& dir) {
    std::vector<std::string> out;
    for (const auto& name : dir.names())
        if (name.starts_with(".")) out.push_back(name);
    return out;
}

// Joins the decoded content streams of a page in order, adding nothing between them. Here page
// counts from 0, unlike in words(), and a page that does not exist throws through at().
std::string page_content(QPDF& pdf, std::size_t page) {
    std::string out;
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (auto& stream : pages.at(page).getPageContents()) {
        auto data = stream.getStreamData(qpdf_dl_generalized);
        out.append(reinterpret_cast<char*>(data->getBuffer()), data->getSize());
    }
    return out;
}

struct Link {
    std::size_t on_page = 0;  // from 1
    std::size_t target = 0;   // from 1, 0 when the destination is no page of the document
    // Vertical extent of the clickable area, in points from the bottom of the page.
    double y_bottom = 0, y_top = 0;
};

// Collects the link annotations in page order and, within a page, in the order of /Annots. Tests
// rely on that order when they match found[i] to the i-th part. The shared shape of the links, x
// from 48 to 550 and a /Fit destination, is checked here for the callers.
std::vector<Link> links(const fs::path& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    // Destinations refer to page objects, not page numbers, so object identities are mapped to
    // numbers first. A destination outside this map, such as a page object that is not in the page
    // tree, gets target 0.
    std::map<QPDFObjGen, std::size_t> number;
    for (std::size_t i = 0; i < pages.size(); ++i)
        number[pages[i].getObjectHandle().getObjGen()] = i + 1;
    std::vector<Link> out;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto annots = pages[i].getObjectHandle().getKey("/Annots");
        if (!annots.isArray()) continue;
        for (auto& a : annots.aitems()) {
            if (!a.getKey("/Subtype").isNameAndEquals("/Link")) continue;  // form fields
            auto rect = a.getKey("/Rect");
            EXPECT_EQ(rect.getArrayItem(0).getIntValue(), 48);
            EXPECT_EQ(rect.getArrayItem(2).getIntValue(), 550);
            auto dest = a.getKey("/Dest");
            EXPECT_EQ(dest.getArrayItem(1).getName(), "/Fit");
            auto it = number.find(dest.getArrayItem(0).getObjGen());
            out.push_back({i + 1, it == number.end() ? 0 : it->second,
                           rect.getArrayItem(1).getNumericValue(),
                           rect.getArrayItem(3).getNumericValue()});
        }
    }
    return out;
}

// Gives a recipe with the cover fields filled in, so a test changes just the field it is about.
// The accented texts fit Windows-1252, which keeps them drawable, and no logo is set.
Recipe recipe(bool cover, bool toc, bool english = false) {
    Recipe r;
    r.cover = cover;
    r.toc = toc;
    r.english = english;
    r.cover_title = "Dossier de clôture";
    r.cover_subtitle = "Pièces remises au client";
    r.cover_author = "Élise Martin";
    r.dossier.reference = "REF-2024-117";
    r.dossier.date = "12/03/2024";
    r.dossier.contact = "Cabinet Durand, 4 rue des Lilas";
    return r;
}

// Builds entries titled by position: {2, 5, 1} gives "Partie 1" with 2 pages, "Partie 2" with 5
// and "Partie 3" with 1. For prepend to succeed, the counts must add up to the page count of the
// input.
std::vector<Entry> entries(std::initializer_list<std::uint32_t> pages) {
    std::vector<Entry> out;
    int i = 1;
    for (auto n : pages) out.push_back({"Partie " + std::to_string(i++), n});
    return out;
}

// Gives prefix1 up to prefixN, used both to label the input pages and as the labels expected in
// the output.
std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

}  // namespace

// ---- drawing helpers ------------------------------------------------------------------

TEST(FrontmatterText, WritesWindows1252AndShrinksToItsColumn) {
    struct Case {
        std::string text;
        float x, size;
        bool bold;
        std::string expected;
    } cases[] = {
        {std::string(40, 'M'), 48, 26, true,
         "BT\n/Bold 11.25 Tf\n48 560 Td\n(" + std::string(40, 'M') + ") Tj\nET"},
        {std::string(40, 'M'), 515, 26, false,
         "BT\n/Regular 0.8 Tf\n515 560 Td\n(" + std::string(40, 'M') + ") Tj\nET"},
        {"", 48, 11, false, "BT\n/Regular 11 Tf\n48 560 Td\n() Tj\nET"},
        {"Contrôle qualité – été", 48, 11, false,
         "BT\n/Regular 11 Tf\n48 560 Td\n(Contr\xF4le qualit\xE9 \x96 \xE9t\xE9) Tj\nET"},
        {"a(b", 48, 11, false, "BT\n/Regular 11 Tf\n48 560 Td\n(a\\(b) Tj\nET"},
    };
    for (const auto& c : cases) {
        Operations ops;
        ASSERT_TRUE(frontmatter::text(ops, c.text, c.x, 560, c.size, c.bold)) << c.text;
        EXPECT_EQ(encoded(ops), c.expected);
    }
}

// The error names the first character that cannot be written, which lets a caller point at it. A
// broken UTF-8 byte is reported as U+FFFD, and for "q" with a combining tilde it is the tilde that
// is named, since the "q" itself can be written.
TEST(FrontmatterText, RefusesWhatWindows1252CannotHoldNamingTheCharacter) {
    struct Case {
        std::string text, character;
    } cases[] = {
        {"Σύνοψη", "Σ"},
        {"合同", "合"},
        {"ok \xFF", "\uFFFD"},
        {"Łukasz", "Ł"},
        // Composition cannot help: no "q" with a tilde exists as one character.
        {"q\u0303", "\u0303"},
    };
    for (const auto& c : cases) {
        // One operator is already present, so the size check below proves that a refused text
        // appends nothing, not even an opening BT, and leaves earlier operators in place.
        Operations ops{{"q", {}}};
        auto drawn = frontmatter::text(ops, c.text, 48, 100, 11, false);
        ASSERT_FALSE(drawn) << c.text;
        EXPECT_EQ(drawn.error().code, Code::DOCUMENT_TEXT);
        EXPECT_EQ(drawn.error().character, c.character) << c.text;
        EXPECT_EQ(ops.size(), 1u) << c.text;
    }
}

// Widths are in em, to be multiplied by the font size. The four classes are 0.35 for narrow signs,
// 1.0 for wide ones, 0.85 for capitals including accented ones, and 0.65 for the rest. Five digits
// therefore make 3.25. The sizes expected in other tests derive from these numbers, so changing
// the table moves them too.
TEST(FrontmatterText, EstimatedWidthsFollowTheTable) {
    EXPECT_FLOAT_EQ(frontmatter::estimated_width(" ,.:;Iil"), 8 * 0.35f);
    EXPECT_FLOAT_EQ(frontmatter::estimated_width("%MWmw"), 5.0f);
    EXPECT_FLOAT_EQ(frontmatter::estimated_width("AZÉÀ"), 4 * 0.85f);
    EXPECT_FLOAT_EQ(frontmatter::estimated_width("a9-é"), 4 * 0.65f);
    EXPECT_FLOAT_EQ(frontmatter::estimated_width("12345"), 3.25f);
    // Where Helvetica or Helvetica-Bold draws a character wider, its own width counts.
    EXPECT_FLOAT_EQ(frontmatter::estimated_width("—…‰™ŒÆ"), 6.0f);
    EXPECT_FLOAT_EQ(frontmatter::estimated_width("@"), 1.015f);
    EXPECT_FLOAT_EQ(frontmatter::estimated_width("&©®"), 0.722f + 2 * 0.737f);
    EXPECT_FLOAT_EQ(frontmatter::estimated_width("¼½¾æœ"), 3 * 0.834f + 0.889f + 0.944f);
    // Counted composed: the decomposed "é" is one character.
    EXPECT_FLOAT_EQ(frontmatter::estimated_width("e\u0301"), 0.65f);
}

TEST(FrontmatterText, DecomposedTextIsDrawnAsItsComposedForm) {
    const std::string composed = "Relevé de clôture — Noël";
    const std::string decomposed = "Releve\u0301 de clo\u0302ture — Noe\u0308l";
    // Guards the test itself: if an editor normalised the two literals to the same bytes, the
    // comparisons below would pass without proving anything.
    ASSERT_NE(composed, decomposed);
    Operations a, b;
    ASSERT_TRUE(frontmatter::text(a, composed, 48, 560, 26, true));
    ASSERT_TRUE(frontmatter::text(b, decomposed, 48, 560, 26, true));
    EXPECT_EQ(encoded(b), encoded(a));
    a.clear();
    b.clear();
    ASSERT_TRUE(frontmatter::cover_block(a, composed, true, 624, 120, 170, 36));
    ASSERT_TRUE(frontmatter::cover_block(b, decomposed, true, 624, 120, 170, 36));
    EXPECT_EQ(encoded(b), encoded(a));
    // Line cutting counts composed characters. If a combining accent counted as one of the 7, the
    // decomposed text would be cut earlier.
    EXPECT_EQ(frontmatter::lines(decomposed, 7, 2), frontmatter::lines(composed, 7, 2));

    TempDir dir;
    frontmatter::Dossier dossier;
    dossier.reference = "Réf. été";
    ASSERT_TRUE(frontmatter::divider(dir / "a.pdf", composed, dossier));
    dossier.reference = "Re\u0301f. e\u0301te\u0301";
    ASSERT_TRUE(frontmatter::divider(dir / "b.pdf", decomposed, dossier));
    QPDF pa, pb;
    pa.processFile((dir / "a.pdf").c_str());
    pb.processFile((dir / "b.pdf").c_str());
    // Compares the decoded page content and not the file bytes, so differences elsewhere in the
    // two files do not matter.
    EXPECT_EQ(page_content(pb, 0), page_content(pa, 0));
}

// Colour, rectangle and fill are written in that order, since a fill uses the colour current at
// that moment. Whole values print without a decimal point.
TEST(FrontmatterRect, FillsInItsColourWithRealOperands) {
    Operations ops;
    frontmatter::rect(ops, {1, 0.5f, 0}, 52, 278, 491, 0.7f);
    EXPECT_EQ(encoded(ops), "1 0.5 0 rg\n52 278 491 0.7 re\nf");
}

// Infinity and NaN have no PDF number syntax, and an empty operator would leave its operands
// dangling. Inside a name, a space and a slash would end it, so they are written as #20 and #2F.
TEST(ContentEncode, RefusesWhatAReaderCouldNotParse) {
    EXPECT_FALSE(content::encode({{"Td", {std::numeric_limits<float>::infinity(), 1.0f}}}));
    EXPECT_FALSE(content::encode({{"Td", {std::numeric_limits<float>::quiet_NaN(), 1.0f}}}));
    EXPECT_FALSE(content::encode({{"", {}}}));
    EXPECT_EQ(content::encode({{"Do", {content::Name{"A b/c"}}}, {"re", {std::int64_t{-3}}}}),
              "/A#20b#2Fc Do\n-3 re");
}

// Cutting is by characters, not words, and tabs and newlines become spaces first. When text is
// left over, the last line gives up three characters for the mark: 91 characters at width 30 end
// in 27 letters plus "...". At width 4, "été à Noël" gives "été " and then "à...", with accented
// letters counting once. A width or a line limit of zero gives no lines.
TEST(FrontmatterLines, CutsAtTheWidthAndMarksWhatIsLeftOut) {
    const std::string ninety = std::string(30, 'a') + std::string(30, 'b') + std::string(30, 'c');
    struct Case {
        std::string text;
        std::size_t width, max;
        std::vector<std::string> expected;
    } cases[] = {
        {ninety, 30, 3, {std::string(30, 'a'), std::string(30, 'b'), std::string(30, 'c')}},
        {ninety + "d",
         30,
         3,
         {std::string(30, 'a'), std::string(30, 'b'), std::string(27, 'c') + "..."}},
        {"un\tdeux\ntrois", 5, 3, {"un de", "ux tr", "ois"}},
        {std::string(65, 'x'), 65, 1, {std::string(65, 'x')}},
        {std::string(66, 'x'), 65, 1, {std::string(62, 'x') + "..."}},
        {"été à Noël", 4, 2, {"été ", "à..."}},
        {"", 30, 3, {}},
        // Narrower than the mark itself: nothing of the line is kept, no underflow.
        {"abcdef", 2, 1, {"..."}},
        {"abcdef", 0, 3, {}},
        {"abcdef", 3, 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frontmatter::lines(c.text, c.width, c.max), c.expected) << c.text;
}

TEST(FrontmatterCoverBlock, WrapsByWordsAndShrinksUntilItFits) {
    // Text made of blanks, including the wide U+3000 space, counts as success and draws nothing,
    // so optional cover fields need no check beforehand.
    Operations blank;
    EXPECT_TRUE(frontmatter::cover_block(blank, " \t\u3000 ", true, 600, 475, 100, 36));
    EXPECT_TRUE(blank.empty());

    // Two words that fit one line each at size 10, but not together.
    Operations two;
    ASSERT_TRUE(
        frontmatter::cover_block(two, "  mmmmmmmmmm   mmmmmmmmmm ", false, 600, 150, 100, 10));
    EXPECT_EQ(encoded(two),
              "BT\n/Regular 10 Tf\n52 590 Td\n(mmmmmmmmmm) Tj\nET\n"
              "BT\n/Regular 10 Tf\n52 577 Td\n(mmmmmmmmmm) Tj\nET");

    // One long word in a narrow, low box: broken between characters and made smaller.
    Operations word;
    // At size 36 a line of width 100 holds four letters (93.6 points), so 200 letters would need
    // 50 lines of 46.8 points in a box 40 high. Both the breaking and the shrinking must therefore
    // take place.
    const std::string long_word(200, 'a');
    ASSERT_TRUE(frontmatter::cover_block(word, long_word, true, 600, 100, 40, 36));
    std::string joined;
    float size = 0;
    std::size_t count = 0;
    for (const auto& op : word) {
        // Tf comes before Tj within a text block, so size already belongs to the line measured
        // below.
        if (op.op == "Tf") size = std::get<float>(op.operands[1]);
        if (op.op == "Tj") {
            const auto& line = std::get<content::Bytes>(op.operands[0]).value;
            EXPECT_LE(frontmatter::estimated_width(line) * size, 100.0f);
            joined += line;
            ++count;
        }
    }
    // The joined lines equal the word exactly, so breaking it neither loses letters nor inserts
    // hyphens.
    EXPECT_EQ(joined, long_word);
    EXPECT_GT(count, 1u);
    EXPECT_LT(size, 36.0f);
    EXPECT_LE(static_cast<float>(count) * size * 1.3f, 40.0f);
}

// At size 12 "premier" takes 55.2 of the 60 points, so the second word falls on a new line, which
// then fails. The five operators left are the first line's BT, Tf, Td, Tj and ET. Unlike text(), a
// failed cover_block can leave operators behind, so a caller must not take an error to mean the
// list is unchanged.
TEST(FrontmatterCoverBlock, KeepsTheLinesDrawnBeforeAFailingOne) {
    Operations ops;
    EXPECT_EQ(code_of(frontmatter::cover_block(ops, "premier 合同", false, 600, 60, 200, 12)),
              Code::DOCUMENT_TEXT);
    EXPECT_EQ(ops.size(), 5u);
}

// ---- divider sheets -------------------------------------------------------------------

TEST(FrontmatterDivider, ShowsTitleAndReferenceInTheDossierColour) {
    TempDir dir;
    frontmatter::Dossier dossier;
    dossier.reference = "  Réf. 2024/07 ";
    const std::string title =
        "Pièces comptables de l'exercice clos et annexes fiscales détaillées"
        " du groupe entier et filiale";
    // The sheet shows three lines of 30 characters. The title has to be longer than 90 for the
    // cut, and the missing last word, to be tested.
    ASSERT_EQ(text::code_points(title), 95u);
    ASSERT_TRUE(frontmatter::divider(dir / "divider-3.pdf", title, dossier));
    EXPECT_EQ(hidden(dir), std::vector<std::string>{});

    QPDF pdf;
    pdf.processFile((dir / "divider-3.pdf").c_str());
    EXPECT_EQ(pdf.getPDFVersion(), "1.7");
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    auto fonts = pages[0].getObjectHandle().getKey("/Resources").getKey("/Font");
    EXPECT_EQ(fonts.getKey("/Regular").getKey("/BaseFont").getName(), "/Helvetica");
    EXPECT_EQ(fonts.getKey("/Bold").getKey("/BaseFont").getName(), "/Helvetica-Bold");
    EXPECT_EQ(fonts.getKey("/Bold").getKey("/Encoding").getName(), "/WinAnsiEncoding");

    // No colour is set on the dossier, so this is its default, 0, 92, 217. The numbers go through
    // content::number to get the same rounding as the stream. The band starts at 810 and is 32
    // high, so it reaches the page top at 842.
    const std::string colour = "0 " + content::number(92.0f / 255.0f) + " " +
                               content::number(217.0f / 255.0f) + " rg\n0 810 595 32 re\nf\n";
    const std::string stream = page_content(pdf, 0);
    EXPECT_TRUE(stream.starts_with(colour)) << stream;
    EXPECT_EQ(stream.find(" rg\n"), stream.rfind(" rg\n")) << "one colour only";

    auto found = words(dir / "divider-3.pdf", 1);
    auto lines = frontmatter::lines(title, 30, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].ends_with("..."));
    EXPECT_TRUE(shows(found, "Pièces", 48, 560));
    // Trimmed because a cut can leave a space at the front of a line, and shows() would then look
    // for an empty first word. The second title line lies 38 points below the first.
    EXPECT_TRUE(shows(found, std::string(text::trim(lines[1])), 48, 522));
    // The reference is drawn as given: its leading spaces (Helvetica's 0.278 em) push it right.
    EXPECT_TRUE(shows(found, "Réf.", 48 + 2 * 0.278 * 11, 120));
    EXPECT_FALSE(holds(found, "filiale"));
}

// The folder must exist beforehand, and a title or reference that cannot be written stops the call
// before a file appears. The final listing is empty, so neither a partial sheet nor a new folder
// remains.
TEST(FrontmatterDivider, FailsWithoutWritingAnything) {
    TempDir dir;
    frontmatter::Dossier dossier;
    EXPECT_EQ(code_of(frontmatter::divider(dir / "missing" / "divider-1.pdf", "Titre", dossier)),
              Code::NOT_FOUND);
    EXPECT_EQ(code_of(frontmatter::divider(dir / "divider-1.pdf", "Σύνοψη", dossier)),
              Code::DOCUMENT_TEXT);
    dossier.reference = "参考";
    EXPECT_EQ(code_of(frontmatter::divider(dir / "divider-1.pdf", "Titre", dossier)),
              Code::DOCUMENT_TEXT);
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

// ---- cover and contents ---------------------------------------------------------------

TEST(FrontmatterPrepend, CoverAloneInFrench) {
    TempDir dir;
    // Eight labelled pages match the 2 + 5 + 1 of the entries, and the labels later prove that the
    // pages kept their order behind the cover.
    t::make_labeled_pdf(dir / "in.pdf", numbered("Body ", 8));
    const std::string before = t::read_file(dir / "in.pdf");
    auto r = recipe(true, false);
    r.cover_include_recipe = true;
    r.cover_recipe_name = "Envoi client";
    ASSERT_TRUE(
        frontmatter::prepend(engine(), dir / "in.pdf", dir / "out.pdf", entries({2, 5, 1}), r));

    EXPECT_EQ(t::read_file(dir / "in.pdf"), before);
    EXPECT_EQ(hidden(dir), std::vector<std::string>{});
    auto labels = t::page_labels(dir / "out.pdf");
    ASSERT_EQ(labels.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(labels.begin() + 1, labels.end()), numbered("Body ", 8));
    EXPECT_TRUE(links(dir / "out.pdf").empty());

    auto found = words(dir / "out.pdf", 1);
    // Expected baselines written as a difference are the top of a box minus the font size, as
    // cover_block places its first line. The title box starts at 624 and is set at 36, so its
    // baseline is 588.
    EXPECT_TRUE(shows(found, "Envoi", 52, 791 - 18));
    EXPECT_TRUE(shows(found, "Dossier", 52, 624 - 36));
    EXPECT_TRUE(shows(found, "Pièces", 52, 441 - 12));
    EXPECT_TRUE(shows(found, "03 documents", 52, 301));
    EXPECT_TRUE(shows(found, "RÉFÉRENCE", 52, 253));
    EXPECT_TRUE(shows(found, "REF-2024-117", 52, 241 - 12));
    EXPECT_TRUE(shows(found, "DATE", 407, 253));
    EXPECT_TRUE(shows(found, "12/03/2024", 407, 224));
    EXPECT_TRUE(shows(found, "PRÉPARÉ", 52, 177));
    EXPECT_TRUE(shows(found, "Élise", 52, 164 - 13));
    EXPECT_TRUE(shows(found, "Cabinet", 52, 111 - 10));
    EXPECT_TRUE(holds(found, "clôture"));
}

// The merge qpdf writes keeps what a page reaches; reading it back in process to link the
// contents is refused before an array of 4 million numbers is built.
TEST(FrontmatterPrepend, AMergeTooCostlyToReadIsRefusedBeforeItIsLinked) {
    TempDir dir;
    t::write_file(dir / "in.pdf", t::page_reaching_numbers(4'000'000));
    // Asks for contents without a cover, because it is the contents that have to be linked.
    EXPECT_EQ(code_of(frontmatter::prepend(engine(), dir / "in.pdf", dir / "out.pdf", entries({1}),
                                           recipe(false, true))),
              Code::PDF_TOO_LARGE);
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

// A single entry gives the singular "document" after the padded "01". Fields that are empty or
// hold just a space or tab are dropped together with their headings.
TEST(FrontmatterPrepend, CountLineAndBlankFields) {
    TempDir dir;
    t::make_pdf(dir / "in.pdf", 1);
    auto r = recipe(true, false, true);
    r.dossier.reference = " ";
    r.dossier.date = "";
    r.cover_author = "\t";
    r.dossier.contact = "";
    ASSERT_TRUE(frontmatter::prepend(engine(), dir / "in.pdf", dir / "out.pdf", entries({1}), r));
    auto found = words(dir / "out.pdf", 1);
    EXPECT_TRUE(shows(found, "01", 52, 301));
    EXPECT_TRUE(holds(found, "document"));
    EXPECT_FALSE(holds(found, "documents"));
    for (const char* absent : {"REFERENCE", "DATE", "PREPARED", "Cabinet"})
        EXPECT_FALSE(holds(found, absent)) << absent;
    // Nothing below the separator at all.
    for (const auto& w : found) EXPECT_LT(w.y_max, 842 - 278) << w.text;
}

// Every third part has two pages, so the parts do not start at regular steps and an error in
// adding up pages would show. The 30 parts make 40 pages, and a contents page holds 24 rows, which
// puts two pages in front.
TEST(FrontmatterPrepend, ContentsOverTwoPagesLinkToEachPart) {
    TempDir dir;
    std::vector<Entry> parts;
    std::vector<std::string> labels;
    for (int i = 1; i <= 30; ++i) {
        // A label such as "P3.2" names the part and the page within it, so a link target can be
        // checked by reading the label of the page it reaches.
        parts.push_back({"Part " + std::to_string(i), i % 3 == 0 ? 2u : 1u});
        for (std::uint32_t p = 0; p < parts.back().pages; ++p)
            labels.push_back("P" + std::to_string(i) + "." + std::to_string(p + 1));
    }
    t::make_labeled_pdf(dir / "in.pdf", labels);
    const std::string before = t::read_file(dir / "in.pdf");
    ASSERT_TRUE(frontmatter::prepend(engine(), dir / "in.pdf", dir / "out.pdf", parts,
                                     recipe(false, true, true)));
    EXPECT_EQ(t::read_file(dir / "in.pdf"), before);

    auto out_labels = t::page_labels(dir / "out.pdf");
    ASSERT_EQ(out_labels.size(), 2 + labels.size());
    auto found = links(dir / "out.pdf");
    ASSERT_EQ(found.size(), 30u);
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].on_page, i < 24 ? 1u : 2u) << i;
        // Rows are 23 points apart and start again at 650 on the second page; the 24th sits at 650
        // - 23 * 23 = 121. The clickable area runs from 4 below the baseline to 14 above it.
        const double y = 650 - 23 * double(i % 24);
        EXPECT_DOUBLE_EQ(found[i].y_bottom, y - 4);
        EXPECT_DOUBLE_EQ(found[i].y_top, y + 14);
        // Has to be fatal: the target is used as an index next, and a 0 for an unknown page would
        // wrap around.
        ASSERT_GE(found[i].target, 3u);
        // The destination is the first page of its part.
        EXPECT_EQ(out_labels[found[i].target - 1], "P" + std::to_string(i + 1) + ".1") << i;
    }

    auto first = words(dir / "out.pdf", 1);
    EXPECT_TRUE(shows(first, "Contents", 48, 710));
    EXPECT_TRUE(shows(first, "Part 1", 48, 650));
    EXPECT_TRUE(shows(first, "3", 515, 650));
    EXPECT_TRUE(shows(first, "Part 24", 48, 121));
    auto second = words(dir / "out.pdf", 2);
    EXPECT_TRUE(shows(second, "Part 25", 48, 650));
    // The printed number must be the page the link goes to. Parts 1 to 24 take 32 pages after the
    // two contents pages, so part 25 starts on page 35.
    EXPECT_TRUE(shows(second, std::to_string(found[24].target), 515, 650));
}

TEST(FrontmatterPrepend, CoverAndContentsWithLogoOnADocumentMadeElsewhere) {
    TempDir dir;
    fs::copy_file(PUBLIC_FORM, dir / "form.pdf");
    const std::string before = t::read_file(dir / "form.pdf");
    auto r = recipe(true, true);
    // Longer than the 65 characters a contents row takes, so it appears below as 62 letters plus
    // "...".
    const std::string long_title(70, 't');
    std::vector<Entry> parts = {{long_title, 2}, {"Annexe\tB", 1}};

    // Without a logo the top right corner stays white.
    ASSERT_TRUE(frontmatter::prepend(engine(), dir / "form.pdf", dir / "plain.pdf", parts, r));
    r.dossier.logo = base64::encode(t::make_jpeg(290, 65));
    ASSERT_TRUE(frontmatter::prepend(engine(), dir / "form.pdf", dir / "logo.pdf", parts, r));
    EXPECT_EQ(t::read_file(dir / "form.pdf"), before);
    EXPECT_EQ(hidden(dir), std::vector<std::string>{});

    // At 72 dpi one pixel is one point: the logo is 145 by 32.5 at (398, 737.75).
    auto plain = t::render(dir / "plain.pdf", 1, 72);
    auto with_logo = t::render(dir / "logo.pdf", 1, 72);
    // Counts pixels that are not almost white in a half-open range, which makes an empty area
    // count 0.
    auto marked = [](const t::Gray& g, int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += g.at(x, y) < 250;
        return n;
    };
    const int top = 842 - 770, bottom = 842 - 738;  // rows of the logo, from the top
    EXPECT_EQ(marked(plain, 400, 541, top + 1, bottom - 1), 0);
    // The inner area has 30 rows of 141 pixels. About half of them being dark is enough, as the
    // picture need not be solid; the two checks after this one make sure nothing spills below or
    // to the left of the logo.
    EXPECT_GT(marked(with_logo, 400, 541, top + 1, bottom - 1), 141 * 28 / 2);
    EXPECT_EQ(marked(with_logo, 400, 541, bottom + 2, bottom + 20), 0);
    EXPECT_EQ(marked(with_logo, 360, 396, top + 1, bottom - 1), 0);

    QPDF pdf;
    pdf.processFile((dir / "logo.pdf").c_str());
    auto image = QPDFPageDocumentHelper(pdf)
                     .getAllPages()[0]
                     .getObjectHandle()
                     .getKey("/Resources")
                     .getKey("/XObject")
                     .getKey("/Logo");
    // The image keeps its own 290 pixel width and its JPEG coding; just the matrix in the page
    // content scales it down to 145 points.
    EXPECT_EQ(image.getDict().getKey("/Width").getIntValue(), 290);
    EXPECT_EQ(image.getDict().getKey("/Filter").getName(), "/DCTDecode");
    EXPECT_NE(page_content(pdf, 0).find("145 0 0 32.5 398 737.75 cm\n/Logo Do"), std::string::npos);

    auto found = links(dir / "logo.pdf");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].on_page, 2u);
    EXPECT_EQ(found[0].target, 3u);
    // Cover and contents are pages 1 and 2, so the first part starts on 3 and, being two pages
    // long, puts the second on 5.
    EXPECT_EQ(found[1].target, 5u);
    EXPECT_EQ(
        t::run({t::qpdf_program().string(), "--show-npages", (dir / "logo.pdf").string()}).out,
        "5\n");
    auto contents = words(dir / "logo.pdf", 2);
    EXPECT_TRUE(shows(contents, "Sommaire", 48, 710));
    EXPECT_TRUE(shows(contents, std::string(62, 't') + "...", 48, 650));
    EXPECT_TRUE(shows(contents, "Annexe", 48, 627));
    // The form document's own text follows the front pages.
    EXPECT_TRUE(holds(words(dir / "logo.pdf", 3), "form?"));
}

// The logo box is 145 by 65, flush right at 543 and centred on 754. The smaller of the two ratios
// is used: 6.5 for a 10 by 10 image gives 65 by 65 at x 543 - 65 = 478 and y 754 - 32.5 = 721.5.
// For 290 by 65 the ratio is 0.5, which gives the 145 by 32.5 of the test above.
TEST(FrontmatterPrepend, ASmallLogoIsEnlargedToItsBox) {
    TempDir dir;
    t::make_pdf(dir / "in.pdf", 1);
    auto r = recipe(true, false);
    r.dossier.logo = base64::encode(t::make_jpeg(10, 10, 1));
    ASSERT_TRUE(frontmatter::prepend(engine(), dir / "in.pdf", dir / "out.pdf", entries({1}), r));
    QPDF pdf;
    pdf.processFile((dir / "out.pdf").c_str());
    EXPECT_NE(page_content(pdf, 0).find("65 0 0 65 478 721.5 cm\n/Logo Do"), std::string::npos);
}

// Wide characters are measured at their drawn width, so a cut title stays in its column.
TEST(FrontmatterPrepend, TitlesOfWideCharactersStayInTheirColumns) {
    TempDir dir;
    t::make_pdf(dir / "in.pdf", 2);
    // Three characters are added at a time, so this stops at 72, each one em wide. That is past
    // the 65 of a contents row, so the title is both cut and shrunk.
    std::string wide;
    while (text::code_points(wide) < 70) wide += "—…Œ";
    auto r = recipe(true, true);
    r.cover_title = wide;
    r.cover_subtitle = wide;
    r.cover_author = "Œ—…";
    ASSERT_TRUE(frontmatter::prepend(engine(), dir / "in.pdf", dir / "out.pdf",
                                     {{wide, 1}, {"ŒÆ…— " + wide, 1}}, r));

    // The cover's texts stay within their box, 52 to 527.
    auto cover = words(dir / "out.pdf", 1);
    // Fatal, so that the loop below cannot pass merely because no words were extracted.
    ASSERT_TRUE(holds(cover, "REF-2024-117"));
    for (const auto& w : cover) {
        EXPECT_GE(w.x_min, 51.0) << w.text;
        EXPECT_LE(w.x_max, 527.5) << w.text;
    }
    // A contents row ends before the column of page numbers, which ends on the page.
    auto contents = words(dir / "out.pdf", 2);
    // The title column ends at 498 and the number column at 547, each with half a point of slack;
    // where a word starts tells which limit applies.
    for (const auto& w : contents) EXPECT_LE(w.x_max, w.x_min < 500 ? 498.5 : 547.5) << w.text;
    EXPECT_TRUE(shows(contents, frontmatter::lines(wide, 65, 1).front(), 48, 650));
    EXPECT_TRUE(shows(contents, "ŒÆ…—", 48, 627));
    EXPECT_TRUE(shows(contents, "3", 515, 650));
    EXPECT_TRUE(shows(contents, "4", 515, 627));
}

TEST(FrontmatterPrepend, AWideStartPageShrinksIntoItsColumn) {
    Operations ops;
    ASSERT_TRUE(frontmatter::text(ops, "12345", 515, 650, 11, true));
    // The second operator is Tf and its second operand the size. The five digits are 3.25 em in a
    // column of 32 points, so the size falls from 11 to about 9.85.
    EXPECT_FLOAT_EQ(std::get<float>(ops[1].operands[1]), 32.0f / 3.25f);
}

// Each case starts from a recipe that would succeed and breaks one thing. Besides the error code,
// the loop checks that the input and an already existing file keep their bytes and that no hidden
// entry remains.
TEST(FrontmatterPrepend, FailuresWriteNothingAndLeaveNoWorkingFolder) {
    TempDir dir;
    t::make_pdf(dir / "in.pdf", 3);
    t::make_encrypted_pdf(dir / "locked.pdf", 3, {"user", "owner"});
    t::write_file(dir / "taken.pdf", "mine");
    const std::string before = t::read_file(dir / "in.pdf");

    // The rows are filled by position and expected comes last without a default, so each one has
    // to spell out input and output even where they equal the defaults.
    struct Case {
        std::string name;
        std::function<void(Recipe&)> change;
        std::vector<Entry> parts;
        std::string input = "in.pdf";
        std::string output = "out.pdf";
        Code expected;
    };
    auto plain = [](Recipe&) {};
    std::vector<Case> cases = {
        {"logo not base64", [](Recipe& r) { r.dossier.logo = "not base64!"; }, entries({3}),
         "in.pdf", "out.pdf", Code::DOCUMENT_OPTIONS},
        {"logo of text", [](Recipe& r) { r.dossier.logo = base64::encode("plain text, no image"); },
         entries({3}), "in.pdf", "out.pdf", Code::DOCUMENT_OPTIONS},
        {"logo beyond the image limits",
         [](Recipe& r) { r.dossier.logo = base64::encode(t::make_jpeg(8001, 8)); }, entries({3}),
         "in.pdf", "out.pdf", Code::DOCUMENT_OPTIONS},
        {"logo fails without a cover too",
         [](Recipe& r) {
             // The logo is checked even when there is no cover to draw it on, so a bad one is
             // reported whatever front pages are asked for.
             r.cover = false;
             r.dossier.logo = "@@@@";
         },
         entries({3}), "in.pdf", "out.pdf", Code::DOCUMENT_OPTIONS},
        {"recipe name outside Windows-1252",
         [](Recipe& r) {
             r.cover_include_recipe = true;
             r.cover_recipe_name = "合同";
         },
         entries({3}), "in.pdf", "out.pdf", Code::DOCUMENT_TEXT},
        {"entry title outside Windows-1252",
         plain,
         {{"Σύνοψη", 3}},
         "in.pdf",
         "out.pdf",
         Code::DOCUMENT_TEXT},
        {"pages not adding up", plain, entries({1, 1}), "in.pdf", "out.pdf", Code::VERIFY},
        {"protected input", plain, entries({3}), "locked.pdf", "out.pdf", Code::ALREADY_PROTECTED},
        {"existing output", plain, entries({3}), "in.pdf", "taken.pdf", Code::EXISTS},
        {"missing input", plain, entries({3}), "nowhere.pdf", "out.pdf", Code::NOT_FOUND},
        {"nothing in front",
         [](Recipe& r) {
             r.cover = false;
             r.toc = false;
         },
         entries({3}), "in.pdf", "out.pdf", Code::DOCUMENT_OPTIONS},
    };
    for (const auto& c : cases) {
        auto r = recipe(true, true);
        c.change(r);
        EXPECT_EQ(
            code_of(frontmatter::prepend(engine(), dir / c.input, dir / c.output, c.parts, r)),
            c.expected)
            << c.name;
        EXPECT_EQ(hidden(dir), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(t::read_file(dir / "in.pdf"), before) << c.name;
        EXPECT_EQ(t::read_file(dir / "taken.pdf"), "mine") << c.name;
        // The mismatch in page counts (1 + 1 against 3) is the one case where the absence of the
        // output is not asserted.
        if (c.expected != Code::VERIFY) {
            EXPECT_FALSE(fs::exists(dir / "out.pdf")) << c.name;
        }
        // Clears the path for the next case, which could otherwise stop at EXISTS instead of its
        // own error. Removing a file that is not there is no error.
        fs::remove(dir / "out.pdf");
    }
    EXPECT_EQ(code_of(frontmatter::prepend(engine(), dir / "in.pdf", dir / "missing" / "out.pdf",
                                           entries({3}), recipe(true, true))),
              Code::NOT_FOUND);
    // A relative output path is refused with its own code. It cannot be a row of the table,
    // because the loop joins names to the absolute folder.
    EXPECT_EQ(code_of(frontmatter::prepend(engine(), dir / "in.pdf", "out.pdf", entries({3}),
                                           recipe(true, true))),
              Code::PATH);
}

// Thirty entries need two contents pages, so with the cover three pages come before the 60 of the
// input. The last section starts after 58 of them, on page 3 + 58 + 1 = 62.
TEST(FrontmatterPrepend, LinkingKeepsEveryPageOfALargeInput) {
    TempDir dir;
    t::make_labeled_pdf(dir / "in.pdf", numbered("Long ", 60));
    std::vector<Entry> parts;
    for (int i = 0; i < 30; ++i) parts.push_back({"Section " + std::to_string(i + 1), 2});
    ASSERT_TRUE(
        frontmatter::prepend(engine(), dir / "in.pdf", dir / "out.pdf", parts, recipe(true, true)));
    EXPECT_TRUE(engine().check(dir / "out.pdf", ""));
    auto labels = t::page_labels(dir / "out.pdf");
    ASSERT_EQ(labels.size(), 63u);
    EXPECT_EQ(std::vector<std::string>(labels.begin() + 3, labels.end()), numbered("Long ", 60));
    EXPECT_EQ(links(dir / "out.pdf").back().target, 62u);
    EXPECT_EQ(hidden(dir), std::vector<std::string>{});
}

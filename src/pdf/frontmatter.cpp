/*
 * Composes A4 pages as lists of drawing operations: divider sheets, and a cover with contents
 * pages put in front of an existing PDF. The drawing helpers append operations, Pages::add encodes
 * them into a page, and save_over writes the document. prepend works out where each part will
 * start, composes the front pages, merges them before the input, then links the contents rows and
 * checks the page count. Drawing and linking share row_y and ROWS_PER_PAGE, which keeps the links
 * on their rows. Text is fitted by estimated character widths, not by reading a font.
 */
#include "pdf/frontmatter.hpp"

#include "base/base64.hpp"
#include "base/filesystem.hpp"
#include "base/text.hpp"
#include "pdf/images.hpp"
#include "pdf/reading.hpp"
#include "pdf/tools.hpp"
#include "pdf/writer.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace quorvane::frontmatter {

using content::Bytes;
using content::Name;
using errors::Code;
using errors::fail;

namespace {

// A4 in whole points. The origin is the bottom left corner, so a larger y is higher on the page.
constexpr std::int64_t PAGE_WIDTH = 595;
constexpr std::int64_t PAGE_HEIGHT = 842;
// The page count in prepend, the drawing in contents_page and the holder page in link all depend
// on this number. With 24 rows the last baseline is 650 - 23 * 23 = 121; more rows would move
// further towards the bottom edge.
constexpr std::size_t ROWS_PER_PAGE = 24;
constexpr int LOGO_QUALITY = 95;

// An ill-formed sequence becomes U+FFFD instead of an error. It is refused later, when text
// converts the line, because Windows-1252 has no such character.
std::vector<char32_t> code_points(std::string_view utf8) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < utf8.size();)
        out.push_back(text::next_code_point(utf8, pos).value_or(text::REPLACEMENT));
    return out;
}

// The range is clamped to the end of the text, so the last piece may be shorter than count.
std::string utf8_of(const std::vector<char32_t>& cps, std::size_t from, std::size_t count) {
    std::string out;
    for (std::size_t i = from; i < from + count && i < cps.size(); ++i)
        text::append_utf8(cps[i], out);
    return out;
}

// The larger of the widths of Helvetica and Helvetica-Bold (their standard AFM metrics) for
// the Windows-1252 characters that both draw wider than the table says, so that a line
// measured by the table never runs past its column.
float drawn_wider(char32_t c) {
    switch (c) {
        case U'&':
            return 0.722f;
        case U'@':
            return 1.015f;
        case U'©':
        case U'®':
            return 0.737f;
        case U'¼':
        case U'½':
        case U'¾':
            return 0.834f;
        case U'æ':
            return 0.889f;
        case U'œ':
            return 0.944f;
        case U'Æ':
        case U'Œ':
        case U'—':
        case U'…':
        case U'‰':
        case U'™':
            return 1.0f;
        default:
            return 0.0f;
    }
}

// Rough widths in ems, to be multiplied by the font size. The switch comes first so that "I", "M"
// and "W" do not get the 0.85 of ordinary capitals. From U+00C0 on, the Unicode property finds the
// accented capitals, so "É" counts 0.85 and "é" 0.65.
float table_width(char32_t c) {
    switch (c) {
        case U' ':
        case U',':
        case U'.':
        case U':':
        case U';':
        case U'I':
        case U'i':
        case U'l':
            return 0.35f;
        case U'%':
        case U'@':
        case U'M':
        case U'W':
        case U'm':
        case U'w':
            return 1.0f;
        default:
            break;
    }
    if (c >= U'A' && c <= U'Z') return 0.85f;
    if (c >= 0xC0 && u_isUUppercase(static_cast<UChar32>(c))) return 0.85f;
    return 0.65f;
}

// The larger value wins: "&" is 0.65 in the table but counts 0.722, and "@" counts 1.015 instead
// of 1.0.
float width_of(char32_t c) {
    return std::max(table_width(c), drawn_wider(c));
}

bool white(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// ---- documents ------------------------------------------------------------------------

// A document of composed pages: two fonts, a page tree and the pages added in order.
class Pages {
  public:
    Pages() : doc_(QPDF::create()) {
        doc_->emptyPDF();
        // As indirect objects, the two fonts are stored once and shared by the pages that refer to
        // them.
        regular_ = doc_->makeIndirectObject(font("/Helvetica"));
        bold_ = doc_->makeIndirectObject(font("/Helvetica-Bold"));
    }

    QPDF& doc() { return *doc_; }

    // The data is stored as it comes, with the filter that tells readers it is already JPEG.
    // Nothing here checks the dictionary against it: pixels must be the image that was encoded,
    // and the JPEG must hold three components of 8 bits. The handle belongs to this document and
    // can only be used on its pages.
    QPDFObjectHandle image(const images::Pixels& pixels, const std::string& jpeg) {
        auto stream = QPDFObjectHandle::newStream(doc_.get());
        stream.replaceStreamData(jpeg, QPDFObjectHandle::newName("/DCTDecode"),
                                 QPDFObjectHandle::newNull());
        auto dict = stream.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(pixels.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(pixels.height));
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        return stream;
    }

    // "PROCESS" when the operations cannot be written as a content stream.
    Status add(const Operations& ops, std::optional<QPDFObjectHandle> logo = std::nullopt) {
        // Encoding comes first, so that operations that cannot be written leave the page tree as
        // it was.
        auto encoded = content::encode(ops);
        if (!encoded) return fail(Code::PROCESS);
        // These keys are the names the operations use: text selects "Regular" or "Bold" with Tf,
        // and cover draws "Logo" with Do. A name changed on one side only would no longer be found
        // by a reader.
        auto fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/Regular", regular_);
        fonts.replaceKey("/Bold", bold_);
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
        if (logo) {
            auto xobjects = QPDFObjectHandle::newDictionary();
            xobjects.replaceKey("/Logo", *logo);
            resources.replaceKey("/XObject", xobjects);
        }
        auto root = doc_->getRoot().getKey("/Pages");
        auto page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/Parent", root);
        page.replaceKey("/MediaBox",
                        QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                            QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                            QPDFObjectHandle::newInteger(PAGE_WIDTH),
                            QPDFObjectHandle::newInteger(PAGE_HEIGHT)}));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", doc_->newStream(*encoded));
        auto kids = root.getKey("/Kids");
        kids.appendItem(doc_->makeIndirectObject(page));
        // The tree is flat, with each page a direct child of the root, so the number of kids is
        // the page count.
        root.replaceKey("/Count", QPDFObjectHandle::newInteger(kids.getArrayNItems()));
        return {};
    }

  private:
    static QPDFObjectHandle font(const std::string& base) {
        auto f = QPDFObjectHandle::newDictionary();
        f.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
        f.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
        f.replaceKey("/BaseFont", QPDFObjectHandle::newName(base));
        f.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
        return f;
    }

    std::shared_ptr<QPDF> doc_;
    QPDFObjectHandle regular_;
    QPDFObjectHandle bold_;
};

// Written beside the destination, synced and renamed over it.
Status save_over(QPDF& doc, const fs::path& destination, writer::Streams streams) {
    auto temp = filesystem::temporary(destination);
    if (!temp) return fail(temp.error());
    QVN_TRY(writer::write(doc, *temp, streams));
    return filesystem::commit(std::move(*temp), destination, filesystem::Overwrite::replace);
}

// ---- front matter ---------------------------------------------------------------------

struct Labels {
    std::string_view contents, reference, author, date;
};
constexpr Labels FRENCH{"Sommaire", "RÉFÉRENCE", "PRÉPARÉ PAR", "DATE"};
constexpr Labels ENGLISH{"Contents", "REFERENCE", "PREPARED BY", "DATE"};

constexpr Color WHITE{1.0f, 1.0f, 1.0f};
constexpr Color COVER_DARK{0.075f, 0.12f, 0.18f};
constexpr Color GREY{0.34f, 0.39f, 0.45f};
constexpr Color RULE_GREY{0.86f, 0.88f, 0.90f};
constexpr Color CONTENTS_INK{0.06f, 0.13f, 0.23f};

// The colour stays in force until the next "rg". text sets none, so it draws in whatever was set
// last, and after a rect, which changes the colour, the caller has to call fill again before
// drawing text. band leaves its colour set too, and divider draws its text in it.
void fill(Operations& ops, const Color& c) {
    ops.push_back({"rg", {c.r, c.g, c.b}});
}

// The strip covers the full width at the top edge: 810 + 32 = 842.
void band(Operations& ops, const Color& c) {
    fill(ops, c);
    ops.push_back({"re", {std::int64_t{0}, std::int64_t{810}, PAGE_WIDTH, std::int64_t{32}}});
    ops.push_back({"f", {}});
}

// A text the pages cannot hold is named by the field it came from.
Status in_field(Status drawn, std::string_view field) {
    if (drawn) return drawn;
    return fail(std::move(drawn.error()).in_field(field));
}

bool blank(std::string_view s) {
    return text::trim(s).empty();
}

// At least two digits: 1 gives "01 document", 12 gives "12 documents".
std::string count_line(std::size_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 2) digits.insert(0, "0");
    return digits + (n == 1 ? " document" : " documents");
}

// The size is the one drawn on the page, in points, not the pixel size.
struct Logo {
    QPDFObjectHandle image;
    float width = 0;
    float height = 0;
};

Result<Logo> logo(Pages& pages, const std::string& base64_text) {
    auto bytes = base64::decode(base64_text);
    if (!bytes) return fail(Code::DOCUMENT_OPTIONS);
    auto decoded = images::decode(*bytes);
    if (!decoded) {
        // The image comes from the options, not from a PDF, so the decoder's INVALID_PDF is
        // reported as a fault in the options. Its other errors pass through unchanged.
        if (decoded.error().code == Code::INVALID_PDF) return fail(Code::DOCUMENT_OPTIONS);
        return fail(decoded.error());
    }
    // The compressed bytes are no longer needed; dropping them keeps them from taking memory next
    // to the pixels and the new JPEG.
    bytes.reset();
    auto jpeg = images::encode(*decoded, LOGO_QUALITY);
    if (!jpeg) return fail(Code::PROCESS);
    const auto pw = static_cast<float>(decoded->width);
    const auto ph = static_cast<float>(decoded->height);
    // One factor for both sides keeps the proportions inside a box of 145 by 65 points. For 600 by
    // 200 pixels it is min(0.242, 0.325), which gives about 145 by 48. A small image is enlarged
    // in the same way: 10 by 10 becomes 65 by 65.
    const float k = std::min(145.0f / pw, 65.0f / ph);
    return Logo{pages.image(*decoded, *jpeg), k * pw, k * ph};
}

Result<Operations> cover(const Recipe& recipe, std::size_t n,
                         const std::optional<Logo>& logo_image) {
    const Dossier& d = recipe.dossier;
    const Labels& labels = recipe.english ? ENGLISH : FRENCH;
    Operations ops;
    // Later operations paint over earlier ones, so the white ground comes first, and further down
    // the tinted panel comes before the title and subtitle that lie on it.
    rect(ops, WHITE, 0, 0, 595, 842);
    rect(ops, d.color, 0, 834, 595, 8);
    if (logo_image) {
        const float w = logo_image->width, h = logo_image->height;
        ops.push_back({"q", {}});
        // An image fills the unit square, so the matrix scales it to w by h. Its right edge lands
        // on x = 543 and its middle on y = 754: a height of 65 puts the bottom at 721.5. The
        // surrounding q and Q keep the matrix from moving what is drawn next.
        ops.push_back({"cm", {w, 0.0f, 0.0f, h, 543.0f - w, 754.0f - h / 2.0f}});
        ops.push_back({"Do", {Name{"Logo"}}});
        ops.push_back({"Q", {}});
    }
    fill(ops, COVER_DARK);
    // With a logo the text is limited to x = 52 to 362, clear of the logo, which starts no further
    // left than 543 - 145 = 398. Without one it may reach 543.
    if (recipe.cover_include_recipe)
        QVN_TRY(in_field(cover_block(ops, recipe.cover_recipe_name, true, 791,
                                     logo_image ? 310.0f : 491.0f, 76, 18),
                         "client"));
    // A twentieth of the dossier colour over light grey: a component of 0 gives 0.95 and one of 1
    // gives 1.0, so the panel stays pale enough for dark text.
    const Color tint{0.95f + 0.05f * d.color.r, 0.95f + 0.05f * d.color.g,
                     0.95f + 0.05f * d.color.b};
    rect(ops, tint, 32, 330, 531, 363);
    rect(ops, d.color, 52, 650, 44, 4);
    fill(ops, COVER_DARK);
    // A block hangs down from its top. This one may use 624 down to 454, which keeps it above the
    // subtitle, whose top is 441. A new top or height has to be checked against the neighbouring
    // blocks.
    QVN_TRY(in_field(cover_block(ops, recipe.cover_title, true, 624, 475, 170, 36), "title"));
    fill(ops, GREY);
    QVN_TRY(in_field(cover_block(ops, recipe.cover_subtitle, false, 441, 475, 94, 12), "subtitle"));
    fill(ops, GREY);
    QVN_TRY(text(ops, count_line(n), 52, 301, 10, false));
    rect(ops, RULE_GREY, 52, 278, 491, 0.7f);
    // Label and value are drawn or left out together, so that a blank field leaves no heading
    // standing alone. The date and the author below follow the same rule.
    if (!blank(d.reference)) {
        fill(ops, GREY);
        QVN_TRY(text(ops, labels.reference, 52, 253, 8, true));
        fill(ops, COVER_DARK);
        QVN_TRY(in_field(cover_block(ops, d.reference, true, 241, 320, 48, 12), "reference"));
    }
    if (!blank(d.date)) {
        fill(ops, GREY);
        QVN_TRY(text(ops, labels.date, 407, 253, 8, true));
        fill(ops, COVER_DARK);
        QVN_TRY(in_field(text(ops, d.date, 407, 224, 12, false), "date"));
    }
    if (!blank(recipe.cover_author)) {
        fill(ops, GREY);
        QVN_TRY(text(ops, labels.author, 52, 177, 8, true));
        fill(ops, COVER_DARK);
        QVN_TRY(in_field(cover_block(ops, recipe.cover_author, true, 164, 475, 39, 13), "author"));
    }
    fill(ops, GREY);
    QVN_TRY(in_field(cover_block(ops, d.contact, false, 111, 475, 49, 10), "contact"));
    return ops;
}

// Baseline of a row counted from 0 on its own page: 650, 627, 604 and so on.
float row_y(std::size_t row) {
    return 650.0f - 23.0f * static_cast<float>(row);
}

Result<Operations> contents_page(const Recipe& recipe, const std::vector<Entry>& entries,
                                 const std::vector<std::uint64_t>& starts, std::size_t page) {
    Operations ops;
    band(ops, recipe.dossier.color);
    fill(ops, CONTENTS_INK);
    QVN_TRY(text(ops, (recipe.english ? ENGLISH : FRENCH).contents, 48, 710, 26, true));
    for (std::size_t r = 0; r < ROWS_PER_PAGE; ++r) {
        // Page and row both count from 0, so page 1 begins with entries[24]. The same index is
        // used for starts, which must therefore have one element per entry.
        const std::size_t i = ROWS_PER_PAGE * page + r;
        if (i >= entries.size()) break;
        const float y = row_y(r);
        const Entry& entry = entries[i];
        // Asking for one line cuts a title of more than 65 characters to 62 and "...". An empty
        // title gives no line at all, hence the fallback to an empty string.
        auto title = lines(entry.title, 65, 1);
        auto drawn = text(ops, title.empty() ? std::string() : title.front(), 48, y, 11, false);
        if (!drawn) {
            // The error names the field the title came from and, when the entry has a source, that
            // file too, so that one bad title among many can be found.
            auto error = std::move(drawn.error()).in_field(entry.field);
            return fail(entry.source.empty() ? std::move(error)
                                             : std::move(error).for_file(entry.source));
        }
        // At x = 515 text allows only 32 points. Four digits take 2.6 ems and keep size 11; five
        // take 3.25 and shrink to about 9.8.
        QVN_TRY(text(ops, std::to_string(starts[i]), 515, y, 11, true));
    }
    return ops;
}

QPDFObjectHandle real(float value) {
    return QPDFObjectHandle::newReal(content::number(value));
}

// The contents rows become links to the first page of their parts.
Status link(const pdf::Engine& engine, const fs::path& output, std::size_t cover_pages,
            const std::vector<std::uint64_t>& starts) {
    auto doc = QPDF::create();
    std::vector<QPDFPageObjectHelper> pages;
    try {
        QVN_TRY(reading::open(engine, *doc, output, Code::VERIFY));
        pages = QPDFPageDocumentHelper(*doc).getAllPages();
    } catch (const std::exception&) {
        return fail(Code::VERIFY);
    }
    try {
        for (std::size_t i = 0; i < starts.size(); ++i) {
            // Starts count pages from 1, the vector from 0. A start outside the document means the
            // merged file is not what prepend worked out.
            if (starts[i] < 1 || starts[i] > pages.size()) return fail(Code::VERIFY);
            // With a cover, entry 30 is on page index 1 + 30 / 24 = 2, in row 30 % 24 = 6. Its
            // baseline is 650 - 138 = 512, so its link spans y = 508 to 526. This has to follow
            // the layout of contents_page.
            const std::size_t holder = cover_pages + i / ROWS_PER_PAGE;
            if (holder >= pages.size()) return fail(Code::VERIFY);
            auto target = pages[starts[i] - 1].getObjectHandle();
            auto contents = pages[holder].getObjectHandle();
            if (!contents.isDictionary()) return fail(Code::VERIFY);

            const float y = row_y(i % ROWS_PER_PAGE);
            auto annot = QPDFObjectHandle::newDictionary();
            annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
            annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Link"));
            // The area is 18 points high in rows 23 apart, so neighbouring links do not overlap.
            annot.replaceKey("/Rect", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                          QPDFObjectHandle::newInteger(48), real(y - 4.0f),
                                          QPDFObjectHandle::newInteger(550), real(y + 14.0f)}));
            annot.replaceKey("/Border",
                             QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                 QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                 QPDFObjectHandle::newInteger(0)}));
            // The destination refers to the page object itself, not to a page number; /Fit shows
            // the whole page.
            annot.replaceKey("/Dest", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                          target, QPDFObjectHandle::newName("/Fit")}));
            // The first row on a page creates the array, and later rows append to it.
            if (!contents.hasKey("/Annots"))
                contents.replaceKey("/Annots", QPDFObjectHandle::newArray());
            auto annots = contents.getKey("/Annots");
            if (!annots.isArray()) return fail(Code::VERIFY);
            annots.appendItem(doc->makeIndirectObject(annot));
        }
    } catch (const std::exception&) {
        return fail(Code::VERIFY);
    }
    // The object model reads the output lazily, so the linked copy cannot be written over
    // it: it goes beside it and is renamed into place once complete.
    QVN_TRY(save_over(*doc, output, writer::Streams::copied));
    reading::written_from_counted(engine, output);
    return {};
}

}  // namespace

// ---- drawing helpers ------------------------------------------------------------------

float estimated_width(std::string_view utf8) {
    float total = 0;
    // Composing first makes a letter with a combining accent count once where Unicode has a single
    // character for it. The result is in ems, for a font size of 1.
    for (char32_t c : code_points(text::nfc(utf8))) total += width_of(c);
    return total;
}

Status text(Operations& ops, std::string_view value, float x, float y, float size, bool bold) {
    const std::string composed = text::nfc(value);
    // Conversion comes before the first push, so a refused text adds nothing to the operations.
    auto bytes = content::windows_1252(composed);
    if (!bytes) return fail(errors::refused(Code::DOCUMENT_TEXT, bytes.error()));
    // The lower bound of one em avoids a division by zero for empty text.
    const float ems = std::max(1.0f, estimated_width(composed));
    const float available = x < 500.0f ? 450.0f : 32.0f;
    // The size is only ever reduced: 60 letters "M" at size 11 would need 660 points, so they are
    // written at 450 / 60 = 7.5. Text starting at x = 500 or beyond gets the narrow limit meant
    // for page numbers.
    const float written = std::min(size, available / ems);
    ops.push_back({"BT", {}});
    ops.push_back({"Tf", {Name{bold ? "Bold" : "Regular"}, written}});
    ops.push_back({"Td", {x, y}});
    ops.push_back({"Tj", {Bytes{std::move(*bytes)}}});
    ops.push_back({"ET", {}});
    return {};
}

void rect(Operations& ops, const Color& color, float x, float y, float width, float height) {
    fill(ops, color);
    ops.push_back({"re", {x, y, width, height}});
    ops.push_back({"f", {}});
}

// Cuts after a fixed number of characters, without regard to words or drawn width; text shrinks a
// line that is still too wide. Empty input gives no lines.
std::vector<std::string> lines(std::string_view value, std::size_t width, std::size_t max_lines) {
    std::vector<std::string> out;
    if (width == 0 || max_lines == 0) return out;
    auto cps = code_points(text::nfc(value));
    // Line breaks and tabs would pass the conversion as plain bytes but not act as layout in a PDF
    // string, so they become spaces.
    for (auto& c : cps)
        if (text::is_control(c)) c = U' ';
    for (std::size_t at = 0; at < cps.size() && out.size() < max_lines; at += width)
        out.push_back(utf8_of(cps, at, width));
    // The division rounds up to the lines the whole text needs. For 100 characters at width 30
    // that is 4; with a limit of 3, the last line is rebuilt from characters 60 to 86 plus "...",
    // again 30 long.
    if ((cps.size() + width - 1) / width > max_lines) {
        // A width below 3 leaves room for none of the line's own characters.
        const std::size_t kept = width > 3 ? width - 3 : 0;
        out.back() = utf8_of(cps, width * (max_lines - 1), kept) + "...";
    }
    return out;
}

// Fills lines word by word within max_width, then shrinks the font until the lines fit max_height.
// Blank text draws nothing and succeeds. On failure the lines already appended stay in ops, so the
// caller has to discard them.
Status cover_block(Operations& ops, std::string_view value, bool bold, float top, float max_width,
                   float max_height, float size) {
    const std::string composed = text::nfc(value);
    auto trimmed = text::trim(composed);
    if (trimmed.empty()) return {};
    std::vector<std::vector<char32_t>> words(1);
    for (char32_t c : code_points(trimmed)) {
        if (white(c)) {
            // A run of white space starts only one new word, so repeated spaces and line breaks
            // collapse.
            if (!words.back().empty()) words.emplace_back();
        } else {
            words.back().push_back(c);
        }
    }

    float s = size;
    std::vector<std::string> built;
    for (;;) {
        // Lines are broken anew at each size, because a smaller font fits more on a line and may
        // need fewer of them.
        built.clear();
        std::string line;
        float running = 0;
        for (const auto& word : words) {
            float w = 0;
            for (char32_t c : word) w += width_of(c);
            if (!line.empty()) {
                // 0.35 is what table_width gives a space, so wrapping agrees with the width text
                // measures later. The space is added only if the word still fits after it;
                // otherwise the word opens a new line.
                running += 0.35f * s;
                if (running + s * w > max_width) {
                    built.push_back(std::move(line));
                    line.clear();
                    running = 0;
                } else {
                    line.push_back(' ');
                }
            }
            for (char32_t c : word) {
                // A word wider than a whole line is broken between characters. Because the line
                // must not be empty, it takes at least one character even where the width is too
                // small, so no empty lines arise.
                if (!line.empty() && running + s * width_of(c) > max_width) {
                    built.push_back(std::move(line));
                    line.clear();
                    running = 0;
                }
                text::append_utf8(c, line);
                running += s * width_of(c);
            }
        }
        if (!line.empty()) built.push_back(std::move(line));
        // A size of zero fits any box; the guard only matters for a box of no height.
        if (static_cast<float>(built.size()) * s * 1.3f <= max_height || s <= 0.0f) break;
        // Four lines at size 36 need 4 * 36 * 1.3 = 187.2 points, too much for 170. If the text
        // still takes four lines, 33.84 needs 176 and the next step, about 31.8, fits with 165.4.
        s *= 0.94f;
    }
    for (std::size_t i = 0; i < built.size(); ++i) {
        // top is the upper edge, so the first baseline lies one font size below it and the others
        // follow 1.3 sizes apart: for top 624 and size 36, at 588 and 541.2.
        const float y = top - s - 1.3f * s * static_cast<float>(i);
        QVN_TRY(text(ops, built[i], 52, y, s, bold));
    }
    return {};
}

// ---- divider sheets -------------------------------------------------------------------

Status divider(const fs::path& output, std::string_view title, const Dossier& dossier) {
    try {
        Pages pages;
        Operations ops;
        band(ops, dossier.color);
        // At most three lines of 30 characters, with baselines at 560, 522 and 484.
        auto title_lines = lines(title, 30, 3);
        for (std::size_t i = 0; i < title_lines.size(); ++i)
            QVN_TRY(in_field(
                text(ops, title_lines[i], 48, 560.0f - 38.0f * static_cast<float>(i), 26, true),
                "category"));
        QVN_TRY(in_field(text(ops, dossier.reference, 48, 120, 11, false), "reference"));
        QVN_TRY(pages.add(ops));
        return save_over(pages.doc(), output, writer::Streams::composed);
    } catch (const std::exception&) {
        return fail(Code::PROCESS);
    }
}

// ---- cover and contents ---------------------------------------------------------------

Status prepend(const pdf::Engine& engine, const fs::path& input, const fs::path& output,
               const std::vector<Entry>& entries, const Recipe& recipe) {
    auto workspace = filesystem::temporary_folder(output.parent_path(), ".tmp");
    if (!workspace) return fail(workspace.error());
    const fs::path front = workspace->path() / "front.pdf";

    const std::size_t n = entries.size();
    const std::size_t cover_pages = recipe.cover ? 1 : 0;
    // Rounds up: 24 entries need one page, 25 need two. No entries give no contents page, even
    // when one was asked for.
    const std::size_t contents_pages = recipe.toc ? (n + ROWS_PER_PAGE - 1) / ROWS_PER_PAGE : 0;
    const std::size_t front_pages = cover_pages + contents_pages;
    // Nothing to put in front: the caller never asks, and a PDF of no pages is not one.
    if (front_pages == 0) return fail(Code::DOCUMENT_OPTIONS);

    std::vector<std::uint64_t> starts;
    std::uint64_t expected = front_pages;
    for (const auto& entry : entries) {
        // Starts count from 1 in the merged file. With 2 front pages and parts of 3 and 5 pages
        // they are 3 and 6, and expected ends at 10. The page counts in entries must match the
        // input, because that total is compared with the finished file.
        starts.push_back(expected + 1);
        expected += entry.pages;
    }

    try {
        Pages pages;
        std::optional<Logo> logo_image;
        // The logo is decoded even when there is no cover to show it, so an unusable one is
        // refused either way.
        if (!recipe.dossier.logo.empty()) {
            auto made = logo(pages, recipe.dossier.logo);
            if (!made) return fail(made.error());
            logo_image = std::move(*made);
        }
        if (recipe.cover) {
            auto ops = cover(recipe, n, logo_image);
            if (!ops) return fail(ops.error());
            QVN_TRY(pages.add(*ops, logo_image ? std::optional(logo_image->image) : std::nullopt));
        }
        for (std::size_t p = 0; p < contents_pages; ++p) {
            auto ops = contents_page(recipe, entries, starts, p);
            if (!ops) return fail(ops.error());
            QVN_TRY(pages.add(*ops));
        }
        QVN_TRY(save_over(pages.doc(), front, writer::Streams::composed));
    } catch (const std::exception&) {
        return fail(Code::PROCESS);
    }

    auto front_text = filesystem::safe_path(front);
    if (!front_text) return fail(front_text.error());
    auto input_text = filesystem::safe_path(input);
    if (!input_text) return fail(input_text.error());
    pdf::ToolRequest request;
    request.tool = pdf::Tool::merge;
    // The order of the inputs is the order of the pages: the starts are right only if the front
    // pages come first.
    request.inputs = {*front_text, *input_text};
    request.quality = "lossless";
    if (auto merged = engine.organize(request, output, filesystem::Overwrite::refuse); !merged)
        return fail(merged.error());

    // The merge made `output` (it refused to replace anything): what fails after it leaves
    // nothing behind.
    auto finished = [&]() -> Status {
        // Linking rewrites the output, so it comes before the checks, which then see the final
        // file. Without entries there is no contents page to hold links.
        if (recipe.toc && n > 0) QVN_TRY(link(engine, output, cover_pages, starts));
        if (auto counted = engine.verify(output, ""); !counted) return fail(counted.error());
        auto info = engine.inspect(output);
        if (!info) return fail(info.error());
        // A page count that is missing fails just as a wrong one does.
        if (!info->pages || *info->pages != expected) return fail(Code::VERIFY);
        return {};
    }();
    if (!finished) {
        // An error from the removal is dropped, so that the caller gets the failure that led to
        // it.
        std::error_code ignored;
        fs::remove(output, ignored);
    }
    return finished;
}

}  // namespace quorvane::frontmatter

/*
 * Builds PDF fixtures with qpdf and reads their words and text back through pdftotext, with an
 * error rate for comparing strings. A scanned page passes through three stages: its lines are
 * typeset as a one-page PDF, poppler renders that to gray pixels, and these are resampled into an
 * image which the page's placement matrix draws. The reference document uses the same typesetting
 * directly, so both depend on one geometry: the sheet, the placement and the shown-page mapping
 * must agree with each other and with the boxes written to the page. Matrices hold six numbers in
 * the order of PDF's cm operator.
 */
#include "ocr/scans.hpp"

#include "support/fixtures.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace quorvane::testing::scans {

namespace {

// UTF-8 to code points. The lead byte alone decides how many bytes follow; input is not validated,
// and a sequence cut off by the end of the string yields whatever bits were there.
std::u32string decode(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        // The mask shrinks with the length: 0x1F, 0x0F, 0x07 for one, two or three following
        // bytes. For œ, bytes C5 93, the lead gives 5, and (5 << 6) | 0x13 is 0x153.
        char32_t cp = extra == 0 ? c : c & (0x3Fu >> extra);
        for (std::size_t k = 1; k <= extra && i + k < s.size(); ++k)
            cp = (cp << 6) | (s[i + k] & 0x3F);
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

// The inverse of decode, choosing the shortest form for each code point. U+2019 takes the
// three-byte branch and becomes E2 80 99.
std::string encode(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A PDF literal string in WinAnsiEncoding.
std::string literal(const std::string& utf8) {
    std::string out = "(";
    for (char32_t c : decode(utf8)) {
        // Latin-1 code points keep their number as the byte, while œ, Œ and the curly apostrophe
        // have places of their own in WinAnsi. Other characters from U+0100 up become a question
        // mark rather than failing.
        unsigned char b = c == 0x153    ? 0x9C
                          : c == 0x152  ? 0x8C
                          : c == 0x2019 ? 0x92
                          : c < 0x100   ? static_cast<unsigned char>(c)
                                        : '?';
        // Parentheses delimit the string and the backslash escapes, so each needs a backslash
        // before it: (a) is written as (\(a\)).
        if (b == '(' || b == ')' || b == '\\') out.push_back('\\');
        out.push_back(static_cast<char>(b));
    }
    return out + ")";
}

// The encoding must stay WinAnsi, because literal() writes its bytes for it. Being indirect, the
// font can be shared by the pages of one document, but the object belongs to the given QPDF and
// not to another.
QPDFObjectHandle helvetica(QPDF& pdf) {
    return pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
}

// Corners in order, x0 <= x1 and y0 <= y1; the arithmetic in Shown relies on it.
struct Box {
    double x0, y0, x1, y1;
};

// A PDF rectangle may name any two opposite corners, so they are sorted here: [420 240 0 0] gives
// 0, 0, 420, 240.
Box rectangle(const std::string& array) {
    auto r = QPDFObjectHandle::parse(array).getArrayAsRectangle();
    return {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
            std::max(r.lly, r.ury)};
}

using Matrix = std::array<double, 6>;

// Fixed notation is needed because PDF numbers have no exponent form. The first four factors get
// six decimals as they are multiplied by coordinates: on a 420-point sheet the rounding moves a
// point by about 0.0002 points at most.
std::string cm(const Matrix& m) {
    char s[200];
    std::snprintf(s, sizeof s, "%.6f %.6f %.6f %.6f %.4f %.4f cm", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return s;
}

// Reads six numbers separated by white space and throws if one is missing or malformed. Anything
// after the sixth is ignored.
Matrix parsed(const std::string& text) {
    Matrix m;
    std::istringstream in(text);
    for (double& v : m)
        if (!(in >> v)) throw std::runtime_error("a matrix needs six numbers: " + text);
    return m;
}

// Both Shown and page_dict take the media box from here, so the computed view and the written page
// cannot disagree about the default.
std::string media_of(const Page& page) {
    return page.media.empty()
               ? "[0 0 " + std::to_string(page.width) + " " + std::to_string(page.height) + "]"
               : page.media;
}

// How a viewer shows the page: its crop box turned by /Rotate.
struct Shown {
    Box crop;
    int rotate;

    // Without a crop box the media box is what a viewer shows.
    explicit Shown(const Page& page) : crop(rectangle(media_of(page))), rotate(0) {
        if (!page.crop.empty()) crop = rectangle(page.crop);
        // Brings negative and large turns into 0 to 359, so -90 becomes 270. A value that is not a
        // quarter turn falls to the unturned default in the switches below.
        rotate = ((page.rotate % 360) + 360) % 360;
    }
    // User space to points from the shown page's top-left corner.
    void at(double x, double y, double& sx, double& sy) const {
        // /Rotate turns clockwise. At 90 the lower-left corner of the crop box lands at the top
        // left of the view, hence (x0, y0) gives (0, 0), and going up in user space moves right on
        // the shown page.
        switch (rotate) {
            case 90:
                sx = y - crop.y0, sy = x - crop.x0;
                break;
            case 180:
                sx = crop.x1 - x, sy = y - crop.y0;
                break;
            case 270:
                sx = crop.y1 - y, sy = crop.x1 - x;
                break;
            default:
                sx = x - crop.x0, sy = crop.y1 - y;
                break;
        }
    }
    // The shown page, origin at its lower left, into user space.
    Matrix upright() const {
        // Must stay the counterpart of at(): for a turn of 90 the origin maps to (x1, y0), and
        // at() sends that point to sx = 0, sy = x1 - x0, the lower-left corner of the shown page.
        const Box& c = crop;
        switch (rotate) {
            case 90:
                return {0, 1, -1, 0, c.x1, c.y0};
            case 180:
                return {-1, 0, 0, -1, c.x1, c.y1};
            case 270:
                return {0, -1, 1, 0, c.x0, c.y1};
            default:
                return {1, 0, 0, 1, c.x0, c.y0};
        }
    }
};

Matrix sheet_of(const Page& page) {
    return page.sheet.empty() ? Shown(page).upright() : parsed(page.sheet);
}

// The default placement is the sheet's matrix with its axes stretched, the first by the width and
// the second by the height, since PDF draws an image into a unit square. An unturned 420 by 240
// sheet gives 420 0 0 240 0 0.
Matrix placement_of(const Page& page) {
    if (!page.placement.empty()) return parsed(page.placement);
    Matrix s = sheet_of(page);
    return {
        s[0] * page.width, s[1] * page.width, s[2] * page.height, s[3] * page.height, s[4], s[5]};
}

// The page's content stream. Lines are not wrapped or checked against the sheet, so too many or
// too long ones run off it.
std::string typeset(const Page& page) {
    std::string s = "q " + cm(sheet_of(page)) + "\n";
    if (page.skew != 0) {
        double a = page.skew * std::acos(-1.0) / 180, c = std::cos(a), n = std::sin(a);
        // The last two numbers of the matrix keep the centre fixed: putting (cx, cy) through it
        // returns (cx, cy). A later cm acts on coordinates first, so the lines are turned within
        // the sheet before the sheet is mapped to the page.
        double cx = page.width / 2, cy = page.height / 2;
        s += cm({c, n, -n, c, cx - c * cx + n * cy, cy - n * cx - c * cy}) + "\n";
    }
    // Baselines count down from the top of the sheet. With a height of 240 and a font size of 16
    // the first is at 204 and the next, 25.6 lower, at 178.4.
    double y = page.height - 20 - page.font_size;
    for (const auto& line : page.lines) {
        s += "BT /F1 " + std::to_string(page.font_size) + " Tf 1 0 0 1 30 " + std::to_string(y) +
             " Tm " + literal(line) + " Tj ET\n";
        y -= page.font_size * 1.6;
    }
    return s + "Q\n";
}

// The parts common to text and scanned pages. Boxes and turn are copied as given; only the
// calculations in Shown use sorted corners and a reduced angle.
QPDFObjectHandle page_dict(const Page& page) {
    auto dict = QPDFObjectHandle::parse("<< /Type /Page >>");
    dict.replaceKey("/MediaBox", QPDFObjectHandle::parse(media_of(page)));
    if (!page.crop.empty()) dict.replaceKey("/CropBox", QPDFObjectHandle::parse(page.crop));
    if (page.rotate) dict.replaceKey("/Rotate", QPDFObjectHandle::newInteger(page.rotate));
    return dict;
}

// Draws the lines as real text whatever the page's kind, which lets rasterise and make_reference
// use it too. The font must come from the same QPDF.
QPDFObjectHandle text_page(QPDF& pdf, const Page& page, QPDFObjectHandle font) {
    auto dict = page_dict(page);
    auto fonts = QPDFObjectHandle::newDictionary();
    // typeset() selects the font by this name, so the two must change together.
    fonts.replaceKey("/F1", font);
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    dict.replaceKey("/Resources", resources);
    dict.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, typeset(page)));
    return pdf.makeIndirectObject(dict);
}

void save(QPDF& pdf, const fs::path& path) {
    QPDFWriter w(pdf, path.c_str());
    // Without a static ID each write would carry a different /ID, and equal input would not give
    // equal files.
    w.setStaticID(true);
    w.write();
}

// One byte per pixel, 0 black to 255 white, rows from top to bottom; pixels holds width * height
// bytes.
struct Gray {
    int width = 0, height = 0;
    std::string pixels;  // rows without padding
};

constexpr double render_dpi = 300;

// The page as a viewer shows it with the text drawn as text.
Gray rasterise(const Page& page) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper(pdf).addPage(text_page(pdf, page, helvetica(pdf)), false);
    // The process id keeps test programs running side by side from overwriting each other's file.
    // Within one process the name repeats, so two threads must not render at once.
    auto temp = fs::temp_directory_path() / ("qvn-scan-" + std::to_string(::getpid()) + ".pdf");
    save(pdf, temp);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(temp.string()));
    // The file goes before the result is checked, so it is not left behind when loading fails. On
    // POSIX an open file stays readable after its name is removed.
    fs::remove(temp);
    if (!doc) throw std::runtime_error("cannot reopen the typeset page");
    std::unique_ptr<poppler::page> p(doc->create_page(0));
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    // The page size follows from the resolution: 420 by 240 points become 1750 by 1000 pixels at
    // 300 dpi.
    auto image = renderer.render_page(p.get(), render_dpi, render_dpi);
    if (!image.is_valid()) throw std::runtime_error("cannot render the typeset page");
    Gray g{image.width(), image.height(), {}};
    // Poppler's rows may end in padding, so they are copied one by one, width bytes each, stepping
    // by bytes_per_row.
    for (int y = 0; y < g.height; ++y)
        g.pixels.append(
            image.const_data() + std::size_t(y) * static_cast<std::size_t>(image.bytes_per_row()),
            std::size_t(g.width));
    return g;
}

// The image that the placement must draw for the page to show `shown`: each pixel takes the
// shown rendering's value at the point where the placement puts it, white off the rendering.
Gray placed_image(const Gray& shown, const Page& page) {
    Matrix m = placement_of(page);
    Shown view(page);
    constexpr double scale = render_dpi / 72;
    double density = page.image_dpi / 72;
    Gray g;
    // The hypotenuse is the length in points of the image's side once placed, so turning does not
    // change the pixel count. A 420-point side has 1750 pixels at 300 dpi and 875 at 150. Even a
    // vanishing side keeps one pixel.
    g.width = std::max(1, int(std::lround(std::hypot(m[0], m[1]) * density)));
    g.height = std::max(1, int(std::lround(std::hypot(m[2], m[3]) * density)));
    g.pixels.resize(std::size_t(g.width) * std::size_t(g.height));
    auto value = [&](int x, int y) -> double {
        if (x < 0 || y < 0 || x >= shown.width || y >= shown.height) return 255;
        return static_cast<unsigned char>(
            shown.pixels[std::size_t(y) * std::size_t(shown.width) + std::size_t(x)]);
    };
    for (int row = 0; row < g.height; ++row) {
        for (int col = 0; col < g.width; ++col) {
            // Sampling is at pixel centres. Row 0 is the top of an image while the unit square's v
            // runs upwards, hence the 1 minus.
            double u = (col + 0.5) / g.width, v = 1 - (row + 0.5) / g.height;
            double sx, sy;
            view.at(m[0] * u + m[2] * v + m[4], m[1] * u + m[3] * v + m[5], sx, sy);
            // Subtracting 0.5 turns a position into an index of pixel centres. For the default
            // page at 300 dpi the first column gives 0.12 points, or px = 0, a plain copy; at 150
            // dpi it gives 0.24 points, or px = 0.5, the mean of two pixels.
            double px = sx * scale - 0.5, py = sy * scale - 0.5;
            // floor, not a cast, because positions just off the left or top are negative: -0.3
            // must give index -1 and weight 0.7, blending white with pixel 0.
            double fx = std::floor(px), fy = std::floor(py);
            double ax = px - fx, ay = py - fy;
            int x = int(fx), y = int(fy);
            double top = value(x, y) * (1 - ax) + value(x + 1, y) * ax;
            double bottom = value(x, y + 1) * (1 - ax) + value(x + 1, y + 1) * ax;
            g.pixels[std::size_t(row) * std::size_t(g.width) + std::size_t(col)] =
                static_cast<char>(static_cast<unsigned char>(
                    std::lround(std::clamp(top * (1 - ay) + bottom * ay, 0.0, 255.0))));
        }
    }
    return g;
}

QPDFObjectHandle scan_page(QPDF& pdf, const Page& page) {
    Page source = page;
    // A blank page takes the same path as a scan, only without lines, so its image has the same
    // size and placement.
    if (page.kind == Kind::blank) source.lines.clear();
    Gray g = placed_image(rasterise(source), page);
    auto image = QPDFObjectHandle::newStream(&pdf, g.pixels);
    image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(g.width));
    image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(g.height));
    image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));

    auto dict = page_dict(page);
    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    dict.replaceKey("/Resources", resources);
    // The matrix is the one placed_image sampled through; using another here would shift or
    // distort what the page shows. No font or text operator is written, so the page has no text to
    // extract.
    dict.replaceKey("/Contents", QPDFObjectHandle::newStream(
                                     &pdf, "q " + cm(placement_of(page)) + " /Im0 Do Q\n"));
    return pdf.makeIndirectObject(dict);
}

fs::path program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        auto end = list.find(':', start);
        // With no further colon, end is npos and substr runs to the end of the list. An empty
        // entry leaves the bare name, meaning the current folder.
        fs::path candidate = fs::path(list.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) throw std::runtime_error(name + " not found on PATH");
        start = end + 1;
    }
}

std::string unescape(std::string s) {
    static const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    // &amp; comes last so that &amp;lt; ends as &lt; and not as <. Each replacement is shorter
    // than its entity, so the inner loop ends.
    for (auto [from, to] : entities)
        for (std::size_t p; (p = s.find(from)) != std::string::npos;)
            s.replace(p, std::string(from).size(), to);
    return s;
}

}  // namespace

void make_scanned(const fs::path& path, const std::vector<Page>& pages) {
    QPDF pdf;
    pdf.emptyPDF();
    auto font = helvetica(pdf);
    QPDFPageDocumentHelper doc(pdf);
    for (const auto& page : pages)
        doc.addPage(page.kind == Kind::text ? text_page(pdf, page, font) : scan_page(pdf, page),
                    false);
    save(pdf, path);
}

void make_reference(const fs::path& path, const std::vector<Page>& pages) {
    QPDF pdf;
    pdf.emptyPDF();
    auto font = helvetica(pdf);
    QPDFPageDocumentHelper doc(pdf);
    // The kind is ignored, so lines given for a blank page do appear here. Pages keep their order,
    // and page numbers match those of make_scanned.
    for (const auto& page : pages) doc.addPage(text_page(pdf, page, font), false);
    save(pdf, path);
}

void make_huge(const fs::path& path) {
    QPDF pdf;
    pdf.emptyPDF();
    // Four white bytes, one for each pixel of a 2 by 2 image. The file stays tiny although the
    // page would render to 3.6 billion pixels.
    auto image = QPDFObjectHandle::newStream(&pdf, std::string(4, '\xff'));
    image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(2));
    image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(2));
    image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    // 200 by 200 inches, the largest page PDF allows: 60,000 pixels a side at 300 dpi.
    auto dict = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 14400 14400] >>");
    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    dict.replaceKey("/Resources", resources);
    dict.replaceKey("/Contents",
                    QPDFObjectHandle::newStream(&pdf, "q 14400 0 0 14400 0 0 cm /Im0 Do Q\n"));
    QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(dict), false);
    save(pdf, path);
}

std::string normalised(const std::string& text) {
    std::u32string out;
    for (char32_t c : decode(text)) {
        if (c == 0x2019 || c == 0x2018) c = '\'';
        bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == 0xA0;
        if (space) {
            // A space is added only after something else, which drops leading white space and
            // joins runs; at most one trailing space is left for the loop below to remove.
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return encode(out);
}

double error_rate(const std::string& expected, const std::string& actual) {
    auto a = decode(normalised(expected));
    auto b = decode(normalised(actual));
    // Nothing to divide by: an empty expectation scores 0 if nothing was read and 1 otherwise.
    if (a.empty()) return b.empty() ? 0.0 : 1.0;
    // A single row of the distance table is enough. Before pass i, row[j] is the distance from the
    // first i - 1 expected characters to the first j actual ones.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t up = row[j];
            // The three choices are a missing character, an extra one, and a match or
            // substitution. "cat" read as "cart" costs one extra character, 1/3. Many extra
            // characters can take the rate above 1: "a" read as "abc" gives 2.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return double(row[b.size()]) / double(a.size());
}

// Pages count from 1, as in pdftotext.
std::vector<Word> words(const fs::path& pdf, int page) {
    auto n = std::to_string(page);
    auto out = run({program("pdftotext").string(), "-q", "-bbox", "-cropbox", "-f", n, "-l", n,
                    pdf.string(), "-"});
    if (out.code != 0) throw std::runtime_error("pdftotext -bbox failed");
    // <word xMin="…" yMin="…" xMax="…" yMax="…">text</word>
    std::vector<Word> found;
    const std::string& o = out.out;
    for (std::size_t at = 0; (at = o.find("<word ", at)) != std::string::npos;) {
        auto attribute = [&](const char* name) {
            auto p = o.find(std::string(name) + "=\"", at);
            // Skips the name and the two characters =" after it; strtod then stops at the closing
            // quote.
            return std::strtod(o.c_str() + p + std::strlen(name) + 2, nullptr);
        };
        auto open = o.find('>', at), close = o.find("</word>", at);
        if (open == std::string::npos || close == std::string::npos) break;
        found.push_back({unescape(o.substr(open + 1, close - open - 1)), attribute("xMin"),
                         attribute("yMin"), attribute("xMax"), attribute("yMax")});
        // Moves on only after the attributes have been read, because the lambda searches from at,
        // the start of the current word.
        at = close;
    }
    return found;
}

std::string text(const fs::path& pdf, int page) {
    auto n = std::to_string(page);
    auto out = run({program("pdftotext").string(), "-q", "-f", n, "-l", n, pdf.string(), "-"});
    if (out.code != 0) throw std::runtime_error("pdftotext failed");
    // The form feed pdftotext puts after a page is kept; normalised() treats it as white space.
    return out.out;
}

}  // namespace quorvane::testing::scans

// Typesetting the fixtures makes poppler load fontconfig, whose caches live until exit; the
// leak checker would take them for ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its plain name, hence the C linkage. The pattern
    // leaves out leaks whose call stack passes through that library.
    return "leak:libfontconfig.so\n";
}

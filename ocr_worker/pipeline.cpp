#include "pipeline.hpp"

#include "base/filesystem.hpp"
#include "logging.hpp"
#include "pdf/bounded.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvane::pipeline {

// Tesseract's glyphless font, compiled in from its data at build time.
extern const unsigned char glyphless_font[];
extern const std::size_t glyphless_font_size;

namespace {

// Pages are rendered at 300 dpi, or at their scan's own resolution when it is near that: an
// image drawn pixel for pixel reads better than one resampled.
constexpr double dpi = 300;
constexpr double min_native_dpi = 200, max_native_dpi = 400;
// Tesseract refuses larger images, and a page beyond the pixel budget would take gigabytes.
constexpr double max_side = 32767;
constexpr double max_pixels = 180e6;

[[noreturn]] void failure(const std::string& what) {
    throw std::runtime_error(what);
}

// ---- recognition -------------------------------------------------------------------------

// One recognised word on the displayed page, in points from its lower-left corner: where its
// baseline starts, the direction its line runs (along an axis: a line may be shown turned)
// and its length along it.
struct Word {
    std::u16string text;  // with the space that separates it from the next word of its line
    double x = 0, y = 0, dx = 1, dy = 0, width = 0, size = 0;
};

enum class Outcome { pending, has_text, skipped, recognised };

struct PageResult {
    Outcome outcome = Outcome::pending;
    std::vector<Word> words;
};

// Pixels per inch along the displayed page's width and height, and the quarter turns
// (anticlockwise) that bring the page's main image to its own upright: a scan drawn turned
// may show its text turned.
struct Resolution {
    double x = dpi, y = dpi;
    int turn = 0;
};

std::u16string utf16(const char* s) {
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        char32_t c = *p;
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0) {
            ++p;
            continue;
        }
        if (extra > 0) c &= 0x3Fu >> extra;
        ++p;
        bool ok = true;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (*p & 0x3F);
        }
        if (!ok) continue;
        // Beyond the basic plane nothing in English or French; the layer is two bytes a code.
        out.push_back(c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF) ? u'\uFFFD' : char16_t(c));
    }
    return out;
}

bool blank(const std::u16string& s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c <= 0x20 || c == 0xA0; });
}

bool holds_text(const poppler::page& page) {
    auto text = page.text().to_utf8();
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) > 0x20; });
}

// Maps the pixels that Tesseract saw (the rendering, perhaps turned) to points on the
// displayed page, origin at its lower left.
struct Frame {
    int turn = 0;                  // quarter turns anticlockwise from the rendering
    double width = 0, height = 0;  // of the rendering, in pixels
    double sx = 1, sy = 1;         // points per pixel of the rendering
    double page_height = 0;        // in points

    std::pair<double, double> at(double x, double y) const {
        double rx = x, ry = y;
        switch (turn) {
            case 1:
                rx = width - y, ry = x;
                break;
            case 2:
                rx = width - x, ry = height - y;
                break;
            case 3:
                rx = y, ry = height - x;
                break;
            default:
                break;
        }
        return {rx * sx, page_height - ry * sy};
    }
};

struct RawWord {
    std::u16string text;
    double start, end;  // along the line's baseline, in pixels
};

// One text line in Tesseract's pixels: a point of its baseline, its direction, its font size.
struct Line {
    double x = 0, y = 0, dx = 1, dy = 0, size = 0;
};

// Lays one line's words out upright along the axis nearest to the line's direction, all on
// the baseline through the line's middle: a reader of the layer (copy, search, text
// extraction) then takes the line for one line in its reading order even when the scan shows
// it a little askew, and each word stays over the word shown, off by at most half the line's
// slope.
void add_line(const Line& line, std::vector<RawWord>& raw, std::vector<Word>& words,
              const Frame& frame) {
    if (line.size > 0 && !raw.empty()) {
        auto point = [&](double along) {
            return frame.at(line.x + line.dx * along, line.y + line.dy * along);
        };
        auto [sx, sy] = point(raw.front().start);
        auto [ex, ey] = point(raw.back().end);
        bool level = std::abs(ex - sx) >= std::abs(ey - sy);
        double dx = level ? (ex >= sx ? 1 : -1) : 0, dy = level ? 0 : (ey >= sy ? 1 : -1);
        double across = level ? (sy + ey) / 2 : (sx + ex) / 2;
        // The font size is measured across the line.
        auto [nx, ny] = frame.at(line.x - line.dy * line.size, line.y + line.dx * line.size);
        auto [ox, oy] = point(0);
        double size = std::hypot(nx - ox, ny - oy);
        for (std::size_t k = 0; k < raw.size(); ++k) {
            bool last = k + 1 == raw.size();
            Word w;
            w.text = raw[k].text;
            double end = raw[k].end;
            // The space runs to the next word, so the layer's words keep their gaps.
            if (!last && raw[k + 1].start > raw[k].end) {
                w.text.push_back(u' ');
                end = raw[k + 1].start;
            }
            auto [x0, y0] = point(raw[k].start);
            auto [x1, y1] = point(end);
            w.width = (x1 - x0) * dx + (y1 - y0) * dy;
            if (w.width <= 0) continue;
            w.x = level ? x0 : across, w.y = level ? across : y0;
            w.dx = dx, w.dy = dy, w.size = size;
            words.push_back(std::move(w));
        }
    }
    raw.clear();
}

// The words as Tesseract found them, placed by their own line's baseline, which may be skewed
// or turned with the scan.
std::vector<Word> collect_words(tesseract::TessBaseAPI& api, const Frame& frame) {
    std::vector<Word> words;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return words;
    constexpr auto word_level = tesseract::RIL_WORD;
    constexpr auto line_level = tesseract::RIL_TEXTLINE;
    Line line;
    std::vector<RawWord> raw;
    do {
        if (it->Empty(word_level)) continue;
        if (it->IsAtBeginningOf(line_level)) {
            add_line(line, raw, words, frame);
            line = Line{};
            int l, t, r, b;
            it->BoundingBox(line_level, &l, &t, &r, &b);
            int x1, y1, x2, y2;
            double length = 0;
            if (it->Baseline(line_level, &x1, &y1, &x2, &y2))
                length = std::hypot(double(x2 - x1), double(y2 - y1));
            if (length > 0) {
                line.x = x1, line.y = y1;
                line.dx = (x2 - x1) / length, line.dy = (y2 - y1) / length;
            } else {
                line.x = l, line.y = b;
            }
            float height = 0, descenders = 0, ascenders = 0;
            it->RowAttributes(&height, &descenders, &ascenders);
            line.size = double(height) - double(descenders);
            if (!(line.size > 0))
                line.size = std::abs(line.dx) >= std::abs(line.dy) ? b - t : r - l;
        }
        std::unique_ptr<char[]> text(it->GetUTF8Text(word_level));
        if (!text) continue;
        auto u = utf16(text.get());
        if (blank(u)) continue;
        int l, t, r, b;
        if (!it->BoundingBox(word_level, &l, &t, &r, &b)) continue;
        // The word's extent along its line: the box's corners projected on the baseline.
        double lo = std::numeric_limits<double>::max(), hi = -lo;
        for (double cx : {double(l), double(r)})
            for (double cy : {double(t), double(b)}) {
                double along = (cx - line.x) * line.dx + (cy - line.y) * line.dy;
                lo = std::min(lo, along), hi = std::max(hi, along);
            }
        raw.push_back({std::move(u), lo, hi});
    } while (it->Next(word_level));
    add_line(line, raw, words, frame);
    return words;
}

std::string joined(const std::vector<std::string>& languages) {
    std::string s;
    for (const auto& l : languages) s += (s.empty() ? "" : "+") + l;
    return s;
}

// One recognition thread: its own copy of the document, its own renderer and engine.
class Recogniser {
  public:
    Recogniser(const std::string& bytes, const Options& options) : options_(options) {
        doc_.reset(poppler::document::load_from_raw_data(bytes.data(), int(bytes.size())));
        if (!doc_ || doc_->is_locked()) failure("the source cannot be opened for rendering");
        renderer_.set_image_format(poppler::image::format_gray8);
        renderer_.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer_.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        const char* data = options.tessdata.empty() ? nullptr : options.tessdata.c_str();
        if (api_.Init(data, joined(options.languages).c_str(), tesseract::OEM_DEFAULT) != 0)
            failure("the recognition engine cannot start");
        api_.SetPageSegMode(tesseract::PSM_AUTO);
    }
    ~Recogniser() { api_.End(); }

    PageResult page(int index, Resolution resolution) {
        PageResult result;
        std::unique_ptr<poppler::page> page(doc_->create_page(index));
        if (!page) failure("page " + std::to_string(index + 1) + " cannot be read");
        if (holds_text(*page)) {
            result.outcome = Outcome::has_text;
            return result;
        }
        auto box = page->page_rect(poppler::crop_box);
        bool turned = page->orientation() == poppler::page::landscape ||
                      page->orientation() == poppler::page::seascape;
        double w = std::ceil((turned ? box.height() : box.width()) * resolution.x / 72);
        double h = std::ceil((turned ? box.width() : box.height()) * resolution.y / 72);
        if (w > max_side || h > max_side || w * h > max_pixels) {
            char message[160];
            std::snprintf(message, sizeof message,
                          "page %d: image too large to render (%.0f x %.0f pixels)", index + 1, w,
                          h);
            logging::warning(message);
            result.outcome = Outcome::skipped;
            return result;
        }
        auto image = renderer_.render_page(page.get(), resolution.x, resolution.y);
        if (!image.is_valid() || image.format() != poppler::image::format_gray8)
            failure("page " + std::to_string(index + 1) + " cannot be rendered");

        Frame frame;
        frame.width = image.width(), frame.height = image.height();
        frame.sx = 72 / resolution.x, frame.sy = 72 / resolution.y;
        frame.page_height = turned ? box.width() : box.height();
        // Both readings of a page share its time limit.
        auto deadline = std::chrono::steady_clock::now() + options_.page_limit;
        auto shown = read(index, image, frame, options_.page_limit, result);
        if (!shown || resolution.turn == 0 || *shown >= trusted_confidence) return result;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return result;
        // A scan drawn turned may show its text turned: read it also in its own upright and
        // keep the reading that Tesseract trusts more.
        PageResult upright;
        Frame upright_frame = frame;
        upright_frame.turn = resolution.turn;
        auto pixels = rotated(image, resolution.turn);
        int tw = resolution.turn % 2 ? image.height() : image.width();
        int th = resolution.turn % 2 ? image.width() : image.height();
        auto other = read(index, pixels.data(), tw, th, tw, upright_frame, left, upright);
        if (!other) return upright;
        return *other > *shown ? upright : result;
    }

  private:
    // Below this mean word confidence the other orientation of a turned scan is tried too.
    static constexpr int trusted_confidence = 75;

    std::optional<int> read(int index, const poppler::image& image, const Frame& frame,
                            std::chrono::milliseconds limit, PageResult& result) {
        return read(index, reinterpret_cast<const unsigned char*>(image.const_data()),
                    image.width(), image.height(), image.bytes_per_row(), frame, limit, result);
    }

    // Recognises one image; the mean word confidence, or nothing when the time ran out.
    std::optional<int> read(int index, const unsigned char* pixels, int width, int height,
                            int stride, const Frame& frame, std::chrono::milliseconds limit,
                            PageResult& result) {
        api_.SetImage(pixels, width, height, 1, stride);
        api_.SetSourceResolution(int(std::lround(72 / ((frame.sx + frame.sy) / 2))));
        tesseract::ETEXT_DESC monitor;
        monitor.set_deadline_msecs(int(limit.count()));
        int rc = api_.Recognize(&monitor);
        if (monitor.deadline_exceeded()) {
            logging::warning("page " + std::to_string(index + 1) +
                             ": recognition timed out after " +
                             std::to_string(options_.page_limit.count() / 1000) + " s");
            api_.Clear();
            result.words.clear();
            result.outcome = Outcome::skipped;
            return std::nullopt;
        }
        if (rc != 0) failure("page " + std::to_string(index + 1) + " cannot be recognised");
        result.words = collect_words(api_, frame);
        int confidence = api_.MeanTextConf();
        api_.Clear();
        result.outcome = Outcome::recognised;
        return confidence;
    }

    // The rendering turned anticlockwise by quarter turns, rows without padding.
    static std::vector<unsigned char> rotated(const poppler::image& image, int turn) {
        int w = image.width(), h = image.height(), stride = image.bytes_per_row();
        const auto* src = reinterpret_cast<const unsigned char*>(image.const_data());
        std::vector<unsigned char> out(std::size_t(w) * std::size_t(h));
        int ow = turn % 2 ? h : w;
        for (int y = 0; y < h; ++y) {
            const unsigned char* row = src + std::size_t(y) * std::size_t(stride);
            for (int x = 0; x < w; ++x) {
                int nx = x, ny = y;
                if (turn == 1) nx = y, ny = w - 1 - x;
                if (turn == 2) nx = w - 1 - x, ny = h - 1 - y;
                if (turn == 3) nx = h - 1 - y, ny = x;
                out[std::size_t(ny) * std::size_t(ow) + std::size_t(nx)] = row[x];
            }
        }
        return out;
    }

    const Options& options_;
    std::unique_ptr<poppler::document> doc_;
    poppler::page_renderer renderer_;
    tesseract::TessBaseAPI api_;
};

std::vector<PageResult> recognise(const std::string& bytes,
                                  const std::vector<Resolution>& resolutions,
                                  const Options& options) {
    int pages = int(resolutions.size());
    std::vector<PageResult> results(static_cast<std::size_t>(pages));
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::exception_ptr error;
    auto work = [&] {
        try {
            Recogniser recogniser(bytes, options);
            for (int i; !stop && (i = next++) < pages;)
                results[static_cast<std::size_t>(i)] =
                    recogniser.page(i, resolutions[static_cast<std::size_t>(i)]);
        } catch (...) {
            std::lock_guard guard(lock);
            if (!error) error = std::current_exception();
            stop = true;
        }
    };
    int jobs = std::clamp(options.jobs, 1, std::max(pages, 1));
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    if (error) std::rethrow_exception(error);
    return results;
}

// ---- the text layer ------------------------------------------------------------------------

std::string deflate(const std::string& data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), data.size(), 6) != Z_OK)
        failure("compression failed");
    out.resize(size);
    return out;
}

QPDFObjectHandle flate_stream(QPDF& pdf, const std::string& data) {
    auto stream = QPDFObjectHandle::newStream(&pdf);
    stream.replaceStreamData(deflate(data), QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
    return stream;
}

// A composite font whose codes are UTF-16 code units and whose every glyph is the one empty
// glyph: the words can be found and copied but never show.
QPDFObjectHandle text_font(QPDF& pdf) {
    std::string to_gid;
    to_gid.reserve(65536 * 2);
    for (int i = 0; i < 65536; ++i) to_gid += std::string("\0\1", 2);
    auto cid_to_gid = flate_stream(pdf, to_gid);

    auto file = flate_stream(
        pdf, std::string(reinterpret_cast<const char*>(glyphless_font), glyphless_font_size));
    auto length = static_cast<long long>(glyphless_font_size);
    file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(length));

    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // Ranges may not cross a high byte, and surrogate codes are never written.
    std::vector<int> highs;
    for (int h = 0; h < 256; ++h)
        if (h < 0xD8 || h > 0xDF) highs.push_back(h);
    for (std::size_t i = 0; i < highs.size(); i += 100) {
        std::size_t n = std::min<std::size_t>(100, highs.size() - i);
        cmap += std::to_string(n) + " beginbfrange\n";
        for (std::size_t k = i; k < i + n; ++k) {
            char line[40];
            std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", highs[k], highs[k],
                          highs[k]);
            cmap += line;
        }
        cmap += "endbfrange\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    auto to_unicode = flate_stream(pdf, cmap);

    auto descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5 /FontBBox [0 -200 500 800]"
        " /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 800 /StemV 80 >>"));
    descriptor.replaceKey("/FontFile2", file);
    auto cid = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont"
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500 >>"));
    cid.replaceKey("/FontDescriptor", descriptor);
    cid.replaceKey("/CIDToGIDMap", cid_to_gid);
    auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H >>"));
    font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cid}));
    font.replaceKey("/ToUnicode", to_unicode);
    return font;
}

struct Box {
    double x0, y0, x1, y1;
};

Box box_of(QPDFObjectHandle array) {
    if (!array.isRectangle()) failure("a page has no usable box");
    auto r = array.getArrayAsRectangle();
    return {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
            std::max(r.lly, r.ury)};
}

// What the viewer shows: the crop box clipped to the media box, turned by /Rotate.
struct Displayed {
    Box crop;
    int rotate = 0;
    double height() const { return rotate % 180 ? crop.x1 - crop.x0 : crop.y1 - crop.y0; }
    // Maps the displayed page (origin at its lower left, y up) to the page's user space.
    std::string matrix() const {
        const Box& c = crop;
        double m[6];
        switch (rotate) {
            case 90:
                m[0] = 0, m[1] = 1, m[2] = -1, m[3] = 0, m[4] = c.x1, m[5] = c.y0;
                break;
            case 180:
                m[0] = -1, m[1] = 0, m[2] = 0, m[3] = -1, m[4] = c.x1, m[5] = c.y1;
                break;
            case 270:
                m[0] = 0, m[1] = -1, m[2] = 1, m[3] = 0, m[4] = c.x0, m[5] = c.y1;
                break;
            default:
                m[0] = 1, m[1] = 0, m[2] = 0, m[3] = 1, m[4] = c.x0, m[5] = c.y0;
                break;
        }
        char s[160];
        std::snprintf(s, sizeof s, "%g %g %g %g %.4f %.4f cm\n", m[0], m[1], m[2], m[3], m[4],
                      m[5]);
        return s;
    }
};

Displayed displayed(QPDFPageObjectHelper& page) {
    Box media = box_of(page.getMediaBox());
    Box crop = box_of(page.getCropBox());
    crop = {std::max(crop.x0, media.x0), std::max(crop.y0, media.y0), std::min(crop.x1, media.x1),
            std::min(crop.y1, media.y1)};
    if (crop.x1 <= crop.x0 || crop.y1 <= crop.y0) crop = media;
    auto rotate = page.getAttribute("/Rotate", false);
    int r = rotate.isInteger() ? int(rotate.getIntValue() % 360) : 0;
    if (r < 0) r += 360;
    if (r % 90) r = 0;
    return {crop, r};
}

// Follows the drawing's transformation to where each image is placed, and keeps the
// resolution of the largest one drawn straight (or turned by a quarter).
class ImageResolution : public QPDFObjectHandle::ParserCallbacks {
  public:
    explicit ImageResolution(std::map<std::string, QPDFObjectHandle> images)
        : images_(std::move(images)) {}

    void handleObject(QPDFObjectHandle object) override {
        if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        }
        auto op = object.getOperatorValue();
        if (op == "q") {
            saved_.push_back(ctm_);
        } else if (op == "Q") {
            if (!saved_.empty()) ctm_ = saved_.back(), saved_.pop_back();
        } else if (op == "cm" && operands_.size() == 6) {
            double m[6];
            bool numbers = true;
            for (std::size_t i = 0; i < 6; ++i)
                numbers = numbers && operands_[i].getValueAsNumber(m[i]);
            if (numbers) concatenate(m);
        } else if (op == "Do" && operands_.size() == 1 && operands_[0].isName()) {
            auto it = images_.find(operands_[0].getName());
            if (it != images_.end()) placed(it->second.getDict());
        }
        operands_.clear();
    }
    void handleEOF() override {}

    struct Found {
        double ppi_x, ppi_y;  // along user space x and y
        double pixels_x, pixels_y;
        std::array<double, 6> ctm;
    };
    std::optional<Found> found() const { return best_; }

  private:
    void concatenate(const double m[6]) {
        const double* c = ctm_.data();
        ctm_ = {m[0] * c[0] + m[1] * c[2],        m[0] * c[1] + m[1] * c[3],
                m[2] * c[0] + m[3] * c[2],        m[2] * c[1] + m[3] * c[3],
                m[4] * c[0] + m[5] * c[2] + c[4], m[4] * c[1] + m[5] * c[3] + c[5]};
    }

    void placed(QPDFObjectHandle dict) {
        auto width = dict.getKey("/Width"), height = dict.getKey("/Height");
        if (!width.isInteger() || !height.isInteger()) return;
        double w = double(width.getIntValue()), h = double(height.getIntValue());
        auto [a, b, c, d, e, f] = ctm_;
        double area = std::abs(a * d - b * c);
        double tiny = 1e-6 * (std::abs(a) + std::abs(b) + std::abs(c) + std::abs(d));
        Found at;
        if (std::abs(b) <= tiny && std::abs(c) <= tiny && a && d)
            at = {w * 72 / std::abs(a), h * 72 / std::abs(d), w, h, ctm_};
        else if (std::abs(a) <= tiny && std::abs(d) <= tiny && b && c)
            at = {h * 72 / std::abs(c), w * 72 / std::abs(b), h, w, ctm_};
        else
            return;
        if (area > best_area_) best_area_ = area, best_ = at;
    }

    std::map<std::string, QPDFObjectHandle> images_;
    std::vector<QPDFObjectHandle> operands_;
    std::array<double, 6> ctm_{1, 0, 0, 1, 0, 0};
    std::vector<std::array<double, 6>> saved_;
    double best_area_ = 0;
    std::optional<Found> best_;
};

// The quarter turns (anticlockwise) that bring an image drawn through `ctm` on a page shown
// turned by `rotate` to its own upright; 0 as well for a mirrored image, which no turn mends.
int image_turn(const std::array<double, 6>& ctm, int rotate) {
    // The image's rightward and upward directions, in the displayed page's frame.
    auto shown = [rotate](double x, double y) -> std::pair<double, double> {
        switch (rotate) {
            case 90:
                return {y, -x};
            case 180:
                return {-x, -y};
            case 270:
                return {-y, x};
            default:
                return {x, y};
        }
    };
    auto [rx, ry] = shown(ctm[0], ctm[1]);
    auto [ux, uy] = shown(ctm[2], ctm[3]);
    if (rx * uy - ry * ux <= 0) return 0;
    if (std::abs(uy) >= std::abs(ux)) return uy > 0 ? 0 : 2;
    return ux > 0 ? 1 : 3;
}

Resolution resolution(QPDFPageObjectHelper& page) {
    auto images = page.getImages();
    if (images.empty()) return {};
    ImageResolution finder(std::move(images));
    try {
        page.parseContents(&finder);
    } catch (const std::exception&) {
        return {};  // the renderer will meet the same trouble and say so
    }
    auto image = finder.found();
    if (!image) return {};
    int rotate = displayed(page).rotate;
    Resolution chosen;
    chosen.turn = image_turn(image->ctm, rotate);
    auto near = [](double r) { return r >= min_native_dpi && r <= max_native_dpi; };
    if (!near(image->ppi_x) || !near(image->ppi_y)) return chosen;
    // A hair under the scan's own resolution: the renderer copies an image that it shrinks by
    // less than a pixel, but smooths one drawn at exactly its size.
    double x = image->ppi_x * (image->pixels_x - 0.4) / image->pixels_x;
    double y = image->ppi_y * (image->pixels_y - 0.4) / image->pixels_y;
    chosen.x = rotate % 180 ? y : x;
    chosen.y = rotate % 180 ? x : y;
    return chosen;
}

std::string layer(const std::vector<Word>& words, const Displayed& page, const std::string& font) {
    std::string s = "Q\nq\n" + page.matrix() + "BT\n3 Tr\n";
    char buf[128];
    for (const auto& w : words) {
        // every glyph is half an em wide
        double natural = static_cast<double>(w.text.size()) * 0.5 * w.size;
        if (natural <= 0) continue;
        std::snprintf(buf, sizeof buf, "%s %.2f Tf %.2f Tz %.5f %.5f %.5f %.5f %.2f %.2f Tm <",
                      font.c_str(), w.size, 100.0 * w.width / natural, w.dx, w.dy, -w.dy, w.dx, w.x,
                      w.y);
        s += buf;
        for (char16_t c : w.text) {
            std::snprintf(buf, sizeof buf, "%04X", unsigned(c));
            s += buf;
        }
        s += "> Tj\n";
    }
    s += "ET\nQ\n";
    return s;
}

std::string font_key(QPDFObjectHandle fonts, QPDFObjectHandle font) {
    for (int n = 0;; ++n) {
        std::string key = "/QvnOcr" + (n ? std::to_string(n) : std::string());
        if (!fonts.hasKey(key)) {
            fonts.replaceKey(key, font);
            return key;
        }
        if (fonts.getKey(key).isSameObjectAs(font)) return key;
    }
}

void graft(QPDF& pdf, QPDFPageObjectHelper& page, const std::vector<Word>& words,
           QPDFObjectHandle& font) {
    if (font.isNull()) font = text_font(pdf);
    auto dict = page.getObjectHandle();
    auto resources = dict.getKey("/Resources");
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Resources", resources);
    }
    auto fonts = resources.getKey("/Font");
    if (!fonts.isDictionary()) {
        fonts = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
    }
    std::string key = font_key(fonts, font);
    // The original drawing is closed in q ... Q so its state cannot shift the layer.
    page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
    page.addPageContents(flate_stream(pdf, layer(words, displayed(page), key)), false);
}

// ---- output --------------------------------------------------------------------------------

void write(QPDF& pdf, const fs::path& source, const fs::path& output) {
    auto destination = fs::absolute(output);
    if (auto ok = filesystem::ensure_destination(fs::absolute(source), destination); !ok)
        failure("the output path is refused");
    auto file = filesystem::temporary(destination);
    if (!file) failure("no temporary file beside the output");
    int fd = ::dup(file->fd());
    FILE* stream = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!stream) {
        if (fd >= 0) ::close(fd);
        failure("the output cannot be written");
    }
    QPDFWriter writer(pdf);
    writer.setOutputFile("output", stream, true);
    // Original streams go out exactly as they came in.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    auto closed = filesystem::finish_writing(std::move(*file));
    if (!closed) failure("the output cannot be written");
    auto committed =
        filesystem::commit_closed(std::move(*closed), destination, filesystem::Overwrite::replace);
    if (!committed) failure("the output cannot be moved into place");
}

}  // namespace

int run(const fs::path& source, const fs::path& output, const Options& options) {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    std::string bytes;
    {
        std::ifstream in(source, std::ios::binary);
        if (!in) failure("the source cannot be read");
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (in.bad()) failure("the source cannot be read");
    }
    // The renderer takes the length as an int; a longer source would be cut short.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        failure("the source is too large to render");
    // What qpdf would build of it is counted before anything reads it.
    QPDF pdf;
    if (!bounded::open(pdf, bytes, source.c_str(), errors::Code::DAMAGED_PDF, bounded::DOCUMENT,
                       bounded::uncancelled()))
        failure("the source cannot be read within its bounds");
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), int(bytes.size())));
    if (!doc || doc->is_locked()) failure("the source cannot be opened");
    int count = doc->pages();
    doc.reset();

    QPDFPageDocumentHelper helper(pdf);
    helper.pushInheritedAttributesToPage();
    auto pages = helper.getAllPages();
    if (int(pages.size()) != count) failure("the page trees disagree");

    std::vector<Resolution> resolutions;
    for (auto& page : pages) resolutions.push_back(resolution(page));
    auto results = recognise(bytes, resolutions, options);

    QPDFObjectHandle font = QPDFObjectHandle::newNull();
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (results[i].outcome == Outcome::recognised && !results[i].words.empty())
            graft(pdf, pages[i], results[i].words, font);
    write(pdf, source, output);
    return 0;
}

}  // namespace quorvane::pipeline

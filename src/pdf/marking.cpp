/*
 * Reads a marking request from JSON, reports a PDF's document information and metadata streams,
 * and rewrites a PDF with that data removed or with text stamped on chosen pages. `transform`
 * drives the rewrite: it snapshots the source, loads it into one object model, changes that model,
 * writes it to a temporary file, checks the result and commits it last. `stamp` builds one font
 * and one graphics state for the document, and `stamp_page` hooks them into each chosen page.
 * `report` serves the plain query, the readability check before a change and the proof afterwards
 * that a cleaned file is clean.
 */
#include "pdf/marking.hpp"

#include "base/filesystem.hpp"
#include "base/text.hpp"
#include "pdf/content.hpp"
#include "pdf/reading.hpp"
#include "pdf/tools.hpp"
#include "pdf/writer.hpp"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace quorvane::marking {

using errors::Code;
using errors::fail;

// In bytes, and inclusive: a source of exactly 300,000,000 bytes is still accepted by both
// `metadata` and `transform`.
static constexpr std::uint64_t MAX_SOURCE = 300'000'000;
// In code points, counted after composition but before {page} and {total} are filled in, so the
// stamped text can come out longer.
static constexpr std::size_t MAX_TEXT = 150;
// In code points, applied to each /Info value in the report; names are not cut.
static constexpr std::size_t MAX_VALUE = 2048;

// ---- request ----------------------------------------------------------------------------

bool valid_font(std::string_view font) {
    // The stamped font dictionary carries no font program or widths, so the name has to be one of
    // the standard Type 1 fonts that PDF viewers supply themselves.
    return font == "Courier" || font == "Helvetica" || font == "Times-Roman" ||
           font == "Helvetica-Bold";
}

std::string_view default_font() {
    return "Helvetica";
}

// Any JSON number, to the nearest float; beyond the float's range it becomes infinite.
static json::Read<float> read_float(const json::Value& v) {
    if (!v.is_number()) return std::unexpected(json::invalid_type(v, "f32"));
    double d = v.get<double>();
    // Converting a double outside the float range is undefined behaviour, so such a number is
    // turned into an infinity by hand; `validate` then refuses it through its isfinite test.
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (std::fabs(d) > std::numeric_limits<float>::max()) return d > 0 ? inf : -inf;
    return static_cast<float>(d);
}

// Fields are fetched by their index in the list given to `open`, so that list, the `texts` array
// and the literal indexes below must change together. The first field that fails decides the error
// returned.
json::Read<MarkRequest> read_mark_request(const json::Value& v) {
    auto record = json::Record::open(v, "struct MarkRequest",
                                     {"path", "mode", "text", "pages", "position", "size", "font",
                                      "rotation", "opacity", "start"});
    if (!record) return std::unexpected(record.error());
    MarkRequest r;
    std::string* texts[] = {&r.path, &r.mode, &r.text, &r.pages, &r.position};
    for (std::size_t i = 0; i < 5; ++i) {
        auto f = record->field(i);
        if (!f) return std::unexpected(f.error());
        auto s = json::string(**f);
        if (!s) return std::unexpected(s.error());
        *texts[i] = std::move(*s);
    }
    // The value goes out through `into`; the returned bool just gives the error type something to
    // travel with.
    auto read_number = [&](std::size_t i, float& into) -> json::Read<bool> {
        auto f = record->field(i);
        if (!f) return std::unexpected(f.error());
        auto n = read_float(**f);
        if (!n) return std::unexpected(n.error());
        into = *n;
        return true;
    };
    if (auto ok = read_number(5, r.size); !ok) return std::unexpected(ok.error());
    // An absent font is no error: `r.font` then keeps the value a fresh MarkRequest starts with.
    if (const auto* font = record->optional(6)) {
        auto s = json::string(*font);
        if (!s) return std::unexpected(s.error());
        r.font = std::move(*s);
    }
    if (auto ok = read_number(7, r.rotation); !ok) return std::unexpected(ok.error());
    if (auto ok = read_number(8, r.opacity); !ok) return std::unexpected(ok.error());
    auto start = record->field(9);
    if (!start) return std::unexpected(start.error());
    auto n = json::u32(**start);
    if (!n) return std::unexpected(n.error());
    r.start = *n;
    return r;
}

// ---- object model helpers ---------------------------------------------------------------

static std::string key_name(std::string_view key) {
    return "/" + std::string(key);
}

// A reference to a missing object reads as null in the object model.
static bool dangling(QPDFObjectHandle& h) {
    return h.isIndirect() && h.isNull();
}

// Gives callers a dictionary or array whose own entries they can replace without touching an
// original that other pages may share. The copy is shallow, so nested containers reached by
// reference are still the shared ones. qpdf refuses to shallow-copy a stream, hence the early
// return.
static QPDFObjectHandle copy_of(QPDFObjectHandle h) {
    if (h.isStream()) return h;
    return h.shallowCopy();
}

// Looks for `key` on the page, then on each /Parent in turn, and returns a copy of the nearest
// value. The result is empty when the tree runs out, turns back on itself or holds something that
// is not a dictionary.
std::optional<QPDFObjectHandle> inherited(QPDF& doc, QPDFObjGen page, std::string_view key) {
    const std::string name = key_name(key);
    std::set<QPDFObjGen> visited;
    QPDFObjGen id = page;
    QPDFObjectHandle node = doc.getObject(page);
    for (;;) {
        // A /Parent chain that loops would otherwise keep this walk going forever.
        if (!visited.insert(id).second) return std::nullopt;
        if (!node.isDictionary()) return std::nullopt;
        // The object model reads a missing key as null, and hides keys whose value is null.
        auto value = node.getKey(name);
        // A reference to a missing object ends the search with no result; it does not fall back to
        // the parent's value as an absent key does.
        if (dangling(value)) return std::nullopt;
        if (!value.isNull()) return copy_of(value);
        auto parent = node.getKey("/Parent");
        if (!parent.isIndirect() || parent.isNull()) return std::nullopt;
        id = parent.getObjGen();
        node = parent;
    }
}

// Having no /Resources at all is legal and yields an empty dictionary, while a value of another
// type is damage. What comes back is a copy, so a caller must store it on the page for its changes
// to count.
Result<QPDFObjectHandle> resource(QPDF& doc, QPDFObjGen page) {
    auto found = inherited(doc, page, "Resources");
    if (!found) return QPDFObjectHandle::newDictionary();
    if (!found->isDictionary()) return fail(Code::DAMAGED_PDF);
    return *found;
}

// Passes the object through unless it refers to a missing object, which would otherwise look like
// an ordinary null.
Result<QPDFObjectHandle> resolve(QPDF&, QPDFObjectHandle object) {
    if (dangling(object)) return fail(Code::DAMAGED_PDF);
    return object;
}

// ---- metadata report --------------------------------------------------------------------

static std::string cut(std::string utf8, std::size_t limit) {
    // Advances by whole code points before trimming, so the cut cannot fall inside a UTF-8
    // sequence.
    std::size_t pos = 0;
    for (std::size_t n = 0; n < limit && pos < utf8.size(); ++n) text::next_code_point(utf8, pos);
    utf8.resize(pos);
    return utf8;
}

// Parses the number as written straight to float, which avoids rounding twice by way of a double.
// `from_chars` does not accept a leading plus sign, so it is stripped first; text it still rejects
// falls back to qpdf's numeric value.
static std::string real_text(const QPDFObjectHandle& h) {
    std::string raw = h.getRealValue();
    std::string_view s = raw;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    float f = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), f);
    if (r.ec != std::errc()) f = static_cast<float>(h.getNumericValue());
    return content::number(f);
}

// The object model keeps no trace of how a string was written; printable ones read as
// literals, the rest as hexadecimal.
static bool printable(std::string_view bytes) {
    for (char ch : bytes)
        if (auto c = static_cast<unsigned char>(ch); c < 0x20 || c > 0x7E) return false;
    return true;
}

static std::string textual(QPDFObjectHandle h) {
    // Tested before any type: a reference is printed as, say, "12 0 R" and not followed. That
    // keeps the recursion below finite even when objects refer to one another in a circle.
    if (h.isIndirect()) {
        auto og = h.getObjGen();
        return std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " R";
    }
    if (h.isBool()) return h.getBoolValue() ? "true" : "false";
    if (h.isInteger()) return std::to_string(h.getIntValue());
    if (h.isReal()) return real_text(h);
    if (h.isName()) return "/" + text::lossy_utf8(h.getName().substr(1));
    if (h.isString()) {
        std::string bytes = h.getStringValue();
        if (printable(bytes)) return "(" + text::lossy_utf8(bytes) + ")";
        static constexpr char hex[] = "0123456789abcdef";
        // Two lowercase digits a byte, high half first: the bytes 0x1B 0xFF give <1bff>.
        std::string out = "<";
        for (char ch : bytes) {
            auto c = static_cast<unsigned char>(ch);
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
        return out + ">";
    }
    if (h.isArray()) {
        std::string out = "[";
        bool first = true;
        for (auto& item : h.aitems()) {
            if (!first) out.push_back(' ');
            first = false;
            out += textual(item);
        }
        return out + "]";
    }
    if (h.isStream()) return textual(h.getDict()) + "stream...endstream";
    if (h.isDictionary()) {
        std::string out = "<<";
        for (auto& [key, value] : h.ditems())
            out += "/" + text::lossy_utf8(std::string_view(key).substr(1)) + " " + textual(value);
        return out + ">>";
    }
    return "Null";
}

// Collects the /Info entries and counts metadata streams, turning whatever qpdf throws on the way
// into DAMAGED_PDF.
static Result<Metadata> report(QPDF& doc) {
    try {
        Metadata m;
        auto trailer = doc.getTrailer();
        {
            auto info = trailer.getKey("/Info");
            // A missing /Info gives an empty report, but a reference to a missing object is
            // refused, so it cannot pass for a document without information.
            if (dangling(info)) return fail(Code::DAMAGED_PDF);
            if (info.isDictionary()) {
                for (auto& [key, value] : info.ditems()) {
                    std::string text;
                    // A direct string is reported as bare text; anything else goes through
                    // `textual`, so a string held by reference shows as its object number.
                    if (!value.isIndirect() && value.isString())
                        text = text::lossy_utf8(value.getStringValue());
                    else
                        text = textual(value);
                    // Names that become equal after the lossy conversion share one entry, and the
                    // later value replaces the earlier.
                    m.info[text::lossy_utf8(std::string_view(key).substr(1))] =
                        cut(std::move(text), MAX_VALUE);
                }
            }
        }
        // Goes through the file's objects rather than down from the catalog, so a metadata stream
        // that nothing refers to is counted too.
        for (auto& object : doc.getAllObjects()) {
            if (!object.isStream()) continue;
            auto type = object.getDict().getKey("/Type");
            if (!type.isIndirect() && type.isName() && type.getName() == "/Metadata")
                ++m.xmp_streams;
        }
        return m;
    } catch (const std::exception&) {
        return fail(Code::DAMAGED_PDF);
    }
}

Result<Metadata> metadata(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(errors::last_io_error());
    // The size is checked before qpdf opens the file, so an oversized one costs no parsing.
    if (static_cast<std::uint64_t>(st.st_size) > MAX_SOURCE) return fail(Code::PDF_TOO_LARGE);
    QPDF doc;
    QVN_TRY(reading::counted(doc, path, Code::DAMAGED_PDF));
    return report(doc);
}

void to_json(nlohmann::ordered_json& out, const Metadata& m) {
    out = nlohmann::ordered_json::object();
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    for (const auto& [k, v] : m.info) info[k] = v;
    out["info"] = std::move(info);
    out["xmp_streams"] = m.xmp_streams;
}

// ---- removal ----------------------------------------------------------------------------

static void remove_metadata(QPDF& doc) {
    // Cuts the references rather than deleting the streams. A metadata stream still reachable by
    // another route survives the write, and `transform` then fails with VERIFY when it reports on
    // the result.
    doc.getTrailer().removeKey("/Info");
    for (auto& object : doc.getAllObjects()) {
        if (object.isStream())
            object.getDict().removeKey("/Metadata");
        else if (object.isDictionary())
            object.removeKey("/Metadata");
    }
    // The writer keeps only what the trailer still reaches, renumbered.
}

// ---- stamping ---------------------------------------------------------------------------

namespace {

// The two objects are indirect and shared by the stamped pages, each of which lists them under
// these same names.
struct Stamp {
    QPDFObjectHandle font;
    QPDFObjectHandle state;
    std::string font_name;
    std::string state_name;
};

// Makes 32 hexadecimal digits from 16 random bytes, laid out as a version 4 UUID without dashes.
// The randomness keeps the resource names from clashing with those a page already has, including
// names from an earlier stamping.
Result<std::string> resource_suffix() {
    unsigned char id[16];
    if (RAND_bytes(id, sizeof id) != 1) return fail(Code::RANDOM);
    // For example 0xAB becomes 0x4B: the low half is kept and the high half is set to 4.
    id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);  // version 4
    id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : id) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

// Works left to right and does not look again at what it inserted. `from` must not be empty: an
// empty match would leave `pos` where it is and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t pos = 0;;) {
        auto at = text.find(from, pos);
        if (at == std::string::npos) {
            out.append(text, pos);
            return out;
        }
        out.append(text, pos, at - pos);
        out.append(to);
        pos = at + from.size();
    }
}

// `index` counts within the selection, not the document: with pages 5 to 7 chosen and a start of
// 1, page 5 is stamped 1 and page 7 is stamped 3. `total` is still the whole document's page
// count. In other modes the placeholders stay as typed.
std::string page_text(const MarkRequest& r, std::uint64_t index, std::size_t total) {
    if (r.mode != "page_numbers") return r.text;
    std::string t = replace_all(r.text, "{page}", std::to_string(r.start + index));
    return replace_all(std::move(t), "{total}", std::to_string(total));
}

// Empty text is an option error; text Windows-1252 cannot hold is a text error.
Result<std::string> encoded(const std::string& text) {
    if (text.empty()) return fail(Code::MARK_OPTIONS);
    auto bytes = content::windows_1252(text);
    if (!bytes) return fail(errors::refused(Code::MARK_TEXT, bytes.error()));
    return *bytes;
}

// Adds one entry to a category such as /Font. The category is copied before the change because it
// may be an indirect dictionary shared with other pages, which must not gain the entry.
Status add_resource(QPDF& doc, QPDFObjectHandle& resources, const char* key,
                    const std::string& name, QPDFObjectHandle object) {
    QPDFObjectHandle sub = QPDFObjectHandle::newDictionary();
    // The second test lets a reference to a missing object through to `resolve`, which refuses it;
    // an absent or plain null category starts out empty.
    if (auto value = resources.getKey(key); !value.isNull() || value.isIndirect()) {
        auto found = resolve(doc, value);
        if (!found || !found->isDictionary()) return fail(Code::DAMAGED_PDF);
        sub = found->shallowCopy();
    }
    sub.replaceKey("/" + name, object);
    resources.replaceKey(key, sub);
    return {};
}

Status stamp_page(QPDF& doc, QPDFObjectHandle page, const MarkRequest& r, const Stamp& stamp,
                  const std::string& text, float c, float s) {
    const QPDFObjGen id = page.getObjGen();
    // The mark is placed within the crop box, the region a viewer shows; the media box stands in
    // when there is none.
    auto box = inherited(doc, id, "CropBox");
    if (!box) box = inherited(doc, id, "MediaBox");
    if (!box || !box->isArray() || box->getArrayNItems() != 4) return fail(Code::DAMAGED_PDF);
    float v[4];
    for (int i = 0; i < 4; ++i) {
        auto item = box->getArrayItem(i);
        if (!item.isNumber()) return fail(Code::DAMAGED_PDF);
        v[i] = static_cast<float>(item.getNumericValue());
    }
    const float x0 = v[0], y0 = v[1], w = v[2] - v[0], h = v[3] - v[1];

    long long rotate = 0;
    if (auto rot = inherited(doc, id, "Rotate"); rot && rot->isInteger())
        rotate = rot->getIntValue();
    // C++ keeps the sign in a remainder, so -90 gives -90, then 270 after adding 360. A turn that
    // is not a multiple of 90 matches no branch below and is handled as upright.
    const long long turn = ((rotate % 360) + 360) % 360;
    // Maps the page as the reader sees it, origin at the lower left, to the page's own
    // coordinates. On a 612 by 792 page turned by 90, the shown size is 792 by 612, the shown
    // origin lands on (612, 0) and the shown point (792, 0) on (612, 792).
    float m[6] = {1, 0, 0, 1, x0, y0};
    float shown_w = w, shown_h = h;
    if (turn == 90) {
        float t[6] = {0, 1, -1, 0, x0 + w, y0};
        std::copy(t, t + 6, m);
        shown_w = h;
        shown_h = w;
    } else if (turn == 180) {
        float t[6] = {-1, 0, 0, -1, x0 + w, y0 + h};
        std::copy(t, t + 6, m);
    } else if (turn == 270) {
        float t[6] = {0, -1, 1, 0, x0, y0 + h};
        std::copy(t, t + 6, m);
        shown_w = h;
        shown_h = w;
    }

    auto bytes = encoded(text);
    if (!bytes) return fail(bytes.error());
    // Windows-1252 uses one byte a character, so the code point count is also the number of glyphs
    // drawn.
    const auto n = static_cast<float>(text::code_points(text));
    // Courier's glyphs are all 0.6 of the font size wide; for the proportional fonts 0.5 is an
    // estimate, so their centring is approximate.
    const float factor = r.font == "Courier" ? 0.6f : 0.5f;
    // In points, measured from the bottom edge as shown. At the top the font size is taken off as
    // well: a shown height of 792 and size 24 give 732.
    float baseline = 36.0f;
    if (r.position == "top")
        baseline = shown_h - 36.0f - r.size;
    else if (r.position == "center")
        baseline = 0.5f * shown_h;

    auto resources = resource(doc, id);
    if (!resources) return fail(resources.error());
    QVN_TRY(add_resource(doc, *resources, "/Font", stamp.font_name, stamp.font));
    QVN_TRY(add_resource(doc, *resources, "/ExtGState", stamp.state_name, stamp.state));
    page.replaceKey("/Resources", *resources);

    // Steps back half the text's length along its own direction, so the middle of the baseline
    // sits at (shown_w / 2, baseline) for any rotation. Ten Courier characters at size 24 are 144
    // wide, so half is 72: level text on a width of 612 starts at x 234, and text turned by 90
    // starts at x 306, 72 below the baseline height.
    const float half = 0.5f * (r.size * n * factor);
    const float x = 0.5f * shown_w - c * half;
    const float y = baseline - s * half;

    auto contents = QPDFObjectHandle::newArray();
    // Saves the graphics state ahead of the page's own content, so that the first Q of the mark
    // can undo any scaling, clipping or colour that content leaves behind.
    contents.appendItem(doc.newStream(std::string("q\n")));
    if (page.hasKey("/Contents")) {
        auto existing = page.getKey("/Contents");
        // Existing streams are referenced, not rewritten, so content shared with other pages stays
        // as it was.
        if (existing.isStream()) {
            contents.appendItem(existing);
        } else if (existing.isArray()) {
            for (auto& item : existing.aitems())
                if (item.isIndirect() && item.isStream()) contents.appendItem(item);
        }
    }

    using content::Name;
    content::Operation matrix{"cm", {}};
    for (float f : m) matrix.operands.emplace_back(f);
    // The order matters: the leading Q closes the q placed before the old content, and the matrix
    // must be in force before the text is positioned. Being the last stream, the mark is painted
    // over the page.
    const content::Operations ops = {
        {"Q", {}},
        {"q", {}},
        std::move(matrix),
        {"gs", {Name{stamp.state_name}}},
        {"BT", {}},
        {"Tf", {Name{stamp.font_name}, r.size}},
        {"Tm", {c, s, -s, c, x, y}},
        {"Tj", {content::Bytes{*bytes}}},
        {"ET", {}},
        {"Q", {}},
    };
    auto encoded_ops = content::encode(ops);
    if (!encoded_ops) return fail(Code::PROCESS);
    contents.appendItem(doc.newStream(*encoded_ops));
    page.replaceKey("/Contents", contents);
    return {};
}

// The pages in page-tree order, walked here rather than by the object model, whose walk
// repairs what it finds (a missing MediaBox becomes Letter) and would hide a damaged tree.
std::vector<QPDFObjectHandle> page_objects(QPDF& doc) {
    std::vector<QPDFObjectHandle> pages;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> pending{doc.getRoot().getKey("/Pages")};
    while (!pending.empty()) {
        auto node = pending.back();
        pending.pop_back();
        // Each indirect node is visited once, which ends a looping tree; a page listed twice
        // therefore counts once.
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) continue;
        if (!node.isDictionary()) continue;
        auto kids = node.getKey("/Kids");
        // A dictionary without a /Kids array is taken as a page, whatever its /Type says.
        if (!kids.isArray()) {
            pages.push_back(node);
            continue;
        }
        // Pushed in reverse because the stack hands back the last one first: kids A, B, C go in as
        // C, B, A and come out in document order.
        for (int i = kids.getArrayNItems(); i-- > 0;) pending.push_back(kids.getArrayItem(i));
    }
    return pages;
}

// Covers the values that can be judged without the document; the mode and the page selection are
// checked elsewhere. Limits are inclusive, and the length is right only if the text has already
// been composed.
Status validate(const MarkRequest& r) {
    auto within = [](float v, float lo, float hi) {
        return std::isfinite(v) && v >= lo && v <= hi;
    };
    if (!valid_font(r.font)) return fail(Code::MARK_OPTIONS);
    if (!within(r.size, 6.0f, 144.0f)) return fail(Code::MARK_OPTIONS);
    if (!within(r.opacity, 0.05f, 1.0f)) return fail(Code::MARK_OPTIONS);
    if (!within(r.rotation, -360.0f, 360.0f)) return fail(Code::MARK_OPTIONS);
    if (text::code_points(r.text) > MAX_TEXT) return fail(Code::MARK_OPTIONS);
    if (r.start > 1'000'000) return fail(Code::MARK_OPTIONS);
    if (r.position != "top" && r.position != "center" && r.position != "bottom")
        return fail(Code::MARK_OPTIONS);
    return {};
}

Status stamp(QPDF& doc, const MarkRequest& request) {
    // Composed first, so that a decomposed accent is one character in the length, the width
    // and the encoding alike.
    MarkRequest r = request;
    r.text = text::nfc(request.text);
    QVN_TRY(validate(r));
    auto pages = page_objects(doc);
    const std::size_t total = pages.size();
    // Checked here, not on the first page, so that a request choosing no page still fails.
    {
        auto first = encoded(page_text(r, 0, total));
        if (!first) return fail(first.error());
    }
    // The order of this list sets the numbering, since the loop below passes the position in it,
    // not the page number, to `page_text`.
    auto chosen = pdf::page_selection(r.pages, static_cast<std::uint32_t>(total));
    if (!chosen) return fail(chosen.error());

    auto suffix = resource_suffix();
    if (!suffix) return fail(suffix.error());
    Stamp st;
    st.font_name = "QVNF" + *suffix;
    st.state_name = "QVNG" + *suffix;
    auto font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + r.font));
    font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
    // Made indirect so that the pages refer to one object instead of each carrying a copy.
    st.font = doc.makeIndirectObject(font);
    auto state = QPDFObjectHandle::newDictionary();
    state.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
    // The lowercase key is the opacity for fills, which text uses by default, and the uppercase
    // one is for strokes.
    state.replaceKey("/ca", QPDFObjectHandle::newReal(content::number(r.opacity)));
    state.replaceKey("/CA", QPDFObjectHandle::newReal(content::number(r.opacity)));
    st.state = doc.makeIndirectObject(state);

    // Degrees to radians, positive being counterclockwise as the reader sees the page: 45 gives
    // about 0.785, and a cosine and sine of about 0.707.
    const float theta = r.rotation * 0.017453292f;
    const float c = std::cos(theta), s = std::sin(theta);
    for (std::size_t i = 0; i < chosen->size(); ++i) {
        const std::uint32_t number = (*chosen)[i];
        // Page numbers start at 1, so this must come before the subtraction used to index `pages`.
        if (number < 1 || number > total) return fail(Code::PAGE_RANGE);
        QVN_TRY(stamp_page(doc, pages[number - 1], r, st, page_text(r, i, total), c, s));
    }
    return {};
}

}  // namespace

// Nothing is committed until the result has been written, closed, counted twice and, for a
// cleaning, reported on again; a failure at any step returns before `commit` is reached.
Status transform(const pdf::Engine& engine, const MarkRequest& request, const fs::path& destination,
                 filesystem::Overwrite overwrite) {
    QVN_TRY(filesystem::ensure_destination(request.path, destination));
    auto info = engine.inspect(request.path);
    if (!info) return fail(info.error());
    if (info->is_protected) return fail(Code::ALREADY_PROTECTED);
    const fs::path source = info->path;
    // Taken before the source is read, so that the comparison near the end covers the whole time
    // it was in use.
    auto before = filesystem::snapshot(source);
    if (!before) return fail(before.error());
    if (before->size > MAX_SOURCE) return fail(Code::PDF_TOO_LARGE);
    // One read of the source serves the report, which refuses what it cannot read (a dangling
    // /Info), and the change.
    auto doc = std::make_unique<QPDF>();
    QVN_TRY(reading::open(engine, *doc, source, Code::DAMAGED_PDF));
    if (auto readable = report(*doc); !readable) return fail(readable.error());

    const bool cleaning = request.mode == "metadata";
    // qpdf reports damage by throwing, often not until an object is first touched, so the changes
    // need a guard of their own even after a successful open.
    try {
        if (cleaning)
            remove_metadata(*doc);
        else if (request.mode == "watermark" || request.mode == "page_numbers")
            QVN_TRY(stamp(*doc, request));
        else
            return fail(Code::MARK_OPTIONS);
    } catch (const std::exception&) {
        return fail(Code::DAMAGED_PDF);
    }

    auto temp = filesystem::temporary(destination);
    if (!temp) return fail(temp.error());
    QVN_TRY(writer::write(*doc, *temp, writer::Streams::copied));
    // Not before the write: qpdf reads stream data from the source lazily, so the model has to
    // live until the output is complete. Releasing it here frees its memory before the result is
    // loaded.
    doc.reset();
    auto closed = filesystem::finish_writing(std::move(*temp));
    if (!closed) return fail(closed.error());

    auto counted = engine.verify(closed->path(), "");
    if (!counted) return fail(counted.error());
    // An unknown page count for the source also fails, since there would be nothing to compare the
    // result with.
    if (!info->pages || *counted != *info->pages) return fail(Code::VERIFY);
    {
        // Written here from the source just counted: read back as it is.
        QPDF written;
        if (!reading::own_copy(written, closed->path(), Code::VERIFY)) return fail(Code::VERIFY);
        try {
            auto count = QPDFPageDocumentHelper(written).getAllPages().size();
            if (count != *info->pages) return fail(Code::VERIFY);
        } catch (const std::exception&) {
            return fail(Code::VERIFY);
        }
        if (cleaning) {
            // Runs the same report as on the source, this time demanding no /Info entries and no
            // metadata streams.
            auto after = report(written);
            if (!after) return fail(after.error());
            if (!after->info.empty() || after->xmp_streams != 0) return fail(Code::VERIFY);
        }
    }
    reading::written_from_counted(engine, closed->path());
    // If the source changed while it was being processed, the result may match neither its old nor
    // its new content, so it is dropped.
    QVN_TRY(filesystem::unchanged(source, *before));
    // Asked again, now with the path `inspect` returned, because the file system may have changed
    // since the first check.
    QVN_TRY(filesystem::ensure_destination(source, destination));
    return engine.commit(std::move(*closed), destination, overwrite);
}

}  // namespace quorvane::marking

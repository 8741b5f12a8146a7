#include "workflow/masked_common.hpp"

#include "pdf/bounded.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFTokenizer.hh>

namespace quorvane::dossier::cut {

const Keys ACTION_KINDS = {"/GoTo",      "/GoToR",      "/GoToE",      "/GoToDp",
                           "/Launch",    "/Thread",     "/URI",        "/Sound",
                           "/Movie",     "/Hide",       "/Named",      "/SubmitForm",
                           "/ResetForm", "/ImportData", "/JavaScript", "/SetOCGState",
                           "/Rendition", "/Trans",      "/GoTo3DView", "/RichMediaExecute"};

bool safe_address(std::string_view address) {
    // A control character (a NUL, a line break) lets a viewer open other than what was read.
    for (char c : address)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    auto colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme;
    for (char c : address.substr(0, colon))
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void keep_only(Handle dict, const Keys& keys) {
    for (const auto& key : dict.getKeys())
        if (!keys.contains(key)) dict.removeKey(key);
}

bool in(const std::set<QPDFObjGen>& set, Handle object) {
    return object.isIndirect() && set.contains(object.getObjGen());
}

bool carrier(Handle dict) {
    for (const char* key : {"/JS", "/EF", "/RF", "/AA", "/Next", "/FS"})
        if (dict.hasKey(key)) return true;
    auto type = dict.getKey("/Type");
    if (type.isNameAndEquals("/Filespec") || type.isNameAndEquals("/EmbeddedFile") ||
        type.isNameAndEquals("/Action"))
        return true;
    auto kind = dict.getKey("/S");
    if (kind.isName() && ACTION_KINDS.contains(kind.getName())) return true;
    auto address = dict.getKey("/URI");
    return !address.isNull() && !(address.isString() && safe_address(address.getStringValue()));
}

bool plain(Handle value, std::size_t depth) {
    if (depth > 8) return false;
    if (value.isArray()) {
        for (auto item : value.aitems())
            if (!plain(item, depth + 1)) return false;
        return true;
    }
    if (value.isDictionary()) {
        if (carrier(value)) return false;
        // A link up into the document's tree (a page, a field, a note) is no datum.
        for (const char* key : {"/Parent", "/P"})
            if (value.getKey(key).isDictionary()) return false;
        for (auto [key, item] : value.ditems())
            if (!plain(item, depth + 1)) return false;
        return true;
    }
    return value.isNull() || value.isBool() || value.isNumber() || value.isName() ||
           value.isString();
}

void keep_plain(Handle dict, const Keys& keys) {
    for (const auto& key : dict.getKeys())
        if (!keys.contains(key) || !plain(dict.getKey(key))) dict.removeKey(key);
    // What is kept is kept as what it draws: a type or kind that would make it a file or an
    // action goes with the rest.
    auto type = dict.getKey("/Type");
    if (type.isNameAndEquals("/Filespec") || type.isNameAndEquals("/EmbeddedFile") ||
        type.isNameAndEquals("/Action"))
        dict.removeKey("/Type");
    auto kind = dict.getKey("/S");
    if (kind.isName() && ACTION_KINDS.contains(kind.getName())) dict.removeKey("/S");
}

namespace {

// Decoded data kept up to a ceiling: past it the rest is not kept and `over` is set. qpdf
// takes an exception from a pipeline for a failure to decode, so the ceiling is told apart by
// the flag.
class Capped final : public Pipeline {
  public:
    Capped(std::string& into, std::size_t left)
        : Pipeline("cut", nullptr), into_(into), left_(left) {}
    void write(unsigned char const* data, size_t len) override {
        if (len > left_) {
            over = true;
            throw std::length_error("decoded data over its ceiling");
        }
        left_ -= len;
        into_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}
    bool over = false;

  private:
    std::string& into_;
    std::size_t left_;
};

}  // namespace

std::optional<std::string> Budget::decoded(const std::vector<Handle>& streams, std::size_t most,
                                           qpdf_stream_decode_level_e level) {
    std::string out;
    for (auto stream : streams) {
        if (!out.empty()) out.push_back('\n');
        if (!stream.isStream()) return std::nullopt;
        const auto left = std::min(most, decoded_left_);
        if (out.size() > left ||
            !bounded::modest_predictor(stream.getDict().getKey("/DecodeParms"), left))
            throw Refused{Refused::too_large};
        Capped capped(out, left - out.size());
        bool fine = false;
        try {
            fine = stream.pipeStreamData(&capped, 0, level, true);
        } catch (const std::exception&) {
            fine = false;
        }
        if (capped.over) throw Refused{Refused::too_large};
        if (!fine) return std::nullopt;
    }
    decoded_left_ -= std::min(decoded_left_, out.size());
    return out;
}

void Budget::tokens(std::size_t n) {
    if (n > tokens_left_) throw Refused{Refused::too_large};
    tokens_left_ -= n;
}

namespace {

bool white(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool delimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

// The most items one operand of the content holds, as qpdf's tokenizer reads it, up to the
// first past `most_allowed`, and its tokens into `count`: exact, and slow.
std::size_t exact_items(const std::string& data, std::size_t& count, std::size_t most_allowed) {
    // qpdf reads from the caller's memory and never writes to it.
    Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())), data.size());
    BufferInputSource input("content", &buffer);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    std::size_t depth = 0, items = 0, most = 0;
    for (count = 0;; ++count) {
        auto token = tokenizer.readToken(input, "content", true);
        switch (token.getType()) {
            case QPDFTokenizer::tt_eof:
                return most;
            case QPDFTokenizer::tt_array_open:
            case QPDFTokenizer::tt_dict_open:
                ++depth;
                break;
            case QPDFTokenizer::tt_array_close:
            case QPDFTokenizer::tt_dict_close:
                if (depth > 0) --depth;
                break;
            case QPDFTokenizer::tt_word:
                // An inline image's data is one token, read as qpdf reads it.
                if (depth == 0 && token.getValue() == "ID") tokenizer.expectInlineImage(input);
                break;
            default:
                break;
        }
        items = depth == 0 ? 0 : items + 1;
        most = std::max(most, items);
        if (most > most_allowed) return most;
    }
}

// The same, read fast by bytes: an inline image ends at the first "EI" between white space,
// where qpdf may read further, so this may count more items than qpdf builds, never fewer.
std::size_t quick_items(const std::string& data, std::size_t& count) {
    const char* p = data.data();
    const char* const end = p + data.size();
    std::size_t depth = 0, items = 0, most = 0;
    count = 0;
    while (p < end) {
        const char c = *p;
        if (white(c)) {
            ++p;
            continue;
        }
        if (c == '%') {
            while (p < end && *p != '\n' && *p != '\r') ++p;
            continue;
        }
        ++count;
        if (c == '(') {
            std::size_t nested = 0;
            for (; p < end; ++p) {
                if (*p == '\\') {
                    ++p;
                } else if (*p == '(') {
                    ++nested;
                } else if (*p == ')' && --nested == 0) {
                    ++p;
                    break;
                }
            }
        } else if (c == '<' && p + 1 < end && p[1] == '<') {
            ++depth;
            p += 2;
        } else if (c == '>' && p + 1 < end && p[1] == '>') {
            if (depth > 0) --depth;
            p += 2;
        } else if (c == '<') {
            while (p < end && *p != '>') ++p;
            if (p < end) ++p;
        } else if (c == '[') {
            ++depth;
            ++p;
        } else if (c == ']') {
            if (depth > 0) --depth;
            ++p;
        } else if (c == '/' || !delimiter(c)) {
            const char* start = p++;
            while (p < end && !white(*p) && !delimiter(*p)) ++p;
            if (depth == 0 && p - start == 2 && start[0] == 'I' && start[1] == 'D') {
                for (++p; p < end; ++p)
                    if (white(p[-1]) && p + 2 <= end && p[0] == 'E' && p[1] == 'I' &&
                        (p + 2 == end || white(p[2])))
                        break;
                p = std::min(end, p + 2);
            }
        } else {
            ++p;
        }
        items = depth == 0 ? 0 : items + 1;
        most = std::max(most, items);
    }
    return most;
}

}  // namespace

void Budget::content_tokens(const std::string& data) {
    std::size_t count = 0;
    // Read fast, and again as qpdf reads it only where the fast reading finds too many.
    if (quick_items(data, count) > MAX_ITEMS && exact_items(data, count, MAX_ITEMS) > MAX_ITEMS)
        throw Refused{Refused::too_large};
    tokens(count);
}

}  // namespace quorvane::dossier::cut

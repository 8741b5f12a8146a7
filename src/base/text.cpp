/*
 * Decodes, repairs, normalizes, trims and cuts UTF-8 text, with ICU supplying character
 * properties, NFC and grapheme boundaries. next_code_point() is the base: it moves forward by at
 * least one byte on each call, well-formed or not, so the loops built on it end. Its nullopt
 * becomes U+FFFD, a refusal or a skip, as each caller needs. The encoder and the lossy loops are
 * templates over the output, so the same code fills a std::string or a secure::Buffer.
 */
#include "base/text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <limits>

namespace quorvane::text {

// The caller must pass pos < s.size(), as the first byte is read without a check. The lead byte
// gives the length and the top bits, and each further byte adds six bits: C3 A9 starts as 0x03 and
// becomes (0x03 << 6) | 0x29 = 0xE9.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) noexcept {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int length;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        // The second byte has tighter bounds after four lead bytes. Below A0 after E0, or below 90
        // after F0, the form would be overlong; above 9F after ED it would be a surrogate, and
        // above 8F after F4 it would pass U+10FFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or F5 and up can start no sequence, so it is consumed
        // alone.
        ++pos;
        return std::nullopt;
    }
    std::size_t i = pos + 1;
    for (int k = 1; k < length; ++k, ++i) {
        if (i >= s.size()) {
            // The text ends inside a sequence: E2 82 at the very end counts as one ill-formed
            // sequence, not two.
            pos = i;
            return std::nullopt;
        }
        unsigned char b = byte(i);
        unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
        if (b < low || b > high) {
            pos = i;  // the offending byte starts the next sequence
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return cp;
}

bool valid_utf8(std::string_view s) noexcept {
    for (std::size_t pos = 0; pos < s.size();)
        if (!next_code_point(s, pos)) return false;
    return true;
}

// Splits the code point into groups of six bits from the right, with the length marked in the
// first byte: U+20AC gives E2 82 AC.
template <class Out>
static void put(char32_t cp, Out& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_utf8(char32_t cp, std::string& out) {
    put(cp, out);
}
void append_utf8(char32_t cp, secure::Buffer& out) {
    put(cp, out);
}

template <class Out>
static void decode_lossy(std::string_view s, Out& out) {
    for (std::size_t pos = 0; pos < s.size();) {
        auto cp = next_code_point(s, pos);
        put(cp ? *cp : REPLACEMENT, out);
    }
}

std::string lossy_utf8(std::string_view s) {
    if (valid_utf8(s)) return std::string(s);
    std::string out;
    decode_lossy(s, out);
    return out;
}

// Appends to what `out` already holds; nothing is cleared first.
void lossy_utf8(std::string_view s, secure::Buffer& out) {
    decode_lossy(s, out);
}

bool has_control(std::string_view s) noexcept {
    for (std::size_t pos = 0; pos < s.size();) {
        auto cp = next_code_point(s, pos);
        if (cp && is_control(*cp)) return true;
    }
    return false;
}

std::size_t code_points(std::string_view s) noexcept {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) next_code_point(s, pos);
    return n;
}

template <class Out>
static void lower(std::string_view s, Out& out) {
    for (std::size_t pos = 0; pos < s.size();) {
        auto cp = next_code_point(s, pos);
        put(cp ? static_cast<char32_t>(u_tolower(static_cast<UChar32>(*cp))) : REPLACEMENT, out);
    }
}

void lower_case(std::string_view s, secure::Buffer& out) {
    lower(s, out);
}
std::string lower_case(std::string_view s) {
    std::string out;
    lower(s, out);
    return out;
}

std::string nfc(std::string_view s) {
    const bool ascii = std::all_of(s.begin(), s.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // ASCII is already in NFC, so the common case needs no ICU call.
    if (ascii) return std::string(s);
    // The length is handed to ICU as an int32_t; a longer text comes back repaired but not
    // composed.
    if (s.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return lossy_utf8(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return lossy_utf8(s);
    // fromUTF8 replaces ill-formed sequences by U+FFFD, as lossy_utf8 does.
    const auto decoded =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    const icu::UnicodeString composed = form->normalize(decoded, status);
    if (U_FAILURE(status)) return lossy_utf8(s);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

// An ill-formed sequence is not white space and stops the trim at either end.
std::string_view trim(std::string_view s) noexcept {
    std::size_t begin = 0, end = s.size();
    while (begin < end) {
        std::size_t pos = begin;
        auto cp = next_code_point(s, pos);
        if (!cp || !u_isUWhiteSpace(static_cast<UChar32>(*cp))) break;
        begin = pos;
    }
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        auto cp = next_code_point(s, pos);
        // When pos differs from end, the bytes stepped over are not one whole sequence, as with a
        // space followed by a stray 0x80, and the trim stops there.
        if (!cp || pos != end || !u_isUWhiteSpace(static_cast<UChar32>(*cp))) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// The last code point boundary at or before `end`; what the cut falls back to.
static std::size_t code_point_start(std::string_view s, std::size_t end) {
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return end;
}

std::string cut_to_bytes(std::string_view bytes, std::size_t max_bytes) {
    std::string s = lossy_utf8(bytes);
    if (s.size() <= max_bytes) return s;
    if (s.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        s.resize(code_point_start(s, max_bytes));
        return s;
    }
    // With "e" then U+0301 (65 CC 81) and a limit of 2, the cut first falls back to 1, before CC.
    // That is no character boundary, so the preceding one, 0, is taken and the result is empty. If
    // ICU fails, the code point boundary stands.
    std::size_t cut = code_point_start(s, max_bytes);
    UErrorCode status = U_ZERO_ERROR;
    // A UTF-8 text: the iterator's offsets are byte offsets into `s`.
    UText* text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    UBreakIterator* characters = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) ubrk_setUText(characters, text, &status);
    // Asked from a code point's start: ICU moves an offset inside one back to its start.
    const auto at = static_cast<int32_t>(cut);
    if (U_SUCCESS(status) && !ubrk_isBoundary(characters, at)) {
        const int32_t boundary = ubrk_preceding(characters, at);
        cut = boundary == UBRK_DONE ? 0 : static_cast<std::size_t>(boundary);
    }
    ubrk_close(characters);
    utext_close(text);
    // Shortened only once `text` is closed, as it reads the memory of `s`.
    s.resize(cut);
    return s;
}

}  // namespace quorvane::text

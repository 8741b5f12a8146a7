#pragma once

#include "base/secure.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::text {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one UTF-8 sequence at `pos`; returns the code point and advances `pos`.
// An ill-formed sequence yields nullopt and advances past its maximal subpart,
// which is what replacement decoding needs.
std::optional<char32_t> next_code_point(std::string_view bytes, std::size_t& pos) noexcept;

bool valid_utf8(std::string_view bytes) noexcept;

// Invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
void lossy_utf8(std::string_view bytes, secure::Buffer& out);

void append_utf8(char32_t cp, std::string& out);
void append_utf8(char32_t cp, secure::Buffer& out);

// Control characters as the back end refuses them: below U+0020 and U+007F to U+009F.
constexpr bool is_control(char32_t cp) noexcept {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// True when valid UTF-8 holds a control character; invalid bytes are not decoded here.
bool has_control(std::string_view utf8) noexcept;

// Number of code points of valid UTF-8.
std::size_t code_points(std::string_view utf8) noexcept;

// Unicode lower case, one code point at a time (no locale rules); input decoded lossily.
void lower_case(std::string_view bytes, secure::Buffer& out);
std::string lower_case(std::string_view bytes);

// Unicode Normalization Form C, so that a letter stored decomposed ("e" then U+0301, as
// names from macOS and many archives are) becomes the one character "é". Input decoded lossily.
std::string nfc(std::string_view bytes);

// Trims Unicode White_Space at both ends.
std::string_view trim(std::string_view utf8) noexcept;

// The longest start of the text (decoded lossily) that holds at most `max_bytes` bytes and
// ends between two user-perceived characters, so a cut never parts a letter from its accents,
// decomposed or not.
std::string cut_to_bytes(std::string_view bytes, std::size_t max_bytes);

}  // namespace quorvane::text

/*
 * Turns a list of operators and operands into PDF content-stream text, and converts UTF-8 to the
 * one-byte encoding that text uses. encode walks the operations and hands reals to number, names
 * to name_text and string bytes to literal. It writes string bytes as they come, so text has to go
 * through windows_1252 before it becomes an operand. Failures come back as values, without the
 * part written so far.
 */
#include "pdf/content.hpp"

#include "base/text.hpp"

#include <charconv>
#include <cmath>
#include <vector>

namespace quorvane::content {

// WHATWG index windows-1252, bytes 0x80 to 0x9F.
static constexpr char16_t HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ASCII and U+00A0 to U+00FF keep their value as the byte; the rest is looked up in HIGH, where
// index i stands for byte 0x80 + i. The euro sign U+20AC is at index 0 and gives 0x80, U+0178 at
// index 31 gives 0x9F. U+0080 is not in the table, so it is refused.
std::expected<std::string, char32_t> windows_1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        auto cp = text::next_code_point(utf8, pos);
        if (!cp) return std::unexpected(text::REPLACEMENT);
        if (*cp < 0x80 || (*cp >= 0xA0 && *cp <= 0xFF)) {
            out.push_back(static_cast<char>(*cp));
            continue;
        }
        bool found = false;
        for (int i = 0; i < 32 && !found; ++i) {
            if (HIGH[i] == *cp) {
                out.push_back(static_cast<char>(0x80 + i));
                found = true;
            }
        }
        if (!found) return std::unexpected(*cp);
    }
    return out;
}

std::string literal(std::string_view bytes) {
    // Parentheses that pair up stay as they are; only the others need a backslash.
    std::vector<bool> escape(bytes.size(), false);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '(') {
            open.push_back(i);
        } else if (bytes[i] == ')') {
            if (open.empty())
                escape[i] = true;
            else
                open.pop_back();
        }
    }
    // What is left on the stack was never closed. In "a)(b(c)" the first ")" finds the stack empty
    // and the "(" at index 2 stays on it, so both get a backslash: "(a\)\(b(c))".
    for (auto i : open) escape[i] = true;

    std::string out = "(";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        // A backslash would otherwise start an escape, and PDF readers take a bare CR inside a
        // literal string for a line feed, which would change the byte.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else {
            if (escape[i]) out.push_back('\\');
            out.push_back(c);
        }
    }
    out.push_back(')');
    return out;
}

std::string number(float value) {
    if (value == 0.0f) return "0";  // no "-0"
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that round-trip. Fixed format matters
    // because PDF numbers have no exponent form.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    std::string text(buf, r.ptr);
    // Bare digits read as an integer, which from 2^63 on no reader can hold: a point keeps
    // such a number a real.
    if (std::fabs(value) >= 0x1p63f && text.find('.') == std::string::npos) text += ".0";
    return text;
}

// Bytes outside the regular characters of a name are written as #xx.
static std::string name_text(std::string_view name) {
    static constexpr std::string_view DELIMITERS = "()<>[]{}/%#";
    std::string out = "/";
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        // "#" is among the delimiters because it introduces the escape itself. The name "A b"
        // becomes "/A#20b".
        if (b <= 0x20 || b >= 0x7F || DELIMITERS.find(c) != std::string_view::npos) {
            static constexpr char HEX[] = "0123456789ABCDEF";
            out.push_back('#');
            out.push_back(HEX[b >> 4]);
            out.push_back(HEX[b & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> encode(const Operations& operations) {
    std::string out;
    for (const auto& operation : operations) {
        if (operation.op.empty()) return std::nullopt;
        if (!out.empty()) out.push_back('\n');
        // Operands come before their operator, each followed by a space: "re" with 0, 810, 595 and
        // 32 gives "0 810 595 32 re".
        for (const auto& operand : operation.operands) {
            if (const auto* real = std::get_if<float>(&operand)) {
                if (!std::isfinite(*real)) return std::nullopt;
                out += number(*real);
            } else if (const auto* integer = std::get_if<std::int64_t>(&operand)) {
                out += std::to_string(*integer);
            } else if (const auto* name = std::get_if<Name>(&operand)) {
                if (name->value.empty()) return std::nullopt;
                out += name_text(name->value);
            } else {
                out += literal(std::get<Bytes>(operand).value);
            }
            out.push_back(' ');
        }
        out += operation.op;
    }
    return out;
}

}  // namespace quorvane::content

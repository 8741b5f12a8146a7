#include "pdf/content.hpp"

#include "base/text.hpp"

#include <charconv>
#include <vector>

namespace quorvane::content {

// WHATWG index windows-1252, bytes 0x80 to 0x9F.
static constexpr char16_t HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::optional<std::string> windows_1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        auto cp = text::next_code_point(utf8, pos);
        if (!cp) return std::nullopt;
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
        if (!found) return std::nullopt;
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
    for (auto i : open) escape[i] = true;

    std::string out = "(";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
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
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

}  // namespace quorvane::content

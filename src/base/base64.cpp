#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace quorvane::base64 {

static constexpr char ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static constexpr std::array<std::int8_t, 256> VALUES = [] {
    std::array<std::int8_t, 256> v{};
    v.fill(-1);
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(ALPHABET[i])] = std::int8_t(i);
    return v;
}();

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out.push_back(ALPHABET[n >> 18 & 63]);
        out.push_back(ALPHABET[n >> 12 & 63]);
        out.push_back(ALPHABET[n >> 6 & 63]);
        out.push_back(ALPHABET[n & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = at(i) << 16;
        out.push_back(ALPHABET[n >> 18 & 63]);
        out.push_back(ALPHABET[n >> 12 & 63]);
        out.append("==");
    } else if (rest == 2) {
        std::uint32_t n = at(i) << 16 | at(i + 1) << 8;
        out.push_back(ALPHABET[n >> 18 & 63]);
        out.push_back(ALPHABET[n >> 12 & 63]);
        out.push_back(ALPHABET[n >> 6 & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::size_t symbols = last ? 4 - padding : 4;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint32_t v = 0;
            if (k < symbols) {
                auto d = VALUES[static_cast<unsigned char>(text[i + k])];
                if (d < 0) return std::nullopt;  // "=" inside the text lands here too
                v = static_cast<std::uint32_t>(d);
            }
            n = n << 6 | v;
        }
        // The bits past the last whole byte must be zero, or two texts would decode alike.
        if (symbols == 2 && (n & 0xFFFF) != 0) return std::nullopt;
        if (symbols == 3 && (n & 0xFF) != 0) return std::nullopt;
        out.push_back(static_cast<char>(n >> 16));
        if (symbols >= 3) out.push_back(static_cast<char>(n >> 8 & 0xFF));
        if (symbols == 4) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

}  // namespace quorvane::base64

/*
 * Converts bytes to Base64 and back with one shared alphabet, which encode indexes directly and
 * decode reads through an inverse table built from it at compile time.
 */
#include "base/base64.hpp"

#include "base/memory.hpp"

#include <array>
#include <cstdint>

namespace quorvane::base64 {

static constexpr char ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet, "=" among them, hold -1, which decode takes as a refusal.
static constexpr std::array<std::int8_t, 256> VALUES = [] {
    std::array<std::int8_t, 256> v{};
    v.fill(-1);
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(ALPHABET[i])] = std::int8_t(i);
    return v;
}();

std::string encode(std::string_view bytes) {
    // Written in place: replies carry tens of megabytes of this.
    std::string out;
    // Four characters for each started group of three bytes: 0 bytes need 0, 1 to 3 need 4, and 4
    // need 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    memory::prefer_huge_pages(out.data(), out.capacity());
    // Filling with "=" puts the padding in place beforehand; the code below overwrites what
    // carries data. The resize also comes after the memory hint, since it is the first to write to
    // those pages.
    out.resize((bytes.size() + 2) / 3 * 4, '=');
    char* to = out.data();
    const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t whole = bytes.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3, to += 4) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
        std::uint32_t n =
            std::uint32_t{from[i]} << 16 | std::uint32_t{from[i + 1]} << 8 | from[i + 2];
        to[0] = ALPHABET[n >> 18 & 63];
        to[1] = ALPHABET[n >> 12 & 63];
        to[2] = ALPHABET[n >> 6 & 63];
        to[3] = ALPHABET[n & 63];
    }
    std::size_t rest = bytes.size() - whole;
    if (rest > 0) {
        // A single "M" is 0x4D0000, giving 19 and 16, so "TQ==".
        std::uint32_t n = std::uint32_t{from[whole]} << 16;
        if (rest == 2) n |= std::uint32_t{from[whole + 1]} << 8;
        to[0] = ALPHABET[n >> 18 & 63];
        to[1] = ALPHABET[n >> 12 & 63];
        if (rest == 2) to[2] = ALPHABET[n >> 6 & 63];  // the rest stays "="
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so looking two back stays inside it.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::size_t symbols = last ? 4 - padding : 4;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // A padding place adds six zero bits, so the shifts below work the same for a short
            // last group.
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
        // "TWE=" gives 0x4D6100 and decodes to "Ma"; "TWF=" gives 0x4D6140, whose low byte is not
        // zero, and is refused.
        if (symbols == 3 && (n & 0xFF) != 0) return std::nullopt;
        out.push_back(static_cast<char>(n >> 16));
        if (symbols >= 3) out.push_back(static_cast<char>(n >> 8 & 0xFF));
        if (symbols == 4) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

}  // namespace quorvane::base64

// Base64 both ways: only the canonical text decodes, and encoding always decodes back.
#include "fuzz.hpp"

#include "base/base64.hpp"

#include <string>

namespace base64 = quorvane::base64;

static constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = quorvane::fuzz::text(data, size);

    // The input as text: one text per byte string, so what decodes must encode back to it.
    if (auto decoded = base64::decode(input)) {
        QVN_FUZZ_CHECK(base64::encode(*decoded) == input);
    } else {
        // Whole quads of alphabet characters without padding carry no stray bits.
        bool alphabet = input.find_first_not_of(ALPHABET) == std::string_view::npos;
        QVN_FUZZ_CHECK(!alphabet || input.size() % 4 != 0);
    }

    // The input as bytes.
    auto encoded = base64::encode(input);
    QVN_FUZZ_CHECK(encoded.size() == (input.size() + 2) / 3 * 4);
    auto back = base64::decode(encoded);
    QVN_FUZZ_CHECK(back && *back == input);
    return 0;
}

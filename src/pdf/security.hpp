#pragma once

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/secure.hpp"
#include "pdf/pdf.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace quorvane::security {

using errors::Result;
using errors::Status;

// Capitals, small letters, digits and 12 symbols: the generator's 74 characters.
inline constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%&*?-_+=";

// "PASSWORD_FORMAT" for 128 bytes or more or a control character, "PASSWORD_POLICY" for
// fewer than 12 characters or an estimator score below 2.
Status validate_password(std::string_view password);

// 0 to 4, the estimator's score with the product's own name as guessable words.
int strength(std::string_view password);
// Maps estimated entropy in bits to the 0-4 score by the guesses thresholds.
int score_for_bits(double bits);

// A random password of 16 to 64 characters holding all four character classes.
Result<secure::Buffer> generate(std::size_t length);

// qpdf's four permission arguments, in the order print, extract, modify, annotate.
std::array<std::string_view, 4> permission_args(const pdf::Permissions& permissions);

// An object with print, copy, modify and annotate (all required), or an array of four.
json::Read<pdf::Permissions> read_permissions(const json::Value& v);

}  // namespace quorvane::security

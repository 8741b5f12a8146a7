#pragma once

#include <optional>
#include <string>
#include <string_view>

// Standard Base64 (RFC 4648, section 4). The decoder accepts only the canonical form:
// padding exactly as the encoder writes it, no stray bits, no white space or line breaks.
namespace quorvane::base64 {

std::string encode(std::string_view bytes);
std::optional<std::string> decode(std::string_view text);

}  // namespace quorvane::base64

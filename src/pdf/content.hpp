#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The pieces of content-stream text the back end writes itself.
namespace quorvane::content {

// UTF-8 to Windows-1252 as the WHATWG Encoding Standard defines it (0x81, 0x8D, 0x8F, 0x90
// and 0x9D carry U+0081, U+008D, U+008F, U+0090, U+009D). Fails with the first character it
// lacks, U+FFFD for an ill-formed sequence. The text is taken as it is: callers compose it
// (NFC) first, as they measure it.
std::expected<std::string, char32_t> windows_1252(std::string_view utf8);

// A PDF literal string "(...)": backslashes and unbalanced parentheses escaped, CR as \r.
std::string literal(std::string_view bytes);

// The shortest fixed-notation text that reads back as the same 32-bit float ("416.25", "20");
// from 2^63 on, whole numbers keep a point ("30000000000000000000000.0") to read as reals.
std::string number(float value);

// A content operand: a real, an integer, a name (without its solidus) or string bytes.
struct Name {
    std::string value;
};
struct Bytes {
    std::string value;
};
using Operand = std::variant<float, std::int64_t, Name, Bytes>;

struct Operation {
    std::string op;
    std::vector<Operand> operands;
};
using Operations = std::vector<Operation>;

// The content-stream text of the operations, one per line; nullopt when a real is not
// finite or an operator or name is empty, either of which a reader could not parse.
std::optional<std::string> encode(const Operations& operations);

}  // namespace quorvane::content

#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Strict reading of the JSON that the interface sends. nlohmann's default parse keeps the
// last of two equal keys; a request must never be read differently from how it was meant,
// so duplicates are refused here, and every reader checks exact types (a string "true" is
// no boolean, 1.0 is no integer).
namespace quorvane::json {

using Value = nlohmann::json;
// A reader failure: the text of the framework's argument error.
using Error = std::string;
template <class T>
using Read = std::expected<T, Error>;

Read<Value> parse(std::string_view text);

// "string", "integer `3`", "boolean `true`", ... without ever echoing a string's content.
std::string describe(const Value& v);
Error invalid_type(const Value& v, std::string_view expected);

Read<bool> boolean(const Value& v);
Read<std::string> string(const Value& v);
Read<std::uint64_t> u64(const Value& v);
Read<std::uint32_t> u32(const Value& v);
Read<std::int64_t> i64(const Value& v);
Read<double> number(const Value& v);
Read<std::vector<std::string>> strings(const Value& v);

// A record read either as an object (named fields, extra keys ignored) or as an array of
// exactly `fields.size()` elements in field order. `field(i)` gives the element to read.
class Record {
public:
    static Read<Record> open(const Value& v, std::string_view expecting,
                             std::initializer_list<std::string_view> fields);
    // The field's value; "missing field `x`" when an object lacks it.
    Read<const Value*> field(std::size_t index) const;
    // For optional fields: null when absent.
    const Value* optional(std::size_t index) const;

private:
    const Value* value_ = nullptr;
    std::vector<std::string_view> fields_;
};

// Prefixes a field name to a nested reader's error.
template <class T>
Read<T> in_field(std::string_view name, Read<T> r) {
    if (!r) return std::unexpected(std::string(name) + ": " + r.error());
    return r;
}

}  // namespace quorvane::json

/*
 * Turns request text into nlohmann values and reads them through typed readers that return either
 * a result or an error message. The parse runs with a callback that follows the open containers,
 * so a repeated key or a syntax fault can be placed by member names. Only when that run stops at a
 * number too large for a double is the text scanned, rewritten with zeros and parsed again, the
 * callback putting infinities where the zeros stand. A Record points into the value it was opened
 * on, so that value must stay alive and unmoved while the Record or its field pointers are in use.
 */
#include "base/json.hpp"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <vector>

namespace quorvane::json {

namespace {

// The length of the JSON number at `pos` (the grammar's own, nothing more), or 0.
std::size_t number_token(std::string_view text, std::size_t pos) {
    auto digits = [&](std::size_t at) {
        std::size_t n = 0;
        while (at + n < text.size() && text[at + n] >= '0' && text[at + n] <= '9') ++n;
        return n;
    };
    std::size_t at = pos;
    if (at < text.size() && text[at] == '-') ++at;
    std::size_t whole = digits(at);
    // A leading zero must stand alone: 0 and 0.5 pass, while 01 and a minus without digits give 0.
    if (whole == 0 || (whole > 1 && text[at] == '0')) return 0;
    at += whole;
    if (at < text.size() && text[at] == '.') {
        std::size_t fraction = digits(at + 1);
        if (fraction == 0) return 0;
        at += 1 + fraction;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        // Is 1 when a sign follows the e, else 0. For -12.5e+3 the parts add up to 1 + 2 + 2 + 3 =
        // 8 characters.
        std::size_t sign = at + 1 < text.size() && (text[at + 1] == '+' || text[at + 1] == '-');
        std::size_t exponent = digits(at + 1 + sign);
        if (exponent == 0) return 0;
        at += 1 + sign + exponent;
    }
    return at - pos;
}

bool too_large_for_double(const std::string& token) {
    // Read as JSON writes numbers, whatever the process's locale says of the decimal point.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // 1e400 becomes an infinity and counts; 1e-400 underflows towards zero and does not. If the
    // locale could not be made, no number counts as too large and parse_located keeps its first
    // failure.
    return c_locale && std::isinf(::strtod_l(token.c_str(), nullptr, c_locale));
}

// nlohmann refuses a number beyond a double's range as if the text were no JSON. Each such
// number is written as 0 in a copy of the text, and its place among the text's numbers (in
// document order, as the parser meets them) is kept with its sign.
struct Overflows {
    std::string text;
    std::vector<std::pair<std::size_t, bool>> numbers;  // index among numbers, negative
    ~Overflows() { secure::wipe(text); }                // a copy of arguments: passwords too
};

// Copies lazily, appending the stretch since the last replacement only when another number
// overflows. For [1,-1e999,2] the number at offset 3 is 6 long, so text becomes "[1,0", copied
// moves to 9, (1, true) is recorded, and the tail makes it "[1,0,2]".
void find_overflows(std::string_view text, Overflows& out) {
    std::size_t index = 0;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {  // to the string's end, over its escapes
            // Digits inside strings must not be counted, or the index would drift from the
            // parser's. A backslash is skipped together with the character after it, so an escaped
            // quote does not end the string.
            for (i = text.find_first_of("\"\\", i + 1); i < text.size() && text[i] == '\\';)
                i = text.find_first_of("\"\\", i + 2);
            if (i >= text.size()) break;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) continue;
        std::size_t length = number_token(text, i);
        if (length == 0) continue;  // no number: the parser refuses it
        if (too_large_for_double(std::string(text.substr(i, length)))) {
            out.text.append(text.substr(copied, i - copied)).push_back('0');
            copied = i + length;
            out.numbers.emplace_back(index, c == '-');
        }
        ++index;
        // The loop's own increment takes the last step past the number.
        i += length - 1;
    }
    // With nothing replaced, text stays empty, so callers must look at numbers before using it.
    if (!out.numbers.empty()) out.text.append(text.substr(copied));
}

// One parse, with the duplicate check and the place of a fault; `overflows` (when given) are
// put back as infinities. `overflowed` tells a number beyond a double's range.
std::expected<Value, Fault> parse_once(std::string_view text, const Overflows* overflows,
                                       bool& overflowed) {
    // The open containers: an object's keys so far and the member whose value is being read.
    struct Open {
        bool object = false;
        std::set<std::string> keys;
        std::optional<std::string> member;
    };
    std::vector<Open> open;
    // Holds the first duplicate only. It is returned after the whole text has parsed, so a syntax
    // fault further on takes precedence over it.
    std::optional<Fault> duplicate;  // the empty key is a key too
    std::size_t numbers = 0, next = 0;
    // Builds the path from the outermost `depth` containers. Arrays have no member and add
    // nothing; if the outermost container is an array, key stays empty and the deeper members
    // still go into within.
    auto located = [&](Error message, std::size_t depth) {
        Fault fault;
        for (std::size_t i = 0; i < depth; ++i) {
            if (!open[i].member) continue;
            if (i == 0)
                fault.key = *open[i].member;
            else
                fault.within += *open[i].member + ": ";
        }
        fault.message = std::move(message);
        return fault;
    };
    // Forgets the member once its value is complete; otherwise a fault after the comma would be
    // blamed on the member before it.
    auto member_read = [&] {
        if (!open.empty()) open.back().member.reset();
    };
    auto watch = [&](int, Value::parse_event_t event, Value& parsed) {
        switch (event) {
            case Value::parse_event_t::object_start:
            case Value::parse_event_t::array_start:
                open.push_back({event == Value::parse_event_t::object_start, {}, {}});
                break;
            case Value::parse_event_t::object_end:
            case Value::parse_event_t::array_end:
                // The closed container was itself the value of its parent's member, so after the
                // pop that member is cleared as well.
                if (!open.empty()) open.pop_back();
                member_read();
                break;
            case Value::parse_event_t::key:
                if (!open.empty()) {
                    auto key = parsed.get<std::string>();
                    // Set before the duplicate check because located reads it. In
                    // {"a":{"b":1,"b":2}} two containers are open, so depth is 1: key is "a" and
                    // only the message names b. In {"a":1,"a":2} key is "a" itself.
                    open.back().member = key;
                    // A repeated member of the arguments themselves is named by its own key.
                    if (!open.back().keys.insert(key).second && !duplicate)
                        duplicate = located("duplicate field `" + key + "`",
                                            open.size() == 1 ? 1 : open.size() - 1);
                }
                break;
            case Value::parse_event_t::value:
                // The count must advance exactly as index does in find_overflows: one step per
                // number, in document order, replaced or not. That is how a zero written for an
                // overflow is told from a real 0.
                if (overflows && parsed.is_number()) {
                    if (next < overflows->numbers.size() &&
                        overflows->numbers[next].first == numbers) {
                        constexpr double inf = std::numeric_limits<double>::infinity();
                        parsed = overflows->numbers[next].second ? -inf : inf;
                        ++next;
                    }
                    ++numbers;
                }
                member_read();
                break;
        }
        // Returning false would make nlohmann drop the element from the result.
        return true;
    };
    try {
        Value v = Value::parse(text.begin(), text.end(), watch);
        if (duplicate) return std::unexpected(std::move(*duplicate));
        return v;
    } catch (const Value::exception& e) {
        // 406 is nlohmann's id for a number it cannot represent; other exceptions are plain syntax
        // faults, and a second parse would not help them.
        overflowed = e.id == 406;
        return std::unexpected(located("malformed JSON", open.size()));
    }
}

}  // namespace

std::expected<Value, Fault> parse_located(std::string_view text) {
    // nlohmann takes a NUL byte for the end of the input and skips a leading byte order
    // mark; either would let a request read as something other than its bytes.
    if (text.find('\0') != text.npos || text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(Fault{{}, {}, "malformed JSON"});
    bool overflowed = false;
    auto read = parse_once(text, nullptr, overflowed);
    // The rewrite is paid for only by text that failed on an overflow.
    if (read || !overflowed) return read;
    Overflows overflows;
    find_overflows(text, overflows);
    if (overflows.numbers.empty()) return read;
    // This run can still fail, on a duplicate or on a syntax fault beyond the number that stopped
    // the first one.
    return parse_once(overflows.text, &overflows, overflowed);
}

// Keeps the message alone; callers that need the place of the fault use parse_located.
Read<Value> parse(std::string_view text) {
    auto read = parse_located(text);
    if (!read) return std::unexpected(std::move(read.error().message));
    return std::move(*read);
}

std::string describe(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case Value::value_t::number_float:
            // An infinity, read from a number beyond a double's range, dumps as null.
            if (std::isinf(v.get<double>()))
                return v.get<double>() > 0 ? "floating point `inf`" : "floating point `-inf`";
            return "floating point `" + v.dump() + "`";
        case Value::value_t::string:
            return "string";
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
        // Reached by nlohmann's binary and discarded types, which parsed JSON text does not
        // produce.
        default:
            return "value";
    }
}

Error invalid_type(const Value& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

Read<bool> boolean(const Value& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

Read<std::string> string(const Value& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Read<std::uint64_t> u64(const Value& v) {
    // Tested first because is_number_integer is also true for unsigned values. The signed branch
    // refuses -1 but accepts a non-negative number stored as signed, as a value built in code can
    // be.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
        return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u64");
    }
    return std::unexpected(invalid_type(v, "u64"));
}

// Range check on top of u64: 4294967295 passes, 4294967296 does not. A negative or non-integer
// value keeps u64's own message, which says "expected u64".
Read<std::uint32_t> u32(const Value& v) {
    auto wide = u64(v);
    if (!wide) return std::unexpected(wide.error());
    if (*wide > UINT32_MAX)
        return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u32");
    return static_cast<std::uint32_t>(*wide);
}

Read<std::uint16_t> u16(const Value& v) {
    auto wide = u64(v);
    if (!wide) return std::unexpected(wide.error());
    if (*wide > UINT16_MAX)
        return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u16");
    return static_cast<std::uint16_t>(*wide);
}

Read<float> f32(const Value& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
    double d = v.get<double>();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Checked before the cast, since converting a double outside the float's range is undefined in
    // C++. 1e39 gives inf, and an infinity from the parse passes through the same way.
    if (std::fabs(d) > std::numeric_limits<float>::max()) return d > 0 ? inf : -inf;
    return static_cast<float>(d);
}

Read<std::int64_t> i64(const Value& v) {
    // Unsigned values are left to the next branch, where 9223372036854775807 still fits and
    // 9223372036854775808 is refused.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
        return std::unexpected("invalid value: integer `" + v.dump() + "`, expected i64");
    }
    return std::unexpected(invalid_type(v, "i64"));
}

// Integers are accepted too and may round above 2^53: 9007199254740993 reads as 9007199254740992.
// Infinities pass through.
Read<double> number(const Value& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
}

// Stops at the first item that is no string, and the message does not give its position. An empty
// array gives an empty vector.
Read<std::vector<std::string>> strings(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        auto s = string(item);
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

Read<Record> Record::open(const Value& v, std::string_view expecting,
                          std::initializer_list<std::string_view> fields) {
    // Requiring every field makes the array form exact in length.
    return open(v, expecting, fields, fields.size());
}

Read<Record> Record::open(const Value& v, std::string_view expecting,
                          std::initializer_list<std::string_view> fields, std::size_t required) {
    Record r;
    r.value_ = &v;
    // Copies the views, not the characters, so the names must outlive the Record, as string
    // literals do.
    r.fields_.assign(fields.begin(), fields.end());
    // An object is accepted without looking at its keys; a missing one shows only when field or
    // optional asks for it.
    if (v.is_object()) return r;
    if (v.is_array()) {
        if (v.size() < required || v.size() > fields.size()) {
            // With three fields the text reads "3" when all are required, "1 to 3" when one is,
            // and "at most 3" when none is.
            auto count = std::to_string(fields.size());
            if (required == 0)
                count = "at most " + count;
            else if (required < fields.size())
                count = std::to_string(required) + " to " + count;
            return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " +
                                   std::string(expecting) + " with " + count + " elements");
        }
        return r;
    }
    return std::unexpected(invalid_type(v, expecting));
}

// The index must be below the number of names given to open, since fields_[index] is not
// range-checked.
Read<const Value*> Record::field(std::size_t index) const {
    if (value_->is_array()) {
        if (index < value_->size()) return &(*value_)[index];
        return std::unexpected("missing field `" + std::string(fields_[index]) + "`");
    }
    auto it = value_->find(fields_[index]);
    if (it == value_->end())
        return std::unexpected("missing field `" + std::string(fields_[index]) + "`");
    return &*it;
}

// Only absence gives nullptr; a member present as JSON null comes back as a pointer to that null
// value.
const Value* Record::optional(std::size_t index) const {
    if (value_->is_array()) return index < value_->size() ? &(*value_)[index] : nullptr;
    auto it = value_->find(fields_[index]);
    return it == value_->end() ? nullptr : &*it;
}

}  // namespace quorvane::json

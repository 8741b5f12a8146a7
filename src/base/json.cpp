#include "base/json.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <vector>

namespace quorvane::json {

Read<Value> parse(std::string_view text) {
    // nlohmann takes a NUL byte for the end of the input and skips a leading byte order
    // mark; either would let a request read as something other than its bytes.
    if (text.find('\0') != text.npos || text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(std::string("malformed JSON"));
    std::vector<std::set<std::string>> open;
    std::optional<std::string> duplicate;  // the empty key is a key too
    auto watch = [&](int, Value::parse_event_t event, Value& parsed) {
        switch (event) {
            case Value::parse_event_t::object_start:
                open.emplace_back();
                break;
            case Value::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                break;
            case Value::parse_event_t::key:
                if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second &&
                    !duplicate)
                    duplicate = parsed.get<std::string>();
                break;
            default:
                break;
        }
        return true;
    };
    try {
        Value v = Value::parse(text.begin(), text.end(), watch);
        if (duplicate) return std::unexpected("duplicate field `" + *duplicate + "`");
        return v;
    } catch (const Value::exception&) {
        return std::unexpected(std::string("malformed JSON"));
    }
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
            return "floating point `" + v.dump() + "`";
        case Value::value_t::string:
            return "string";
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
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
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
        return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u64");
    }
    return std::unexpected(invalid_type(v, "u64"));
}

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
    if (std::fabs(d) > std::numeric_limits<float>::max()) return d > 0 ? inf : -inf;
    return static_cast<float>(d);
}

Read<std::int64_t> i64(const Value& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
        return std::unexpected("invalid value: integer `" + v.dump() + "`, expected i64");
    }
    return std::unexpected(invalid_type(v, "i64"));
}

Read<double> number(const Value& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
}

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
    return open(v, expecting, fields, fields.size());
}

Read<Record> Record::open(const Value& v, std::string_view expecting,
                          std::initializer_list<std::string_view> fields, std::size_t required) {
    Record r;
    r.value_ = &v;
    r.fields_.assign(fields.begin(), fields.end());
    if (v.is_object()) return r;
    if (v.is_array()) {
        if (v.size() < required || v.size() > fields.size()) {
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

const Value* Record::optional(std::size_t index) const {
    if (value_->is_array()) return index < value_->size() ? &(*value_)[index] : nullptr;
    auto it = value_->find(fields_[index]);
    return it == value_->end() ? nullptr : &*it;
}

}  // namespace quorvane::json

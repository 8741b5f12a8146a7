#pragma once

#include "base/secure.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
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

// Refuses what nlohmann would read differently from the bytes: a repeated key (the empty
// one included), a NUL byte anywhere, a leading byte order mark. A number beyond the range
// of a double reads as infinite, for the typed readers to judge, as a float does beyond its.
Read<Value> parse(std::string_view text);

// A failed parse and where it lies: `key` is the member of the outermost object whose value
// holds the fault (empty when it lies outside every member), `within` the keys of the members
// between, as nested readers name them ("dossier: documents: ").
struct Fault {
    std::string key;
    std::string within;
    Error message;
};
std::expected<Value, Fault> parse_located(std::string_view text);

// Overwrites every string of a value (not the object keys), without recursion: a value read
// from outside may be nested as deep as the parser allows, far deeper than any stack.
template <class BasicJson>
void wipe_strings(BasicJson& value) {
    std::vector<BasicJson*> pending{&value};
    while (!pending.empty()) {
        BasicJson* v = pending.back();
        pending.pop_back();
        if (v->is_string())
            secure::wipe(v->template get_ref<typename BasicJson::string_t&>());
        else if (v->is_structured())
            for (auto& child : *v) pending.push_back(&child);
    }
}

// "string", "integer `3`", "boolean `true`", ... without ever echoing a string's content.
std::string describe(const Value& v);
Error invalid_type(const Value& v, std::string_view expected);

Read<bool> boolean(const Value& v);
Read<std::string> string(const Value& v);
Read<std::uint64_t> u64(const Value& v);
Read<std::uint32_t> u32(const Value& v);
Read<std::uint16_t> u16(const Value& v);
// Any number, to the nearest float; beyond the float's range it becomes infinite.
Read<float> f32(const Value& v);
Read<std::int64_t> i64(const Value& v);
Read<double> number(const Value& v);
Read<std::vector<std::string>> strings(const Value& v);

// A record read either as an object (named fields, extra keys ignored) or as an array of
// `fields.size()` elements in field order, or fewer where `open` allows it. `field(i)` gives
// the element to read.
class Record {
  public:
    static Read<Record> open(const Value& v, std::string_view expecting,
                             std::initializer_list<std::string_view> fields);
    // The same, with the array form allowed to stop after its first `required` elements;
    // the fields left off read as absent.
    static Read<Record> open(const Value& v, std::string_view expecting,
                             std::initializer_list<std::string_view> fields, std::size_t required);
    // The field's value; "missing field `x`" when an object lacks it.
    Read<const Value*> field(std::size_t index) const;
    // For optional fields: null when absent.
    const Value* optional(std::size_t index) const;
    std::string_view name(std::size_t index) const { return fields_[index]; }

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

enum class Presence { optional, required };

// Reads a record's field into `into`, naming the field in a failure. An optional field that
// is absent leaves `into` as it is; a required one is "missing field `x`".
template <class T, class Reader>
Read<void> read_field(const Record& record, std::size_t index, Presence presence, T& into,
                      Reader&& read) {
    const Value* value = record.optional(index);
    if (!value) {
        if (presence == Presence::optional) return {};
        auto missing = record.field(index);
        return std::unexpected(missing ? Error("missing field") : missing.error());
    }
    auto r = in_field(record.name(index), read(*value));
    if (!r) return std::unexpected(r.error());
    into = std::move(*r);
    return {};
}

// Reads a record's fields one after another; after the first failure the rest are skipped,
// and `result` gives that failure.
class Fields {
  public:
    Fields(const Record& record, Presence presence) : record_(record), presence_(presence) {}

    template <class T, class Reader>
    Fields& read(std::size_t index, T& into, Reader&& reader) {
        return read(index, presence_, into, std::forward<Reader>(reader));
    }
    template <class T, class Reader>
    Fields& read(std::size_t index, Presence presence, T& into, Reader&& reader) {
        if (status_) status_ = read_field(record_, index, presence, into, reader);
        return *this;
    }
    const Read<void>& result() const { return status_; }

  private:
    const Record& record_;
    Presence presence_;
    Read<void> status_;
};

}  // namespace quorvane::json

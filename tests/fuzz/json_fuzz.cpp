// The strict JSON reader and the typed readers on top of it, against nlohmann's own grammar.
#include "fuzz.hpp"

#include "base/json.hpp"

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

namespace json = quorvane::json;
using json::Value;

// The first repeated key of any object in document order, found through the SAX interface
// rather than the parse callback that the reader uses.
class Duplicates : public nlohmann::json_sax<Value> {
  public:
    std::string first;
    bool found = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        open_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        if (!open_.back().insert(k).second && !found) found = true, first = k;
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        overflow = e.id == 406;  // a number beyond a double's range, which the reader takes
        return false;
    }
    bool overflow = false;

  private:
    std::vector<std::set<std::string>> open_;
};

void check_readers(const Value& v) {
    QVN_FUZZ_CHECK(json::boolean(v).has_value() == v.is_boolean());
    QVN_FUZZ_CHECK(json::number(v).has_value() == v.is_number());
    auto s = json::string(v);
    QVN_FUZZ_CHECK(s.has_value() == v.is_string());
    // A string's content may be a secret: its description never carries it.
    if (s) QVN_FUZZ_CHECK(json::describe(v) == "string");

    auto u64 = json::u64(v);
    auto u32 = json::u32(v);
    auto i64 = json::i64(v);
    if (u64 || i64) QVN_FUZZ_CHECK(v.is_number_integer());
    if (u32) QVN_FUZZ_CHECK(u64 && *u64 == *u32);
    if (u64 && i64) QVN_FUZZ_CHECK(static_cast<std::uint64_t>(*i64) == *u64);
    // Every integer fits one of the two, and only a negative one misses u64.
    if (v.is_number_integer()) QVN_FUZZ_CHECK(u64 || (i64 && *i64 < 0));

    auto list = json::strings(v);
    if (list) {
        QVN_FUZZ_CHECK(v.is_array() && list->size() == v.size());
        for (std::size_t i = 0; i < v.size(); ++i) QVN_FUZZ_CHECK(v[i] == (*list)[i]);
    } else if (v.is_array()) {
        bool all_strings = true;
        for (const auto& e : v) all_strings = all_strings && e.is_string();
        QVN_FUZZ_CHECK(!all_strings);
    }

    auto record = json::Record::open(v, "a record", {"id", "label", "password"});
    QVN_FUZZ_CHECK(record.has_value() == (v.is_object() || (v.is_array() && v.size() == 3)));
    if (!record) return;
    const char* names[] = {"id", "label", "password"};
    for (std::size_t i = 0; i < 3; ++i) {
        auto field = record->field(i);
        const Value* optional = record->optional(i);
        if (v.is_array()) {
            QVN_FUZZ_CHECK(field && *field == &v[i] && optional == &v[i]);
        } else {
            bool present = v.contains(names[i]);
            QVN_FUZZ_CHECK(field.has_value() == present);
            QVN_FUZZ_CHECK((optional != nullptr) == present);
            if (present) QVN_FUZZ_CHECK(*field == optional && *optional == v[names[i]]);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = quorvane::fuzz::text(data, size);
    auto read = json::parse(text);

    Duplicates duplicates;
    bool grammatical = Value::sax_parse(text.begin(), text.end(), &duplicates);
    QVN_FUZZ_CHECK(grammatical == Value::accept(text.begin(), text.end()));
    // nlohmann ends the text at a NUL byte and skips a leading byte order mark; the strict
    // reader refuses both.
    const bool unread_bytes = text.find('\0') != text.npos || text.starts_with("\xEF\xBB\xBF");
    auto located = json::parse_located(text);
    QVN_FUZZ_CHECK(located.has_value() == read.has_value());
    if (!read) QVN_FUZZ_CHECK(located.error().message == read.error());
    if (!grammatical && duplicates.overflow && !unread_bytes) {
        // Read again with infinities; past that number nlohmann said nothing to compare with.
        if (read) {
            bool infinite = false;
            std::vector<const Value*> pending{&*read};
            while (!pending.empty()) {
                const Value* v = pending.back();
                pending.pop_back();
                infinite = infinite || (v->is_number_float() && std::isinf(v->get<double>()));
                if (v->is_structured())
                    for (const auto& child : *v) pending.push_back(&child);
            }
            QVN_FUZZ_CHECK(infinite);
        }
        return 0;
    }
    if (!grammatical || unread_bytes) {
        QVN_FUZZ_CHECK(!read && read.error() == "malformed JSON");
        return 0;
    }
    if (duplicates.found) {
        QVN_FUZZ_CHECK(!read && read.error() == "duplicate field `" + duplicates.first + "`");
        return 0;
    }
    QVN_FUZZ_CHECK(read.has_value());
    // Without duplicates nothing is left for the strict reader to read differently.
    QVN_FUZZ_CHECK(*read == Value::parse(text.begin(), text.end()));
    auto again = json::parse(read->dump());
    QVN_FUZZ_CHECK(again && *again == *read);

    // Every value of the tree through the typed readers, without recursion.
    std::vector<const Value*> pending{&*read};
    while (!pending.empty()) {
        const Value* v = pending.back();
        pending.pop_back();
        check_readers(*v);
        if (v->is_structured())
            for (const auto& child : *v) pending.push_back(&child);
    }
    return 0;
}

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace quorvane;
using namespace std::string_literals;

namespace {

// `depth` arrays around one string.
std::string nested(std::size_t depth, const std::string& inner = R"("secret")") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

}  // namespace

TEST(Json, StrictReaderRefusesWhatNlohmannWouldReadDifferently) {
    struct Case {
        std::string text;
        const char* error;
    } refused[] = {
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"":0,"":1})", "duplicate field ``"},
        {R"({"x":{"":0,"":1}})", "duplicate field ``"},
        {R"([{"":0},{"":1,"b":2,"":3}])", "duplicate field ``"},
        // nlohmann stops at a NUL byte as if the text ended there.
        {"{\"a\":1}\0{\"a\":2}"s, "malformed JSON"},
        {"{\"a\":1}\0"s, "malformed JSON"},
        {"\0{\"a\":1}"s, "malformed JSON"},
        {"[1,\0 2]"s, "malformed JSON"},
        // nlohmann skips a byte order mark at the start.
        {"\xEF\xBB\xBF{\"a\":1}", "malformed JSON"},
        {"\xEF\xBB\xBF", "malformed JSON"},
        {" \xEF\xBB\xBF{}", "malformed JSON"},
        {R"({"a":1)", "malformed JSON"},
    };
    for (const auto& c : refused) {
        auto read = json::parse(c.text);
        EXPECT_EQ(read ? "" : read.error(), c.error) << c.text;
    }

    // The same keys in sibling objects, one empty key, and an escaped NUL inside a string
    // (a character of the text, for the typed readers to judge) are all fine.
    for (const std::string text : {R"({"":0})", R"([{"":0},{"":1}])", R"({"a":{"a":1}})",
                                   R"({"a":"x\u0000y"})", "{\"a\":\"\xEF\xBB\xBF\"}"}) {
        auto read = json::parse(text);
        EXPECT_TRUE(read) << text << ": " << read.error();
    }
    EXPECT_EQ(json::parse(R"({"a":"x\u0000y"})")->at("a").get<std::string>(), "x\0y"s);
}

TEST(Json, AnyNestingThatParsesIsReadWipedAndReleasedWithoutRecursion) {
    // Far deeper than a thread's stack would allow a recursive walk.
    constexpr std::size_t DEPTH = 200'000;
    auto read = json::parse(R"({"key":)" + nested(DEPTH) + R"(,"other":"kept"})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(json::string(read->at("key")));

    json::wipe_strings(*read);
    const json::Value* v = &read->at("key");
    for (std::size_t i = 0; i < DEPTH; ++i) v = &v->at(0);
    EXPECT_EQ(v->get<std::string>(), "");
    EXPECT_EQ(read->at("other").get<std::string>(), "");
    // Released here, iteratively by nlohmann itself.
}

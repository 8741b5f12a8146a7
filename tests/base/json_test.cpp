#include "base/json.hpp"

#include <gtest/gtest.h>

#include <limits>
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

// nlohmann refuses a number beyond a double's range as if the text were no JSON; it is a
// number, and reads as an infinity for the typed readers to refuse by their own rules.
TEST(Json, ANumberBeyondADoublesRangeIsAnInfinity) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    auto read = json::parse(R"({"a":[1,1e400,2.5,-1E+999,{"b":3}],"s":"1e400","c":)" +
                            std::string(400, '9') + "}");
    ASSERT_TRUE(read) << read.error();
    const auto& a = read->at("a");
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1].get<double>(), inf);
    EXPECT_EQ(a[2].get<double>(), 2.5);
    EXPECT_EQ(a[3].get<double>(), -inf);
    EXPECT_EQ(a[4].at("b"), 3);
    EXPECT_EQ(read->at("s"), "1e400");
    EXPECT_EQ(read->at("c").get<double>(), inf);
    EXPECT_EQ(*json::number(a[1]), inf);
    EXPECT_EQ(*json::f32(a[3]), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(json::u64(a[1]).error(), "invalid type: floating point `inf`, expected u64");

    EXPECT_EQ(json::parse("1e-400")->get<double>(), 0.0);  // an underflow was always zero
    for (const char* text : {"[1e400,]", "[01e400]", "{\"a\":1e400,\"a\":1}"})
        EXPECT_FALSE(json::parse(text)) << text;
}

// The member whose value holds the fault, and the members between, as nested readers name
// them.
TEST(Json, AFaultIsPlacedInTheMemberThatHoldsIt) {
    struct Case {
        std::string text, key, within, message;
    } cases[] = {
        {R"({"a":1,"a":2})", "a", "", "duplicate field `a`"},
        {R"({"p":[],"r":{"m":true,"m":false}})", "r", "", "duplicate field `m`"},
        {R"({"p":[],"r":{"d":{"t":1,"x":[{"k":1,"k":2}]}}})", "r", "d: x: ", "duplicate field `k`"},
        {R"({"p":[],"r":{"m":tru}})", "r", "m: ", "malformed JSON"},
        {R"({"p":[],"r":{"m":true,}})", "r", "", "malformed JSON"},
        {R"({"p":[],"r":{"d":[1e400,x]}})", "r", "d: ", "malformed JSON"},
        {R"({"p":[]} x)", "", "", "malformed JSON"},
        {R"([{"a":1,"a":2}])", "", "", "duplicate field `a`"},
    };
    for (const auto& c : cases) {
        auto read = json::parse_located(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().key, c.key) << c.text;
        EXPECT_EQ(read.error().within, c.within) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
    }
}

/*
 * Tests the password and permission rules, mostly with tables that pair an input with the result
 * it must give. Strength scores are probed next to their thresholds, and generated passwords are
 * checked one by one and then as a pooled sample. Permissions are tested both ways, from flags to
 * command arguments and from JSON to flags.
 */
#include "pdf/security.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace quorvane;
using errors::Code;

TEST(PasswordPolicy, FormatLengthAndStrength) {
    std::string four_byte;
    // The rows of 127 and 128 letters pin the length limit, and this string shows that it counts
    // bytes: 40 characters would fit, 160 bytes do not.
    for (int i = 0; i < 40; ++i) four_byte += "\xF0\x9F\x94\x92";
    struct Case {
        std::string password;
        std::optional<Code> code;
    } cases[] = {
        {"Xk9#mQ2$vL7", Code::PASSWORD_POLICY},  // 11 characters, however strong
        {"aaaaaaaaaaaa", Code::PASSWORD_POLICY},
        {"password1234", Code::PASSWORD_POLICY},
        {"quorvane2024", Code::PASSWORD_POLICY},  // the product's own name is guessable
        {"Xk9#mQ2$vL7p", std::nullopt},
        {"Correct-Horse-Battery-42", std::nullopt},
        {four_byte, Code::PASSWORD_FORMAT},  // 40 characters, 160 bytes
        {"tab\tinside-the-password", Code::PASSWORD_FORMAT},
        {std::string(127, 'x') + "", Code::PASSWORD_POLICY},
        {std::string(128, 'x'), Code::PASSWORD_FORMAT},
        {"caf\xC3\xA9-\xC3\xA9t\xC3\xA9-Zq8!rt", std::nullopt},
    };
    for (auto& c : cases) {
        auto r = security::validate_password(c.password);
        // Success becomes an empty optional, so one comparison catches a wrong code, a missed
        // refusal and an unwanted one.
        EXPECT_EQ(r ? std::optional<Code>() : r.error().code, c.code) << c.password;
    }
}

TEST(PasswordPolicy, ScoresFollowTheGuessesThresholds) {
    struct Case {
        double guesses;
        int score;
    } cases[] = {{1e3, 0}, {1e3 + 6, 1}, {1e6 + 4, 1}, {1e6 + 6, 2}, {1e8 + 6, 3}, {1e10 + 6, 4}};
    // The function takes bits, so each guess count goes through log2 first. The rows sit close to
    // the cuts: 1,000,004 guesses still score 1, while 1,000,006 score 2.
    for (auto c : cases)
        EXPECT_EQ(security::score_for_bits(std::log2(c.guesses)), c.score) << c.guesses;
}

TEST(Generate, LengthsClassesAndEvenDraws) {
    // 15 and 65 lie just outside the accepted lengths; 16 and 64, in the loop below, are the two
    // ends.
    EXPECT_EQ(security::generate(15).error().code, Code::PASSWORD_POLICY);
    EXPECT_EQ(security::generate(65).error().code, Code::PASSWORD_POLICY);
    std::map<char, int> counts;
    for (std::size_t n : {16u, 20u, 48u, 64u}) {
        for (int round = 0; round < 250; ++round) {
            auto p = security::generate(n);
            ASSERT_TRUE(p);
            ASSERT_EQ(p->size(), n);
            std::string_view v = p->view();
            // The classes hold 26 + 26 + 10 + 12 = 74 symbols. Plain random draws would leave
            // about one 16-character password in ten without a digit, so these checks need a
            // generator that makes sure of every class.
            EXPECT_NE(v.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string_view::npos);
            EXPECT_NE(v.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string_view::npos);
            EXPECT_NE(v.find_first_of("0123456789"), std::string_view::npos);
            EXPECT_NE(v.find_first_of("!@#$%&*?-_+="), std::string_view::npos);
            EXPECT_EQ(v.find_first_not_of(security::ALPHABET), std::string_view::npos);
            for (char ch : v) ++counts[ch];
        }
    }
    // 37,000 characters over 74 symbols: about 500 each. A biased draw (modulo without
    // rejection favours the first 34 characters by a third) falls far outside this band.
    ASSERT_EQ(counts.size(), 74u);
    for (auto [ch, n] : counts) {
        EXPECT_GT(n, 380) << ch;
        EXPECT_LT(n, 640) << ch;
    }
}

TEST(Permissions, ArgumentsFollowEachFlag) {
    // A denied right is spelled out as none or n and keeps its place, so the array has four
    // entries whatever the flags.
    EXPECT_EQ(security::permission_args({true, true, true, true}),
              (std::array<std::string_view, 4>{"--print=full", "--extract=y", "--modify=all",
                                               "--annotate=y"}));
    EXPECT_EQ(security::permission_args({false, false, false, false}),
              (std::array<std::string_view, 4>{"--print=none", "--extract=n", "--modify=none",
                                               "--annotate=n"}));
}

// Unknown keys are ignored and an array is read by position, but a missing, repeated or mistyped
// field is refused. When several are missing, the first in field order is named.
TEST(Permissions, ReaderIsStrict) {
    struct Case {
        std::string json;
        std::optional<pdf::Permissions> value;
        std::string error_has;
    } cases[] = {
        {R"({"print":false,"copy":true,"modify":false,"annotate":true,"other":1})",
         pdf::Permissions{false, true, false, true}, ""},
        {R"([true,false,true,false])", pdf::Permissions{true, false, true, false}, ""},
        {R"({"print":true,"copy":true,"modify":true})", std::nullopt, "missing field `annotate`"},
        {R"({"copy":true})", std::nullopt, "missing field `print`"},
        {R"({"print":"true","copy":true,"modify":true,"annotate":true})", std::nullopt,
         "expected a boolean"},
        {R"([true,true,true])", std::nullopt, "invalid length 3"},
        {R"({"print":true,"print":false,"copy":true,"modify":true,"annotate":true})", std::nullopt,
         "duplicate field `print`"},
        {R"("all")", std::nullopt, "expected struct Permissions"},
    };
    for (auto& c : cases) {
        auto parsed = json::parse(c.json);
        // A parse failure becomes a read failure with the same text, so a row passes whichever of
        // the two stages reports it.
        json::Read<pdf::Permissions> r =
            parsed ? security::read_permissions(*parsed) : std::unexpected(parsed.error());
        if (c.value) {
            ASSERT_TRUE(r) << c.json << ": " << r.error();
            EXPECT_EQ(*r, *c.value);
        } else {
            ASSERT_FALSE(r) << c.json;
            EXPECT_NE(r.error().find(c.error_has), std::string::npos) << r.error();
        }
    }
}

/*
 * Runs the UTF-8 text helpers on small literal inputs and compares the exact bytes or verdicts
 * that come back. The inputs lie on the borders where a bytewise shortcut would give a different
 * answer: broken sequences, C1 controls, accented capitals and combining marks. No state passes
 * from one test to the next.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

using namespace quorvane;

TEST(Text, LossyDecodingReplacesEachIllFormedSubpart) {
    // The literal after \xFF is split because a hex escape takes in every hex digit that follows,
    // and b is one.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
    };
    for (auto& c : cases) EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
}

TEST(Text, ControlCharactersAreC0DeleteAndC1) {
    EXPECT_TRUE(text::has_control("a\nb"));
    EXPECT_TRUE(text::has_control("a\tb"));
    EXPECT_TRUE(text::has_control("a\x7f"));
    // C1 ends at U+009F, so the no-break space is the first code point past it.
    EXPECT_TRUE(text::has_control("a\xC2\x85"));   // U+0085
    EXPECT_FALSE(text::has_control("a\xC2\xA0"));  // U+00A0
    EXPECT_FALSE(text::has_control("\xC3\xA9t\xC3\xA9"));
}

TEST(Text, LowerCaseAndTrimWorkOnUnicode) {
    EXPECT_EQ(text::lower_case("INVALID Password \xC3\x89T\xC3\x89"),
              "invalid password \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(text::trim(" \t\xC2\xA0 12\n "), "12");
    EXPECT_EQ(text::trim("   "), "");
    // The emoji takes four bytes but counts once, so with a and b the total is 3.
    EXPECT_EQ(text::code_points("\xF0\x9F\x98\x80"
                                "ab"),
              3u);
}

TEST(Text, ComposedFormJoinsDecomposedAccents) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Releve\u0301.pdf", "Relevé.pdf"},
        {"Relevé.pdf", "Relevé.pdf"},
        {"plain", "plain"},
        {"q\u0303", "q\u0303"},  // nothing to compose into
        {"\u212B", "\u00C5"},    // the angstrom sign is the letter Å
        {"e\xFF\u0301", "e\uFFFD\u0301"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::nfc(c.in), c.out) << c.in;
}

/*
 * Tests a store that keeps texts in memory for one fetch each. hold returns a token, and take
 * gives the text back for it once, to an accepted origin, before its lifetime is over. hold_sliced
 * stores a long text in place as one or more slices, with comma-separated tokens, at the cuts
 * slice_starts picks. HeldBody hands a taken text to a reader piece by piece. Each test makes its
 * own objects, and the ones about age drive the store with FakeClock instead of waiting.
 */
#include "app/held_replies.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using quorvane::app::HeldBody;
using quorvane::app::HeldReplies;
using quorvane::app::HeldText;
using namespace std::chrono_literals;

namespace {

const QStringList PAGE = {QStringLiteral("quorvane://app")};
const QUrl OWN(QStringLiteral("quorvane://app"));

// The function returned by clock() reads this object through its address, so a FakeClock is
// declared before the store that uses it and must not move. Time stands still until a test adds to
// now.
struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::steady_clock::time_point{} + 1000s};
    HeldReplies::Clock clock() {
        return [this] { return now; };
    }
};

std::string text_of(const std::optional<HeldText>& b) {
    return b ? std::string(b->view()) : std::string("<none>");
}

}  // namespace

TEST(HeldReplies, ServesATextOnceToTheOwnOriginByItsToken) {
    HeldReplies held(PAGE);
    const std::string big(HeldReplies::THRESHOLD + 1, 'x');
    auto first = held.hold(R"({"password":"s3cret"})");
    auto second = held.hold(big);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(held.held(), 2u);

    // The second goes out first: the token alone finds the text, not the order of holding.
    EXPECT_EQ(text_of(held.take(*second, OWN)), big);
    EXPECT_EQ(text_of(held.take(*first, OWN)), R"({"password":"s3cret"})");
    // Spent: neither is served again.
    EXPECT_FALSE(held.take(*first, OWN));
    EXPECT_FALSE(held.take(*second, OWN));
    EXPECT_EQ(held.held(), 0u);
}

TEST(HeldReplies, TokensAre128RandomBitsInHex) {
    HeldReplies held(PAGE);
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto token = held.hold("{}");
        ASSERT_TRUE(token);
        EXPECT_EQ(token->size(), 32u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
        seen.insert(*token);
    }
    // A repeat among 200 random values of 128 bits is out of reach of chance and would mean a poor
    // source.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(HeldReplies, RefusesUnknownTokensAndOtherInitiators) {
    HeldReplies held(PAGE);
    auto token = held.hold("[1,2,3]");
    ASSERT_TRUE(token);
    for (const char* unknown : {"", "0", "reply", "00000000000000000000000000000000"})
        EXPECT_FALSE(held.take(unknown, OWN)) << unknown;
    // The prefix or the token in other case is not the token.
    EXPECT_FALSE(held.take(token->substr(0, 31), OWN));
    EXPECT_EQ(held.held(), 1u);

    // Among these are near misses: the same scheme with another host, a host that only begins the
    // same, the same host under another scheme. A prefix comparison would let one through.
    for (const char* initiator : {"quorvane://other", "quorvane://app.example.org", "https://app",
                                  "http://127.0.0.1:8080", "file:///", "null", ""}) {
        auto other = held.hold("[1,2,3]");
        ASSERT_TRUE(other);
        EXPECT_FALSE(held.take(*other, QUrl(QString::fromLatin1(initiator)))) << initiator;
        // A token shown to someone else is spent: the page itself no longer gets it either.
        EXPECT_FALSE(held.take(*other, OWN)) << initiator;
    }
    EXPECT_EQ(text_of(held.take(*token, OWN)), "[1,2,3]");
}

TEST(HeldReplies, TheOpaqueOriginOfTheSchemesPagesIsAcceptedOnlyWhenNamed) {
    HeldReplies held({QStringLiteral("quorvane://app"), QStringLiteral("null")});
    auto token = held.hold("true");
    ASSERT_TRUE(token);
    EXPECT_EQ(text_of(held.take(*token, QUrl(QStringLiteral("null")))), "true");
    token = held.hold("true");
    EXPECT_FALSE(held.take(*token, QUrl(QStringLiteral("https://example.org"))));
}

// In seconds from the start: early is held at 0, late at 30, fetched at 59. At 60 early is
// refused, and at 89 late, 59 seconds old, is still served.
TEST(HeldReplies, DropsWhatIsNotFetchedWithinAMinute) {
    FakeClock time;
    HeldReplies held(PAGE, time.clock());
    auto early = held.hold("\"early\"");
    time.now += 30s;
    auto late = held.hold("\"late\"");
    time.now += 29s;
    auto fetched = held.hold("\"fetched\"");
    ASSERT_TRUE(early && late && fetched);
    EXPECT_EQ(text_of(held.take(*fetched, OWN)), "\"fetched\"");

    time.now += 1s;  // `early` is a minute old
    // take judges the age itself, before drop_expired has run, and a text exactly one lifetime old
    // is already too old.
    EXPECT_FALSE(held.take(*early, OWN));
    held.drop_expired();
    EXPECT_EQ(held.held(), 1u);  // `late` only

    time.now += 29s;
    EXPECT_EQ(text_of(held.take(*late, OWN)), "\"late\"");

    auto dropped = held.hold("\"dropped\"");
    time.now += HeldReplies::LIFETIME;
    held.drop_expired();
    EXPECT_EQ(held.held(), 0u);
    EXPECT_FALSE(held.take(*dropped, OWN));
}

TEST(HeldReplies, ALongReplyIsHeldAndServedInItsOwnMemory) {
    HeldReplies held(PAGE);
    const std::string expected = "\"" + std::string(3'000'000, 'Q') + "\"";
    std::string reply = expected;
    // Read before the move: a moved string of this size hands over its buffer, so finding the same
    // address later shows that nothing was copied.
    const char* storage = reply.data();
    auto token = held.hold_sliced(std::move(reply));
    ASSERT_TRUE(token);
    auto taken = held.take(*token, OWN);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->data(), storage);
    EXPECT_EQ(taken->view(), expected);
    EXPECT_FALSE(held.take(*token, OWN));
}

TEST(HeldBody, ReadsTheTextInPiecesThenNothing) {
    // The engine asks for as much as its pipe holds (64 KiB); an odd reader too.
    struct Case {
        std::size_t length;
        std::size_t piece;
    };
    // 65537 leaves a last piece of one byte, 200003 in sevens a last piece of six, and 65536 fits
    // exactly, so the next read must find nothing.
    for (auto [length, piece] :
         {Case{100'002, 4096}, Case{1, 65536}, Case{65536, 65536}, Case{65537, 65536},
          Case{3 * 65536 + 17, 65536}, Case{200'003, 7}}) {
        std::string text(length, '\0');
        // The pattern repeats every 61 bytes, which divides none of the piece sizes, so a piece
        // lost, repeated or out of place changes the text.
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('A' + i % 61);
        HeldBody body{HeldText(text)};
        EXPECT_TRUE(body.isReadable());
        EXPECT_EQ(body.size(), static_cast<qint64>(length));
        std::string read;
        std::vector<char> buffer(piece);
        for (qint64 n; (n = body.read(buffer.data(), static_cast<qint64>(piece))) > 0;)
            read.append(buffer.data(), static_cast<std::size_t>(n));
        EXPECT_EQ(read, text) << length << " in pieces of " << piece;
        EXPECT_TRUE(body.atEnd());
        EXPECT_EQ(body.read(buffer.data(), static_cast<qint64>(piece)), 0);
    }
}

TEST(HeldBody, ClosedBeforeItsEndItHasNothingMore) {
    HeldBody body{HeldText(std::string(10'000, 'b'))};
    char piece[100];
    ASSERT_EQ(body.read(piece, sizeof piece), 100);
    body.close();
    EXPECT_FALSE(body.isOpen());
    EXPECT_EQ(body.read(piece, sizeof piece), -1);
}

TEST(HeldSlices, CutsNeverFallInsideACharacter) {
    struct Case {
        std::string text;
        std::size_t count;
        std::vector<std::size_t> starts;
    };
    const std::string e_acute = "\xC3\xA9", emoji = "\xF0\x9F\x98\x80";
    for (const auto& [text, count, starts] : {
             // Nine bytes in four give starts two apart, and the last slice takes the three left
             // over. For two four-byte emoji in four slices, the cuts at 2 and 6 move to 4 and 8;
             // the one at 8 is the end and is left out.
             Case{"abcdefgh", 1, {0}},
             Case{"abcdefgh", 2, {0, 4}},
             Case{"abcdefghi", 4, {0, 2, 4, 6}},
             // The cut at 4 falls on a continuation byte: it moves past the character.
             Case{"abc" + e_acute + "fgh", 2, {0, 5}},
             Case{"ab" + emoji + "cd", 2, {0, 6}},
             Case{emoji + emoji, 4, {0, 4}},
             // Slices that would be empty are left out.
             Case{"ab", 8, {0, 1}},
             Case{"", 3, {0}},
         }) {
        EXPECT_EQ(quorvane::app::slice_starts(text, count), starts) << text << " / " << count;
    }
}

TEST(HeldSlices, ALongTextIsServedInSlicesThatJoinToIt) {
    HeldReplies held(PAGE);
    std::string expected = "\"";
    while (expected.size() < 3 * HeldReplies::SLICE)
        expected += "JVBERi0x \xC3\xA9\xF0\x9F\x98\x80 ";
    expected += "\"";
    std::string reply = expected;
    const char* storage = reply.data();
    auto tokens = held.hold_sliced(std::move(reply));
    ASSERT_TRUE(tokens);
    std::vector<std::string> each;
    // Splits at the commas. Three tokens make 98 characters with commas at 32 and 65, so `at`
    // takes 0, 33, 66 and then 99, which ends the loop.
    for (std::size_t at = 0; at <= tokens->size();) {
        std::size_t comma = std::min(tokens->find(',', at), tokens->size());
        each.push_back(tokens->substr(at, comma - at));
        at = comma + 1;
    }
    ASSERT_EQ(each.size(), 3u);
    EXPECT_EQ(held.held(), 3u);
    // Taken in any order, served from the reply's own memory, and joined in the tokens' order.
    std::vector<HeldText> slices(each.size());
    for (std::size_t i : {std::size_t{2}, std::size_t{0}, std::size_t{1}}) {
        auto taken = held.take(each[i], OWN);
        ASSERT_TRUE(taken) << i;
        slices[i] = std::move(*taken);
        EXPECT_FALSE(held.take(each[i], OWN)) << "served twice: " << i;
    }
    std::string joined;
    for (auto& slice : slices) joined += slice.view();
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(slices[0].data(), storage);

    // A slice served is wiped at once, its neighbours not.
    const char* first = slices[0].data();
    // Address and size are noted before clear(). The bytes can still be read afterwards because
    // the other two slices keep the reply's memory in use.
    const std::size_t first_size = slices[0].size();
    slices[0].clear();
    EXPECT_EQ(std::string_view(first, first_size), std::string(first_size, '\0'));
    EXPECT_EQ(slices[1].view(), std::string_view(expected).substr(first_size, slices[1].size()));
}

TEST(HeldSlices, HowManySlices) {
    struct Case {
        std::size_t size;
        std::size_t slices;
    };
    // The cases fit a count of size divided by SLICE, rounded down, at least 1 and at most
    // MAX_SLICES: one byte short of two slices stays whole.
    for (auto [size, slices] :
         {Case{HeldReplies::THRESHOLD + 1, 1}, Case{2 * HeldReplies::SLICE - 1, 1},
          Case{2 * HeldReplies::SLICE, 2}, Case{60'000'000, HeldReplies::MAX_SLICES}}) {
        HeldReplies held(PAGE);
        auto tokens = held.hold_sliced(std::string(size, 'x'));
        ASSERT_TRUE(tokens);
        EXPECT_EQ(held.held(), slices) << size;
        // 32 digits for each token and a comma between two: 32 for one slice, 65 for two.
        EXPECT_EQ(tokens->size(), slices * 33 - 1) << size;
    }
}

TEST(HeldSlices, UnfetchedSlicesAreDroppedWithTheRest) {
    FakeClock time;
    HeldReplies held(PAGE, time.clock());
    auto tokens = held.hold_sliced(std::string(3 * HeldReplies::SLICE, 'y'));
    ASSERT_TRUE(tokens);
    // The first token is the first 32 characters. The other two slices expire unfetched.
    auto first = held.take(tokens->substr(0, 32), OWN);
    ASSERT_TRUE(first);
    time.now += HeldReplies::LIFETIME;
    held.drop_expired();
    EXPECT_EQ(held.held(), 0u);
    // What was served before stays whole in the hands that took it.
    EXPECT_EQ(first->view(), std::string(first->size(), 'y'));
}

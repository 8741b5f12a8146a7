/*
 * Checks the state that the commands share: the busy flag, the password waiting to be handed off
 * and the last result, together with the locks around them and the thread that drops an old
 * hand-off. Time comes from a manual clock in the fake platform, so a deadline is reached by
 * advancing the clock and not by waiting. The core and the test hold the same platform object,
 * which is how the test moves the core's time.
 */
#include "commands/core.hpp"

#include "support/fake_platform.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

using namespace quorvane;
using namespace std::chrono_literals;
using errors::Code;
namespace fs = std::filesystem;
using quorvane::testing::FakePlatform;

namespace {
std::shared_ptr<commands::Core> make_core(const std::shared_ptr<FakePlatform>& platform) {
    return std::make_shared<commands::Core>(pdf::Engine("qpdf"), platform);
}

// False both for an empty slot and for a broken lock. The lock is let go on return.
bool pending(commands::Core& core) {
    auto slot = core.pending.lock();
    return slot && (*slot)->has_value();
}

// Breaks a lock the way a failing body does: an exception while holding it.
template <class T>
void break_lock(commands::Guarded<T>& guarded) {
    try {
        // Held in a named variable so that it is released by the unwinding itself; a temporary
        // would be gone before the throw.
        auto held = guarded.lock();
        throw std::runtime_error("body failed");
    } catch (const std::runtime_error&) {
    }
}
}  // namespace

TEST(LocalDate, FormatsLocalTimeWithItsOffset) {
    struct Case {
        const char* tz;
        std::time_t when;
        const char* text;
    };
    // POSIX zone strings count west as positive, so QVN-01:30 lies east of UTC: 05:46:40 becomes
    // 07:16:40 with +01:30. The half hours show that minutes are carried in both directions.
    const Case cases[] = {
        {"UTC0", 1'765'000'000, "06/12/2025 05:46:40 +00:00"},
        {"QVN-01:30", 1'765'000'000, "06/12/2025 07:16:40 +01:30"},
        {"QVN+03:30", 1'765'000'000, "06/12/2025 02:16:40 -03:30"},
        {"UTC0", 0, "01/01/1970 00:00:00 +00:00"},
    };
    const char* saved = std::getenv("TZ");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    std::string previous = saved ? saved : "";
    for (const auto& c : cases) {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        EXPECT_EQ(commands::local_date(c.when), c.text) << c.tz;
    }
    // An unset TZ and an empty one mean different things, so an absent variable is removed again,
    // not set to nothing.
    if (saved)
        ::setenv("TZ", previous.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(Guarded, BreaksOnlyWhenReleasedDuringUnwinding) {
    commands::Guarded<int> value(1);
    {
        auto held = value.lock();
        ASSERT_TRUE(held);
        **held = 2;
    }
    EXPECT_FALSE(value.broken());
    break_lock(value);
    EXPECT_TRUE(value.broken());
    EXPECT_FALSE(value.lock());  // and it stays so
    EXPECT_FALSE(value.lock());
}

TEST(Core, BusyIsExclusiveAndFreedOnEveryWayOut) {
    auto core = make_core(std::make_shared<FakePlatform>());
    {
        // The returned value owns the flag, so the end of this block frees it.
        auto first = core->take_busy();
        ASSERT_TRUE(first);
        auto second = core->take_busy();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().code, Code::BUSY);
        EXPECT_TRUE(core->busy);  // the refused call leaves the holder's flag alone
    }
    EXPECT_FALSE(core->busy);
    try {
        auto held = core->take_busy();
        throw std::runtime_error("body failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(core->busy);
}

TEST(Core, HandOffReplacesAndExpiresAtItsDeadline) {
    auto platform = std::make_shared<FakePlatform>();
    auto core = make_core(platform);
    ASSERT_TRUE(core->hand_off(secure::Buffer("first"), "/a/one.pdf", std::nullopt));
    platform->manual.advance(100s);
    ASSERT_TRUE(core->hand_off(secure::Buffer("second"), "/a/two.pdf", fs::path("/a")));
    {
        // The reference below is valid only under the lock, and the block ends before expire needs
        // the slot.
        auto slot = core->pending.lock();
        auto& secret = **slot;
        ASSERT_TRUE(secret);
        EXPECT_EQ(secret->password, "second");
        EXPECT_EQ(secret->path, "/a/two.pdf");
        EXPECT_EQ(secret->folder, fs::path("/a"));
        EXPECT_FALSE(secret->saved);
        EXPECT_EQ(secret->date, commands::local_date(platform->manual.wall_now()));
    }
    // The second hand-off starts its own 300 seconds at 100. At 399 it is still there, though the
    // first one's deadline passed at 300; at exactly 400 it goes.
    platform->manual.advance(299s);
    core->expire();
    EXPECT_TRUE(pending(*core));
    platform->manual.advance(1s);
    core->expire();
    EXPECT_FALSE(pending(*core));
}

TEST(Core, BrokenLocks) {
    auto platform = std::make_shared<FakePlatform>();
    auto core = make_core(platform);
    ASSERT_TRUE(core->hand_off(secure::Buffer("pw"), "/a/b.pdf", std::nullopt));
    break_lock(core->pending);
    EXPECT_EQ(core->clear().error().code, Code::PROCESS);
    EXPECT_EQ(core->hand_off(secure::Buffer("pw"), "/a/b.pdf", std::nullopt).error().code,
              Code::PROCESS);
    platform->manual.advance(400s);
    core->expire();  // ignored, no report

    // Each lock breaks on its own. Setting a result has no way to report this, while recording one
    // returns the error.
    break_lock(core->last_result);
    core->set_result("/a/b.pdf");  // dropped
    EXPECT_EQ(core->record_result("/a/b.pdf").error().code, Code::PROCESS);
}

TEST(ExpiryThread, DropsTheHandOffAndEndsWithTheCore) {
    auto platform = std::make_shared<FakePlatform>();
    auto core = make_core(platform);
    auto& clock = platform->manual;
    std::thread expiry = commands::start_expiry(core);
    // The clock may move only once the thread is asleep on it. After an advance, sleeping again
    // means that its check is done.
    ASSERT_TRUE(clock.wait_for_sleepers());
    ASSERT_TRUE(core->hand_off(secure::Buffer("pw"), "/a/b.pdf", std::nullopt));

    clock.advance(295s);  // one wake-up, long before the deadline
    ASSERT_TRUE(clock.wait_for_sleepers());
    EXPECT_TRUE(pending(*core));

    clock.advance(5s);
    ASSERT_TRUE(clock.wait_for_sleepers());
    EXPECT_FALSE(pending(*core));

    core.reset();  // the thread holds the Core only weakly
    // Wakes the sleeping thread so that it finds the core gone and ends; without this the join
    // would wait forever.
    clock.advance(5s);
    expiry.join();
}

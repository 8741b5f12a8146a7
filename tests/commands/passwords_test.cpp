/*
 * Tests the life of a password after a document is protected: copied to the clipboard and cleared
 * later, generated, or saved as a backup file from a pending hand-off. The commands run through
 * the Harness, while the hand-off and the last result are placed directly in the Core, so no real
 * PDF has to be protected first. Time is a manual clock that the tests move forward, and save
 * dialogs are scripted before the command that opens them. A hand-off ends by being saved,
 * discarded or expired; a refused or cancelled save leaves it pending.
 */
#include "base/locale.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace quorvane;
using namespace std::chrono_literals;
using quorvane::testing::Harness;
using quorvane::testing::read_file;
using quorvane::testing::TXT_FILTER;
using quorvane::testing::write_file;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {
const auto TEXTS = locale::Dialogs::built_in();

// Polls a condition that another thread makes true; false after 10 s.
template <class F>
bool eventually(F condition) {
    // 10,000 sleeps of at least 1 ms each give the 10 seconds; the clock here is the real one, not
    // the manual one.
    for (int i = 0; i < 10'000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One more look, for a change made during the last sleep.
    return condition();
}

std::string copy_args(const std::string& password, std::uint64_t seconds) {
    return Json{{"password", password}, {"seconds", seconds}}.dump();
}

// A pending hand-off as protect_pdf leaves it, for a protected file in dir/docs.
fs::path hand_off(Harness& h, std::optional<fs::path> folder = std::nullopt) {
    // A bare header is enough of a file, as these tests never open it as a PDF. Without a folder,
    // it is the PDF's own folder that backups are kept out of.
    fs::create_directories(h.dir / "docs");
    auto pdf = h.dir / "docs" / "report_protected.pdf";
    write_file(pdf, "%PDF-1.7\n");
    EXPECT_TRUE(h.core->hand_off(secure::Buffer(quorvane::testing::STRONG), pdf, folder));
    return pdf;
}

bool pending(Harness& h) {
    // The lock is held only until this returns, so the answer can be out of date if a command is
    // still running.
    auto slot = h.core->pending.lock();
    return slot && (*slot)->has_value();
}
}  // namespace

TEST(CopyPassword, ChecksTheDelayBeforeTouchingTheClipboard) {
    Harness h;
    h.platform->board.put("before");
    // Values on both sides of the range: 1, 5 and 9 are too short and 301 is too long, while 0, 10
    // and 30 are accepted in the next test.
    for (std::uint64_t seconds : {1u, 5u, 9u, 301u}) {
        EXPECT_EQ(h.call("copy_password", copy_args("pw-1", seconds)).code(), "CLIPBOARD")
            << seconds;
        EXPECT_EQ(h.platform->board.content(), "before");
    }
    // A delay of 0 is valid, so here the same code can only come from the failed write.
    h.platform->board.fail_write = true;
    EXPECT_EQ(h.call("copy_password", copy_args("pw-1", 0)).code(), "CLIPBOARD");
}

TEST(CopyPassword, ClearsLaterOnlyWhileTheClipboardStillHoldsThePassword) {
    Harness h;
    auto& board = h.platform->board;
    // Taken before any copy is made, so a count above it means a clearing thread is still alive.
    const auto baseline = h.platform.use_count();
    // The clearing thread holds the platform until it ends.
    auto thread_done = [&] { return h.platform.use_count() == baseline; };

    auto r = h.call("copy_password", copy_args("pw-0", 0));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, "null");
    EXPECT_EQ(board.content(), "pw-0");
    EXPECT_TRUE(thread_done());  // 0: no clearing at all

    ASSERT_TRUE(h.call("copy_password", copy_args("pw-30", 30)).ok);
    EXPECT_EQ(board.content(), "pw-30");
    // The thread must be asleep before the clock moves, or its 30 seconds could start from the
    // later time.
    ASSERT_TRUE(h.platform->manual.wait_for_sleepers());
    h.platform->manual.advance(29s);
    // At 29 seconds it has to be still waiting; the further second below makes 30 and ends it.
    ASSERT_TRUE(h.platform->manual.wait_for_sleepers());
    EXPECT_EQ(board.content(), "pw-30");
    h.platform->manual.advance(1s);
    ASSERT_TRUE(eventually(thread_done));
    EXPECT_EQ(board.content(), std::nullopt);

    ASSERT_TRUE(h.call("copy_password", copy_args("pw-10", 10)).ok);
    // Replaces the password before its 10 seconds are over, so the clearing thread finds other
    // text and must leave it.
    board.put("the user's own text");
    h.platform->manual.advance(10s);
    ASSERT_TRUE(eventually(thread_done));
    EXPECT_EQ(board.content(), "the user's own text");
    // The one clear is from the 30-second copy; the 10-second one added none.
    EXPECT_EQ(board.clears(), 1u);
}

TEST(GeneratePassword, DrawsTheRequestedLength) {
    Harness h;
    // 16 and 64 are the ends of the accepted range; 15 and 65 below lie just outside it.
    for (std::size_t length : {16u, 20u, 64u}) {
        auto r = h.call("generate_password", Json{{"length", length}}.dump());
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.value().get<std::string>().size(), length);
    }
    for (std::size_t length : {0u, 15u, 65u})
        EXPECT_EQ(h.call("generate_password", Json{{"length", length}}.dump()).code(),
                  "PASSWORD_POLICY");
}

TEST(RevealResult, ShowsTheLastResultWhileItExists) {
    Harness h;
    EXPECT_EQ(h.call("reveal_result").code(), "NOT_FOUND");
    auto file = h.dir / "out.pdf";
    write_file(file, "%PDF-1.7\n");
    h.core->set_result(file);
    EXPECT_TRUE(h.call("reveal_result").ok);
    EXPECT_EQ(h.platform->revealed(), std::vector<fs::path>{file});
    h.platform->reveal_fails = true;
    EXPECT_EQ(h.call("reveal_result").code(), "ACCESS");
    // Revealing is still set to fail, so NOT_FOUND instead of ACCESS shows that the file is looked
    // for first.
    fs::remove(file);
    EXPECT_EQ(h.call("reveal_result").code(), "NOT_FOUND");
}

TEST(SavePassword, WritesTheBackupAwayFromTheDocumentsAndEndsTheHandOff) {
    Harness h;
    EXPECT_EQ(h.call("save_password").code(), "EXPIRED");
    hand_off(h);
    // The folders exist, so a refusal below is about the location and not about a missing
    // directory.
    fs::create_directories(h.dir / "docs" / "sub");
    fs::create_directories(h.dir / "safe");

    // Beside the PDF, or below its folder: refused, the hand-off stays.
    for (const char* inside : {"docs/pw.txt", "docs/sub/pw.txt"}) {
        // The suggestion drops the _protected ending of the PDF's name: report_protected.pdf gives
        // report_password.txt.
        h.platform->script.expect_save(TEXTS.destination_title, "report_password.txt", TXT_FILTER,
                                       h.dir / inside);
        EXPECT_EQ(h.call("save_password").code(), "BACKUP_LOCATION") << inside;
        EXPECT_TRUE(pending(h));
        EXPECT_FALSE(fs::exists(h.dir / inside));
    }
    // Cancelled: null, the hand-off stays.
    h.platform->script.expect_save(TEXTS.destination_title, "report_password.txt", TXT_FILTER,
                                   std::nullopt);
    auto r = h.call("save_password");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, "null");
    EXPECT_TRUE(pending(h));

    // The chosen name has no extension, and the file is written with .txt added.
    h.platform->script.expect_save(TEXTS.destination_title, "report_password.txt", TXT_FILTER,
                                   h.dir / "safe" / "report_password");
    r = h.call("save_password");
    ASSERT_TRUE(r.ok) << r.json;
    auto saved = h.dir / "safe" / "report_password.txt";
    EXPECT_EQ(r.value(), saved.string());
    auto text = read_file(saved);
    // The whole text must match: the PDF's name, the password, then a date and time with its UTC
    // offset, a line each and nothing more.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("report_protected\\.pdf\nCorrect-Horse-Battery-42\n"
                         "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d\\d:\\d\\d\n")))
        << text;
    // A successful save uses up the hand-off, so the password cannot be saved a second time.
    EXPECT_FALSE(pending(h));
    EXPECT_EQ(h.call("save_password").code(), "EXPIRED");
    EXPECT_FALSE(h.busy());
}

TEST(SavePassword, RefusesAnyPlaceInsideTheHandOffsFolder) {
    Harness h;
    fs::create_directories(h.dir / "clients" / "acme");
    fs::create_directories(h.dir / "clients" / "other");
    // With a folder given, that whole folder is guarded, so even the sibling "other", which holds
    // no part of this document, is refused.
    hand_off(h, h.dir / "clients");
    h.platform->script.expect_save(TEXTS.destination_title, "report_password.txt", TXT_FILTER,
                                   h.dir / "clients" / "other" / "pw.txt");
    EXPECT_EQ(h.call("save_password").code(), "BACKUP_LOCATION");
    // The PDF's own folder is not what is guarded then.
    h.platform->script.expect_save(TEXTS.destination_title, "report_password.txt", TXT_FILTER,
                                   h.dir / "docs" / "pw.txt");
    auto r = h.call("save_password");
    ASSERT_TRUE(r.ok) << r.json;
    // The first line names the folder, not a single PDF, when the hand-off came with one.
    EXPECT_TRUE(read_file(h.dir / "docs" / "pw.txt").starts_with("clients\n"));
}

TEST(SavePassword, ExpiresThreeHundredSecondsAfterTheHandOff) {
    Harness h;
    hand_off(h);
    h.platform->manual.advance(299s);
    h.platform->script.expect_save(TEXTS.destination_title, "report_password.txt", TXT_FILTER,
                                   std::nullopt);
    // At 299 seconds the dialog still opens, and cancelling it gives null. One second more makes
    // 300, which already counts as expired.
    EXPECT_EQ(h.call("save_password").json, "null");
    h.platform->manual.advance(1s);
    // No expiry thread runs here: the command expires the hand-off itself.
    EXPECT_EQ(h.call("save_password").code(), "EXPIRED");
}

TEST(SavePassword, CompletesWithItsCopyWhenDiscardedMeanwhile) {
    Harness h;
    hand_off(h);
    fs::create_directories(h.dir / "safe");
    auto step = h.platform->script.expect_save(TEXTS.destination_title, "report_password.txt",
                                               TXT_FILTER, h.dir / "safe" / "pw.txt");
    // Set before the command starts, so the dialog cannot be answered until the test releases it.
    step->hold();
    auto saving = h.start("save_password");
    // Once the dialog is showing, save_password is past its check for a hand-off, and the discard
    // falls in the middle of the save.
    ASSERT_TRUE(step->wait_shown());
    EXPECT_TRUE(h.call("discard_password").ok);
    EXPECT_FALSE(pending(h));
    step->release();
    auto r = saving.get();
    EXPECT_TRUE(r.ok) << r.json;
    // The password still reaches the file although the pending slot was emptied, because the save
    // works on a copy of its own.
    EXPECT_TRUE(read_file(h.dir / "safe" / "pw.txt").find("Correct-Horse-Battery-42") !=
                std::string::npos);
}

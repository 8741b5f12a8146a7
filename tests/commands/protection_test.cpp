/*
 * Runs the protect, unlock, choose and inspect commands against a Harness whose platform answers
 * dialogs from a script, then checks the replies, the files on disk and the busy flag. Dialog
 * answers are queued before the call that shows them, in the order in which the dialogs appear. A
 * successful protection leaves its password in the core's pending slot, where save_password, an
 * unlock or the expiry thread ends it, so several tests follow that slot from one command to the
 * next. Output is also read back through qpdf itself, so the encryption is not judged by the
 * engine alone.
 */
#include "commands/protection.hpp"
#include "base/locale.hpp"
#include "harness.hpp"
#include "support/documents.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace quorvane;
using namespace std::chrono_literals;
using platform::Answer;
using quorvane::testing::Harness;
using quorvane::testing::make_encrypted_pdf;
using quorvane::testing::make_pdf;
using quorvane::testing::PDF_FILTER;
using quorvane::testing::protect_args;
using quorvane::testing::read_file;
using quorvane::testing::STRONG;
using quorvane::testing::TXT_FILTER;
using quorvane::testing::write_file;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {
const auto TEXTS = locale::Dialogs::built_in();

// Asks qpdf in a process of its own and returns only its standard output. A failed run shows up as
// missing text, so a test for the absence of a phrase needs a test for the presence of another
// beside it.
std::string show_encryption(const fs::path& file, const std::string& password) {
    return quorvane::testing::run({quorvane::testing::qpdf_program().string(), "--show-encryption",
                                   "--password=" + password, file.string()})
        .out;
}

// Looks at the folder's own entries only, not below them, and stops at the first name with the
// prefix.
bool has_temporaries(const fs::path& folder) {
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".quorvane-")) return true;
    return false;
}

// The replies are compared as text and ordered_json keeps the order of insertion, so path, name
// and hasPassword must stay in this order.
std::string result_json(const fs::path& path, bool has_password) {
    return Json{
        {"path", path.string()}, {"name", path.filename().string()}, {"hasPassword", has_password}}
        .dump();
}
}  // namespace

// The road of one request: protect a file, replace an existing output after a No and a Yes,
// then save the handed-off password away from the documents.
TEST(ProtectPdf, FromRequestToSavedPassword) {
    Harness h;
    auto docs = h.dir / "docs";
    fs::create_directories(docs);
    fs::create_directories(h.dir / "safe");
    auto source = docs / "report.pdf";
    make_pdf(source, 3);
    // Taken before the command runs, to show at the end that protecting never touches the source.
    const auto original = read_file(source);
    auto output = docs / "report_protected.pdf";
    // The file only has to exist for the replace question to come up; its content is no PDF, so
    // the later inspection can succeed only on a newly written file.
    write_file(output, "an older output");

    auto& script = h.platform->script;
    // The dialog answers a name without its extension. Only report_protected.pdf exists, so the
    // question that follows shows that ".pdf" was added before the test for an existing file.
    script.expect_save(TEXTS.destination_title, "report_protected.pdf", PDF_FILTER,
                       docs / "report_protected");
    // A No leads back to the save dialog instead of ending the command, which is why a second save
    // answer is queued after it.
    script.expect_ask(TEXTS.replace_title, TEXTS.replace_body, Answer::no);
    script.expect_save(TEXTS.destination_title, "report_protected.pdf", PDF_FILTER, output);
    script.expect_ask(TEXTS.replace_title, TEXTS.replace_body, Answer::yes);
    auto r = h.call("protect_pdf", protect_args(source));
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, result_json(output, true));
    EXPECT_FALSE(h.busy());
    // Once, after the dialogs: the interface shows the writing only from then on.
    using Events = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(h.platform->events(), (Events{{"destination-chosen", "null"}}));

    auto info = h.core->engine.inspect(output);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->is_protected);
    // Opening with the password gives back the three pages the source was made with.
    EXPECT_EQ(h.core->engine.pages(output, STRONG), 3u);
    EXPECT_EQ(h.core->engine.check(output, "Not-The-Password-99").error().code,
              errors::Code::WRONG_PASSWORD);
    auto encryption = show_encryption(output, STRONG);
    // AESv3 is qpdf's name for AES with 256-bit keys. Finding it also proves that qpdf produced a
    // listing, without which the next check would pass on empty text.
    EXPECT_NE(encryption.find("file encryption method: AESv3"), std::string::npos);
    // qpdf prints "not allowed" beside each right that is withheld, so its absence means that all
    // were granted.
    EXPECT_EQ(encryption.find("not allowed"), std::string::npos) << encryption;
    EXPECT_EQ(read_file(source), original);
    EXPECT_FALSE(has_temporaries(docs));

    // The command is given no path: it reveals the result that the protection recorded.
    ASSERT_TRUE(h.call("reveal_result").ok);
    EXPECT_EQ(h.platform->revealed(), std::vector<fs::path>{output});

    // The folder of the protected document is refused as the place for its password. The refusal
    // keeps the hand-off, or the second attempt below would find nothing to save.
    script.expect_save(TEXTS.destination_title, "report_password.txt", TXT_FILTER,
                       docs / "report_password.txt");
    EXPECT_EQ(h.call("save_password").json, R"({"code":"BACKUP_LOCATION"})");
    script.expect_save(TEXTS.destination_title, "report_password.txt", TXT_FILTER,
                       h.dir / "safe" / "report_password.txt");
    r = h.call("save_password");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.value(), (h.dir / "safe" / "report_password.txt").string());
    // The backup starts with the document's name and the password, each on a line of its own;
    // whatever follows is left open here.
    EXPECT_TRUE(read_file(h.dir / "safe" / "report_password.txt")
                    .starts_with("report_protected.pdf\n" + std::string(STRONG) + "\n"));
    // The successful save used up the hand-off. No dialog is queued for this call, so it must be
    // refused before one is shown.
    EXPECT_EQ(h.call("save_password").code(), "EXPIRED");
    EXPECT_FALSE(h.busy());
}

// Time comes from the platform's manual clock, so the 300 seconds pass at once and the expiry
// thread wakes only when the test advances the clock.
TEST(ProtectPdf, HandOffIsGoneAfterThreeHundredSeconds) {
    Harness h;
    auto source = h.dir / "report.pdf";
    make_pdf(source, 1);
    h.platform->script.expect_save(TEXTS.destination_title, "report_protected.pdf", PDF_FILTER,
                                   h.dir / "out.pdf");
    ASSERT_TRUE(h.call("protect_pdf", protect_args(source)).ok);
    std::thread expiry = commands::start_expiry(h.core);
    // The thread must be asleep before the clock moves. Advanced too early, the clock would
    // already stand at 300 s when the thread began its sleep, and it would wait for a time that
    // never comes.
    ASSERT_TRUE(h.platform->manual.wait_for_sleepers());
    h.platform->manual.advance(300s);
    ASSERT_TRUE(h.platform->manual.wait_for_sleepers());  // woke, expired, sleeps again
    {
        // The block ends the lock before save_password is called, as that command has to look at
        // the same slot.
        auto slot = h.core->pending.lock();
        EXPECT_FALSE((*slot)->has_value());
    }
    EXPECT_EQ(h.call("save_password").code(), "EXPIRED");
    // Watches the core without owning it. Once the harness lets go, it must be gone even though
    // the expiry thread still sleeps, which shows that the thread holds no owning pointer during
    // its sleep.
    std::weak_ptr<commands::Core> weak = h.core;
    h.end();
    ASSERT_TRUE(weak.expired());
    // Wakes the sleeping thread, which then finds the core gone and returns; without this the join
    // would block for good.
    h.platform->manual.advance(5s);
    expiry.join();
}

// No dialog answer is queued in this test, so each refusal has to come from the request or the
// file alone.
TEST(ProtectPdf, RefusesBeforeAnyDialog) {
    Harness h;
    auto plain = h.dir / "plain.pdf";
    make_pdf(plain, 1);
    auto locked = h.dir / "locked.pdf";
    make_encrypted_pdf(locked, 1, {STRONG, "Owner-Password-77"});
    auto args = [](const fs::path& path, std::string password, std::string confirmation,
                   bool generated, bool acknowledged) {
        return Json{{"path", path.string()},
                    {"password", password},
                    {"confirmation", confirmation},
                    {"generated", generated},
                    {"acknowledged", acknowledged}}
            .dump();
    };
    struct Case {
        std::string args;
        const char* code;
    };
    // A confirmation with one blank more than the password counts as different, so nothing is
    // trimmed before comparing. A password marked as generated is refused until it is
    // acknowledged, even when both entries match. In the second case the escape \x01 ends before
    // the H, which is no hexadecimal digit.
    const Case cases[] = {
        {args(plain, "short", "short", false, false), "PASSWORD_POLICY"},
        // The policy comes first: a control character wins over a different confirmation.
        {args(plain, "Correct\x01Horse-42", "other", false, false), "PASSWORD_FORMAT"},
        {args(plain, STRONG, std::string(STRONG) + " ", false, false), "PASSWORD_POLICY"},
        {args(plain, STRONG, STRONG, true, false), "PASSWORD_POLICY"},
        {args(locked, STRONG, STRONG, false, false), "ALREADY_PROTECTED"},
        {args(h.dir / "missing.pdf", STRONG, STRONG, false, false), "NOT_FOUND"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h.call("protect_pdf", c.args).code(), c.code) << c.args;
        // A refusal has to give the flag back, or the next case would answer "BUSY" instead of its
        // own code.
        EXPECT_FALSE(h.busy());
    }
    EXPECT_EQ(h.dir.names(), (std::vector<std::string>{"locked.pdf", "plain.pdf"}));
}

TEST(ProtectPdf, UsesThePermissionsSentOrGrantsAll) {
    Harness h;
    auto source = h.dir / "s.pdf";
    make_pdf(source, 1);
    struct Case {
        const char* permissions;  // JSON, or null for no key at all
        bool print_allowed;
    };
    // A missing key and a JSON null both grant everything; only an object withholds a right, here
    // printing.
    const Case cases[] = {
        {nullptr, true},
        {"null", true},
        {R"({"print":false,"copy":true,"modify":true,"annotate":true})", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A file of its own for each case, so that no replace question comes up.
        auto out = h.dir / ("out" + std::to_string(n++) + ".pdf");
        auto args = Json::parse(protect_args(source));
        // A null pointer leaves the key out, while the text "null" is parsed and sent as a key
        // holding JSON null.
        if (c.permissions) args["permissions"] = Json::parse(c.permissions);
        h.platform->script.expect_save(TEXTS.destination_title, "s_protected.pdf", PDF_FILTER, out);
        auto r = h.call("protect_pdf", args.dump());
        ASSERT_TRUE(r.ok) << r.json;
        auto encryption = show_encryption(out, STRONG);
        EXPECT_EQ(encryption.find("print high resolution: allowed") != std::string::npos,
                  c.print_allowed)
            << encryption;
    }
}

TEST(ProtectPdf, CancelledDialogWritesNothingAndKeepsTheEarlierHandOff) {
    Harness h;
    auto source = h.dir / "report.pdf";
    make_pdf(source, 1);
    // Puts a hand-off in place without running a protection, as something the cancelled command
    // could wrongly end.
    ASSERT_TRUE(h.core->hand_off(secure::Buffer("Earlier-Password-11"), h.dir / "e.pdf", {}));
    h.platform->script.expect_save(TEXTS.destination_title, "report_protected.pdf", PDF_FILTER,
                                   std::nullopt);
    auto r = h.call("protect_pdf", protect_args(source));
    EXPECT_TRUE(r.ok);
    // A cancel is a success with the reply null, not an error with a code.
    EXPECT_EQ(r.json, "null");
    EXPECT_FALSE(h.busy());
    // The event tells of a chosen destination, and here none was chosen.
    EXPECT_TRUE(h.platform->events().empty());
    EXPECT_EQ(h.dir.names(), std::vector<std::string>{"report.pdf"});
    auto slot = h.core->pending.lock();
    ASSERT_TRUE((*slot)->has_value());
    EXPECT_EQ((**slot)->password, "Earlier-Password-11");
}

TEST(UnlockPdf, ChecksThePasswordFirstAndEndsTheHandOff) {
    Harness h;
    auto locked = h.dir / "report_protected.pdf";
    make_encrypted_pdf(locked, 2, {STRONG, "Owner-Password-77"});
    auto plain = h.dir / "plain.pdf";
    make_pdf(plain, 1);
    auto args = [](const fs::path& p, const std::string& pw) {
        return Json{{"path", p.string()}, {"password", pw}}.dump();
    };
    // An unprotected file is refused for that reason even with a password at hand, and a wrong
    // password is refused too. Neither call has a dialog queued, so both checks come before the
    // user is asked for a destination.
    EXPECT_EQ(h.call("unlock_pdf", args(plain, STRONG)).code(), "NOT_PROTECTED");
    EXPECT_EQ(h.call("unlock_pdf", args(locked, "Wrong-Password-00")).code(), "WRONG_PASSWORD");
    EXPECT_FALSE(h.busy());

    ASSERT_TRUE(h.core->hand_off(secure::Buffer("Earlier-Password-11"), h.dir / "e.pdf", {}));
    auto output = h.dir / "report_unlocked.pdf";
    h.platform->script.expect_save(TEXTS.destination_title, "report_unlocked.pdf", PDF_FILTER,
                                   output);
    auto r = h.call("unlock_pdf", args(locked, STRONG));
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, result_json(output, false));
    auto info = h.core->engine.inspect(output);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->is_protected);
    EXPECT_EQ(info->pages, 2u);
    // The hand-off placed above is gone: a successful unlock ends it, so there is no password left
    // to back up.
    EXPECT_EQ(h.call("save_password").code(), "EXPIRED");
    ASSERT_TRUE(h.call("reveal_result").ok);
    EXPECT_EQ(h.platform->revealed(), std::vector<fs::path>{output});
}

TEST(ChoosePdf, RepliesWhatTheEngineKnows) {
    Harness h;
    auto a = h.dir / "a.pdf";
    make_pdf(a, 2);
    auto b = h.dir / "b.pdf";
    write_file(b, "not a pdf at all");
    auto c = h.dir / "c.pdf";
    make_encrypted_pdf(c, 1, {STRONG, "Owner-Password-77"});
    auto& script = h.platform->script;
    // The two commands label their filters differently, and the script compares the filter, so
    // each dialog needs its own.
    const std::vector<platform::FileFilter> one{{"Document PDF", {"pdf"}}};
    const std::vector<platform::FileFilter> several{{"PDF", {"pdf"}}};

    script.expect_open_file(TEXTS.choose_pdf_title, one, std::nullopt);
    // Cancelling the choice of one file replies null, while cancelling the choice of several
    // replies an empty list.
    EXPECT_EQ(h.call("choose_pdf").json, "null");
    script.expect_open_file(TEXTS.choose_pdf_title, one, a);
    auto r = h.call("choose_pdf");
    ASSERT_TRUE(r.ok);
    // Built from the engine's own answer, so the test checks that the reply passes it on unchanged
    // and need not list its fields.
    Json expected = *h.core->engine.inspect(a);
    EXPECT_EQ(r.json, expected.dump());

    script.expect_open_files(TEXTS.choose_pdf_title, several, {});
    EXPECT_EQ(h.call("choose_pdfs").json, "[]");
    script.expect_open_files(TEXTS.choose_pdf_title, several, {a, c});
    r = h.call("choose_pdfs");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value().size(), 2u);
    EXPECT_EQ(r.value()[1]["protected"], true);
    // The number of pages of a protected file is unknown without its password and is sent as null,
    // not as 0.
    EXPECT_TRUE(r.value()[1]["pages"].is_null());
    script.expect_open_files(TEXTS.choose_pdf_title, several, {a, b, c});
    r = h.call("choose_pdfs");
    // One unreadable file fails the whole choice, although the files before and after it are fine.
    // The error names it without its folder.
    EXPECT_EQ(r.code(), "INVALID_PDF");
    EXPECT_EQ(r.json, (Json{{"code", "INVALID_PDF"}, {"file", "b.pdf"}}.dump()));

    EXPECT_EQ(h.call("inspect_pdf", Json{{"path", b.string()}}.dump()).code(), "INVALID_PDF");
    EXPECT_FALSE(h.busy());
}

// A file whose qpdf runs would each take gigabytes ends them at their own memory limit: the
// command answers "PDF_TOO_LARGE" and the back end answers the next one as before.
TEST(InspectPdf, AFileThatAsksQpdfForGigabytesIsTooLargeAndTheBackEndGoesOn) {
    Harness h;
    auto costly = h.dir / "costly.pdf";
    quorvane::testing::make_costly_predictor_pdf(costly);
    auto plain = h.dir / "plain.pdf";
    make_pdf(plain, 3);
    EXPECT_EQ(h.call("inspect_pdf", Json{{"path", costly.string()}}.dump()).code(),
              "PDF_TOO_LARGE");
    EXPECT_FALSE(h.busy());
    auto r = h.call("inspect_pdf", Json{{"path", plain.string()}}.dump());
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.value()["pages"], 3);
}

// While one document command waits in its dialog, every other one is refused at once and
// the commands without the flag still run.
TEST(Exclusion, ADialogHoldsTheBusyFlag) {
    Harness h;
    auto source = h.dir / "report.pdf";
    make_pdf(source, 1);
    auto step = h.platform->script.expect_save(TEXTS.destination_title, "report_protected.pdf",
                                               PDF_FILTER, std::nullopt);
    // Must come before the command starts, or the dialog could be answered before the test looks.
    step->hold();
    auto first = h.start("protect_pdf", protect_args(source));
    // From here on the first command is known to be inside its dialog and so to hold the flag.
    ASSERT_TRUE(step->wait_shown());
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);  // invoke did not wait

    // The arguments are complete and valid, so the held flag is the only ground for refusal.
    const std::pair<const char*, std::string> refused[] = {
        {"choose_pdf", "{}"},
        {"choose_pdfs", "{}"},
        {"inspect_pdf", Json{{"path", source.string()}}.dump()},
        {"protect_pdf", protect_args(source)},
        {"unlock_pdf", Json{{"path", source.string()}, {"password", STRONG}}.dump()},
        {"save_password", "{}"},
    };
    for (const auto& [name, args] : refused) {
        EXPECT_EQ(h.call(name, args).json, R"({"code":"BUSY"})") << name;
        // A refused command must not clear the flag that belongs to the first one.
        EXPECT_TRUE(h.busy());
    }
    EXPECT_TRUE(h.call("copy_password", R"({"password":"pw","seconds":0})").ok);
    EXPECT_TRUE(h.call("discard_password").ok);
    // "NOT_FOUND" instead of "BUSY" shows that the command ran; there is just no result to reveal
    // yet.
    EXPECT_EQ(h.call("reveal_result").code(), "NOT_FOUND");

    step->release();
    EXPECT_EQ(first.get().json, "null");
    EXPECT_FALSE(h.busy());
    h.platform->script.expect_open_file(TEXTS.choose_pdf_title, {{"Document PDF", {"pdf"}}},
                                        std::nullopt);
    EXPECT_EQ(h.call("choose_pdf").json, "null");
}

/*
 * Drives the batch protect, batch unlock, split and pending-password commands through a Harness,
 * and calls the staging functions directly. A command test creates PDFs in the harness's temporary
 * folder, scripts the answers to the dialogs it expects, sends JSON arguments, then compares the
 * reply with what is on disk. Dialog answers have to be scripted before the call that shows them.
 * Later calls on the same harness, such as reveal_result or vault_items, read state left by
 * earlier ones, so their order within a test matters. Refused, cancelled and failed runs are
 * checked for leftovers as well as for their reply.
 */
#include "commands/batches.hpp"
#include "base/locale.hpp"
#include "harness.hpp"
#include "support/documents.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <regex>

using namespace quorvane;
using namespace std::chrono_literals;
using quorvane::testing::Harness;
using quorvane::testing::make_encrypted_pdf;
using quorvane::testing::make_pdf;
using quorvane::testing::names_in;
using quorvane::testing::paths_of;
using quorvane::testing::protect_args;
using quorvane::testing::read_file;
using quorvane::testing::STRONG;
using quorvane::testing::write_file;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {
// The scripted dialogs are matched on these titles and bodies, so the expectations follow the
// built-in texts instead of repeating them.
const auto TEXTS = locale::Dialogs::built_in();
const platform::FileFilter TXT_NAMED{"TXT", {"txt"}};
// A second password that differs from STRONG. It is the right one for one file in the unlock test
// and the wrong one in the refusal test.
const char* OTHER = "Quiet-Meadow-Lantern-81";

std::string protect_batch(const std::vector<fs::path>& paths, const std::string& password,
                          bool unique, bool remember) {
    // Starting from an explicit array makes an empty path list serialise as [] rather than null,
    // which the empty-batch case depends on.
    Json list = Json::array();
    for (auto& p : paths) list.push_back(p.string());
    return Json{{"paths", list}, {"password", password}, {"unique", unique}, {"remember", remember}}
        .dump();
}

// True when the engine's check yields a value for this password; an error of whatever kind counts
// as not opening.
bool opens_with(const pdf::Engine& engine, const fs::path& file, const std::string& password) {
    return engine.check(file, password).has_value();
}

// One of the three folder prefixes followed by a lowercase version 4 UUID: the third group starts
// with 4 and the fourth with 8, 9, a or b. It is used with regex_match, so the whole folder name
// has to fit and a trailing character fails the test.
const std::regex UUID_FOLDER(
    "(PDF_protected_|PDF_unlocked_|PDF_split_)[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{"
    "3}-"
    "[0-9a-f]{12}");

// Formats a time as a local calendar day, for example 2024-03-09. That is ten characters and the
// terminator, which fit in the 16-byte buffer.
std::string local_day(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}
}  // namespace

// ---- batch_protect ----------------------------------------------------------------------

TEST(BatchProtect, OnePasswordEachAndItsPasswordsFile) {
    Harness h;
    // Two sources share the name Offer.pdf in different folders, so their outputs would collide if
    // they were named after the source alone. The page counts, 2 and 1, tell them apart later.
    fs::create_directories(h.dir / "a");
    fs::create_directories(h.dir / "b");
    fs::create_directories(h.dir / "out");
    fs::create_directories(h.dir / "keys");
    make_pdf(h.dir / "a" / "Offer.pdf", 2);
    make_pdf(h.dir / "b" / "Offer.pdf", 1);

    auto& script = h.platform->script;
    script.expect_folder(TEXTS.batch_folder_title, h.dir / "out");
    script.expect_confirm(TEXTS.batch_secrets_title, TEXTS.batch_secrets_body, true);
    // The chosen path has no extension, yet the file is read back below as secrets.txt, so the
    // command has to add the .txt itself.
    script.expect_save(TEXTS.batch_secrets_title, "batch_passwords.txt", TXT_NAMED,
                       h.dir / "keys" / "secrets");
    // With one password each the shared one is never checked, so even an empty one passes.
    auto r = h.call(
        "batch_protect",
        protect_batch({h.dir / "a" / "Offer.pdf", h.dir / "b" / "Offer.pdf"}, "", true, false));
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_FALSE(h.busy());

    auto outputs = paths_of(r);
    ASSERT_EQ(outputs.size(), 2u);
    auto folder = outputs[0].parent_path();
    EXPECT_EQ(folder.parent_path(), h.dir / "out");
    EXPECT_TRUE(std::regex_match(folder.filename().string(), UUID_FOLDER)) << folder;
    // The prefix is the position in the request, counted from 1 and padded to three digits. It
    // keeps the two Offer.pdf outputs apart and preserves the input order.
    EXPECT_EQ(outputs[0].filename(), "001_Offer_protected.pdf");
    EXPECT_EQ(outputs[1], folder / "002_Offer_protected.pdf");
    // Exactly one entry in the chosen folder also proves that no staging folder was left beside
    // the published one.
    EXPECT_EQ(names_in(h.dir / "out"), std::vector<std::string>{folder.filename().string()});

    // The passwords file: the header, then each output's name and its password.
    auto text = read_file(h.dir / "keys" / "secrets.txt");
    std::smatch m;
    // The whole file has to match, so extra text or a missing blank line fails. The two groups
    // capture the passwords, each 20 characters without white space.
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex("Batch passwords\n\n"
                                            "001_Offer_protected\\.pdf\nPassword: (\\S{20})\n\n"
                                            "002_Offer_protected\\.pdf\nPassword: (\\S{20})\n\n")))
        << text;
    std::string first = m[1], second = m[2];
    EXPECT_NE(first, second);
    // Each password must open its own output and fail on the other. This shows that the passwords
    // differ and that the file lists them against the right names.
    EXPECT_TRUE(opens_with(h.core->engine, outputs[0], first));
    EXPECT_FALSE(opens_with(h.core->engine, outputs[0], second));
    EXPECT_TRUE(opens_with(h.core->engine, outputs[1], second));
    EXPECT_FALSE(opens_with(h.core->engine, outputs[1], first));
    // Two pages means the first output came from a/Offer.pdf, the first path in the request.
    EXPECT_EQ(h.core->engine.pages(outputs[0], first), 2u);

    ASSERT_TRUE(h.call("reveal_result").ok);
    // After a batch, the file revealed is the first output.
    EXPECT_EQ(h.platform->revealed(), std::vector<fs::path>{outputs[0]});
    // No hand-off is made for batch passwords.
    EXPECT_EQ(h.call("save_password").code(), "EXPIRED");
}

// Walks through the dialogs in order: folder, notice, then save. Each row stops one step further
// along than the row before, and the last one accepts all three but picks a passwords file that
// already exists.
TEST(BatchProtect, CancelledOrRefusedDialogsLeaveNothing) {
    struct Case {
        const char* what;
        bool folder, confirm, save, existing;
        const char* reply;
    };
    // A cancelled dialog is not an error: the reply is an empty list. An existing passwords file
    // is refused with EXISTS instead of being overwritten.
    const Case cases[] = {
        {"folder cancelled", false, false, false, false, "[]"},
        {"notice cancelled", true, false, false, false, "[]"},
        {"save cancelled", true, true, false, false, "[]"},
        {"passwords file exists", true, true, true, true, R"({"code":"EXISTS"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh harness per row keeps scripted dialogs and files from carrying over into the
        // next case.
        Harness h;
        fs::create_directories(h.dir / "out");
        make_pdf(h.dir / "a.pdf", 1);
        auto secrets = h.dir / "batch_passwords.txt";
        if (c.existing) write_file(secrets, "keep me");
        auto& script = h.platform->script;
        script.expect_folder(TEXTS.batch_folder_title,
                             c.folder ? std::optional<fs::path>(h.dir / "out") : std::nullopt);
        // A later dialog is scripted only when the one before it was accepted, since the command
        // should stop at the first refusal.
        if (c.folder)
            script.expect_confirm(TEXTS.batch_secrets_title, TEXTS.batch_secrets_body, c.confirm);
        if (c.confirm)
            script.expect_save(TEXTS.batch_secrets_title, "batch_passwords.txt", TXT_NAMED,
                               c.save ? std::optional<fs::path>(secrets) : std::nullopt);
        auto r = h.call("batch_protect", protect_batch({h.dir / "a.pdf"}, "", true, false));
        EXPECT_EQ(r.json, c.reply);
        EXPECT_TRUE(names_in(h.dir / "out").empty());
        // The passwords file may exist afterwards only if it did beforehand, and then its contents
        // must be unchanged.
        EXPECT_EQ(fs::exists(secrets), c.existing);
        if (c.existing) {
            EXPECT_EQ(read_file(secrets), "keep me");
        }
        EXPECT_FALSE(h.busy());
    }
}

TEST(BatchProtect, RefusesBeforeAnyDialog) {
    Harness h;
    make_pdf(h.dir / "a.pdf", 1);
    make_pdf(h.dir / "b.pdf", 1);
    make_encrypted_pdf(h.dir / "locked.pdf", 1, {STRONG, "Owner-Password-77"});
    // The same valid file 201 times, so only the length of the list can cause the refusal.
    std::vector<fs::path> many(201, h.dir / "a.pdf");
    struct Case {
        std::string args;
        const char* reply;
    };
    // No dialog is scripted for these calls. In the last two rows valid files come first, so one
    // bad file further down refuses the whole batch, and the reply gives its file name without the
    // folder. The two list-size errors and the password policy error name no file.
    const Case cases[] = {
        {protect_batch({}, STRONG, false, false), R"({"code":"PAGE_RANGE"})"},
        {protect_batch(many, STRONG, false, false), R"({"code":"PAGE_RANGE"})"},
        {protect_batch({h.dir / "a.pdf"}, "weak", false, false), R"({"code":"PASSWORD_POLICY"})"},
        {protect_batch({h.dir / "a.pdf", h.dir / "b.pdf", h.dir / "locked.pdf"}, STRONG, false,
                       false),
         R"({"code":"ALREADY_PROTECTED","file":"locked.pdf"})"},
        {protect_batch({h.dir / "a.pdf", h.dir / "gone.pdf"}, STRONG, false, false),
         R"({"code":"NOT_FOUND","file":"gone.pdf"})"},
    };
    for (const auto& c : cases) {
        auto r = h.call("batch_protect", c.args);
        EXPECT_EQ(r.json, c.reply);
    }
    auto bad =
        h.call("batch_protect", R"({"paths":[],"password":"x","unique":"yes","remember":false})");
    // A wrongly typed argument gives a plain string that mentions the key, not an object with a
    // code.
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.value().get<std::string>().find("`unique`"), std::string::npos);
    EXPECT_FALSE(h.busy());
}

TEST(BatchProtect, SharedPasswordRememberedPerFile) {
    Harness h;
    // The vault needs a data folder to open, so it has to be set before a call that remembers
    // passwords.
    h.platform->data_folder = h.dir / "data";
    fs::create_directories(h.dir / "out");
    make_pdf(h.dir / "Offer.pdf", 1);
    make_pdf(h.dir / "Terms.pdf", 1);
    // No notice and no save dialog with a shared password.
    h.platform->script.expect_folder(TEXTS.batch_folder_title, h.dir / "out");
    auto r = h.call("batch_protect",
                    protect_batch({h.dir / "Offer.pdf", h.dir / "Terms.pdf"}, STRONG, false, true));
    ASSERT_TRUE(r.ok) << r.json;
    for (auto& out : paths_of(r)) EXPECT_TRUE(opens_with(h.core->engine, out, STRONG));

    // One vault entry per source file, in request order, even though both hold the same password.
    // The label uses the source name, not the numbered output name.
    auto items = h.call("vault_items").value();
    ASSERT_EQ(items.size(), 2u);
    // The day comes from the harness's manual clock, so the expected label does not depend on when
    // the test runs.
    const std::string day = local_day(h.platform->manual.wall_now());
    EXPECT_EQ(items[0]["label"], "Offer.pdf \u00B7 " + day);
    EXPECT_EQ(items[1]["label"], "Terms.pdf \u00B7 " + day);
    for (auto& item : items) {
        EXPECT_EQ(item["password"], STRONG);
        EXPECT_FALSE(item.contains("client"));
    }
}

// Makes one source vanish between the checks and the work. Holding the folder dialog open gives a
// fixed point at which the sources have already been checked but nothing has been written.
TEST(BatchProtect, FailureMidwayLeavesNoFolderAndNoPasswordsFile) {
    Harness h;
    fs::create_directories(h.dir / "out");
    std::vector<fs::path> sources;
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"}) {
        sources.push_back(h.dir / name);
        make_pdf(sources.back(), 1);
    }
    auto& script = h.platform->script;
    auto folder = script.expect_folder(TEXTS.batch_folder_title, h.dir / "out");
    folder->hold();
    script.expect_confirm(TEXTS.batch_secrets_title, TEXTS.batch_secrets_body, true);
    script.expect_save(TEXTS.batch_secrets_title, "batch_passwords.txt", TXT_NAMED,
                       h.dir / "secrets.txt");
    // The call has to run in the background, because it blocks on the held dialog while this
    // thread deletes the file.
    auto pending = h.start("batch_protect", protect_batch(sources, "", true, false));
    // Wait until the dialog is up before deleting. Removing the file earlier could make the first
    // check refuse it, and the failure midway would never be reached.
    ASSERT_TRUE(folder->wait_shown());
    // The third file goes away after it was checked.
    fs::remove(sources[2]);
    folder->release();
    auto r = pending.get();
    EXPECT_EQ(r.code(), "NOT_FOUND");
    // Two files come before c.pdf and two after it, so the error has to name the one that failed,
    // not the first or last of the batch.
    EXPECT_EQ(r.value()["file"], "c.pdf");
    EXPECT_TRUE(names_in(h.dir / "out").empty());
    EXPECT_FALSE(fs::exists(h.dir / "secrets.txt"));
    // The passwords file was to go into this folder, so a temporary file left from writing it
    // would show up here under that prefix.
    for (auto& name : names_in(h.dir.path())) EXPECT_FALSE(name.starts_with(".quorvane-")) << name;
    EXPECT_FALSE(h.busy());
}

TEST(BatchProtect, AVaultThatRefusesLeavesNoFolderAndNoPasswordsFile) {
    Harness h;  // no data folder: the vault cannot be opened
    fs::create_directories(h.dir / "out");
    // The passwords file gets a folder of its own with no sources in it, so any leftover,
    // temporary files included, makes the final emptiness check fail.
    fs::create_directories(h.dir / "keys");
    make_pdf(h.dir / "a.pdf", 1);
    auto& script = h.platform->script;
    script.expect_folder(TEXTS.batch_folder_title, h.dir / "out");
    script.expect_confirm(TEXTS.batch_secrets_title, TEXTS.batch_secrets_body, true);
    script.expect_save(TEXTS.batch_secrets_title, "batch_passwords.txt", TXT_NAMED,
                       h.dir / "keys" / "secrets.txt");
    auto r = h.call("batch_protect", protect_batch({h.dir / "a.pdf"}, "", true, true));
    // The batch asks for its passwords to be remembered, so a vault failure fails the whole
    // command: neither the outputs nor the passwords file may remain.
    EXPECT_EQ(r.json, R"({"code":"VAULT"})");
    EXPECT_TRUE(names_in(h.dir / "out").empty());
    EXPECT_TRUE(names_in(h.dir / "keys").empty());
}

// ---- staging ----------------------------------------------------------------------------

TEST(Staging, IsHiddenAndEitherRenamedOrRemoved) {
    // The inner block sets the lifetime: both staging objects are destroyed at its end, and the
    // checks after it see what their destruction left on disk.
    quorvane::testing::TempDir dir;
    fs::path kept;
    {
        auto staging = commands::stage(dir.path());
        ASSERT_TRUE(staging);
        // The staging name starts with a dot, which hides it on Unix-like systems, followed by tmp
        // and six letters or digits.
        EXPECT_TRUE(std::regex_match(staging->path().filename().string(),
                                     std::regex(R"(\.tmp[A-Za-z0-9]{6})")));
        write_file(staging->path() / "x.pdf", "x");
        auto dropped = commands::stage(dir.path());
        ASSERT_TRUE(dropped);
        write_file(dropped->path() / "y.pdf", "y");
        // Both staging folders sit directly in the target folder, and names_in lists them although
        // they are hidden. The other emptiness checks rely on that to notice leftovers.
        EXPECT_EQ(names_in(dir.path()).size(), 2u);
        // Publishing moves the contents to a new name with the given prefix. After that,
        // destroying the staging object must not remove them.
        auto published = commands::publish(*staging, "PDF_split_");
        ASSERT_TRUE(published);
        kept = *published;
    }
    // The published folder keeps its contents; the other went with everything in it.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{kept.filename().string()});
    EXPECT_TRUE(std::regex_match(kept.filename().string(), UUID_FOLDER));
    EXPECT_EQ(read_file(kept / "x.pdf"), "x");
    // Staging inside a folder that does not exist reports NOT_FOUND rather than creating the
    // parent.
    EXPECT_EQ(commands::stage(dir / "missing").error().code, errors::Code::NOT_FOUND);
}

TEST(Staging, IsOwnerOnlyUntilPublishedWithTheModeOfAnyNewFolder) {
    quorvane::testing::TempDir dir;
    // umask can only be read by setting it, so it is set to 0 and put straight back. The value is
    // process-wide, so a file created by another thread in between would get wider permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    auto staging = commands::stage(dir.path());
    ASSERT_TRUE(staging);
    EXPECT_EQ(fs::status(staging->path()).permissions(), fs::perms::owner_all);
    auto published = commands::publish(*staging, "PDF_split_");
    ASSERT_TRUE(published);
    // An ordinary new folder gets 0777 without the bits in the mask. With a mask of 022 that is
    // 0755, so publishing has to widen the owner-only 0700.
    EXPECT_EQ(fs::status(*published).permissions(), fs::perms(0777 & ~mask));
}

// ---- batch_unlock -----------------------------------------------------------------------

TEST(BatchUnlock, OnePasswordPerFile) {
    Harness h;
    fs::create_directories(h.dir / "out");
    make_encrypted_pdf(h.dir / "a.pdf", 2, {STRONG, "Owner-Password-77"});
    make_encrypted_pdf(h.dir / "b_protected.pdf", 3, {OTHER, "Owner-Password-78"});
    h.platform->script.expect_folder(TEXTS.unlocked_folder_title, h.dir / "out");
    // The two accepted forms of an item: an object with path and password, and a two-element array
    // of path then password.
    Json items = Json::array({Json{{"path", (h.dir / "a.pdf").string()}, {"password", STRONG}},
                              Json::array({(h.dir / "b_protected.pdf").string(), OTHER})});
    auto r = h.call("batch_unlock", Json{{"items", items}}.dump());
    ASSERT_TRUE(r.ok) << r.json;
    auto outputs = paths_of(r);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_TRUE(std::regex_match(outputs[0].parent_path().filename().string(), UUID_FOLDER));
    EXPECT_TRUE(outputs[0].parent_path().filename().string().starts_with("PDF_unlocked_"));
    EXPECT_EQ(outputs[0].filename(), "001_a_unlocked.pdf");
    // The _protected suffix is dropped before _unlocked is added, so b_protected.pdf becomes
    // 002_b_unlocked.pdf.
    EXPECT_EQ(outputs[1].filename(), "002_b_unlocked.pdf");
    // The page counts match the sources in request order, so swapped outputs would be noticed.
    std::uint32_t pages[] = {2, 3};
    for (std::size_t i = 0; i < 2; ++i) {
        auto info = h.core->engine.inspect(outputs[i]);
        ASSERT_TRUE(info);
        EXPECT_FALSE(info->is_protected);
        EXPECT_EQ(info->pages, pages[i]);
    }
    ASSERT_TRUE(h.call("reveal_result").ok);
    EXPECT_EQ(h.platform->revealed(), std::vector<fs::path>{outputs[0]});
}

TEST(BatchUnlock, RefusesBeforeTheFolderDialog) {
    Harness h;
    make_encrypted_pdf(h.dir / "a.pdf", 1, {STRONG, "Owner-Password-77"});
    make_pdf(h.dir / "plain.pdf", 1);
    auto item = [](const fs::path& p, const std::string& pw) {
        return Json{{"path", p.string()}, {"password", pw}};
    };
    struct Case {
        Json items;
        const char* reply;
    };
    // In the second row the first item is valid, so the reply shows that a later unprotected file
    // refuses the batch. The third row uses a well-formed password that belongs to another file,
    // so it fails on the match alone.
    const Case cases[] = {
        {Json::array(), R"({"code":"PAGE_RANGE"})"},
        {Json::array({item(h.dir / "a.pdf", STRONG), item(h.dir / "plain.pdf", STRONG)}),
         R"({"code":"NOT_PROTECTED","file":"plain.pdf"})"},
        {Json::array({item(h.dir / "a.pdf", OTHER)}),
         R"({"code":"WRONG_PASSWORD","file":"a.pdf"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(h.call("batch_unlock", Json{{"items", c.items}}.dump()).json, c.reply);
    // A record without its password is an argument error naming the key.
    auto r = h.call("batch_unlock", Json{{"items", {Json{{"path", "x.pdf"}}}}}.dump());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value().get<std::string>().find("items"), std::string::npos);
    EXPECT_FALSE(h.busy());
}

// ---- split_pdf --------------------------------------------------------------------------

TEST(SplitPdf, IntoRangesAndIntoOnePartPerPage) {
    struct Case {
        Json ranges;
        std::vector<std::vector<std::string>> parts;
    };
    // An empty list means one part per page. Otherwise each range gives one part, in the order
    // asked for: "3" then "1" puts page three in the first part and page one in the second.
    const Case cases[] = {
        {Json::array(), {{"one"}, {"two"}, {"three"}}},
        {Json::array({"1-2", "3"}), {{"one", "two"}, {"three"}}},
        {Json::array({"3", "1"}), {{"three"}, {"one"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ranges.dump());
        Harness h;
        fs::create_directories(h.dir / "out");
        // Each page carries its own label, so the parts can be checked by content and order, not
        // just by page count.
        quorvane::testing::make_labeled_pdf(h.dir / "doc.pdf", {"one", "two", "three"});
        h.platform->script.expect_folder(TEXTS.folder_title, h.dir / "out");
        auto r = h.call("split_pdf",
                        Json{{"path", (h.dir / "doc.pdf").string()}, {"ranges", c.ranges}}.dump());
        ASSERT_TRUE(r.ok) << r.json;
        auto outputs = paths_of(r);
        ASSERT_EQ(outputs.size(), c.parts.size());
        auto folder = outputs[0].parent_path();
        EXPECT_TRUE(folder.filename().string().starts_with("PDF_split_"));
        EXPECT_EQ(names_in(h.dir / "out"), std::vector<std::string>{folder.filename().string()});
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            char name[32];
            // Parts are numbered from 1 in output order and padded to three digits, so k = 0 gives
            // part_001.pdf.
            std::snprintf(name, sizeof name, "part_%03zu.pdf", k + 1);
            EXPECT_EQ(outputs[k], folder / name);
            EXPECT_EQ(quorvane::testing::page_labels(outputs[k]), c.parts[k]);
        }
        // The split records no last result.
        EXPECT_EQ(h.call("reveal_result").code(), "NOT_FOUND");
    }
}

TEST(SplitPdf, RefusesBeforeTheFolderDialog) {
    Harness h;
    make_pdf(h.dir / "doc.pdf", 3);
    make_encrypted_pdf(h.dir / "locked.pdf", 1, {STRONG, "Owner-Password-77"});
    auto args = [](const fs::path& p, Json ranges) {
        return Json{{"path", p.string()}, {"ranges", ranges}}.dump();
    };
    struct Case {
        std::string args;
        const char* reply;
    };
    // The document has three pages, so "4" is out of range although "1" is fine. The 1001 ranges
    // are each valid on their own, so only their number is refused. With a single source, the
    // errors carry no file name.
    const Case cases[] = {
        {args(h.dir / "locked.pdf", Json::array()), R"({"code":"ALREADY_PROTECTED"})"},
        {args(h.dir / "doc.pdf", Json::array({"1", "4"})), R"({"code":"PAGE_RANGE"})"},
        {args(h.dir / "doc.pdf", Json(std::vector<std::string>(1001, "1"))),
         R"({"code":"PAGE_RANGE"})"},
        {args(h.dir / "missing.pdf", Json::array()), R"({"code":"NOT_FOUND"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(h.call("split_pdf", c.args).json, c.reply);
    // Cancelling the folder dialog writes nothing and replies an empty list.
    h.platform->script.expect_folder(TEXTS.folder_title, std::nullopt);
    // The arguments are valid here, so the call gets as far as the folder dialog, and cancelling
    // is answered with an empty list rather than an error.
    EXPECT_EQ(h.call("split_pdf", args(h.dir / "doc.pdf", Json::array())).json, "[]");
    EXPECT_FALSE(h.busy());
}

// ---- the pending password to the vault --------------------------------------------------

TEST(SavePendingPasswordToVault, StoresTheHandOffOnce) {
    Harness h;
    h.platform->data_folder = h.dir / "data";
    // Nothing has been protected yet, so there is no pending password; that gives the same code as
    // one that has run out.
    EXPECT_EQ(h.call("save_pending_password_to_vault", R"({"name":"x"})").code(), "EXPIRED");

    make_pdf(h.dir / "report.pdf", 1);
    h.platform->script.expect_save(TEXTS.destination_title, "report_protected.pdf",
                                   quorvane::testing::PDF_FILTER, h.dir / "report_protected.pdf");
    ASSERT_TRUE(h.call("protect_pdf", protect_args(h.dir / "report.pdf")).ok);

    // The spaces around the name are deliberate: the stored label must come back trimmed.
    const std::string name = R"({"name":"  Report for Dupont "})";
    EXPECT_EQ(h.call("save_pending_password_to_vault", name).json, "null");
    // Repeating the call succeeds again but must not add a second entry, which the item count
    // below confirms.
    EXPECT_EQ(h.call("save_pending_password_to_vault", name).json, "null");
    auto items = h.call("vault_items").value();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["label"], "Report for Dupont");
    EXPECT_EQ(items[0]["password"], STRONG);

    // The hand-off stays: the text file can still be saved, and after that it is gone.
    quorvane::testing::TempDir safe;  // away from the document
    h.platform->script.expect_save(TEXTS.destination_title, "report_password.txt",
                                   quorvane::testing::TXT_FILTER, safe / "pw.txt");
    // Saving the text file uses up the hand-off, while storing it in the vault does not. That is
    // why the next vault call reports EXPIRED.
    EXPECT_TRUE(h.call("save_password").ok);
    EXPECT_EQ(h.call("save_pending_password_to_vault", name).code(), "EXPIRED");
    EXPECT_FALSE(h.busy());
}

// One pending password goes through a series of failures. Each failed attempt must leave it
// available, or the next step would report EXPIRED instead of its own error.
TEST(SavePendingPasswordToVault, ExpiredOrFailingVault) {
    Harness h;
    make_pdf(h.dir / "report.pdf", 1);
    h.platform->script.expect_save(TEXTS.destination_title, "report_protected.pdf",
                                   quorvane::testing::PDF_FILTER, h.dir / "report_protected.pdf");
    ASSERT_TRUE(h.call("protect_pdf", protect_args(h.dir / "report.pdf")).ok);
    // No data folder: the vault's error, and the call may be repeated.
    EXPECT_EQ(h.call("save_pending_password_to_vault", R"({"name":"a"})").code(), "VAULT");
    h.platform->data_folder = h.dir / "data";
    // With a data folder set, the vault gets as far as the key store, whose failure has its own
    // code, SECURE_STORAGE, distinct from VAULT.
    h.platform->keys.fail = true;
    EXPECT_EQ(h.call("save_pending_password_to_vault", R"({"name":"a"})").code(), "SECURE_STORAGE");
    h.platform->keys.fail = false;
    // A name made only of spaces is refused. The key store works again by now, so the name is the
    // only cause left.
    EXPECT_EQ(h.call("save_pending_password_to_vault", R"({"name":"   "})").code(), "VAULT");
    // 301 seconds later it has expired, even before the expiry thread runs.
    h.platform->manual.advance(301s);
    EXPECT_EQ(h.call("save_pending_password_to_vault", R"({"name":"a"})").code(), "EXPIRED");
    // The vault can be opened at this point, so an empty list shows that none of the failed
    // attempts stored an entry.
    EXPECT_EQ(h.call("vault_items").json, "[]");
}

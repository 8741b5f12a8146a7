/*
 * Drives the client-table, client-batch and vault commands by name with JSON arguments, then
 * checks the replies, the files left on disk and the dialogs shown. A test scripts the answer to
 * each expected dialog before it calls the command, because the answer has to be waiting when the
 * dialog opens. The loaded table supplies the passwords for the batches, and a batch may in turn
 * store clients in the vault. The table and the dialog texts outlive a single test, so both are
 * put back to their starting state.
 */
#include "commands/clients.hpp"
#include "base/locale.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorvane;
using platform::Answer;
using quorvane::testing::Harness;
using quorvane::testing::make_encrypted_pdf;
using quorvane::testing::make_pdf;
using quorvane::testing::names_in;
using quorvane::testing::paths_of;
using quorvane::testing::read_file;
using quorvane::testing::STRONG;
using quorvane::testing::write_file;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {
const auto TEXTS = locale::Dialogs::built_in();
const platform::FileFilter CSV{"CSV", {"csv"}};
// The UTF-8 byte order mark. The summary and the template both start with it, so their expected
// contents do too.
const std::string BOM = "\xEF\xBB\xBF";

// The three passwords differ from one another, so a file opened by the wrong one shows up. None
// contains a semicolon or a quote, so they can stand unquoted in the table.
const std::string DUPONT = "Xq7#mR2$vL9!pT4w";
const std::string MARTIN = "Hb3@kW8%nZ5&cY1e";
const std::string EVIL = "Pz6!tN3@qJ8^wC5r";
// Starts with an equals sign and holds both quotes and the separator, so one name tests formula
// handling and CSV quoting together.
const std::string EVIL_NAME = R"x(=HYPERLINK("http://evil.example";"x"))x";
// Four clients, whose order the tests rely on: index 2 is the formula-like name and index 3 is
// Weakling, whose password the protect policy refuses. The file column is empty in each row, so a
// PDF can be matched to a client only by its own name. The raw string needs its x delimiter
// because the text contains a parenthesis followed by a quote.
const std::string TABLE =
    "client;password;file\n"
    "Dupont SA;" +
    DUPONT +
    ";\n"
    "Martin;" +
    MARTIN +
    ";\n"
    R"x("=HYPERLINK(""http://evil.example"";""x"")";)x" +
    EVIL +
    ";\n"
    "Weakling;password;\n";

// The object form of one assignment. The batch command also takes a two-element array of path and
// client, which the first batch test mixes in.
Json assignment(const fs::path& path, const std::string& client) {
    return Json{{"path", path.string()}, {"client", client}};
}

// With remember set, every client of the batch goes to the vault; with summary set, a CSV listing
// client and file is written beside the outputs.
std::string protect_clients(const Json& assignments, bool remember, bool summary) {
    return Json{{"assignments", assignments}, {"remember", remember}, {"summary", summary}}.dump();
}

// A dispatcher with a vault folder and a loaded client table; the table is process-wide, so
// every test starts and ends with none.
class ClientCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(client_passwords::client_passwords_clear());
        // The vault lives under this folder, which is only named here. The out folder is created
        // because the scripted folder dialogs choose it.
        h.platform->data_folder = h.dir / "data";
        fs::create_directories(h.dir / "out");
    }
    void TearDown() override { ASSERT_TRUE(client_passwords::client_passwords_clear()); }

    // Passes the table's path in the arguments, so no open dialog has to be scripted. With import
    // and unlock both false the PDFs need not exist: the export test loads an a.pdf that it never
    // makes.
    quorvane::testing::Reply load(const std::vector<fs::path>& paths) {
        write_file(h.dir / "clients.csv", TABLE);
        Json list = Json::array();
        for (auto& p : paths) list.push_back(p.string());
        return h.call("client_passwords_load", Json{{"paths", list},
                                                    {"import", false},
                                                    {"unlock", false},
                                                    {"tablePath", (h.dir / "clients.csv").string()}}
                                                   .dump());
    }
    // Whether this file exists tells a test if the vault has been written at all.
    fs::path vault_file() const { return h.dir / "data" / vault::file_name(vault::OWNER); }

    // GoogleTest builds a new fixture object for each test, so the harness, its folder and its
    // dialog script start afresh every time.
    Harness h;
};
}  // namespace

// ---- client batches ---------------------------------------------------------------------

TEST_F(ClientCommands, EachOutputOpensWithItsOwnClientsPasswordOnly) {
    std::vector<fs::path> sources = {h.dir / "a.pdf", h.dir / "b.pdf", h.dir / "c.pdf"};
    for (auto& s : sources) make_pdf(s, 1);
    auto loaded = load(sources);
    ASSERT_TRUE(loaded.ok) << loaded.json;
    EXPECT_EQ(loaded.value()["table"], "clients.csv");

    h.platform->script.expect_folder(TEXTS.batch_folder_title, h.dir / "out");
    // Any form of the name that normalises alike finds the table's entry.
    Json assignments = Json::array({assignment(sources[0], "dupont-sa"),
                                    Json::array({sources[1].string(), "MARTIN"}),
                                    assignment(sources[2], EVIL_NAME)});
    auto r = h.call("batch_protect_clients", protect_clients(assignments, false, true));
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_FALSE(h.busy());

    // Outputs come back in the order of the assignments, which the index comparisons below depend
    // on.
    auto outputs = paths_of(r);
    ASSERT_EQ(outputs.size(), 3u);
    auto folder = outputs[0].parent_path();
    // Only the prefix of the batch folder's name is checked; the rest is left open.
    EXPECT_TRUE(folder.filename().string().starts_with("PDF_protected_"));
    // The batch folder must be the only entry in the chosen folder, so no working files may be
    // left beside it.
    EXPECT_EQ(names_in(h.dir / "out"), std::vector<std::string>{folder.filename().string()});
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"001_a_protected.pdf", "002_b_protected.pdf",
                                        "003_c_protected.pdf", "sending-summary.csv"}));

    // Same order as the assignments, so output i belongs to password i.
    const std::string passwords[] = {DUPONT, MARTIN, EVIL};
    // Tries all nine pairs of output and password. Only the three with i equal to j may open,
    // which catches both swapped passwords and one password used for the whole batch.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            EXPECT_EQ(h.core->engine.check(outputs[i], passwords[j]).has_value(), i == j)
                << outputs[i] << " with password " << j;

    // Every cell is quoted, and the client that looks like a formula stays text.
    EXPECT_EQ(read_file(folder / "sending-summary.csv"),
              BOM +
                  "client;file\n"
                  "\"Dupont SA\";\"001_a_protected.pdf\"\n"
                  "\"Martin\";\"002_b_protected.pdf\"\n"
                  R"x("'=HYPERLINK(""http://evil.example"";""x"")";"003_c_protected.pdf")x"
                  "\n");
    // Nothing remembered and nothing generated: the vault is not touched.
    EXPECT_FALSE(fs::exists(vault_file()));
    // After a batch, the result to reveal is its first output.
    ASSERT_TRUE(h.call("reveal_result").ok);
    EXPECT_EQ(h.platform->revealed(), std::vector<fs::path>{outputs[0]});

    // The same outputs unlocked by client.
    fs::create_directories(h.dir / "back");
    h.platform->script.expect_folder(TEXTS.unlocked_folder_title, h.dir / "back");
    Json back = Json::array({assignment(outputs[0], "Dupont SA"), assignment(outputs[1], "martin"),
                             assignment(outputs[2], EVIL_NAME)});
    r = h.call("batch_unlock_clients", Json{{"assignments", back}}.dump());
    ASSERT_TRUE(r.ok) << r.json;
    auto unlocked = paths_of(r);
    // Output 002_b_protected.pdf shows how the name is built: its _protected ending gives way to
    // _unlocked, then the position 002_ goes in front, although the name already begins with the
    // number from the first batch.
    ASSERT_EQ(unlocked.size(), 3u);
    // The position is put before the proposed name, whatever the source is called.
    EXPECT_EQ(unlocked[1].filename(), "002_002_b_unlocked.pdf");
    // Inspecting without a password has to succeed and report no protection, so the encryption is
    // really gone rather than merely opened.
    for (auto& u : unlocked) {
        auto info = h.core->engine.inspect(u);
        ASSERT_TRUE(info);
        EXPECT_FALSE(info->is_protected);
    }
}

// A source name of 244 bytes (120 accented letters): its numbered outputs both ways are cut to
// 255 bytes between letters, and the summary names the output as written.
TEST_F(ClientCommands, LongSourceNamesAreCutToFit) {
    // Appends the two UTF-8 bytes of an accented e for each letter, so n letters take 2n bytes and
    // a cut at an odd place would split one.
    auto accents = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "\xC3\xA9";
        return s;
    };
    const fs::path source = h.dir / (accents(120) + ".pdf");
    make_pdf(source, 1);
    ASSERT_TRUE(load({source}).ok);
    h.platform->script.expect_folder(TEXTS.batch_folder_title, h.dir / "out");
    auto r = h.call("batch_protect_clients",
                    protect_clients(Json::array({assignment(source, "Dupont SA")}), false, true));
    ASSERT_TRUE(r.ok) << r.json;
    auto outputs = paths_of(r);
    ASSERT_EQ(outputs.size(), 1u);
    // The prefix takes 4 bytes and the ending 14, which leaves 237 of the 255 for the stem. That
    // is room for 118 letters (236 bytes), 254 bytes in all; a 119th letter would make 256.
    const std::string name = "001_" + accents(118) + "_protected.pdf";
    EXPECT_EQ(outputs[0].filename().string(), name);
    EXPECT_TRUE(h.core->engine.check(outputs[0], DUPONT));
    EXPECT_EQ(read_file(outputs[0].parent_path() / "sending-summary.csv"),
              BOM + "client;file\n\"Dupont SA\";\"" + name + "\"\n");

    fs::create_directories(h.dir / "back");
    h.platform->script.expect_folder(TEXTS.unlocked_folder_title, h.dir / "back");
    r = h.call("batch_unlock_clients",
               Json{{"assignments", Json::array({assignment(outputs[0], "Dupont SA")})}}.dump());
    ASSERT_TRUE(r.ok) << r.json;
    auto unlocked = paths_of(r);
    ASSERT_EQ(unlocked.size(), 1u);
    // The second prefix takes 4 bytes and _unlocked.pdf 13, leaving 238 for the old stem. Its own
    // 001_ uses 4 and 117 letters use 234, so the name is exactly 255 bytes long.
    EXPECT_EQ(unlocked[0].filename().string(), "001_001_" + accents(117) + "_unlocked.pdf");
    EXPECT_TRUE(fs::is_regular_file(unlocked[0]));
}

// The interface's texts name the summary, the template and the export: each must stay one
// plain name in the folder it is meant for.
TEST_F(ClientCommands, TextsThatNameFilesCannotPointElsewhere) {
    std::vector<fs::path> sources = {h.dir / "a.pdf"};
    make_pdf(sources[0], 1);
    ASSERT_TRUE(load(sources).ok);
    // Sits outside the chosen folder as a target: the second name below is its absolute path
    // without the extension, so adding .csv to it would hit this file.
    write_file(h.dir / "victim.csv", "kept");
    auto& script = h.platform->script;

    // A step to the parent, an absolute path, the parent alone and an empty name. None can serve
    // as a plain file name, so each must give way to the built-in one.
    const std::string recaps[] = {"../sending-summary", (h.dir / "victim").string(), "..", ""};
    for (const auto& recap : recaps) {
        SCOPED_TRACE(recap);
        // Starts from the built-in texts at each turn and spoils only the three that become file
        // names, so the dialog titles expected below still match.
        auto texts = TEXTS;
        texts.client_recap_name = recap;
        texts.client_template_name = "../" + recap + ".csv";
        texts.client_export_suffix = "/" + recap;
        Json dialogs = Json::object();
// Turns each field of the list into a JSON entry whose key is the field's own name, so the locale
// command receives the complete set of texts.
#define QUORVANE_PUT(name) dialogs[#name] = texts.name;
        QUORVANE_DIALOG_FIELDS(QUORVANE_PUT)
#undef QUORVANE_PUT
        ASSERT_TRUE(h.call("set_locale", Json{{"locale", "en"}, {"dialogs", dialogs}}.dump()).ok);

        // Emptied at each turn, so the count below sees only what this batch wrote.
        fs::remove_all(h.dir / "out");
        fs::create_directories(h.dir / "out");
        script.expect_folder(TEXTS.batch_folder_title, h.dir / "out");
        auto r =
            h.call("batch_protect_clients",
                   protect_clients(Json::array({assignment(sources[0], "Martin")}), false, true));
        ASSERT_TRUE(r.ok) << r.json;
        auto folder = paths_of(r)[0].parent_path();
        // The summary lies in the batch folder under its built-in name, whatever the text asked
        // for.
        EXPECT_EQ(names_in(folder),
                  (std::vector<std::string>{"001_a_protected.pdf", "sending-summary.csv"}));
        // A summary that climbed one level would land here as a second entry; the next check
        // covers one level higher.
        EXPECT_EQ(names_in(h.dir / "out").size(), 1u);
        EXPECT_FALSE(fs::exists(h.dir / "sending-summary.csv"));
        EXPECT_EQ(read_file(h.dir / "victim.csv"), "kept");

        // The dialogs are offered the built-in names.
        script.expect_save(TEXTS.client_template_title, "client-passwords.csv", CSV, std::nullopt);
        EXPECT_EQ(h.call("client_passwords_template").json, "null");
        // The suggestion joins the loaded table's name, clients, to the built-in -updated suffix.
        // A cancelled save dialog replies null, not an error.
        script.expect_save(TEXTS.client_export_title, "clients-updated.csv", CSV, std::nullopt);
        EXPECT_EQ(h.call("client_passwords_export").json, "null");
    }
    // The texts are global, so the spoiled ones must not stay for later tests.
    locale::set_locale("en", locale::Dialogs::built_in());
}

TEST_F(ClientCommands, VaultReceivesGeneratedClientsOrAllWhenRemembered) {
    std::vector<fs::path> sources = {h.dir / "a.pdf", h.dir / "b.pdf", h.dir / "c.pdf"};
    for (auto& s : sources) make_pdf(s, 1);
    ASSERT_TRUE(load(sources).ok);
    // Gives Martin a new password in the loaded table, found through the same loose name matching
    // as the batches use. The file on disk is not needed for it.
    ASSERT_TRUE(h.call("client_passwords_generate", R"({"client":"martin"})").ok);
    auto generated = h.call("client_passwords_reveal", R"({"client":"Martin"})").value();
    ASSERT_EQ(generated.get<std::string>().size(), 20u);

    // Dupont appears twice in different spellings, to show that the vault gets one item per client
    // and not one per file.
    Json assignments =
        Json::array({assignment(sources[0], "Dupont SA"), assignment(sources[1], "Martin"),
                     assignment(sources[2], "dupont sa")});
    h.platform->script.expect_folder(TEXTS.batch_folder_title, h.dir / "out");
    auto r = h.call("batch_protect_clients", protect_clients(assignments, false, false));
    ASSERT_TRUE(r.ok) << r.json;
    // Output 1 is Martin's and opens with the generated password, not with the one read from the
    // table.
    EXPECT_TRUE(h.core->engine.check(paths_of(r)[1], generated.get<std::string>()));
    auto items = h.call("vault_items").value();
    // Remember is off and three files were written, yet only Martin is stored, since only his
    // password was generated.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["label"], "Martin");
    EXPECT_EQ(items[0]["password"], generated);
    EXPECT_EQ(items[0]["client"], true);
    const auto martin_id = items[0]["id"];

    // Remembered: every client of the batch once, Martin's item kept in place.
    h.platform->script.expect_folder(TEXTS.batch_folder_title, h.dir / "out");
    ASSERT_TRUE(h.call("batch_protect_clients", protect_clients(assignments, true, false)).ok);
    // Three assignments now make two items: Martin's is reused under its old id and Dupont's is
    // added after it, once for both files.
    items = h.call("vault_items").value();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["id"], martin_id);
    EXPECT_EQ(items[1]["label"], "Dupont SA");
    EXPECT_EQ(items[1]["password"], DUPONT);
}

TEST_F(ClientCommands, FailureMidwayLeavesNothingUnderAFinalName) {
    std::vector<fs::path> sources;
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"}) {
        sources.push_back(h.dir / name);
        make_pdf(sources.back(), 1);
    }
    ASSERT_TRUE(load(sources).ok);
    Json assignments = Json::array();
    for (auto& s : sources) assignments.push_back(assignment(s, "Martin"));
    auto folder = h.platform->script.expect_folder(TEXTS.batch_folder_title, h.dir / "out");
    // Holding the dialog before the batch starts lets the test act at a known moment, while the
    // command waits for its answer.
    folder->hold();
    auto pending = h.start("batch_protect_clients", protect_clients(assignments, true, true));
    // Once the dialog is up the checks on the sources have passed, so deleting one now makes the
    // work itself fail instead of the early refusal.
    ASSERT_TRUE(folder->wait_shown());
    fs::remove(sources[2]);
    folder->release();
    auto r = pending.get();
    EXPECT_EQ(r.code(), "NOT_FOUND");
    // The error carries the bare file name, not the path. The missing file is third of five, so
    // the failure comes with sources on both sides of it.
    EXPECT_EQ(r.value()["file"], "c.pdf");
    EXPECT_TRUE(names_in(h.dir / "out").empty());
    // Remember was on, so an unwritten vault shows that a failed batch stores no client.
    EXPECT_FALSE(fs::exists(vault_file()));
    EXPECT_FALSE(h.busy());
}

TEST_F(ClientCommands, BatchesRefuseBeforeAnyDialog) {
    make_pdf(h.dir / "a.pdf", 1);
    make_encrypted_pdf(h.dir / "locked.pdf", 1, {STRONG, "Owner-Password-77"});
    ASSERT_TRUE(load({h.dir / "a.pdf"}).ok);
    Json many = Json::array();
    // One file repeated 201 times is too many for a batch, and gets the same code as an empty
    // list.
    for (int i = 0; i < 201; ++i) many.push_back(assignment(h.dir / "a.pdf", "Martin"));
    struct Case {
        Json assignments;
        const char* protect;
        const char* unlock;
    };
    // The same assignments go to both commands. An unknown client refuses the whole batch even
    // when an earlier entry is good. Weakling's password fails the policy only when protecting;
    // unlocking does not judge it and stops at the unprotected a.pdf. In the last case protecting
    // accepts a.pdf and names locked.pdf, while unlocking already refuses a.pdf.
    const Case cases[] = {
        {Json::array(), R"({"code":"PAGE_RANGE"})", R"({"code":"PAGE_RANGE"})"},
        {many, R"({"code":"PAGE_RANGE"})", R"({"code":"PAGE_RANGE"})"},
        {Json::array(
             {assignment(h.dir / "a.pdf", "Martin"), assignment(h.dir / "a.pdf", "Nobody")}),
         R"({"code":"CLIENT_UNKNOWN"})", R"({"code":"CLIENT_UNKNOWN"})"},
        {Json::array({assignment(h.dir / "a.pdf", "Weakling")}),
         R"({"code":"PASSWORD_POLICY","file":"a.pdf"})",
         R"({"code":"NOT_PROTECTED","file":"a.pdf"})"},
        {Json::array(
             {assignment(h.dir / "a.pdf", "Martin"), assignment(h.dir / "locked.pdf", "Martin")}),
         R"({"code":"ALREADY_PROTECTED","file":"locked.pdf"})",
         R"({"code":"NOT_PROTECTED","file":"a.pdf"})"},
    };
    // No dialog is scripted for these calls, so each refusal has to come first. Comparing the
    // whole reply also proves that no file is named where none is to blame.
    for (const auto& c : cases) {
        EXPECT_EQ(h.call("batch_protect_clients", protect_clients(c.assignments, true, true)).json,
                  c.protect);
        EXPECT_EQ(h.call("batch_unlock_clients", Json{{"assignments", c.assignments}}.dump()).json,
                  c.unlock);
    }
    // Cancelling the folder dialog leaves nothing and frees the flag.
    h.platform->script.expect_folder(TEXTS.batch_folder_title, std::nullopt);
    // Cancelling is a success with an empty list of outputs, not an error.
    EXPECT_EQ(
        h.call("batch_protect_clients",
               protect_clients(Json::array({assignment(h.dir / "a.pdf", "Martin")}), true, true))
            .json,
        "[]");
    EXPECT_TRUE(names_in(h.dir / "out").empty());
    EXPECT_FALSE(fs::exists(vault_file()));
    // With no table loaded no client is known.
    ASSERT_TRUE(h.call("client_passwords_clear").ok);
    EXPECT_EQ(
        h.call("batch_protect_clients",
               protect_clients(Json::array({assignment(h.dir / "a.pdf", "Martin")}), true, true))
            .code(),
        "CLIENT_UNKNOWN");
    EXPECT_FALSE(h.busy());
}

// ---- the session commands ---------------------------------------------------------------

TEST_F(ClientCommands, SessionCommandsThroughTheDispatcher) {
    // The file names carry the client names, one inside a longer name and one alone, because the
    // table's file column gives no help.
    make_pdf(h.dir / "Offer Martin.pdf", 1);
    make_encrypted_pdf(h.dir / "Dupont SA.pdf", 1, {DUPONT, "Owner-Password-77"});
    write_file(h.dir / "clients.csv", TABLE);
    // Import is on and no table path is passed, so the table is asked for. This filter also admits
    // txt, unlike the one for saving.
    h.platform->script.expect_open_file(TEXTS.client_table_title, {{"CSV", {"csv", "txt"}}},
                                        h.dir / "clients.csv");
    auto r = h.call(
        "client_passwords_load",
        Json{{"paths", {(h.dir / "Offer Martin.pdf").string(), (h.dir / "Dupont SA.pdf").string()}},
             {"import", true},
             {"unlock", true}}
            .dump());
    ASSERT_TRUE(r.ok) << r.json;
    auto preview = r.value();
    EXPECT_EQ(preview["clients"].size(), 4u);
    // Compared as text, so the order of the keys counts as well; the JSON type in use keeps the
    // order of insertion.
    EXPECT_EQ(preview["clients"][3].dump(),
              R"({"name":"Weakling","weak":true,"remembered":false,"generated":false})");
    EXPECT_EQ(preview["rows"][0]["client"], "Martin");
    // Dupont's password from the table is the one this file was made with, so the unlock attempt
    // is not refused.
    EXPECT_EQ(preview["rows"][1]["status"], "found");
    EXPECT_EQ(preview["rows"][1]["refused"], false);

    // Returns the raw reply, so true, false and an error object can be compared in the same way.
    auto check = [&](const fs::path& p, const std::string& client) {
        return h
            .call("client_passwords_check", Json{{"path", p.string()}, {"client", client}}.dump())
            .json;
    };
    EXPECT_EQ(check(h.dir / "Dupont SA.pdf", "dupont sa"), "true");
    // A wrong password is an ordinary false. A file without protection is an error, since there is
    // nothing to check the password against.
    EXPECT_EQ(check(h.dir / "Dupont SA.pdf", "Martin"), "false");
    EXPECT_EQ(check(h.dir / "Offer Martin.pdf", "Martin"), R"({"code":"NOT_PROTECTED"})");
    EXPECT_EQ(h.call("client_passwords_reveal", R"({"client":"Martin"})").value(), MARTIN);
    EXPECT_FALSE(h.call("client_passwords_reveal", "{}").ok);  // the key is required

    // Loading with no table file and no dialog reuses the loaded table.
    r = h.call(
        "client_passwords_load",
        Json{{"paths", {"x.pdf"}}, {"import", false}, {"unlock", false}, {"tablePath", nullptr}}
            .dump());
    ASSERT_TRUE(r.ok) << r.json;
    // A null table path counts as none given, and the table from the earlier dialog is still there
    // under its name.
    EXPECT_EQ(r.value()["table"], "clients.csv");
    EXPECT_EQ(h.call("client_passwords_load",
                     Json{{"paths", Json::array()}, {"import", false}, {"unlock", false}}.dump())
                  .json,
              R"({"code":"PAGE_RANGE"})");

    EXPECT_EQ(h.call("client_passwords_clear").json, "null");
    EXPECT_EQ(h.call("client_passwords_reveal", R"({"client":"Martin"})").code(), "CLIENT_UNKNOWN");
    // With the table cleared the client is looked up in vain, even though the file is protected
    // and could be checked.
    EXPECT_EQ(check(h.dir / "Dupont SA.pdf", "Martin"), R"({"code":"CLIENT_UNKNOWN"})");
    EXPECT_EQ(h.call("client_passwords_generate", R"({"client":"Martin"})").code(),
              "CLIENT_UNKNOWN");
    // Export names no client, so an empty table has a code of its own.
    EXPECT_EQ(h.call("client_passwords_export").code(), "CLIENT_TABLE_EMPTY");
}

// ---- export and template ----------------------------------------------------------------

TEST_F(ClientCommands, ExportNeverReplacesAFileUnasked) {
    ASSERT_TRUE(load({h.dir / "a.pdf"}).ok);
    const std::string original = read_file(h.dir / "clients.csv");
    auto& script = h.platform->script;

    // "clients" becomes clients.csv, the table itself: asked, declined, asked for another name.
    script.expect_save(TEXTS.client_export_title, "clients-updated.csv", CSV, h.dir / "clients");
    // No brings the save dialog back for another name, while Cancel, used further down, ends the
    // command.
    script.expect_ask(TEXTS.replace_title, TEXTS.replace_body, Answer::no);
    // The typed txt extension is replaced, so the export goes to out.csv and out.txt never
    // appears.
    script.expect_save(TEXTS.client_export_title, "clients-updated.csv", CSV, h.dir / "out.txt");
    auto r = h.call("client_passwords_export");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.value(), (h.dir / "out.csv").string());
    EXPECT_EQ(read_file(h.dir / "clients.csv"), original);
    EXPECT_FALSE(fs::exists(h.dir / "out.txt"));

    // Reading the export back must give the same four rows, with the formula-like name exactly as
    // it was loaded.
    auto exported = client_passwords::parse_table(read_file(h.dir / "out.csv"));
    ASSERT_TRUE(exported);
    ASSERT_EQ(exported->size(), 4u);
    EXPECT_EQ((*exported)[2].client, EVIL_NAME);
    EXPECT_EQ((*exported)[2].password, EVIL);

    // An existing file under the final name is always asked about.
    struct Case {
        const char* chosen;
        Answer answer;
        bool replaced;
    };
    const Case cases[] = {
        {"out", Answer::cancel, false},
        {"out.csv", Answer::cancel, false},
        {"out.txt", Answer::yes, true},
    };
    // All three typed names end up as out.csv, so the question must concern the corrected name:
    // typing out finds the existing out.csv although no file called out exists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        // Written anew at each turn, so the content afterwards tells whether this turn replaced
        // it.
        write_file(h.dir / "out.csv", "older");
        script.expect_save(TEXTS.client_export_title, "clients-updated.csv", CSV, h.dir / c.chosen);
        script.expect_ask(TEXTS.replace_title, TEXTS.replace_body, c.answer);
        r = h.call("client_passwords_export");
        EXPECT_EQ(r.json, c.replaced ? Json((h.dir / "out.csv").string()).dump() : "null");
        EXPECT_EQ(read_file(h.dir / "out.csv") != "older", c.replaced);
    }
}

TEST_F(ClientCommands, TemplateIsWrittenWithItsExtension) {
    auto& script = h.platform->script;
    script.expect_save(TEXTS.client_template_title, "client-passwords.csv", CSV, h.dir / "tpl");
    auto r = h.call("client_passwords_template");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.value(), (h.dir / "tpl.csv").string());
    // The template is only the mark and the header row, with the same columns that the loaded
    // table uses.
    EXPECT_EQ(read_file(h.dir / "tpl.csv"), BOM + "client;password;file\n");

    write_file(h.dir / "mine.csv", "my table");
    // The extension is added before looking for an existing file, so typing mine raises the
    // question about mine.csv.
    script.expect_save(TEXTS.client_template_title, "client-passwords.csv", CSV, h.dir / "mine");
    script.expect_ask(TEXTS.replace_title, TEXTS.replace_body, Answer::cancel);
    EXPECT_EQ(h.call("client_passwords_template").json, "null");
    EXPECT_EQ(read_file(h.dir / "mine.csv"), "my table");

    script.expect_save(TEXTS.client_template_title, "client-passwords.csv", CSV, std::nullopt);
    EXPECT_EQ(h.call("client_passwords_template").json, "null");
}

// ---- vault commands ---------------------------------------------------------------------

TEST_F(ClientCommands, VaultCommandsThroughTheDispatcher) {
    EXPECT_EQ(h.call("vault_items").json, "[]");
    // Listing an absent vault gives an empty list and must not create the file.
    EXPECT_FALSE(fs::exists(vault_file()));

    auto save = [&](const std::string& label, const std::string& password) {
        return h.call("vault_save", Json{{"label", label}, {"password", password}}.dump());
    };
    EXPECT_EQ(save("  Bank  ", DUPONT).json, "null");
    // Saving under a label already in use adds a second item with its own id; it does not
    // overwrite the first. The label before it is stored without its outer spaces.
    EXPECT_EQ(save("Bank", MARTIN).json, "null");
    EXPECT_EQ(save("Mail", EVIL).json, "null");
    auto items = h.call("vault_items").value();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].size(), 3u);  // no "client" key for a non-client item
    EXPECT_EQ(items[0]["label"], "Bank");
    EXPECT_EQ(items[0]["password"], DUPONT);
    EXPECT_NE(items[0]["id"], items[1]["id"]);

    // Neither the passwords nor a label may appear as plain text in the stored file.
    const std::string bytes = read_file(vault_file());
    for (const auto& secret : {DUPONT, MARTIN, EVIL, std::string("Bank")})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;

    struct Case {
        std::string name, args, reply;
    };
    // A label of spaces counts as empty once trimmed, and 301 characters are too long. Deleting an
    // unknown id is no error: it replies null and changes nothing.
    const Case refusals[] = {
        {"vault_save", Json{{"label", "   "}, {"password", "x"}}.dump(), R"({"code":"VAULT"})"},
        {"vault_save", Json{{"label", "Empty"}, {"password", ""}}.dump(), R"({"code":"VAULT"})"},
        {"vault_save", Json{{"label", std::string(301, 'a')}, {"password", "x"}}.dump(),
         R"({"code":"VAULT"})"},
        {"vault_delete", Json{{"id", "not-an-id"}}.dump(), "null"},
    };
    for (const auto& c : refusals) EXPECT_EQ(h.call(c.name, c.args).json, c.reply) << c.args;
    // Compares the complete list, ids and order included, so a refused call may not leave even a
    // small trace.
    EXPECT_EQ(h.call("vault_items").value(), items);

    EXPECT_EQ(h.call("vault_delete", Json{{"id", items[1]["id"]}}.dump()).json, "null");
    EXPECT_EQ(h.call("vault_items").value().size(), 2u);
    // The unknown id among the three is passed over and the other two are still deleted.
    EXPECT_EQ(
        h.call("vault_delete_many", Json{{"ids", {items[0]["id"], items[2]["id"], "other"}}}.dump())
            .json,
        "null");
    EXPECT_EQ(h.call("vault_items").json, "[]");

    // A missing argument is the framework's error; a failing Keychain or no data folder are
    // the vault's.
    EXPECT_FALSE(h.call("vault_save", R"({"label":"x"})").ok);
    h.platform->keys.fail = true;
    EXPECT_EQ(h.call("vault_items").code(), "SECURE_STORAGE");
    // Key storage works again before the folder is taken away, so the next code can only come from
    // the missing folder.
    h.platform->keys.fail = false;
    h.platform->data_folder.reset();
    EXPECT_EQ(h.call("vault_items").code(), "VAULT");
    EXPECT_EQ(save("Bank", DUPONT).code(), "VAULT");
}

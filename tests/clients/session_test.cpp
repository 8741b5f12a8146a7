/*
 * Drives the loaded client table through its commands: load, reveal, generate, check and clear.
 * These commands share one session that belongs to the process and not to the fixture, so it is
 * cleared before and after each test. A load combines the table, the vault's clients and the given
 * file paths into a preview, and later commands look clients up in what that load left behind. The
 * dialogs and keychain are in-memory doubles, while the PDF check runs the real engine on files in
 * a temporary folder.
 */
#include "clients/client_passwords.hpp"
#include "commands/clients.hpp"

#include "clients/memory_keychain.hpp"
#include "clients/vault.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <string>
#include <vector>

namespace quorvane::client_passwords {
namespace {

using errors::Code;

// Stands in for the user's file dialogs. Only the single-file dialog may be opened; the others
// record a failure and then return a cancelled or empty answer, so the command under test still
// finishes.
class QueuedDialogs : public platform::Dialogs {
  public:
    std::optional<fs::path> open_file(const std::string& title,
                                      const std::vector<platform::FileFilter>& filters) override {
        // Recorded before the queue is looked at, so a test can tell from titles whether the
        // dialog was opened at all.
        titles.push_back(title);
        EXPECT_EQ(filters.size(), 1u);
        // Both an empty queue and a queued nullopt stand for a user who cancels.
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::vector<fs::path> open_files(const std::string&,
                                     const std::vector<platform::FileFilter>&) override {
        ADD_FAILURE();
        return {};
    }
    std::optional<fs::path> choose_folder(const std::string&) override {
        ADD_FAILURE();
        return std::nullopt;
    }
    std::optional<fs::path> save_file(const std::string&, const std::string&,
                                      const platform::FileFilter&) override {
        ADD_FAILURE();
        return std::nullopt;
    }
    platform::Answer ask(const std::string&, const std::string&) override {
        ADD_FAILURE();
        return platform::Answer::cancel;
    }
    bool confirm(const std::string&, const std::string&) override {
        ADD_FAILURE();
        return false;
    }

    std::deque<std::optional<fs::path>> answers;
    std::vector<std::string> titles;
};

// Long and mixed enough to be reported as not weak, unlike the "short" used for Martin below.
const std::string DUPONT_PASSWORD = "Xq7#mR2$vL9!pT4w";
const std::string MARTIN_PASSWORD = "Hb3@kW8%nZ5&cY1e";

class LoadedTable : public ::testing::Test {
  protected:
    // The session outlives a fixture object, so a table left by an earlier test would otherwise
    // show up in this one.
    void SetUp() override { ASSERT_TRUE(client_passwords_clear()); }
    void TearDown() override { ASSERT_TRUE(client_passwords_clear()); }

    // Made anew for each call, but over the same keychain and folder, so saved clients carry over
    // from one call to the next.
    vault::Home home() { return vault::Home{keychain, dir / "data"}; }
    Result<std::optional<Preview>> load(LoadRequest request) {
        return commands::client_passwords_load(request, dialogs, engine, home());
    }
    // An ordered_json keeps the fields in the order they were added, which lets a test compare the
    // whole text.
    static std::string json(const Preview& preview) {
        return nlohmann::ordered_json(preview).dump();
    }
    // Writes the table into the temporary folder and returns its path in the form a load request
    // takes.
    std::string table(const std::string& text, const std::string& name = "clients.csv") {
        testing::write_file(dir / name, text);
        return (dir / name).string();
    }

    testing::TempDir dir;
    testing::MemoryKeychain keychain;
    QueuedDialogs dialogs;
    pdf::Engine engine{testing::qpdf_program()};
};

vault::Pairs pairs(std::vector<std::pair<std::string, std::string>> in) {
    vault::Pairs out;
    for (auto& [a, b] : in) out.emplace_back(a, secure::Buffer(b));
    return out;
}

TEST_F(LoadedTable, LoadMergesTheVaultAndMatchesEveryPath) {
    // Saved before the load, because a load takes its vault clients from what is stored at that
    // moment. The vault's "dupont" clashes with the table's "Dupont" on purpose.
    ASSERT_TRUE(vault::save_clients(
        home(), pairs({{"dupont", "from the vault"}, {"Vault Only", MARTIN_PASSWORD}})));
    auto path = table("client;password;file\nDupont;" + DUPONT_PASSWORD + ";\nMartin;short;\n");
    // The first flag would open the file dialog, but a table path in the request comes before it.
    // The second flag asks for the passwords to be tried on the files; it is off, as these paths
    // do not exist.
    auto preview =
        load({{"/in/Dupont.pdf", "/in/Vault only 2024.pdf", "/in/Vault.pdf", "/in/Nobody.pdf"},
              true,
              false,
              path});
    ASSERT_TRUE(preview) << preview.error();
    ASSERT_TRUE(*preview);
    // The table's Dupont hides the vault's, so it shows as not remembered. "Vault.pdf" has only
    // one word of "Vault Only", so the client stays null and the name is offered as a candidate.
    EXPECT_EQ(
        json(**preview),
        R"({"table":"clients.csv","clients":[)"
        R"({"name":"Dupont","weak":false,"remembered":false,"generated":false},)"
        R"({"name":"Martin","weak":true,"remembered":false,"generated":false},)"
        R"({"name":"Vault Only","weak":false,"remembered":true,"generated":false}],"rows":[)"
        R"({"path":"/in/Dupont.pdf","name":"Dupont.pdf","status":"found","client":"Dupont","candidates":[],"refused":false},)"
        R"({"path":"/in/Vault only 2024.pdf","name":"Vault only 2024.pdf","status":"found","client":"Vault Only","candidates":[],"refused":false},)"
        R"({"path":"/in/Vault.pdf","name":"Vault.pdf","status":"ambiguous","client":null,"candidates":["Vault Only"],"refused":false},)"
        R"({"path":"/in/Nobody.pdf","name":"Nobody.pdf","status":"missing","client":null,"candidates":[],"refused":false}]})");
    EXPECT_TRUE(dialogs.titles.empty());
    EXPECT_EQ(client_passwords_reveal("DUPONT")->view(), DUPONT_PASSWORD);
    EXPECT_EQ(client_passwords_reveal("vault only")->view(), MARTIN_PASSWORD);

    // A generated password survives a load that reuses the table; new vault clients join.
    ASSERT_TRUE(client_passwords_generate("Vault Only"));
    auto generated = client_passwords_reveal("Vault Only");
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->size(), 20u);
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(generated->view()[0])));
    ASSERT_TRUE(vault::save_clients(home(), pairs({{"Later", MARTIN_PASSWORD}})));
    // With neither a path nor the dialog, the loaded table is used again. The vault is read
    // afresh: Dupont, Martin and Vault Only keep their places and Later comes fourth.
    auto reused = load({{"/in/x.pdf"}, false, false, std::nullopt});
    ASSERT_TRUE(reused && *reused);
    EXPECT_EQ((*reused)->table, "clients.csv");
    ASSERT_EQ((*reused)->clients.size(), 4u);
    EXPECT_TRUE((*reused)->clients[2].generated);
    EXPECT_TRUE((*reused)->clients[2].remembered);
    EXPECT_EQ((*reused)->clients[3].name, "Later");
    EXPECT_EQ(client_passwords_reveal("Vault Only")->view(), generated->view());
    EXPECT_EQ(client_passwords_reveal("Martin")->view(), "short");

    // After clearing, only the vault's clients come back, without a table.
    ASSERT_TRUE(client_passwords_clear());
    EXPECT_EQ(client_passwords_reveal("Dupont").error().code, Code::CLIENT_UNKNOWN);
    EXPECT_EQ(client_passwords_generate("Dupont").error().code, Code::CLIENT_UNKNOWN);
    // The same request now has no table to reuse. The three clients come in the vault's order and
    // spelling, and Dupont's password is the one the table had hidden.
    auto vault_only = load({{"/in/x.pdf"}, false, false, std::nullopt});
    ASSERT_TRUE(vault_only && *vault_only);
    EXPECT_EQ((*vault_only)->table, std::nullopt);
    ASSERT_EQ((*vault_only)->clients.size(), 3u);
    EXPECT_EQ((*vault_only)->clients[0].name, "dupont");
    EXPECT_EQ(client_passwords_reveal("Dupont")->view(), "from the vault");
}

// One good load is followed by failures at successive stages: the number of paths, the dialog, the
// file format, the columns and the vault. The last line shows that the first table is still in
// place after all of them.
TEST_F(LoadedTable, FailedLoadsLeaveTheSessionAlone) {
    auto path = table("client;password\nDupont;" + DUPONT_PASSWORD + "\n");
    ASSERT_TRUE(load({{"/in/a.pdf"}, false, false, path}));

    // No paths and 201 paths are both refused before the dialog opens, so the user does not choose
    // a file in vain.
    EXPECT_EQ(load({{}, true, false, std::nullopt}).error().code, Code::PAGE_RANGE);
    EXPECT_EQ(
        load({std::vector<std::string>(201, "/in/a.pdf"), true, false, std::nullopt}).error().code,
        Code::PAGE_RANGE);
    EXPECT_TRUE(dialogs.titles.empty());

    dialogs.answers.push_back(std::nullopt);
    // Cancelling is a success without a preview, hence the two separate checks.
    auto cancelled = load({{"/in/a.pdf"}, true, false, std::nullopt});
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
    EXPECT_EQ(dialogs.titles, std::vector<std::string>{locale::dialogs().client_table_title});

    dialogs.answers.push_back(fs::path(table("x", "clients.xlsx")));
    EXPECT_EQ(load({{"/in/a.pdf"}, true, false, std::nullopt}).error(),
              errors::AppError(Code::CLIENT_TABLE_FORMAT, "clients.xlsx"));
    // This table is readable but has no password column, and the error names the file even though
    // the path came with the request.
    EXPECT_EQ(load({{"/in/a.pdf"}, false, false, table("name;file\n", "bad.csv")}).error(),
              errors::AppError(Code::CLIENT_TABLE_COLUMNS, "bad.csv"));
    // The table itself is fine here, but the vault cannot be read without its key, and that fails
    // the whole load.
    keychain.fail_reads = true;
    EXPECT_EQ(load({{"/in/a.pdf"}, false, false, path}).error().code, Code::SECURE_STORAGE);
    keychain.fail_reads = false;

    EXPECT_EQ(client_passwords_reveal("Dupont")->view(), DUPONT_PASSWORD);
}

// The check flag is on, so each matched client's password is tried on its file. Martin's file was
// encrypted with another password and is refused, and a file without a client has no password to
// try.
TEST_F(LoadedTable, ChecksPasswordsAgainstRealFiles) {
    testing::make_pdf(dir / "Dupont plain.pdf", 1);
    testing::make_encrypted_pdf(dir / "Dupont.pdf", 1, {DUPONT_PASSWORD, "owner-1"});
    testing::make_encrypted_pdf(dir / "Martin.pdf", 1, {"Other-Pass-9876!", "owner-2"});
    // Starts like a PDF but cannot be opened, which must not be taken for a wrong password.
    testing::write_file(dir / "Durand.pdf", "%PDF-1.7 not really");
    auto path = table("client;password\nDupont;" + DUPONT_PASSWORD + "\nMartin;" + MARTIN_PASSWORD +
                      "\nDurand;" + MARTIN_PASSWORD + "\n");
    auto preview = load({{(dir / "Dupont.pdf").string(), (dir / "Martin.pdf").string(),
                          (dir / "Durand.pdf").string(), (dir / "Nobody.pdf").string()},
                         false,
                         true,
                         path});
    ASSERT_TRUE(preview && *preview) << preview.error();
    const auto& rows = (*preview)->rows;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows[0].refused);
    EXPECT_TRUE(rows[1].refused);
    EXPECT_FALSE(rows[2].refused) << "a damaged file is not a refused password";
    EXPECT_FALSE(rows[3].refused);

    EXPECT_EQ(client_passwords_check((dir / "Dupont.pdf").string(), "dupont", engine), true);
    EXPECT_EQ(client_passwords_check((dir / "Martin.pdf").string(), "Martin", engine), false);
    // A file that opens without a password gives an error instead of true, since any password
    // would seem to fit.
    EXPECT_EQ(
        client_passwords_check((dir / "Dupont plain.pdf").string(), "Dupont", engine).error().code,
        Code::NOT_PROTECTED);
    EXPECT_EQ(client_passwords_check((dir / "Dupont.pdf").string(), "Nobody", engine).error().code,
              Code::CLIENT_UNKNOWN);
}

}  // namespace
}  // namespace quorvane::client_passwords

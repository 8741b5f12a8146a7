/*
 * Follows a client table from raw bytes to the password chosen for a file, and back out to an
 * exported table. Parsed entries are compared as plain rows, while matching and merging start from
 * entries built by hand, so a parser fault does not reach those tests. Normalized names are the
 * common thread: lookup, merging and file matching treat spellings that differ in case, accents or
 * punctuation as one client. The last test covers the lock wrapper, which stays unusable once a
 * holder has left by exception.
 */
#include "clients/client_passwords.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quorvane::client_passwords {
namespace {

using errors::Code;
using Row = std::tuple<std::string, std::string, std::optional<std::string>>;

// Turns parsed entries into tuples that compare and print easily. It also fails the test when an
// entry is flagged remembered or generated, so it suits only entries that come straight from a
// table.
std::vector<Row> rows_of(const std::vector<Entry>& entries) {
    std::vector<Row> rows;
    for (const auto& e : entries) {
        EXPECT_FALSE(e.remembered);
        EXPECT_FALSE(e.generated);
        rows.emplace_back(e.client, e.password.str(), e.file);
    }
    return rows;
}

// One table and its outcome: when error is set, rows is not looked at.
struct TableCase {
    std::string name;
    std::string bytes;
    std::vector<Row> rows;  // expected when no error
    // The default lets a successful case leave the field out.
    std::optional<Code> error = std::nullopt;
};

// Bytes that are not valid UTF-8 are read as windows-1252: \xE9 becomes é and \x80 the euro sign.
// \x81 has no character there and comes through as U+0081 instead of failing the table.
TEST(ClientTable, ReadsRealWorldShapes) {
    const std::string bom = "\xEF\xBB\xBF";
    // The header decides the delimiter. In "client;password,file" one semicolon ties with one
    // comma and comma wins, which gives the cells "client;password" and "file", so no client
    // column is found. With none of the delimiters present the line is read with tabs as a single
    // cell. Client and file cells are trimmed but a password keeps its spaces, as in "  two spaces
    // ". A row without a client is dropped, and a row that stops after the client gets an empty
    // password.
    const std::vector<TableCase> cases = {
        {"semicolons, French header, CRLF",
         "Client;Mot de passe;Nom du fichier\r\nDupont;pw1;a.pdf\r\nMartin;pw2;\r\n",
         {{"Dupont", "pw1", "a.pdf"}, {"Martin", "pw2", std::nullopt}}},
        {"byte order mark reads like none",
         bom + "Client;Mot de passe;Nom du fichier\r\nDupont;pw1;a.pdf\r\nMartin;pw2;\r\n",
         {{"Dupont", "pw1", "a.pdf"}, {"Martin", "pw2", std::nullopt}}},
        {"commas, English header", "name,password\nMartin,secret\n", {{"Martin", "secret", {}}}},
        {"tabs, other header words",
         " CUSTOMER \tPasswords\tFile_Name\nAcme\tp w\t  report.pdf  \n",
         {{"Acme", "p w", "report.pdf"}}},
        {"Mot-de-passe and MDP headers", "clients;Mot-de-passe\nA;1\n", {{"A", "1", {}}}},
        {"windows-1252 with accents and the euro sign",
         "client;mdp\nSoci\xE9t\xE9 G\xE9n\xE9rale;\x80uro\x81\n",
         {{"Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale", "\xE2\x82\xACuro\xC2\x81", {}}}},
        {"quoted fields hold the delimiter, quotes and line breaks",
         "client,password,file\n\"Dupont, SA\",\"a\"\"b,\r\nc\",\"x\ny.pdf\"\n",
         {{"Dupont, SA", "a\"b,\r\nc", "x\ny.pdf"}}},
        {"the first name column wins",
         "name;password;name\nfirst;p;second\n",
         {{"first", "p", {}}}},
        {"cells kept and trimmed as they should be",
         "client;password\n Dupont ;  two spaces  \nshort\n;orphan\n   ;spaces\n\n\nlast;\r",
         {{"Dupont", "  two spaces  ", {}}, {"short", "", {}}, {"last", "", {}}}},
        {"the last row of a client wins and takes its place",
         "client;password\nDupont;1\nMartin;2\nDUPONT;3\n",
         {{"Martin", "2", {}}, {"DUPONT", "3", {}}}},
        {"one semicolon and one comma choose comma",
         "client;password,file\nA;b,c\n",
         {},
         Code::CLIENT_TABLE_COLUMNS},
        {"a space-separated table is read with tab",
         "client password\nA b\n",
         {},
         Code::CLIENT_TABLE_COLUMNS},
        {"'Client name' is no client column",
         "Client name;Password\nA;b\n",
         {},
         Code::CLIENT_TABLE_COLUMNS},
        {"no password column", "client;file\nA;b\n", {}, Code::CLIENT_TABLE_COLUMNS},
        {"zero bytes", "", {}, Code::CLIENT_TABLE_COLUMNS},
        {"header only", "client;password\n", {}, Code::CLIENT_TABLE_EMPTY},
        {"no row with a client", "client;password\n ;x\n;y\n", {}, Code::CLIENT_TABLE_EMPTY},
        {"a quoted field that never closes",
         "client;password\nA;\"open\nB;c\n",
         {},
         Code::CLIENT_TABLE_COLUMNS},
        {"a client of 300 bytes",
         "client;password\n" + std::string(300, 'a') + ";p\n",
         {{std::string(300, 'a'), "p", {}}}},
        {"a client of 301 bytes",
         "client;password\n" + std::string(301, 'a') + ";p\n",
         {},
         Code::CLIENT_TABLE_COLUMNS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = parse_table(c.bytes);
        if (c.error) {
            // Needed before error() is read, since asking a successful result for its error is
            // undefined.
            ASSERT_FALSE(entries);
            EXPECT_EQ(entries.error(), errors::AppError(*c.error));
        } else {
            ASSERT_TRUE(entries) << entries.error();
            EXPECT_EQ(rows_of(*entries), c.rows);
        }
    }
}

// Builds a table of count distinct clients, "client 0;p0" onwards, with extra appended as further
// raw rows.
std::string clients_table(int count, const std::string& extra = "") {
    std::string t = "client;password\n";
    for (int i = 0; i < count; ++i)
        t += "client " + std::to_string(i) + ";p" + std::to_string(i) + "\n";
    return t + extra;
}

// The client limit counts distinct clients after repeats are folded, and the byte limit counts the
// raw input.
TEST(ClientTable, LimitsOfClientsAndBytes) {
    auto thousand = parse_table(clients_table(1000));
    ASSERT_TRUE(thousand);
    EXPECT_EQ(thousand->size(), 1000u);

    EXPECT_EQ(parse_table(clients_table(1001)).error().code, Code::CLIENT_TABLE_SIZE);

    // This table has 1001 rows but 1000 clients, because "CLIENT 5" replaces "client 5". The later
    // row also moves to the end, which is why back() finds it.
    auto repeated = parse_table(clients_table(1000, "CLIENT 5;again\n"));
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->size(), 1000u);
    EXPECT_EQ(repeated->back().client, "CLIENT 5");
    EXPECT_EQ(repeated->back().password, "again");

    // The head is 18 bytes, so 1048558 letters bring the table to exactly 1048576 bytes. One more
    // byte is then refused for size, although the table is still well formed.
    std::string head = "client;password\nA;";
    std::string full = head + std::string(MAX_TABLE_BYTES - head.size(), 'x');
    ASSERT_EQ(full.size(), 1048576u);
    auto at_limit = parse_table(full);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->front().password.size(), MAX_TABLE_BYTES - head.size());
    EXPECT_EQ(parse_table(full + "x").error().code, Code::CLIENT_TABLE_SIZE);
}

// The extension is compared without regard to case, and the name reported back keeps its own
// spelling.
TEST(ClientTable, ReadsFilesSafely) {
    testing::TempDir dir;
    const std::string table = "client;password\nDupont;pw\n";
    testing::write_file(dir / "Clients.CSV", table);
    testing::write_file(dir / "liste.TXT", table);
    for (auto name : {"Clients.CSV", "liste.TXT"}) {
        auto read = read_table(dir / name);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->name, name);
        EXPECT_EQ(read->entries.size(), 1u);
    }

    // Both files hold a valid table, so the refusal can only come from the name. The error carries
    // that name for the message shown to the user.
    testing::write_file(dir / "clients.xlsx", table);
    testing::write_file(dir / "clients", table);
    EXPECT_EQ(read_table(dir / "clients.xlsx").error(),
              errors::AppError(Code::CLIENT_TABLE_FORMAT, "clients.xlsx"));
    EXPECT_EQ(read_table(dir / "clients").error(),
              errors::AppError(Code::CLIENT_TABLE_FORMAT, "clients"));
    // A missing file is told apart from an unusable one, and its error carries no name.
    EXPECT_EQ(read_table(dir / "missing.csv").error(), errors::AppError(Code::NOT_FOUND));

    // Neither a pipe without a writer, nor a device, nor a folder is read.
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
    // The device would supply bytes without end, and the link has an accepted extension, so the
    // check has to look at what the link leads to.
    fs::create_symlink("/dev/zero", dir / "zero.csv");
    fs::create_directory(dir / "folder.csv");
    for (auto name : {"pipe.csv", "zero.csv", "folder.csv"})
        EXPECT_EQ(read_table(dir / name).error(),
                  errors::AppError(Code::CLIENT_TABLE_FORMAT, name));

    // The letters alone fill the limit, so the header pushes the file past it.
    std::string big = "client;password\nA;" + std::string(MAX_TABLE_BYTES, 'x');
    testing::write_file(dir / "big.csv", big);
    EXPECT_EQ(read_table(dir / "big.csv").error(), errors::AppError(Code::CLIENT_TABLE_SIZE));

    // parse_table reports this error without a detail, and read_table adds the file name.
    testing::write_file(dir / "empty.csv", "client;password\n");
    EXPECT_EQ(read_table(dir / "empty.csv").error(),
              errors::AppError(Code::CLIENT_TABLE_EMPTY, "empty.csv"));
}

// Normalizing lowercases, drops combining accents, spells out œ and æ, and turns each run of other
// characters into one space with none at the ends. Letters without a decomposition, such as ø and
// ß, are kept. The expected "łodź" still has its accent on the ź, while the ó before it has lost
// its own. A name made only of punctuation becomes empty, and so matches no file.
TEST(ClientNames, Normalize) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  \xC5\x92uvres \xE2\x80\x94 Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale (Paris) ",
         "ouvres societe generale paris"},
        {"\xC3\x98rsted_\xC3\x86"
         "BLE",
         "\xC3\xB8rsted able"},
        {"Dupont SA", "dupont sa"},
        {"dupont-sa", "dupont sa"},
        {"e\xCC\x81t\xC3\xA9", "ete"},    // decomposed and composed
        {"\xC4\xB0stanbul", "istanbul"},  // capital I with dot above
        {"STRA\xC3\x9F"
         "E \xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "stra\xC3\x9f"
         "e \xC5\x82od\xC5\xBA"},
        {"a\xC3\xB7"
         "b",
         "a b"},  // division sign separates
        {"\xCE\xA3\xCE\x91\xCE\x9C\xCE\x9F\xCE\xA3 \xD9\xA3",
         "\xCF\x83\xCE\xB1\xCE\xBC\xCE\xBF\xCF\x83 \xD9\xA3"},
        {"--- !!! ___", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize(in), out) << in;
}

// Both arguments are already normalized here, so a word is bounded by a space or by an end of the
// text. The empty needle has to be false, or a client named "!!!" would match every file.
TEST(ClientNames, ContainsWholeWords) {
    EXPECT_TRUE(contains_words("dupont martin", "martin"));
    EXPECT_TRUE(contains_words("martin", "martin"));
    EXPECT_FALSE(contains_words("dupontmartin", "martin"));
    EXPECT_FALSE(contains_words("dupont martine", "martin"));
    EXPECT_FALSE(contains_words("anything", ""));
}

// Builds entries from pairs of client and optional file. The password is derived from the client,
// "pw-Dupont" for Dupont, so a test can tell whose entry survived.
std::vector<Entry> entries_of(
    std::vector<std::pair<std::string, std::optional<std::string>>> rows) {
    std::vector<Entry> entries;
    for (auto& [client, file] : rows) {
        Entry e;
        e.client = client;
        e.password = secure::Buffer("pw-" + client);
        e.file = file;
        entries.push_back(std::move(e));
    }
    return entries;
}

// Positions index the entry list: one for a found client, the candidates for an ambiguous one,
// none for a missing one.
TEST(ClientMatching, MatchesFilesToClients) {
    struct Case {
        std::vector<std::pair<std::string, std::optional<std::string>>> entries;
        std::string file;
        MatchStatus status;
        std::vector<std::size_t> positions;
    };
    // A file named in the table is tried before the client names, and it settles the match only
    // when a single entry names it. Among names found whole, the longest wins: "Dupont Martin"
    // beats "Dupont" although both occur. Where neither name contains the other, as in "Martin
    // Durand.pdf", both remain candidates. Sharing only part of a name, as "Dupont facture" does
    // with "Jean Dupont", gives an ambiguous result even with a single candidate, but the short
    // word "al" is not enough for that.
    const std::vector<Case> cases = {
        {{{"Dupont", {}}, {"Dupont Martin", {}}},
         "Contrat Dupont Martin.pdf",
         MatchStatus::found,
         {1}},
        {{{"Martin", {}}, {"Durand", {}}}, "Martin Durand.pdf", MatchStatus::ambiguous, {0, 1}},
        {{{"Jean Dupont", {}}}, "Dupont facture.pdf", MatchStatus::ambiguous, {0}},
        {{{"Al Bo", {}}}, "Al.pdf", MatchStatus::missing, {}},
        {{{"Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale", {}}},
         "SOCIETE_GENERALE-2024.PDF",
         MatchStatus::found,
         {0}},
        {{{"Martin", {}}}, "dupontmartin.pdf", MatchStatus::missing, {}},
        {{{"Dupont", {}}, {"Martin", "Facture 2024.pdf"}},
         "facture_2024.PDF",
         MatchStatus::found,
         {1}},
        // two entries naming the same file: the names decide
        {{{"Dupont", "Dupont.pdf"}, {"Martin", "dupont.PDF"}},
         "Dupont.pdf",
         MatchStatus::found,
         {0}},
        {{{"Dupont", "x.pdf"}, {"Martin", "x.pdf"}}, "x.pdf", MatchStatus::missing, {}},
        // equal length: the later of the two
        {{{"Dupont", {}}, {"Dupont", {}}}, "Dupont.pdf", MatchStatus::found, {1}},
        // the stem is cut at the last dot only
        {{{"report pdf", {}}}, "report.pdf.pdf", MatchStatus::found, {0}},
        {{{"report pdf", {}}}, "report.pdf", MatchStatus::ambiguous, {0}},
        {{{"v2 pdf", {}}}, ".v2 pdf", MatchStatus::found, {0}},
        {{{"!!!", {}}}, "!!!.pdf", MatchStatus::missing, {}},
        {{}, "Dupont.pdf", MatchStatus::missing, {}},
    };
    for (const auto& c : cases) {
        // The trace names only the file, and several cases share "Dupont.pdf", so compare the
        // positions to tell them apart.
        SCOPED_TRACE(c.file);
        auto match = match_file(c.file, entries_of(c.entries));
        EXPECT_EQ(match.status, c.status);
        EXPECT_EQ(match.positions, c.positions);
    }
}

// Lookup goes through the normalized name, so the accented lower case spelling finds the entry
// stored in plain capitals.
TEST(ClientMatching, FindAndMerge) {
    auto entries = entries_of({{"Martin", {}}, {"SOCIETE GENERALE", {}}});
    EXPECT_EQ(find(entries, "soci\xC3\xA9t\xC3\xA9 g\xC3\xA9n\xC3\xA9rale"), 1u);
    EXPECT_EQ(find(entries, "Durand").error().code, Code::CLIENT_UNKNOWN);
    EXPECT_EQ(find({}, "Martin").error().code, Code::CLIENT_UNKNOWN);

    // The remembered list repeats B as "b" and holds both "C" and "c". The table's entry comes
    // first and wins over "b", and of the two remembered spellings the first one stays, which
    // leaves A, B and C.
    auto remembered = entries_of({{"b", {}}, {"C", {}}, {"c", {}}});
    for (auto& e : remembered) e.remembered = true;
    auto merged = merge(entries_of({{"A", {}}, {"B", {}}}), std::move(remembered));
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].client, "A");
    EXPECT_EQ(merged[1].client, "B");
    EXPECT_EQ(merged[1].password, "pw-B");
    EXPECT_FALSE(merged[1].remembered);
    EXPECT_EQ(merged[2].client, "C");
    EXPECT_TRUE(merged[2].remembered);
}

// A spreadsheet takes a cell that starts with =, +, - or @ as a formula, and quoting alone does
// not prevent that. Such cells get a leading apostrophe, while the rest are only quoted with inner
// quotes doubled. The quotes in the HYPERLINK cell show both steps applied together.
TEST(ClientFiles, RecapCellsStayText) {
    auto text = recap("client;file", {{"=HYPERLINK(\"http://x\",\"y\")", "001_a_protected.pdf"},
                                      {"a\"b", "-5"},
                                      {"+1", "@SUM(A1)"},
                                      {"", "plain"}});
    EXPECT_EQ(text,
              "\xEF\xBB\xBF"
              "client;file\n"
              "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\";\"001_a_protected.pdf\"\n"
              "\"a\"\"b\";\"'-5\"\n"
              "\"'+1\";\"'@SUM(A1)\"\n"
              "\"\";\"plain\"\n");
}

// "Vault only" is left out because it is remembered and not generated. "Vault new" is remembered
// too, but its fresh password exists nowhere in the table, so it is written.
TEST(ClientFiles, ExportWritesTableClientsAndGeneratedPasswords) {
    auto entries = entries_of({{"Dupont", "a.pdf"}, {"Vault only", {}}, {"Vault new", {}}});
    entries[0].password = secure::Buffer("semi;colon \"quoted\"");
    entries[1].remembered = true;
    entries[2].remembered = true;
    entries[2].generated = true;

    auto text = export_table(entries, "client;password;file\n");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->view(),
              "\xEF\xBB\xBF"
              "client;password;file\n"
              "Dupont;\"semi;colon \"\"quoted\"\"\";a.pdf\n"
              "Vault new;pw-Vault new;\n");
    // Reading the export back proves that the byte order mark and the doubled quotes survive a
    // round trip.
    auto back = parse_table(text->view());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].password, "semi;colon \"quoted\"");
    EXPECT_EQ((*back)[0].file, "a.pdf");

    // The delimiter follows the header line, here a comma, so a client with a comma in its name
    // has to be quoted. The spaces at the end of the header are trimmed away.
    auto commas = export_table(entries_of({{"A, B", {}}}), "name,password,file  \n");
    ASSERT_TRUE(commas);
    EXPECT_EQ(commas->view(), "\xEF\xBB\xBFname,password,file\n\"A, B\",\"pw-A, B\",\n");
    // With no entries and no header the output is the byte order mark and a single quoted empty
    // cell.
    EXPECT_EQ(export_table({}, "")->view(), "\xEF\xBB\xBF\"\"\n");
}

// An absent table name and an empty one both fall back to the default name. For the long name, 251
// letters and ".csv" make 255 bytes; "-updated.csv" takes 12 of them, which leaves 243 letters.
TEST(ClientFiles, NamesAndTemplate) {
    auto texts = locale::Dialogs::built_in();
    EXPECT_EQ(export_name(std::string("clients.csv"), texts), "clients-updated.csv");
    EXPECT_EQ(export_name(std::nullopt, texts), "client-passwords-updated.csv");
    EXPECT_EQ(export_name(std::string(""), texts), "client-passwords-updated.csv");
    // The table's own name is cut to leave room for the suffix within 255 bytes.
    EXPECT_EQ(export_name(std::string(251, 't') + ".csv", texts),
              std::string(243, 't') + "-updated.csv");
    EXPECT_EQ(template_text(texts), "\xEF\xBB\xBF" + texts.client_template);

    // Another extension is replaced, a missing one is added, and one that already reads as csv in
    // any case is left untouched.
    EXPECT_EQ(forced_csv("/d/out.txt"), fs::path("/d/out.csv"));
    EXPECT_EQ(forced_csv("/d/clients"), fs::path("/d/clients.csv"));
    EXPECT_EQ(forced_csv("/d/OUT.CSV"), fs::path("/d/OUT.CSV"));
}

// The folder listing shows that the second write replaced the first and left no temporary file
// behind. A missing parent folder is reported, not created.
TEST(ClientFiles, WriteFileReplacesAtomically) {
    testing::TempDir dir;
    ASSERT_TRUE(write_file(dir / "out.csv", "first"));
    ASSERT_TRUE(write_file(dir / "out.csv", "second"));
    EXPECT_EQ(testing::read_file(dir / "out.csv"), "second");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(write_file(dir / "missing" / "out.csv", "x").error().code, Code::NOT_FOUND);
}

// Leaving the scope normally releases the value for the next taker. Leaving it through an
// exception marks the value as broken for good, since the work on it may have stopped halfway.
TEST(ClientGuard, BrokenHolderMakesEveryLaterTakerBusy) {
    sync::Guarded<int> value;
    {
        auto held = value.lock();
        ASSERT_TRUE(held);
        **held = 1;
    }
    // The guard is a temporary that ends with this statement, so the value is free again for the
    // next lock.
    EXPECT_TRUE(value.lock());
    try {
        // The guard must still be held when the exception passes through, because its destructor
        // running during unwinding is what this test is about.
        auto held = value.lock();
        throw std::runtime_error("worker died");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.lock());
    // lock_or turns the refused lock into the error code the caller picked.
    EXPECT_EQ(value.lock_or(Code::BUSY).error().code, Code::BUSY);
}

}  // namespace
}  // namespace quorvane::client_passwords

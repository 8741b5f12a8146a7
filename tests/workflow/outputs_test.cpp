/*
 * Drives the naming rules for workflow results through tables of cases: which inputs share an
 * output, how a client name becomes a file name, and how a dated client folder is created. The
 * grouping and naming tests pass plain values and touch no disk, while the folder tests work
 * inside a temporary directory. Client names are cleaned the same way for PDF names and folders,
 * so the folder table repeats some inputs of the name table. Rows of the folder table share one
 * directory and depend on their order.
 */
#include "workflow/workflow.hpp"

#include "support/fixtures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <variant>

using namespace quorvane;
using errors::Code;
using quorvane::testing::code_of;
using quorvane::testing::TempDir;
using workflow::Group;
namespace fs = std::filesystem;

namespace {

// Counts repetitions, not bytes: `c` may be a multi-byte character or a letter with its combining
// accent, so 80 repeats of a four-byte character give 320 bytes.
std::string repeat(std::size_t n, std::string_view c) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += c;
    return s;
}

// Sets only the path and group; the other plan fields keep their defaults.
dossier::DocumentPlan planned(std::string path, std::string group) {
    dossier::DocumentPlan p;
    p.path = std::move(path);
    p.group = std::move(group);
    return p;
}

}  // namespace

// The test flag wins over merging, and merging wins over the plans' groups. With neither, inputs
// sharing a trimmed, non-blank group are joined, and the rest stand alone. In the last row the
// ungrouped first input sits at index 0 while the second is in group "0"; keying lone inputs by
// position would wrongly join them.
TEST(OutputGroups, FollowTestRunMergeAndTheFirstInputOfEachGroup) {
    const std::vector<fs::path> five = {"/d/a.pdf", "/d/b.pdf", "/d/c.pdf", "/d/d.pdf", "/d/e.pdf"};
    struct Case {
        std::string label;
        std::vector<fs::path> inputs;
        bool merge;
        std::vector<dossier::DocumentPlan> plans;
        bool test;
        // Expected outputs in order, each listing its inputs in order. Without inputs, a merge
        // still gives one empty group, while a test run gives none.
        std::vector<Group> groups;
    } cases[] = {
        {"a merged test run takes the first input", five, true, {}, true, {{"/d/a.pdf"}}},
        {"a test run without inputs", {}, false, {}, true, {}},
        {"merged", five, true, {planned("/d/b.pdf", "X")}, false, {five}},
        {"merged without inputs", {}, true, {}, false, {{}}},
        {"no plans: one output each",
         {"/d/a.pdf", "/d/b.pdf"},
         false,
         {},
         false,
         {{"/d/a.pdf"}, {"/d/b.pdf"}}},
        {"groups are trimmed, letter case counts",
         {"/d/a.pdf", "/d/b.pdf", "/d/c.pdf"},
         false,
         {planned("/d/a.pdf", "Contrats"), planned("/d/b.pdf", "  Contrats\t"),
          planned("/d/c.pdf", "contrats")},
         false,
         {{"/d/a.pdf", "/d/b.pdf"}, {"/d/c.pdf"}}},
        {"an output stands where its first input stood",
         {"/d/a.pdf", "/d/b.pdf", "/d/c.pdf"},
         false,
         {planned("/d/a.pdf", "G"), planned("/d/c.pdf", "G")},
         false,
         {{"/d/a.pdf", "/d/c.pdf"}, {"/d/b.pdf"}}},
        {"blank groups and paths differing in case stay apart",
         {"/d/a.pdf", "/d/A.pdf", "/d/b.pdf"},
         false,
         {planned("/d/a.pdf", "G"), planned("/d/b.pdf", " ")},
         false,
         {{"/d/a.pdf"}, {"/d/A.pdf"}, {"/d/b.pdf"}}},
        {"a group named like a position does not meet a single input",
         {"/d/a.pdf", "/d/b.pdf"},
         false,
         {planned("/d/b.pdf", "0")},
         false,
         {{"/d/a.pdf"}, {"/d/b.pdf"}}},
    };
    for (const auto& c : cases) {
        workflow::Recipe r;
        r.merge = c.merge;
        r.dossier.documents = c.plans;
        EXPECT_EQ(workflow::output_groups(c.inputs, r, c.test), c.groups) << c.label;
    }
}

// The order of cleaning shows in the rows. Outer blanks go first, so "\tDupont\t" gains no
// underscores; forbidden characters are replaced before outer dots are stripped, so "../.."
// becomes ".._.." and then "_". The limit of 80 counts letters after trimming, and a longer name
// is refused, whereas one over 180 bytes is shortened: 80 four-byte characters keep 45, and with a
// leading "a" only 44, since 1 + 45 * 4 is 181.
TEST(ClientNames, SafeNamesAndOutputFileNames) {
    const std::string four = "\xF0\x9F\x93\x81";  // one character of four bytes
    struct Case {
        std::string name;
        std::optional<std::string> safe;  // nothing: "DOCUMENT_OPTIONS"
    } cases[] = {
        {"  Dupont SA  ", "Dupont SA"},
        {"Société Générale", "Société Générale"},
        {"A/B:C", "A_B_C"},
        {R"(a"b*c<d>e?f\g|h)", "a_b_c_d_e_f_g_h"},
        {"Du\tpont", "Du_pont"},
        {"\tDupont\t", "Dupont"},
        {"Du\x7Fpont\xC2\x9F", "Du_pont_"},
        {"Dupont?", "Dupont_"},
        {"..Dupont..", "Dupont"},
        {". .Dupont. .", "Dupont"},
        {"Dupont . _", "Dupont . _"},
        {"../..", "_"},
        {"..", std::nullopt},
        {". . .", std::nullopt},
        {"", std::nullopt},
        {" \t\xC2\xA0 ", std::nullopt},
        {"dupont sa", "dupont sa"},
        {"DUPONT SA", "DUPONT SA"},
        {repeat(80, "a"), repeat(80, "a")},
        {repeat(81, "a"), std::nullopt},
        {"  " + repeat(80, "\xC3\xA9") + "  ", repeat(80, "\xC3\xA9")},
        // Decomposed: "e" and a combining acute count as the one letter they compose.
        {repeat(41, "e\xCC\x81"), repeat(41, "e\xCC\x81")},
        {repeat(81, "e\xCC\x81"), std::nullopt},
        {repeat(80, four), repeat(45, four)},
        {"a" + repeat(79, four), "a" + repeat(44, four)},
        // Cut between letters: 180 bytes would end on an "e" without its accent.
        {"a" + repeat(79, "e\xCC\x81"), "a" + repeat(59, "e\xCC\x81")},
        // What the cut leaves at the end is stripped like any other end.
        {repeat(44, four) + "  . " + repeat(10, four), repeat(44, four)},
        {"Dupont\xFF", std::nullopt},
    };
    for (const auto& c : cases) {
        // Both functions get the raw name, so they must agree on what is refused as well as on the
        // cleaned text.
        auto safe = workflow::safe_client_name(c.name);
        auto file = workflow::client_pdf_name(c.name, false, 0, false);
        if (!c.safe) {
            EXPECT_EQ(code_of(safe), Code::DOCUMENT_OPTIONS) << c.name;
            EXPECT_EQ(code_of(file), Code::DOCUMENT_OPTIONS) << c.name;
            continue;
        }
        // Stops the test here, because the next lines dereference the result.
        ASSERT_TRUE(safe.has_value()) << c.name;
        EXPECT_EQ(*safe, *c.safe) << c.name;
        // At this bound the longest unnumbered file name is 18 + 180 + 4 = 202 bytes, under the
        // usual 255-byte limit for one name on Linux.
        EXPECT_LE(safe->size(), 180u);
        EXPECT_EQ(file.value_or(""), "Dossier du client " + *c.safe + ".pdf");
    }

    // The number is padded to at least three digits and never cut, comes before the test mark, and
    // is ignored when `numbered` is false, as the row with 7 shows.
    struct Numbered {
        bool numbered;
        std::uint64_t number;
        bool test;
        std::string file;
    } numbering[] = {
        {true, 2, false, "Dossier du client Dupont SA - 002.pdf"},
        {true, 120, false, "Dossier du client Dupont SA - 120.pdf"},
        {true, 1000, false, "Dossier du client Dupont SA - 1000.pdf"},
        {false, 7, false, "Dossier du client Dupont SA.pdf"},
        {false, 0, true, "Dossier du client Dupont SA - test.pdf"},
        {true, 3, true, "Dossier du client Dupont SA - 003 - test.pdf"},
    };
    for (const auto& n : numbering)
        EXPECT_EQ(
            workflow::client_pdf_name(" Dupont SA ", n.numbered, n.number, n.test).value_or(""),
            n.file);
}

// Keep the rows in order: the suffixes (2) and (3) come from folders made by earlier rows. The
// "dupont sa" row expects no suffix, so it needs a file system that distinguishes letter case.
TEST(ClientFolder, CreatesANewFolderEachTimeAndNeverReusesOne) {
    TempDir dir;
    const std::string date = "2025-03-14";
    std::filesystem::create_directory(dir / "Taken - 2025-03-14");
    // A plain file occupies a name just as a folder does, so the "File" row must move on to (2).
    quorvane::testing::write_file(dir / "File - 2025-03-14", "");
    const std::string four = "\xF0\x9F\x93\x81";

    struct Case {
        std::string name;
        bool test;
        std::variant<std::string, Code> outcome;  // the folder's name, or the failure
    } cases[] = {
        {"Dupont SA", false, "Dupont SA - 2025-03-14"},
        {" Dupont SA ", false, "Dupont SA - 2025-03-14 (2)"},
        {"Dupont SA", false, "Dupont SA - 2025-03-14 (3)"},
        {"Dupont SA", true, "Dupont SA - 2025-03-14 - test"},
        {"Dupont SA", true, "Dupont SA - 2025-03-14 - test (2)"},
        {"dupont sa", false, "dupont sa - 2025-03-14"},
        {"Taken", false, "Taken - 2025-03-14 (2)"},
        {"File", false, "File - 2025-03-14 (2)"},
        {"A/B:C", false, "A_B_C - 2025-03-14"},
        {"..", false, Code::DOCUMENT_OPTIONS},
        {"../escape", false, "_escape - 2025-03-14"},
        {"", false, Code::DOCUMENT_OPTIONS},
        {repeat(81, "a"), false, Code::DOCUMENT_OPTIONS},
        {repeat(80, four), false, repeat(45, four) + " - 2025-03-14"},
    };
    for (const auto& c : cases) {
        // Taken afresh for each row, so a refusal can be shown to leave the directory unchanged
        // and a success to add exactly one entry.
        auto before = dir.names();
        auto made = workflow::create_client_folder(dir.path(), c.name, date, c.test);
        if (auto* code = std::get_if<Code>(&c.outcome)) {
            EXPECT_EQ(code_of(made), *code) << c.name;
            EXPECT_EQ(dir.names(), before) << c.name;
            continue;
        }
        const auto& folder = std::get<std::string>(c.outcome);
        ASSERT_TRUE(made.has_value()) << c.name;
        EXPECT_EQ(*made, dir / folder);
        EXPECT_TRUE(fs::is_directory(*made)) << folder;
        EXPECT_EQ(dir.names().size(), before.size() + 1) << folder;
    }
    // The file that held the name was neither removed nor turned into a folder.
    EXPECT_TRUE(fs::is_regular_file(dir / "File - 2025-03-14"));
}

// Covers a missing parent, which is not created on the way, malformed paths, and the end of the
// numbered suffixes.
TEST(ClientFolder, FailsWithoutItsParentOrOnceEveryNameIsTaken) {
    TempDir dir;
    EXPECT_EQ(
        code_of(workflow::create_client_folder(dir / "missing", "Dupont", "2025-03-14", false)),
        Code::NOT_FOUND);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(code_of(workflow::create_client_folder("relative", "Dupont", "2025-03-14", false)),
              Code::PATH);
    // This parent does not exist either, yet the code is PATH: the control character is refused
    // before the folder is looked for.
    EXPECT_EQ(code_of(workflow::create_client_folder(dir / "a\nb", "Dupont", "2025-03-14", false)),
              Code::PATH);
    // The date can never make the folder a path of several levels.
    EXPECT_EQ(code_of(workflow::create_client_folder(dir.path(), "Dupont", "2025/03", false)),
              Code::PATH);

    // Files, since they take a name as a folder would and are much quicker to clean up.
    auto take = [&](const std::string& name) {
        // O_EXCL makes a repeated name fail instead of silently reopening the file, which would
        // leave fewer names taken than intended.
        int fd = ::open((dir / name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        // A fatal assertion inside a lambda leaves only the lambda, so the loop below would carry
        // on after a failure.
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    };
    take("Dupont - d");
    // The bare name and the suffixes 2 to 10000 make 1 + 9999 = 10000 taken names, after which
    // creation gives up with IO.
    for (int k = 2; k <= 10000; ++k) take("Dupont - d (" + std::to_string(k) + ")");
    EXPECT_EQ(code_of(workflow::create_client_folder(dir.path(), "Dupont", "d", false)), Code::IO);
    // The failed attempt added no entry, such as a folder numbered 10001.
    EXPECT_EQ(dir.names().size(), 10000u);
}

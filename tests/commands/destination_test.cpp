/*
 * Checks how a save path is chosen: a name is suggested from the source, the dialog's answer gets
 * the right extension, unusable paths are refused and an existing file is replaced only after a
 * question. Every dialog is scripted with its expected title, suggestion and filter before the
 * call. The result has two layers: an error for a bad path, and otherwise either a choice or
 * nothing when the user cancels.
 */
#include "commands/destination.hpp"

#include "base/locale.hpp"
#include "support/fake_platform.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

using namespace quorvane;
using errors::Code;
namespace fs = std::filesystem;
using platform::Answer;
using quorvane::testing::FakeDialogs;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {
const platform::FileFilter PDF{"pdf", {"pdf"}};
const auto TEXTS = locale::Dialogs::built_in();
}  // namespace

TEST(Destination, PutsTheExtensionRight) {
    TempDir dir;
    auto source = dir / "report.pdf";
    write_file(source, "%PDF-1.7\n");
    struct Case {
        const char* typed;
        const char* saved;
    };
    // A matching extension is kept in whatever case it was typed. Any other is replaced, including
    // pdfx, which merely begins the same way.
    const Case cases[] = {
        {"contract", "contract.pdf"},
        {"contract.PDF", "contract.PDF"},
        {"contract.txt", "contract.pdf"},
        {"contract.pdfx", "contract.pdf"},
    };
    for (const auto& c : cases) {
        FakeDialogs dialogs;
        dialogs.expect_save(TEXTS.destination_title, "report_protected.pdf", PDF, dir / c.typed);
        auto chosen = commands::destination(dialogs, source, "protected.pdf", "pdf");
        ASSERT_TRUE(chosen && *chosen) << c.typed;
        EXPECT_EQ((*chosen)->path, dir / c.saved);
        // Nothing existed at the path and nobody agreed to a replacement, so the later write must
        // not overwrite.
        EXPECT_EQ((*chosen)->overwrite, filesystem::Overwrite::refuse);
    }
}

TEST(Destination, AsksBeforeReplacingAnExistingFile) {
    TempDir dir;
    // The source already ends in _protected, and the suggestion swaps that for _unlocked instead
    // of adding a second ending.
    auto source = dir / "report_protected.pdf";
    write_file(source, "%PDF-1.7\n");
    auto existing = dir / "taken.pdf";
    write_file(existing, "keep");

    {  // No shows the dialog again with the same suggestion; Yes agrees to replace.
        FakeDialogs dialogs;
        dialogs.expect_save(TEXTS.destination_title, "report_unlocked.pdf", PDF, existing);
        dialogs.expect_ask(TEXTS.replace_title, TEXTS.replace_body, Answer::no);
        dialogs.expect_save(TEXTS.destination_title, "report_unlocked.pdf", PDF, existing);
        dialogs.expect_ask(TEXTS.replace_title, TEXTS.replace_body, Answer::yes);
        auto chosen = commands::destination(dialogs, source, "unlocked.pdf", "pdf");
        ASSERT_TRUE(chosen && *chosen);
        EXPECT_EQ((*chosen)->path, existing);
        EXPECT_EQ((*chosen)->overwrite, filesystem::Overwrite::replace);
    }
    {  // Cancel at the question, or in the dialog, is nothing.
        FakeDialogs dialogs;
        dialogs.expect_save(TEXTS.destination_title, "report_unlocked.pdf", PDF, existing);
        dialogs.expect_ask(TEXTS.replace_title, TEXTS.replace_body, Answer::cancel);
        auto chosen = commands::destination(dialogs, source, "unlocked.pdf", "pdf");
        // Cancelling is a success holding nothing, so both layers are checked.
        ASSERT_TRUE(chosen);
        EXPECT_FALSE(*chosen);
        dialogs.expect_save(TEXTS.destination_title, "report_unlocked.pdf", PDF, std::nullopt);
        chosen = commands::destination(dialogs, source, "unlocked.pdf", "pdf");
        ASSERT_TRUE(chosen);
        EXPECT_FALSE(*chosen);
    }
    // Even after Yes the file is unchanged: choosing only records the consent, and writing is left
    // to the caller.
    EXPECT_EQ(quorvane::testing::read_file(existing), "keep");
}

TEST(Destination, RefusesUnusablePaths) {
    TempDir dir;
    auto source = dir / "report.pdf";
    write_file(source, "%PDF-1.7\n");
    // The link leads back to the folder itself, so one file can be reached through different
    // paths.
    fs::create_directory_symlink(dir.path(), dir / "link");
    struct Case {
        fs::path typed;
        Code code;
    };
    // The third path follows the link first, so its double dot means the parent of the real folder
    // and the path leads back to report, which becomes the source once .pdf is added. Shortening
    // the text alone would miss that. The missing case fails for its parent folder, not for the
    // file.
    const Case cases[] = {
        {source, Code::SAME_FILE},
        {dir / "link" / "report.pdf", Code::SAME_FILE},
        {dir / "link" / ".." / dir.path().filename() / "report", Code::SAME_FILE},
        {"relative.pdf", Code::PATH},
        {dir / "missing" / "out.pdf", Code::NOT_FOUND},
        {dir / "bad\x01name.pdf", Code::PATH},
    };
    for (const auto& c : cases) {
        FakeDialogs dialogs;
        dialogs.expect_save(TEXTS.destination_title, "report_edited.pdf", PDF, c.typed);
        auto chosen = commands::destination(dialogs, source, "edited.pdf", "pdf");
        ASSERT_FALSE(chosen) << c.typed;
        EXPECT_EQ(chosen.error().code, c.code) << c.typed;
    }
}

TEST(Destination, ReadsTheDialogTextsAtEveryTurn) {
    TempDir dir;
    auto source = dir / "report.pdf";
    write_file(source, "%PDF-1.7\n");
    auto french = TEXTS;
    french.destination_title = "Choisir la destination";
    // Changed after start-up, so a title remembered from earlier would not match the script.
    locale::set_locale("fr", french);
    FakeDialogs dialogs;
    dialogs.expect_save("Choisir la destination", "report_compressed.pdf", PDF, std::nullopt);
    auto chosen = commands::destination(dialogs, source, "compressed.pdf", "pdf");
    // Restored before the assertions, because a failed one leaves the test at once.
    locale::set_locale("en", TEXTS);
    ASSERT_TRUE(chosen);
    EXPECT_FALSE(*chosen);
}

TEST(Destination, SuggestsAReceivedNameWithoutItsControlCharacters) {
    TempDir dir;
    // A received copy has a generated name; the name to suggest comes from the JSON record beside
    // it with the same stem.
    auto copy = dir / "received_12345678-1234-4234-8234-123456789abc.pdf";
    write_file(copy, "%PDF-1.7\n");
    struct Case {
        const char* recorded;  // the name as its record holds it, JSON-escaped
        const char* suggested;
    };
    // Controls are removed before the ending is examined: report_protected, a line break and .pdf
    // become report_protected.pdf, so no second _protected is added. If nothing is left of the
    // stem, document takes its place, but a name that really starts with a dot keeps it.
    const Case cases[] = {
        {"three\\ncopy.pdf", "threecopy_protected.pdf"},
        {"\\ttab\\r\\n.pdf", "tab_protected.pdf"},
        {"a\\u0001b\\u007fc\\u0085d.pdf", "abcd_protected.pdf"},
        // The rest of the name stays as it came, and a suffix behind a control is still seen.
        {"R\\u00e9sum\\u00e9  final (2).pdf", "R\xc3\xa9sum\xc3\xa9  final (2)_protected.pdf"},
        {"report_protected\\n.pdf", "report_protected.pdf"},
        // Bidirectional marks go as well, or the name shows reversed.
        {"evil\\u202efdp.exe.pdf", "evilfdp.exe_protected.pdf"},
        {"\\u061ca\\u200eb\\u200fc\\u202ad\\u202be\\u202cf\\u202dg\\u2066h\\u2067i\\u2068j\\u2069k."
         "pdf",
         "abcdefghijk_protected.pdf"},
        // Nothing but controls before the extension, or at all: no hidden file.
        {"\\u202e\\n.pdf", "document_protected.pdf"},
        {"\\u202e\\u2066", "document_protected.pdf"},
        {".hidden.pdf", ".hidden_protected.pdf"},
    };
    for (const auto& c : cases) {
        // The recorded text goes in unchanged, so its backslash sequences are JSON escapes that
        // become real control characters only when the record is read.
        write_file(
            fs::path(copy).replace_extension(".json"),
            std::string(R"({"name":")") + c.recorded + R"(","received":"2026-01-02T03:04:05Z"})");
        FakeDialogs dialogs;
        // Accepting the suggestion as it is gives a path the program can write.
        dialogs.expect_save(TEXTS.destination_title, c.suggested, PDF, dir / c.suggested);
        auto chosen = commands::destination(dialogs, copy, "protected.pdf", "pdf");
        ASSERT_TRUE(chosen) << c.recorded << ": " << static_cast<int>(chosen.error().code);
        ASSERT_TRUE(*chosen) << c.recorded;
        // The suggestion comes back unaltered, so it already has the right extension and no
        // character that the path check refuses.
        EXPECT_EQ((*chosen)->path, dir / c.suggested);
    }
}

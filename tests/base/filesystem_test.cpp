/*
 * Exercises the file layer on real folders: path checks, temporaries that take their final name on
 * commit, names cut to fit, and the journal by which a start removes what a crash left. Many tests
 * compare a folder's whole listing, so a forgotten temporary shows up as an extra name. The
 * journal tests share process-wide state, which JournalGuard closes after each. A crash is played
 * by a forked child that leaves through _exit with its temporaries still held, after which the
 * parent opens the same journal and looks at what remains.
 */
#include "base/filesystem.hpp"

#include "support/fixtures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>

using namespace quorvane;
using errors::Code;
using filesystem::Overwrite;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;
namespace fs = std::filesystem;

namespace {
// Looks for the prefix of temporary files; folders made with the prefix .tmp are not noticed.
bool has_temporaries(const TempDir& dir) {
    for (auto& n : dir.names())
        if (n.starts_with(".quorvane-")) return true;
    return false;
}
}  // namespace

// The line is drawn by character, not by byte: C2 85 is U+0085, a control character, and is
// refused, while C2 A0 is U+00A0, a no-break space, and passes. The literals are split before the
// b because it would otherwise be read as another hex digit.
TEST(SafePath, RefusesControlCharactersAndInvalidUtf8) {
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {{"/tmp/a.pdf", true},
                 {"", true},
                 {"/tmp/a\nb.pdf", false},
                 {"/tmp/a\tb.pdf", false},
                 {"/tmp/a\xC2\x85"
                  "b",
                  false},
                 {"/tmp/a\xC2\xA0"
                  "b",
                  true},
                 {"/tmp/a\xFF"
                  "b",
                  false},
                 {"/tmp/\x7F", false}};
    for (auto& c : cases) {
        auto r = filesystem::safe_path(c.path);
        EXPECT_EQ(r.has_value(), c.ok) << c.path;
        if (!c.ok) {
            EXPECT_EQ(r.error().code, Code::PATH);
        }
    }
}

// SAME_FILE goes by what a path leads to, not by its spelling. A destination ending in ".." has no
// file name and is refused as a path before that question arises.
TEST(EnsureDestination, RefusesEveryOtherNameOfTheSource) {
    TempDir dir;
    auto source = dir / "source.pdf";
    write_file(source, "%PDF-1.7");
    fs::create_directory(dir / "sub");
    // Leads back to the folder itself, so alias/source.pdf reaches the source through another
    // parent.
    fs::create_directory_symlink(dir.path(), dir / "alias");
    // A hard link cannot be found by resolving paths: both names are equally real, and just the
    // device and inode numbers show that they are one file.
    fs::create_hard_link(source, dir / "hard.pdf");
    fs::create_symlink(source, dir / "soft.pdf");

    struct Case {
        fs::path destination;
        std::optional<Code> code;
    } cases[] = {
        {dir / "out.pdf", std::nullopt},
        {"relative/out.pdf", Code::PATH},
        {dir / "missing" / "out.pdf", Code::NOT_FOUND},
        {dir / "sub" / "..", Code::PATH},
        {dir / "alias" / "source.pdf", Code::SAME_FILE},
        {dir.path() / "." / "source.pdf", Code::SAME_FILE},
        {dir / "sub" / ".." / "source.pdf", Code::SAME_FILE},
        {dir / "hard.pdf", Code::SAME_FILE},
        {dir / "soft.pdf", Code::SAME_FILE},
        {dir / "line\nfeed.pdf", Code::PATH},
    };
    for (auto& c : cases) {
        auto r = filesystem::ensure_destination(source, c.destination);
        if (!c.code)
            EXPECT_TRUE(r) << c.destination;
        else
            EXPECT_EQ(r ? std::optional<Code>() : r.error().code, c.code) << c.destination;
    }
}

TEST(SafeWrite, CommitsAnOwnerOnlyFileAndLeavesNoTemporary) {
    TempDir dir;
    auto destination = dir / "out.txt";
    auto temp = filesystem::temporary(destination);
    ASSERT_TRUE(temp);
    // The sweep after a crash recognises temporaries by this shape, so a change to the name has to
    // be made in both places.
    EXPECT_TRUE(std::regex_match(temp->path().filename().string(),
                                 std::regex(R"(\.quorvane-[A-Za-z0-9]{6}\.tmp)")));
    ASSERT_TRUE(temp->write("content"));
    ASSERT_TRUE(filesystem::commit(std::move(*temp), destination, Overwrite::refuse));
    EXPECT_EQ(read_file(destination), "content");
    struct stat st {};
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    // The mode is read from the destination after the commit, so the restriction must survive the
    // step from temporary to final name.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.txt"});
}

// A temporary is owned in two states, open for writing and closed by finish_writing. The end of
// either block must remove the file.
TEST(SafeWrite, ReleasingAnUncommittedFileRemovesIt) {
    TempDir dir;
    {
        auto temp = filesystem::temporary(dir / "out.txt");
        ASSERT_TRUE(temp);
        ASSERT_TRUE(temp->write("half"));
    }
    {
        auto temp = filesystem::temporary(dir / "out.txt");
        // Ownership moves into closed, which then removes the file at the end of the block; the
        // emptied temp has nothing left to remove.
        auto closed = filesystem::finish_writing(std::move(*temp));
        ASSERT_TRUE(closed);
    }
    EXPECT_TRUE(dir.names().empty());
}

TEST(SafeWrite, CommitWithoutReplaceKeepsAFileThatAppearedMeanwhile) {
    TempDir dir;
    auto destination = dir / "out.txt";
    auto temp = filesystem::temporary(destination);
    ASSERT_TRUE(temp);
    ASSERT_TRUE(temp->write("new"));
    // The file appears after the temporary was made, so a check done at that earlier moment would
    // miss it. The refusal has to come from the commit itself.
    write_file(destination, "someone else's");
    auto r = filesystem::commit(std::move(*temp), destination, Overwrite::refuse);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::EXISTS);
    EXPECT_EQ(read_file(destination), "someone else's");
    // A refused commit has still consumed the temporary, so it must clean up although nothing was
    // published.
    EXPECT_FALSE(has_temporaries(dir));

    auto again = filesystem::temporary(destination);
    ASSERT_TRUE(again->write("replaced"));
    ASSERT_TRUE(filesystem::commit(std::move(*again), destination, Overwrite::replace));
    EXPECT_EQ(read_file(destination), "replaced");
}

// A bare name has no parent component. It is refused with PATH rather than placed in the current
// directory.
TEST(SafeWrite, TemporaryNeedsAFolder) {
    auto r = filesystem::temporary("out.txt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::PATH);
}

TEST(TemporaryFolder, IsOwnerOnlyAndGoesWithItsContents) {
    TempDir dir;
    fs::path moved_path, replaced_path;
    {
        auto folder = filesystem::temporary_folder(dir.path(), ".tmp");
        ASSERT_TRUE(folder);
        EXPECT_TRUE(std::regex_match(folder->path().filename().string(),
                                     std::regex(R"(\.tmp[A-Za-z0-9]{6})")));
        struct stat st {};
        ASSERT_EQ(::stat(folder->path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        fs::create_directory(folder->path() / "inner");
        write_file(folder->path() / "inner" / "x.pdf", "x");

        // Taking another folder's place removes the one that was there; the source is empty.
        auto other = filesystem::temporary_folder(dir.path(), ".tmp");
        ASSERT_TRUE(other);
        // Both paths are copied before the move, since the move changes what the two objects
        // report.
        moved_path = folder->path();
        replaced_path = other->path();
        *other = std::move(*folder);
        EXPECT_TRUE(folder->path().empty());
        // Nothing moves on disk: the object takes over the path, and the folder keeps its name and
        // contents.
        EXPECT_EQ(other->path(), moved_path);
        EXPECT_FALSE(fs::exists(replaced_path));
        EXPECT_EQ(read_file(moved_path / "inner" / "x.pdf"), "x");
    }
    // Folders go with all they contain, inner/x.pdf included. The object that was moved from owns
    // no path and must remove nothing.
    EXPECT_TRUE(dir.names().empty());
    EXPECT_EQ(filesystem::temporary_folder(dir / "missing", ".tmp").error().code, Code::NOT_FOUND);
    EXPECT_EQ(filesystem::temporary_folder("", ".tmp").error().code, Code::PATH);
}

TEST(TemporaryFolder, RenameNeverReplacesAndKeepsTheFolderOwnedUntilItSucceeds) {
    TempDir dir;
    fs::create_directory(dir / "taken");
    {
        auto folder = filesystem::temporary_folder(dir.path(), ".tmp");
        ASSERT_TRUE(folder);
        write_file(folder->path() / "x.pdf", "x");
        // A plain rename may replace an empty directory, and taken is empty. The test would fail
        // with such a call, so the rename has to be one that refuses an existing target.
        EXPECT_EQ(folder->rename_to(dir / "taken").error().code, Code::EXISTS);
        EXPECT_TRUE(fs::is_empty(dir / "taken"));
    }
    // The failed rename left the folder with its owner, so the end of the block removed it.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken"});

    {
        auto folder = filesystem::temporary_folder(dir.path(), ".tmp");
        ASSERT_TRUE(folder);
        write_file(folder->path() / "x.pdf", "x");
        ASSERT_TRUE(folder->rename_to(dir / "final"));
    }
    // After a successful rename the object must let go, or the end of the block would delete the
    // published folder.
    EXPECT_EQ(read_file(dir / "final" / "x.pdf"), "x");
}

TEST(Descriptor, ClosesOnceWhicheverHolderEndsWithIt) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        filesystem::Descriptor first(fd);
        filesystem::Descriptor second(std::move(first));
        EXPECT_EQ(first.get(), -1);
        EXPECT_EQ(second.get(), fd);
        // The assignment goes back into the holder emptied above: the number changes hands and
        // must not be closed on the way.
        first = std::move(second);
        EXPECT_EQ(first.get(), fd);
        // F_GETFD serves as a test for an open descriptor, as it fails with -1 on a closed one.
        EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    }
    // Nothing is opened between the end of the block and this line, so the number cannot have been
    // given out again.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

    int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    {
        filesystem::Descriptor held(kept);
        // After release the holder no longer closes the descriptor; whoever took the number has
        // to.
        EXPECT_EQ(held.release(), kept);
    }
    EXPECT_NE(::fcntl(kept, F_GETFD), -1);
    ::close(kept);
}

TEST(UnchangedSource, ATouchedSourceCountsAsChanged) {
    TempDir dir;
    auto source = dir / "s.pdf";
    write_file(source, "same size");
    auto before = filesystem::snapshot(source);
    ASSERT_TRUE(before);
    EXPECT_TRUE(filesystem::unchanged(source, *before));
    // The array holds access time, then modification time. The first is left alone and the second
    // moves five seconds ahead, so content and size stay equal and a comparison by size would
    // notice nothing.
    timespec times[2] = {{0, UTIME_OMIT}, {before->modified.tv_sec + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    auto r = filesystem::unchanged(source, *before);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Code::CHANGED);
    fs::remove(source);
    // A source that has gone is reported as missing, not as changed.
    EXPECT_EQ(filesystem::unchanged(source, *before).error().code, Code::NOT_FOUND);
}

// The name bc begins with the text of b, which a comparison of string prefixes would take for a
// match. The link shows that the parent is resolved first. None of the x.txt files exists: the
// parent has to, the file itself need not.
TEST(InsideDirectory, ComparesWholeComponents) {
    TempDir dir;
    fs::create_directories(dir / "b" / "c");
    fs::create_directories(dir / "bc");
    fs::create_directory_symlink(dir / "b", dir / "link");
    EXPECT_TRUE(*filesystem::inside_directory(dir / "b" / "x.txt", dir / "b"));
    EXPECT_TRUE(*filesystem::inside_directory(dir / "b" / "c" / "x.txt", dir / "b"));
    EXPECT_TRUE(*filesystem::inside_directory(dir / "link" / "x.txt", dir / "b"));
    EXPECT_FALSE(*filesystem::inside_directory(dir / "bc" / "x.txt", dir / "b"));
    EXPECT_FALSE(*filesystem::inside_directory(dir / "x.txt", dir / "b"));
    EXPECT_EQ(filesystem::inside_directory(dir / "none" / "x", dir / "b").error().code,
              Code::NOT_FOUND);
    EXPECT_EQ(filesystem::inside_directory("x.txt", dir / "b").error().code, Code::PATH);
}

// An ending is exchanged, not stacked: report_unlocked drops _unlocked and gains _protected. One
// ending at most is dropped, so report_protected_protected.pdf loses one, gains one and comes out
// as it went in. In archive.tar.pdf the last extension alone is cut off, leaving archive.tar as
// the stem.
TEST(Names, ProposedNameAndExtension) {
    struct Case {
        std::string path, expected;
    } proposed[] = {{"/d/report.pdf", "report_protected.pdf"},
                    {"/d/report_unlocked.pdf", "report_protected.pdf"},
                    {"/d/report_protected.pdf", "report_protected.pdf"},
                    {"/d/report_protected_protected.pdf", "report_protected_protected.pdf"},
                    {"/d/_protected.pdf", "_protected.pdf"},
                    {"/d/", "_protected.pdf"},
                    {"/d/archive.tar.pdf", "archive.tar_protected.pdf"}};
    for (auto& c : proposed)
        EXPECT_EQ(filesystem::proposed_name(c.path, "protected.pdf"), c.expected) << c.path;

    // The extension is matched without regard to case and keeps its spelling. A different one is
    // replaced, a missing one added.
    EXPECT_EQ(filesystem::extension("report.PDF", "pdf"), fs::path("report.PDF"));
    EXPECT_EQ(filesystem::extension("report.txt", "pdf"), fs::path("report.pdf"));
    EXPECT_EQ(filesystem::extension("report", "pdf"), fs::path("report.pdf"));
}

// The file systems take names of at most 255 bytes: a name made from a long source keeps its
// head and suffix and loses the end of its stem, never half a character or a letter's accent.
TEST(Names, MadeNamesFitInTheFileSystemsLimit) {
    // Counts repetitions, not bytes: 120 times é is 240 bytes.
    auto times = [](std::size_t n, std::string_view unit) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += unit;
        return s;
    };
    const std::string e_acute = "\xC3\xA9";                          // é, precomposed
    const std::string e_decomposed = "e\xCC\x81";                    // e and a combining acute
    const std::string han = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB";  // 한 as three jamo
    const std::string bad = "\xEF\xBF\xBD";  // what an ill-formed byte becomes
    // The room for the stem is 255 bytes less the head and the tail. "_protected.pdf" takes 14 and
    // leaves 241; the head "001_" takes 4 more and leaves 237, enough for 118 letters of two
    // bytes. A decomposed é has three bytes: 81 make 243 and do not fit, 80 make 240. With "x" in
    // front, 80 fill the 241 exactly; with "xy" they make 242, so one goes. A Hangul syllable of
    // three jamo has nine bytes and is likewise kept or dropped whole.
    struct Case {
        std::string source, head, suffix, expected;
    } cases[] = {
        // ASCII: 241 bytes of stem is the most "_protected.pdf" leaves.
        {times(241, "a") + ".pdf", "", "protected.pdf", times(241, "a") + "_protected.pdf"},
        {times(242, "a") + ".pdf", "", "protected.pdf", times(241, "a") + "_protected.pdf"},
        {times(237, "a") + ".pdf", "001_", "protected.pdf",
         "001_" + times(237, "a") + "_protected.pdf"},
        {times(240, "a") + ".pdf", "200_", "protected.pdf",
         "200_" + times(237, "a") + "_protected.pdf"},
        // A source name of 255 bytes, and one whose ending is dropped before the stem is cut.
        {times(251, "b") + ".pdf", "", "unlocked.pdf", times(242, "b") + "_unlocked.pdf"},
        {times(240, "c") + "_unlocked.pdf", "", "protected.pdf",
         times(240, "c") + "_protected.pdf"},
        {times(246, "d") + ".pdf", "", "password.txt", times(242, "d") + "_password.txt"},
        // Two bytes a letter: 241 bytes of room hold 120 of them.
        {times(122, e_acute) + ".pdf", "", "protected.pdf", times(120, e_acute) + "_protected.pdf"},
        {times(120, e_acute) + ".pdf", "001_", "protected.pdf",
         "001_" + times(118, e_acute) + "_protected.pdf"},
        // Decomposed: 241 bytes would end on an "e" without its accent.
        {times(81, e_decomposed) + ".pdf", "", "protected.pdf",
         times(80, e_decomposed) + "_protected.pdf"},
        {"x" + times(80, e_decomposed) + ".pdf", "", "protected.pdf",
         "x" + times(80, e_decomposed) + "_protected.pdf"},
        {"xy" + times(80, e_decomposed) + ".pdf", "", "protected.pdf",
         "xy" + times(79, e_decomposed) + "_protected.pdf"},
        {"x" + times(27, han) + ".pdf", "", "protected.pdf",
         "x" + times(26, han) + "_protected.pdf"},
        // Ill-formed bytes are replaced first, and the replacements counted.
        {times(90, "\xFF") + ".pdf", "", "protected.pdf", times(80, bad) + "_protected.pdf"},
        // Only an extension: its stem is the whole name.
        {".pdf", "", "protected.pdf", ".pdf_protected.pdf"},
        {"." + times(250, "f"), "", "protected.pdf", "." + times(240, "f") + "_protected.pdf"},
    };
    for (const auto& c : cases) {
        // The suffix comes before the head in this call, the reverse of their order in the name.
        const std::string name = filesystem::proposed_name("/d/" + c.source, c.suffix, c.head);
        EXPECT_EQ(name, c.expected) << c.source.size() << " bytes: " << c.source;
        // The size is in bytes, which is what the file system limits, not in characters.
        EXPECT_LE(name.size(), filesystem::MAX_NAME_BYTES);
    }

    // The other names made from given ones: the head and the tail always whole.
    EXPECT_EQ(filesystem::fitted_name("", times(300, "t"), "-export.csv"),
              times(244, "t") + "-export.csv");
    EXPECT_EQ(filesystem::fitted_name("", "table", "-export.csv"), "table-export.csv");
    // Head and tail are never shortened. Together they have 261 bytes here, so the stem vanishes
    // and the result is still over 255: the limit holds just while those two leave room.
    EXPECT_EQ(filesystem::fitted_name("h", "stem", times(260, "t")), "h" + times(260, "t"));
}

TEST(SaveBackup, WritesTheTextBesideNotOverTheDocument) {
    TempDir dir;
    auto document = dir / "doc_protected.pdf";
    write_file(document, "%PDF-");
    auto backup = dir / "doc.txt";
    ASSERT_TRUE(filesystem::save_backup(backup, document, "s3cret", "d", Overwrite::refuse));
    // Three lines, each ended by a newline: the document's name without its folder, then the two
    // texts in the order passed.
    EXPECT_EQ(read_file(backup), "doc_protected.pdf\ns3cret\nd\n");
    EXPECT_EQ(filesystem::save_backup(backup, document, "x", "d", Overwrite::refuse).error().code,
              Code::EXISTS);
    // Permission to replace does not extend to the document itself: a backup written over it would
    // destroy what it belongs to.
    EXPECT_EQ(
        filesystem::save_backup(document, document, "x", "d", Overwrite::replace).error().code,
        Code::SAME_FILE);
    EXPECT_EQ(read_file(document), "%PDF-");
    EXPECT_FALSE(has_temporaries(dir));
}

// ---- what a crash leaves ------------------------------------------------------------------

namespace {

// The journal is process-wide: each test opens its own and closes it on the way out.
struct JournalGuard {
    // Done in a destructor because a failed ASSERT returns from the test early. Declared after the
    // temporary folders, the guard is destroyed before them, so the journal is closed while its
    // folder still exists.
    ~JournalGuard() { filesystem::close_journal(); }
};

// Runs `body` in a child process that ends without releasing anything, as a killed program.
template <class Body>
void crash_after(Body body) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A body that returns has already destroyed its locals and with them its temporaries. One
        // that wants them to survive has to call _exit itself, before its scope ends.
        body();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // A failed check inside the child would be noted in the child's copy of the test state and
    // lost, so bodies report a failed setup by exiting with 1.
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

TEST(Journal, TheNextStartRemovesWhatACrashLeft) {
    TempDir data, work;
    const auto journal = data / "temporaries.journal";
    JournalGuard guard;
    crash_after([&] {
        // Opened in the child, so the lock and the descriptor end with it and the parent can take
        // the journal below.
        filesystem::open_journal(journal);
        // Each variable is a state a crash may find: a file open, closed, or made with a prefix of
        // its own, a folder of either prefix, a file committed and one released.
        auto open = filesystem::temporary(work / "a.pdf");
        auto closed_source = filesystem::temporary(work / "b.pdf");
        auto fill = filesystem::temporary_named(work / "c.pdf", ".quorvane-fill-", ".pdf");
        auto folder = filesystem::temporary_folder(work.path(), ".tmp");
        auto staged = filesystem::temporary_folder(work.path(), "quorvane-staging-1-");
        auto committed = filesystem::temporary(work / "kept.pdf");
        auto released = filesystem::temporary(work / "gone.pdf");
        if (!open || !closed_source || !fill || !folder || !staged || !committed || !released)
            ::_exit(1);
        if (!open->write("partial") || !committed->write("done")) ::_exit(1);
        auto closed = filesystem::finish_writing(std::move(*closed_source));
        // Listed by itself and also inside a listed folder, so the sweep has to cope when one
        // removal has already taken the other entry's file.
        auto inside = filesystem::temporary(folder->path() / "x.pdf");
        if (!closed || !inside) ::_exit(1);
        write_file(folder->path() / "copy.pdf", "confidential");
        if (!filesystem::commit(std::move(*committed), work / "kept.pdf", Overwrite::refuse))
            ::_exit(1);
        { auto gone = std::move(*released); }
        // Killed here: nothing else is released.
        std::fflush(nullptr);
        ::_exit(0);
    });
    // Two files, the fill file, two folders, and what was committed.
    ASSERT_EQ(work.names().size(), 6u);

    // Opening is what sweeps: the entries left by the child are worked off and the list is
    // emptied.
    filesystem::open_journal(journal);
    EXPECT_EQ(work.names(), std::vector<std::string>{"kept.pdf"});
    EXPECT_EQ(read_file(work / "kept.pdf"), "done");
    EXPECT_EQ(fs::file_size(journal), 0u);  // started over
}

// A run's output folder goes after a crash only while it is empty and still the folder made.
TEST(Journal, AnOutputFolderACrashLeftEmptyGoesAndNoOtherDoes) {
    TempDir data, work;
    const auto journal = data / "temporaries.journal";
    JournalGuard guard;
    crash_after([&] {
        filesystem::open_journal(journal);
        for (auto name : {"empty", "working", "written", "replaced", "released"})
            if (!filesystem::create_output_folder(work / name)) ::_exit(1);
        // Killed while a step was working inside it.
        auto step = filesystem::temporary_folder(work / "working", ".tmp");
        if (!step) ::_exit(1);
        // The folder working is not empty at this moment. The step's folder inside has an entry of
        // its own and must be gone before working is judged, so that both can be removed.
        write_file(step->path() / "assembled.pdf", "partial");
        write_file(work / "written" / "Dossier.pdf", "done");
        // Someone else's by now, though empty: another folder moved to its name.
        fs::create_directory(data / "other");
        // The other folder already exists when this one is removed, so it cannot receive the freed
        // inode number and pass for the folder that was made.
        fs::remove(work / "replaced");
        fs::rename(data / "other", work / "replaced");
        filesystem::release_output_folder(work / "released");
        std::fflush(nullptr);
        ::_exit(0);
    });
    // An existing folder is refused rather than adopted; once listed, it could be taken for one
    // this run had made.
    EXPECT_EQ(filesystem::create_output_folder(work / "written").error().code, Code::EXISTS);

    filesystem::open_journal(journal);
    EXPECT_EQ(work.names(), (std::vector<std::string>{"released", "replaced", "written"}));
    EXPECT_EQ(read_file(work / "written" / "Dossier.pdf"), "done");
    EXPECT_EQ(fs::file_size(journal), 0u);

    // Released by the run that made it: no longer the journal's.
    ASSERT_TRUE(filesystem::create_output_folder(work / "kept"));
    EXPECT_GT(fs::file_size(journal), 0u);
    filesystem::release_output_folder(work / "kept");
    // With nothing pending the journal is cut to zero, so its size alone tells whether anything is
    // outstanding.
    EXPECT_EQ(fs::file_size(journal), 0u);
}

TEST(Journal, IsEmptyOnceEveryTemporaryWasCommittedOrRemoved) {
    TempDir data, work;
    const auto journal = data / "temporaries.journal";
    JournalGuard guard;
    filesystem::open_journal(journal);
    struct stat st {};
    // lstat does not follow links, so the mode is that of the journal's own entry.
    ASSERT_EQ(::lstat(journal.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        auto folder = filesystem::temporary_folder(work.path(), ".tmp");
        ASSERT_TRUE(folder);
        auto file = filesystem::temporary(work / "out.pdf");
        ASSERT_TRUE(file);
        EXPECT_GT(fs::file_size(journal), 0u);  // listed before the commit
        ASSERT_TRUE(file->write("x"));
        ASSERT_TRUE(filesystem::commit(std::move(*file), work / "out.pdf", Overwrite::refuse));
        EXPECT_GT(fs::file_size(journal), 0u);  // the folder is still pending
    }
    EXPECT_EQ(fs::file_size(journal), 0u);
    {
        auto folder = filesystem::temporary_folder(work.path(), ".tmp");
        ASSERT_TRUE(folder);
        // Publishing has to strike the entry off, or the next start would find finished work in
        // its list of things to remove.
        ASSERT_TRUE(folder->rename_to(work / "published"));
    }
    EXPECT_EQ(fs::file_size(journal), 0u);
    EXPECT_TRUE(fs::is_directory(work / "published"));
}

// A journal entry is a path to remove: only what this program would have made there goes.
TEST(Journal, LeavesAloneWhatIsNotOurs) {
    TempDir data, work, victims;
    const auto journal = data / "temporaries.journal";
    JournalGuard guard;
    // These lie outside the working folder and are reached by direct entries and through links;
    // both ways must leave them whole.
    write_file(victims / "secret.txt", "keep");
    fs::create_directory(victims / "folder");
    write_file(victims / "folder" / "inside.txt", "keep");

    write_file(work / "notes.txt", "keep");
    // The link's name fits the pattern, so the name is no protection: the sweep has to look at
    // what kind of entry it is, without following it.
    fs::create_symlink(victims / "secret.txt", work / ".quorvane-AAAAAA.tmp");
    fs::create_symlink(victims / "folder", work / ".tmpBBBBBB");
    fs::create_directory(work / ".quorvane-CCCCCC.tmp");  // a folder listed as a file
    write_file(work / ".tmpDDDDDD", "keep");              // a file listed as a folder
    write_file(work / ".quorvane-EEEEEE.tmp", "keep");    // listed relative and with ".."
    fs::create_directory(work / "sub");
    write_file(work / ".quorvane-FFFFFF.tmpx", "keep");  // not the pattern
    write_file(work / ".quorvane-GGGGGG.tmp", "ours");   // the one leftover of ours
    write_file(work / ".quorvane-HHHHHH.tmp", "keep");   // listed, then struck off
    fs::create_directory(work / ".tmpIIIIII");           // not ours by owner
    // Giving a folder to another user needs privileges. Without them it stays the test's own and
    // the check on it at the end is skipped.
    bool chowned = ::chown((work / ".tmpIIIIII").c_str(), 12345, 12345) == 0;

    const std::string w = work.path().string();
    // A line is + to list or - to strike off, F for a file or D for a folder, then the path up to
    // the newline. The last entry has no newline, as when a crash cuts a write short; its path
    // fits the pattern in full, so the missing newline alone must rule it out. The working and
    // data folders are listed too.
    write_file(journal, "+F" + (victims / "secret.txt").string() + "\n" +       //
                            "+D" + (victims / "folder").string() + "\n" +       //
                            "+F" + w + "/.quorvane-AAAAAA.tmp\n" +              //
                            "+D" + w + "/.tmpBBBBBB\n" +                        //
                            "+F" + w + "/.quorvane-CCCCCC.tmp\n" +              //
                            "+D" + w + "/.tmpDDDDDD\n" +                        //
                            "+F.quorvane-EEEEEE.tmp\n" +                        //
                            "+F" + w + "/sub/../.quorvane-EEEEEE.tmp\n" +       //
                            "+F" + w + "/.quorvane-FFFFFF.tmpx\n" +             //
                            "+F" + w + "/.quorvane-GGGGGG.tmp\n" +              //
                            "+F" + w + "/.quorvane-HHHHHH.tmp\n" +              //
                            "-F" + w + "/.quorvane-HHHHHH.tmp\n" +              //
                            "+D" + w + "/.tmpIIIIII\n" +                        //
                            "+D" + w + "\n" +                                   //
                            "+D" + data.path().string() + "\n" +                //
                            "garbage line\n+F" + w + "/.quorvane-JJJJJJ.tmp");  // cut short
    write_file(work / ".quorvane-JJJJJJ.tmp", "keep");

    filesystem::open_journal(journal);

    // symlink_status looks at the name itself; a plain exists would follow a link and answer for
    // its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / ".quorvane-GGGGGG.tmp")));
    EXPECT_EQ(read_file(victims / "secret.txt"), "keep");
    EXPECT_EQ(read_file(victims / "folder" / "inside.txt"), "keep");
    for (auto name : {".quorvane-AAAAAA.tmp", ".tmpBBBBBB", ".quorvane-CCCCCC.tmp", ".tmpDDDDDD",
                      ".quorvane-EEEEEE.tmp", ".quorvane-FFFFFF.tmpx", ".quorvane-HHHHHH.tmp",
                      ".quorvane-JJJJJJ.tmp", "notes.txt", "sub"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(work / name))) << name;
    if (chowned) {
        EXPECT_TRUE(fs::exists(work / ".tmpIIIIII"));
    }
}

TEST(Journal, ALinkInPlaceOfTheJournalIsNeitherReadNorWritten) {
    TempDir data, work;
    JournalGuard guard;
    write_file(work / ".quorvane-AAAAAA.tmp", "keep");
    // A well-formed entry for an existing file of the right shape: if the journal were read
    // through the link, this file would be removed.
    const std::string listing = "+F" + (work / ".quorvane-AAAAAA.tmp").string() + "\n";
    write_file(data / "elsewhere", listing);
    fs::create_symlink(data / "elsewhere", data / "temporaries.journal");

    filesystem::open_journal(data / "temporaries.journal");
    EXPECT_TRUE(fs::exists(work / ".quorvane-AAAAAA.tmp"));
    // Equal text shows that the target was neither emptied after a sweep nor added to.
    EXPECT_EQ(read_file(data / "elsewhere"), listing);
    auto file = filesystem::temporary(work / "out.pdf");  // still works, unlisted
    ASSERT_TRUE(file);
    // Read again now that a temporary exists, since making one is what would add a line.
    EXPECT_EQ(read_file(data / "elsewhere"), listing);
}

// A program killed while a child of its still holds a copy of the journal's descriptor (as a
// child cloned and not yet exec'd, or dying of the parent-death signal, does): the next start
// waits for that child to go rather than take it for a running instance.
TEST(Journal, AKilledProgramsLastChildDoesNotStopTheSweep) {
    TempDir data, work;
    JournalGuard guard;
    const auto journal = data / "temporaries.journal";
    crash_after([&] {
        filesystem::open_journal(journal);
        auto left = filesystem::temporary(work / "a.pdf");
        if (!left || !left->write("partial")) ::_exit(1);
        // The fork shares the open file description and its flock, which lasts until the last copy
        // is closed. O_CLOEXEC does not help, as this child never calls exec.
        pid_t child = ::fork();
        if (child < 0) ::_exit(1);
        if (child == 0) {
            // Half a second keeps the lock held past the parent's end, and has to stay below the
            // time open_journal waits by default.
            timespec linger{0, 500'000'000};
            ::nanosleep(&linger, nullptr);
            ::_exit(0);
        }
        std::fflush(nullptr);
        ::_exit(0);
    });
    ASSERT_EQ(work.names().size(), 1u);

    filesystem::open_journal(journal);
    // The name after the check is evaluated on failure alone, when the list has a first element.
    EXPECT_TRUE(work.names().empty()) << work.names().front();
    EXPECT_EQ(fs::file_size(journal), 0u);
}

// Another instance still running holds the journal: its temporaries are in use.
TEST(Journal, AJournalHeldByARunningInstanceIsLeftToIt) {
    TempDir data, work;
    JournalGuard guard;
    const auto journal = data / "temporaries.journal";
    write_file(work / ".quorvane-AAAAAA.tmp", "in use");
    const std::string listing = "+F" + (work / ".quorvane-AAAAAA.tmp").string() + "\n";
    write_file(journal, listing);
    int held = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A lock on a separate description conflicts within one process just as another process's
    // would, so no second instance is needed.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // The lock will not be freed during this call, so a short limit replaces the default wait.
    filesystem::open_journal(journal, std::chrono::milliseconds(300));
    EXPECT_TRUE(fs::exists(work / ".quorvane-AAAAAA.tmp"));
    // Without a journal of its own the process can still make temporaries; they go unlisted, and
    // the other instance's list stays as it was.
    auto file = filesystem::temporary(work / "out.pdf");
    ASSERT_TRUE(file);
    EXPECT_EQ(read_file(journal), listing);

    ::close(held);  // that instance ended: the next start sweeps
    // An earlier attempt that found the journal held must not prevent this one in the same
    // process.
    filesystem::open_journal(journal);
    EXPECT_FALSE(fs::exists(work / ".quorvane-AAAAAA.tmp"));
}

// A writer that gets ENOSPC without saying so leaves a failed check on a full file system.
TEST(WhenFull, NamesAFullFileSystemAndNothingElse) {
    TempDir roomy;
    EXPECT_EQ(filesystem::when_full(roomy / "out.pdf", Code::VERIFY).code, Code::VERIFY);
    // 4 << 20 is 4 MiB: a small file system of its own, which can be filled without touching the
    // one the other tests use.
    quorvane::testing::SmallDisk disk(4 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // Asked first while there is room, so the different answer below comes from filling the disk
    // and nothing else.
    EXPECT_EQ(filesystem::when_full(disk / "out.pdf", Code::VERIFY).code, Code::VERIFY);
    disk.fill();
    EXPECT_EQ(filesystem::when_full(disk / "out.pdf", Code::VERIFY).code, Code::DISK_FULL);
    // Once the disk is full, the code passed in no longer matters.
    EXPECT_EQ(filesystem::when_full(disk / "out.pdf", Code::OCR_FAILED).code, Code::DISK_FULL);
}

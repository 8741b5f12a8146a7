/*
 * Runs the PDF engine against the real qpdf, and against scripts put in its place, to check adding
 * and removing password protection. A transform reads a source, writes through a temporary file
 * beside the destination, verifies the result and only then commits it. The tests break that path
 * at different points: a bad request, a failing qpdf, a full disk, a kill and a source that
 * changes midway. They then check both the error code and what is left on disk. The last tests
 * look at how paths and passwords are handed to qpdf.
 */
#include "pdf/pdf.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

using namespace quorvane;
using errors::Code;
using filesystem::Overwrite;
using pdf::Protection;
using quorvane::testing::make_encrypted_pdf;
using quorvane::testing::make_pdf;
using quorvane::testing::read_file;
using quorvane::testing::run;
using quorvane::testing::TempDir;
using quorvane::testing::write_script;
namespace fs = std::filesystem;

using quorvane::testing::code_of;
using quorvane::testing::engine;

namespace {
// Has to satisfy the password policy, or the tests would stop at PASSWORD_POLICY before reaching
// what they check.
constexpr const char* PASSWORD = "Correct-Horse-Battery-42";

// Looks at names only; ".quorvane-" is the prefix by which unfinished output is recognised here.
bool has_temporaries(const TempDir& dir) {
    for (auto& n : dir.names())
        if (n.starts_with(".quorvane-")) return true;
    return false;
}

// Asks qpdf directly instead of the engine, so the report is independent of the code that wrote
// the file.
std::string show_encryption(const fs::path& file, const std::string& password) {
    return run({quorvane::testing::qpdf_program().string(), "--show-encryption",
                "--password=" + password, file.string()})
        .out;
}

// Whether any process has `file` open.
bool held_open(const fs::path& file) {
    // Processes may end during the walk, and the descriptors of other users' processes may be
    // unreadable. With error codes, a folder that cannot be opened counts as empty instead of
    // throwing.
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        std::error_code inner;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", inner)) {
            std::error_code link;
            // The links in /proc hold absolute paths, so `file` must be absolute and free of links
            // itself to be found.
            if (fs::read_symlink(fd.path(), link) == file) return true;
        }
    }
    return false;
}

// A qpdf stand-in that misbehaves on the encryption run only.
fs::path misbehaving_qpdf(const TempDir& dir, const std::string& on_encrypt) {
    // Arguments arrive on standard input, one per line, and grep -x looks for a line that is
    // exactly --encrypt. If `on_encrypt` does not exit, the script goes on to the real qpdf. A
    // second call in the same folder overwrites the first script.
    auto script = dir / "qpdf-fake";
    write_script(script,
                 "args=$(cat)\nif printf '%s\\n' \"$args\" | grep -qx -- '--encrypt'; then\n" +
                     on_encrypt + "\nfi\nprintf '%s\\n' \"$args\" | exec '" +
                     quorvane::testing::qpdf_program().string() + "' @-\n");
    return script;
}
}  // namespace

TEST(Protect, WritesAnAes256CopyThatNeedsThePassword) {
    TempDir dir;
    auto source = dir / "report.pdf";
    make_pdf(source, 3);
    std::string original = read_file(source);
    auto out = dir / "report_protected.pdf";

    ASSERT_TRUE(engine().transform_with_permissions(source, out, PASSWORD, Protection::add,
                                                    Overwrite::refuse, {}));

    EXPECT_EQ(read_file(source), original);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The full listing also shows that no temporary file was left behind.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"report.pdf", "report_protected.pdf"}));

    // No password is given: whether a file is protected can be told without one.
    auto info = engine().inspect(out);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->is_protected);
    EXPECT_EQ(engine().pages(out, PASSWORD), 3u);
    EXPECT_EQ(code_of(engine().check(out, "not-it")), Code::WRONG_PASSWORD);
    auto report = show_encryption(out, PASSWORD);
    // Revision 6 with AESv3 is the AES-256 form of PDF encryption; older revisions would still ask
    // for a password, so the refusal above does not prove it.
    EXPECT_NE(report.find("R = 6"), std::string::npos) << report;
    EXPECT_NE(report.find("file encryption method: AESv3"), std::string::npos) << report;
}

TEST(Protect, MapsEachPermission) {
    TempDir dir;
    auto source = dir / "s.pdf";
    make_pdf(source, 1);
    // The flags stand for printing, extracting, modifying and annotating, in that order. The third
    // and fourth are independent: {true, true, false, true} forbids other changes and still allows
    // annotations, and the row after it does the reverse.
    struct Case {
        pdf::Permissions permissions;
        std::vector<std::string> lines;
    } cases[] = {
        {{true, true, true, true},
         {"print high resolution: allowed", "extract for any purpose: allowed",
          "modify other: allowed", "modify annotations: allowed"}},
        {{false, true, true, true},
         {"print low resolution: not allowed", "print high resolution: not allowed"}},
        {{true, false, true, true}, {"extract for any purpose: not allowed"}},
        {{true, true, false, true}, {"modify other: not allowed", "modify annotations: allowed"}},
        {{true, true, true, false}, {"modify annotations: not allowed", "modify other: allowed"}},
        {{false, false, false, false},
         {"print high resolution: not allowed", "extract for any purpose: not allowed",
          "modify other: not allowed", "modify annotations: not allowed"}},
    };
    int i = 0;
    for (auto& c : cases) {
        // A new name for each case, because Overwrite::refuse would reject the second write to the
        // same file.
        auto out = dir / ("out" + std::to_string(i++) + ".pdf");
        ASSERT_TRUE(engine().transform_with_permissions(source, out, PASSWORD, Protection::add,
                                                        Overwrite::refuse, c.permissions));
        auto report = show_encryption(out, PASSWORD);
        for (auto& line : c.lines)
            EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    }
}

TEST(Unprotect, RemovesProtectionWithTheRightPasswordOnly) {
    TempDir dir;
    auto locked = dir / "locked.pdf";
    make_encrypted_pdf(locked, 2, {PASSWORD, "owner-secret"});
    auto out = dir / "locked_unlocked.pdf";

    EXPECT_EQ(code_of(engine().transform_with_permissions(
                  locked, out, "wrong-password", Protection::remove, Overwrite::refuse, {})),
              Code::WRONG_PASSWORD);
    // An empty password gets the same answer as a wrong one, not a code of its own.
    EXPECT_EQ(code_of(engine().transform_with_permissions(locked, out, "", Protection::remove,
                                                          Overwrite::refuse, {})),
              Code::WRONG_PASSWORD);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(has_temporaries(dir));

    ASSERT_TRUE(engine().transform_with_permissions(locked, out, PASSWORD, Protection::remove,
                                                    Overwrite::refuse, {}));
    auto info = engine().inspect(out);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->is_protected);
    EXPECT_EQ(info->pages, 2u);
}

TEST(Transform, RefusesWhatItCannotDoAndWritesNothing) {
    TempDir dir;
    auto plain = dir / "plain.pdf";
    auto locked = dir / "locked.pdf";
    auto owner_only = dir / "owner-only.pdf";
    make_pdf(plain, 1);
    make_encrypted_pdf(locked, 1, {PASSWORD, "o"});
    // With an empty user password the file opens without asking, although it is encrypted.
    make_encrypted_pdf(owner_only, 1, {"", "o"});
    quorvane::testing::write_file(dir / "damaged.pdf", "%PDF-1.4\nnot really\n");
    // A second name for the source. Used as a destination it must give SAME_FILE, not just EXISTS,
    // since writing there would concern the source.
    fs::create_symlink(plain, dir / "alias.pdf");
    quorvane::testing::write_file(dir / "taken.pdf", "keep me");

    // Protection here means needing a password to open: the owner-only file counts as
    // NOT_PROTECTED when removal is asked for. The two policy rows fail in different ways, one
    // with 11 characters and one long but easy to guess, while the tab is refused for its format.
    struct Case {
        std::string what;
        fs::path source, destination;
        std::string password;
        Protection mode;
        Code code;
    } cases[] = {
        {"already protected", locked, dir / "o1.pdf", PASSWORD, Protection::add,
         Code::ALREADY_PROTECTED},
        {"not protected", plain, dir / "o2.pdf", PASSWORD, Protection::remove, Code::NOT_PROTECTED},
        {"owner password only", owner_only, dir / "o3.pdf", PASSWORD, Protection::remove,
         Code::NOT_PROTECTED},
        {"damaged", dir / "damaged.pdf", dir / "o4.pdf", PASSWORD, Protection::add,
         Code::DAMAGED_PDF},
        {"through a link", plain, dir / "alias.pdf", PASSWORD, Protection::add, Code::SAME_FILE},
        {"existing", plain, dir / "taken.pdf", PASSWORD, Protection::add, Code::EXISTS},
        {"short", plain, dir / "o5.pdf", "Xk9#mQ2$vL7", Protection::add, Code::PASSWORD_POLICY},
        {"weak", plain, dir / "o6.pdf", "passwordpassword", Protection::add, Code::PASSWORD_POLICY},
        {"tab", plain, dir / "o7.pdf", "Correct\tHorse-Battery", Protection::add,
         Code::PASSWORD_FORMAT},
        {"relative", plain, "o8.pdf", PASSWORD, Protection::add, Code::PATH},
    };
    // Includes the fixtures and nothing else, so an output or a temporary file from a refused case
    // would show.
    auto before = dir.names();
    for (auto& c : cases) {
        EXPECT_EQ(code_of(engine().transform_with_permissions(c.source, c.destination, c.password,
                                                              c.mode, Overwrite::refuse, {})),
                  c.code)
            << c.what;
        EXPECT_EQ(dir.names(), before) << c.what;
    }
    EXPECT_EQ(read_file(dir / "taken.pdf"), "keep me");

    // An owner-password-only file opens freely, so protecting it is allowed.
    EXPECT_TRUE(engine().transform_with_permissions(owner_only, dir / "o9.pdf", PASSWORD,
                                                    Protection::add, Overwrite::refuse, {}));
}

TEST(Transform, AFailedVerificationLeavesNoTemporary) {
    TempDir dir;
    auto source = dir / "s.pdf";
    make_pdf(source, 2);
    // Exits with 0 without running qpdf, so the exit code claims success and it takes the check of
    // the result to notice.
    pdf::Engine junk(misbehaving_qpdf(dir, "echo '%PDF-1.7 junk'; exit 0"));
    EXPECT_EQ(code_of(junk.transform_with_permissions(source, dir / "out.pdf", PASSWORD,
                                                      Protection::add, Overwrite::refuse, {})),
              Code::VERIFY);
    // This time qpdf reports the failure itself, and its message on standard error is what
    // separates a full disk from other errors.
    pdf::Engine failing(misbehaving_qpdf(dir, "echo 'No space left on device' >&2; exit 2"));
    EXPECT_EQ(code_of(failing.transform_with_permissions(source, dir / "out.pdf", PASSWORD,
                                                         Protection::add, Overwrite::refuse, {})),
              Code::DISK_FULL);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"qpdf-fake", "s.pdf"}));
}

// qpdf 12 meets ENOSPC on its output, still exits 0 and says nothing: the reply must name the
// full disk, not a failed verification, and leave nothing behind.
TEST(Transform, AFullDiskIsDiskFullAndLeavesNothing) {
    TempDir dir;
    auto plain = dir / "plain.pdf";
    auto locked = dir / "locked.pdf";
    make_pdf(plain, 600);
    make_encrypted_pdf(locked, 600, {PASSWORD, "owner-word"});
    // 96 KiB is less than either result needs. The sources lie on the normal disk, so only the
    // output runs out of room.
    quorvane::testing::SmallDisk disk(96 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // Guards the premise: if 600 pages ever took less than the disk holds, the cases below would
    // prove nothing.
    ASSERT_GT(fs::file_size(plain), 96u * 1024);
    struct Case {
        fs::path source;
        Protection mode;
    } cases[] = {{plain, Protection::add}, {locked, Protection::remove}};
    for (const auto& c : cases) {
        EXPECT_EQ(code_of(engine().transform_with_permissions(c.source, disk / "out.pdf", PASSWORD,
                                                              c.mode, Overwrite::refuse, {})),
                  Code::DISK_FULL)
            << c.source;
        // Checked after each case, as a leftover from the first would also take space from the
        // second.
        EXPECT_TRUE(std::filesystem::is_empty(disk.path())) << c.source;
    }
}

// A kill in the middle of protection: qpdf goes with the program, and the next start removes
// the temporary file that was being written.
TEST(Transform, WhatAKillDuringProtectionLeavesGoesAtTheNextStart) {
    // Source, output and journal are kept apart, so the output folder can be expected to be
    // completely empty at the end.
    TempDir dir, out, data;
    auto source = dir / "big.pdf";
    // So many pages make the encryption slow enough for the kill to land in the middle of it.
    make_pdf(source, 20000);
    const auto journal = data / "temporaries.journal";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child plays the program that gets killed. It leaves with _exit, because a normal return
    // would run the rest of the test a second time and delete the folders it shares with the
    // parent.
    if (pid == 0) {
        filesystem::open_journal(journal);
        (void)engine().transform_with_permissions(source, out / "big_protected.pdf", PASSWORD,
                                                  Protection::add, Overwrite::refuse, {});
        ::_exit(0);
    }
    // Killed as soon as the temporary file exists, long before the protection can end.
    bool started = false;
    // A bound for the case where no temporary file ever appears; the loop looks about once a
    // millisecond until then.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!started && std::chrono::steady_clock::now() < until) {
        started = has_temporaries(out);
        if (!started) ::usleep(1000);
    }
    ::kill(pid, SIGKILL);
    // The child is killed and waited for before the assertions, so a failing one does not leave it
    // running.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(started);
    // On a fast machine the result may be committed before the kill. Then there is nothing to
    // clean up, and the test is skipped rather than failed.
    if (fs::exists(out / "big_protected.pdf")) GTEST_SKIP() << "the protection ended first";
    ASSERT_TRUE(has_temporaries(out));

    // Opening the same journal again is the next start: the files it still lists from the killed
    // process are removed.
    filesystem::open_journal(journal);
    EXPECT_TRUE(out.names().empty()) << out.names().front();
    filesystem::close_journal();
    // qpdf went with its parent: soon no process holds the source open.
    bool held = true;
    // The end of qpdf is not tied to the wait above, as it was the child's child. It gets up to
    // 200 rounds of 10 ms, about two seconds.
    for (int i = 0; i < 200 && held; ++i) {
        held = held_open(source);
        if (held) ::usleep(10 * 1000);
    }
    EXPECT_FALSE(held);
}

TEST(Transform, ASourceTouchedMeanwhileIsNotCommitted) {
    TempDir dir;
    auto source = dir / "s.pdf";
    make_pdf(source, 1);
    // The script does not exit after the touch, so the real qpdf still runs and produces a good
    // result. The new time on the source is the one thing that can stop the commit.
    pdf::Engine toucher(misbehaving_qpdf(dir, "touch -d '2001-01-01' '" + source.string() + "'"));
    EXPECT_EQ(code_of(toucher.transform_with_permissions(source, dir / "out.pdf", PASSWORD,
                                                         Protection::add, Overwrite::refuse, {})),
              Code::CHANGED);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"qpdf-fake", "s.pdf"}));
}

TEST(Transform, ASourceNamedLikeAnOptionIsPassedAsAPath) {
    TempDir dir;
    make_pdf(dir / "-x.pdf", 2);
    // Only a relative name can begin with the dash, so the test moves into the folder. The working
    // folder is shared by the whole process. A relative source is accepted, while the destination
    // stays absolute.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    ASSERT_TRUE(engine().transform_with_permissions("-x.pdf", dir / "out.pdf", PASSWORD,
                                                    Protection::add, Overwrite::refuse, {}));
    // Two pages show that "-x.pdf" was read as the input and not taken for an option.
    EXPECT_EQ(engine().pages(dir / "out.pdf", PASSWORD), 2u);
}

TEST(Transform, ThePasswordsNeverReachTheCommandLine) {
    TempDir dir;
    auto source = dir / "s.pdf";
    make_pdf(source, 1);
    auto log = dir / "cmdlines";
    // Appends its own command line to the log, with the separating zero bytes turned into spaces,
    // and then becomes the real qpdf with the same arguments and standard input.
    write_script(dir / "qpdf-spy", "tr '\\0' ' ' < /proc/$$/cmdline >> '" + log.string() +
                                       "'\necho >> '" + log.string() + "'\nexec '" +
                                       quorvane::testing::qpdf_program().string() + "' \"$@\"\n");
    pdf::Engine spy(dir / "qpdf-spy");
    ASSERT_TRUE(spy.transform_with_permissions(source, dir / "out.pdf", PASSWORD, Protection::add,
                                               Overwrite::refuse, {}));
    std::string lines = read_file(log);
    // "@-" tells qpdf to read its arguments from standard input. Finding it proves that the log
    // was written; without that, the two searches below would also succeed on an empty log.
    EXPECT_NE(lines.find("@-"), std::string::npos);
    EXPECT_EQ(lines.find(PASSWORD), std::string::npos);
    // Not even the name of a password option may show, so the options travel through standard
    // input as well.
    EXPECT_EQ(lines.find("password"), std::string::npos) << lines;
}

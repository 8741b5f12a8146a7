/*
 * Drives pdf::Engine with real documents and with small shell scripts that stand in for qpdf, and
 * checks the answers, the error codes and how the child process is handled. Tests about documents
 * build PDFs in a TempDir and ask the engine from the fixtures. Tests about a run write a script
 * that records its arguments, environment or limits, or that fails in a chosen way. There run
 * hands back the exit code and both output streams as they came, while checked turns the same
 * outcome into success or an error code. The last test counts started runs to tell a remembered
 * answer from a new one.
 */
#include "pdf/pdf.hpp"

#include "base/text.hpp"
#include "pdf/tools.hpp"

#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

using namespace quorvane;
using errors::Code;
using quorvane::testing::make_encrypted_pdf;
using quorvane::testing::make_pdf;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;
using quorvane::testing::write_script;
namespace fs = std::filesystem;

using quorvane::testing::code_of;
using quorvane::testing::engine;

namespace {}  // namespace

TEST(Inspect, DescribesAPlainAndAProtectedPdf) {
    TempDir dir;
    make_pdf(dir / "three.pdf", 3);
    auto info = engine().inspect(dir / "three.pdf");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->path, (dir / "three.pdf").string());
    EXPECT_EQ(info->name, "three.pdf");
    EXPECT_EQ(info->size, fs::file_size(dir / "three.pdf"));
    EXPECT_FALSE(info->is_protected);
    EXPECT_EQ(info->pages, 3u);
    // The path and the size vary with the temporary folder, so the expected text is built from the
    // answer itself. ordered_json keeps insertion order, so the order of the keys is checked along
    // with their values.
    EXPECT_EQ(nlohmann::ordered_json(*info).dump(),
              R"({"path":")" + info->path + R"(","name":"three.pdf","size":)" +
                  std::to_string(info->size) + R"(,"protected":false,"pages":3})");

    make_encrypted_pdf(dir / "locked.pdf", 2, {"user-password-1", "owner"});
    auto locked = engine().inspect(dir / "locked.pdf");
    ASSERT_TRUE(locked) << locked.error();
    EXPECT_TRUE(locked->is_protected);
    // Counting pages needs the password, which an inspection does not have, so the count stays
    // empty rather than 0.
    EXPECT_FALSE(locked->pages.has_value());
    EXPECT_TRUE(nlohmann::ordered_json(*locked)["pages"].is_null());

    // Owner password only: it opens without a password, so it is not protected.
    make_encrypted_pdf(dir / "owner-only.pdf", 4, {"", "owner"});
    auto owner_only = engine().inspect(dir / "owner-only.pdf");
    ASSERT_TRUE(owner_only) << owner_only.error();
    EXPECT_FALSE(owner_only->is_protected);
    EXPECT_EQ(owner_only->pages, 4u);
}

// The name and the content must both fit: report.txt holds the bytes of a good PDF and is still
// refused, while upper.PDF shows that the case of the extension does not matter.
TEST(Inspect, RecognisesWhatIsNotAPdf) {
    TempDir dir;
    make_pdf(dir / "real.pdf", 1);
    std::string pdf_bytes = read_file(dir / "real.pdf");
    fs::copy_file(dir / "real.pdf", dir / "upper.PDF");
    fs::copy_file(dir / "real.pdf", dir / "report.txt");
    write_file(dir / "empty.pdf", "");
    // The five bytes of "%PDF-" after 1019 spaces end at byte 1024 and are accepted; one more
    // space makes them end at byte 1025, and the file is no PDF.
    write_file(dir / "at1019.pdf", std::string(1019, ' ') + pdf_bytes);
    write_file(dir / "at1020.pdf", std::string(1020, ' ') + pdf_bytes);
    // The header is there but no document follows, so this file gets past the test for being a PDF
    // and fails later as DAMAGED_PDF, not INVALID_PDF.
    write_file(dir / "damaged.pdf", "%PDF-1.7\nthis is not a document at all\n");
    fs::create_directory(dir / "folder.pdf");
    // A link is judged by what it points to: this one ends in .pdf but leads to a .txt file and is
    // refused.
    fs::create_symlink(dir / "report.txt", dir / "link-to-txt.pdf");
    fs::create_symlink(dir / "real.pdf", dir / "link.pdf");
    // Nobody ever writes to this pipe, so a plain blocking open for reading would hang the test;
    // the inspection has to refuse it without waiting.
    ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);

    struct Case {
        std::string name;
        std::optional<Code> code;
    } cases[] = {
        {"upper.PDF", std::nullopt},       {"report.txt", Code::INVALID_PDF},
        {"empty.pdf", Code::INVALID_PDF},  {"at1019.pdf", std::nullopt},
        {"at1020.pdf", Code::INVALID_PDF}, {"damaged.pdf", Code::DAMAGED_PDF},
        {"folder.pdf", Code::INVALID_PDF}, {"link-to-txt.pdf", Code::INVALID_PDF},
        {"pipe.pdf", Code::INVALID_PDF},   {"missing.pdf", Code::NOT_FOUND},
        {"link.pdf", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(code_of(engine().inspect(dir / c.name)), c.code) << c.name;
    // The reported path is that of the link's target, not of the link.
    EXPECT_EQ(engine().inspect(dir / "link.pdf")->path, (dir / "real.pdf").string());
}

TEST(Inspect, AMissingEngineIsReportedAsSuch) {
    TempDir dir;
    // The document is a good one, so the missing program is all that can fail here.
    make_pdf(dir / "a.pdf", 1);
    pdf::Engine missing(dir / "no-qpdf-here");
    EXPECT_EQ(code_of(missing.inspect(dir / "a.pdf")), Code::ENGINE);
}

// Arguments reach qpdf one to a line, so a line break inside one would split it into two. A tab is
// refused as well, and a value added after a prefix is held to the same rule as a plain argument.
TEST(Run, RefusesControlCharactersBeforeStarting) {
    TempDir dir;
    auto marker = dir / "started";
    write_script(dir / "qpdf", "touch '" + marker.string() + "'\n");
    pdf::Engine fake(dir / "qpdf");
    EXPECT_EQ(code_of(fake.run(pdf::Args{"--check", "a\nb.pdf"})), Code::PATH);
    EXPECT_EQ(code_of(fake.run(pdf::Args().add("--password=", "tab\there"))), Code::PATH);
    // The script's only act is to create the marker, so its absence proves that the refusal came
    // before any process was started.
    EXPECT_FALSE(fs::exists(marker));
}

TEST(Run, ArgumentsTravelOnStandardInputOnly) {
    TempDir dir;
    // A stand-in that records how it was started, then hands over to the real qpdf.
    write_script(dir / "qpdf", "tr '\\0' '\\n' < /proc/$$/cmdline > '" +
                                   (dir / "cmdline").string() + "'\ncat > '" +
                                   (dir / "stdin").string() + "'\nexec '" +
                                   quorvane::testing::qpdf_program().string() + "' @- < '" +
                                   (dir / "stdin").string() + "'\n");
    make_pdf(dir / "a.pdf", 2);
    pdf::Engine spy(dir / "qpdf");
    // With -1 as the descriptor the standard output is captured in r->out. The last argument is
    // the code for a failure whose cause is not recognised.
    auto r = spy.checked(pdf::Args()
                             .add("--password=", "secret-word")
                             .add("--show-npages")
                             .add((dir / "a.pdf").string()),
                         -1, Code::VERIFY);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(pdf::parse_page_count(r->out.view()), 2u);
    std::string cmdline = read_file(dir / "cmdline");
    // The script turned the NUL after each argument into a line break, so this ending means that
    // the last argument is exactly "@-", which tells qpdf to read its arguments from standard
    // input.
    EXPECT_TRUE(cmdline.ends_with("\n@-\n")) << cmdline;
    EXPECT_EQ(cmdline.find("secret-word"), std::string::npos);
    EXPECT_EQ(read_file(dir / "stdin"),
              "--password=secret-word\n--show-npages\n" + (dir / "a.pdf").string() + "\n");
}

TEST(Run, QpdfGetsTheProgramsEnvironmentWithHugePagesForItsAllocator) {
    TempDir dir;
    const char* path = std::getenv("PATH");
    ASSERT_NE(path, nullptr);
    // The script empties its standard input first, so that the engine can hand over the arguments
    // before the script ends.
    write_script(dir / "qpdf", "cat > /dev/null\nenv > '" + (dir / "env").string() + "'\n");
    ASSERT_TRUE(pdf::Engine(dir / "qpdf").run(pdf::Args{"x"}));
    std::string env = read_file(dir / "env");
    // The line break is part of the search, so the whole value of PATH must have come through, not
    // just its beginning.
    EXPECT_NE(env.find("PATH=" + std::string(path) + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("GLIBC_TUNABLES="), std::string::npos) << env;
    EXPECT_NE(env.find("glibc.malloc.hugetlb=1"), std::string::npos) << env;
}

// Both amounts are far more than a pipe holds. A reader that waited for the end of standard output
// before turning to standard error would hang: the script would be stuck writing the second stream
// and never close the first.
TEST(Run, DrainsLargeOutputOnBothStreams) {
    TempDir dir;
    write_script(dir / "qpdf",
                 "head -c 3000000 /dev/zero | tr '\\0' o\nhead -c 2000000 /dev/zero | tr '\\0' e "
                 ">&2\nexit 2\n");
    auto r = pdf::Engine(dir / "qpdf").run(pdf::Args{"x"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out.size(), 3000000u);
    EXPECT_EQ(r->err.size(), 2000000u);
    // run does not judge the exit code: 2 is still a successful call, and the caller reads the
    // code from the result.
    EXPECT_EQ(r->code, 2);
}

// qpdf exits 0 when its output could not be written; the run itself must not.
TEST(Run, AnOutputFileOnAFullDiskIsDiskFull) {
    TempDir dir;
    make_pdf(dir / "a.pdf", 20);
    // Every write to /dev/full fails with ENOSPC, which gives a full disk without filling one.
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // The final "-" makes qpdf write the document to standard output, which here is the given
    // descriptor. The descriptor stays the caller's, who closes it after the run.
    auto r = engine().run(pdf::Args{"--", (dir / "a.pdf").string(), "-"}, full);
    ::close(full);
    EXPECT_EQ(code_of(r), Code::DISK_FULL);

    // The same file written as it should be, through the same road.
    int fd = ::open((dir / "copy.pdf").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto ok = engine().run(pdf::Args{"--", (dir / "a.pdf").string(), "-"}, fd);
    ::close(fd);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->code, 0);
    // Code 0 alone would not show that the bytes arrived; counting all 20 pages in the copy does.
    EXPECT_EQ(engine().pages(dir / "copy.pdf", ""), 20u);
}

// The exit code is weighed before the words: 3, qpdf's code for warnings only, passes even when
// standard error mentions bad_alloc. For a failed run the words decide, whatever their case, and a
// run killed by a signal counts as failed.
TEST(Checked, ClassifiesFailuresByStandardError) {
    TempDir dir;
    struct Case {
        std::string script;
        std::optional<Code> code;
    } cases[] = {
        {"exit 0", std::nullopt},
        {"echo 'WARNING: recovered' >&2; exit 3", std::nullopt},
        {"echo 'a.pdf: INVALID PASSWORD' >&2; exit 2", Code::WRONG_PASSWORD},
        {"echo 'write: No space left on device' >&2; exit 2", Code::DISK_FULL},
        {"echo 'open: Permission denied' >&2; exit 2", Code::ACCESS},
        {"echo 'something else' >&2; exit 2", Code::VERIFY},
        {"kill -9 $$", Code::VERIFY},
        // A run that ended for want of memory, in the words qpdf and its libraries use.
        {"echo 'qpdf: std::bad_alloc' >&2; exit 2", Code::PDF_TOO_LARGE},
        {"echo 'WARNING: a.pdf (offset 322): error decoding stream data for object 4 0: "
         "std::bad_alloc' >&2; echo 'qpdf: errors detected' >&2; exit 2",
         Code::PDF_TOO_LARGE},
        {"echo \"terminate called after throwing an instance of 'std::bad_alloc'\" >&2; "
         "echo '  what():  std::bad_alloc' >&2; kill -ABRT $$",
         Code::PDF_TOO_LARGE},
        {"echo 'WARNING: a.pdf: Insufficient memory (case 4)' >&2; exit 2", Code::PDF_TOO_LARGE},
        // Not that: a stream qpdf could not decode and wrote as it was, the words inside a
        // name, a crash that says nothing of memory.
        {"echo 'WARNING: a.pdf: error decoding stream data for object 4 0: std::bad_alloc' >&2; "
         "exit 3",
         std::nullopt},
        {"echo 'qpdf: /x/std::bad_alloc.pdf: out of memory.pdf: not a PDF file' >&2; exit 2",
         Code::VERIFY},
        {"echo 'qpdf: a.pdf: unexpected end' >&2; kill -SEGV $$", Code::VERIFY},
    };
    int i = 0;
    for (auto& c : cases) {
        auto script = dir / ("qpdf" + std::to_string(i++));
        // Like qpdf, each stand-in reads its arguments before it ends.
        write_script(script, "cat > /dev/null\nulimit -c 0\n" + c.script + "\n");
        // VERIFY is the fallback passed in, so the cases that expect it are those where standard
        // error names no known cause.
        EXPECT_EQ(code_of(pdf::Engine(script).checked(pdf::Args{"x"}, -1, Code::VERIFY)), c.code)
            << c.script;
    }
}

TEST(Run, ARunPastItsDeadlineIsKilled) {
    TempDir dir;
    // exec puts sleep in the shell's place, so the kill reaches the very process that holds the
    // output pipes. A sleep left behind as a child would keep them open for the full 30 seconds.
    write_script(dir / "qpdf", "echo 'invalid password' >&2\nexec sleep 30\n");
    pdf::Engine slow(dir / "qpdf", std::chrono::milliseconds(300));
    auto started = std::chrono::steady_clock::now();
    auto r = slow.run(pdf::Args{"x"});
    ASSERT_TRUE(r);
    // A killed run is still a result and not an error; -1 stands where the exit code would be.
    EXPECT_EQ(r->code, -1);
    // The limit lies far above the 300 ms deadline, to allow for a slow machine, and far below the
    // 30 seconds the script would take by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // Standard error still names the password problem.
    EXPECT_EQ(code_of(slow.checked(pdf::Args{"x"}, -1, Code::PROCESS)), Code::WRONG_PASSWORD);
}

// Each qpdf run may map only so much, more for larger inputs; the program's own limit stays.
TEST(Run, EachRunHasAnAddressSpaceLimitOfItsOwnSizedByItsInputs) {
    TempDir dir;
    // ulimit -v prints the address space limit in KiB, so the script reports the limit it was
    // itself started under.
    write_script(dir / "qpdf", "cat > /dev/null\nulimit -v\n");
    const pdf::Engine fake(dir / "qpdf");
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &own), 0);
    // Both odd outcomes fail the checks below: a failed run gives 0, under the lower bound, and
    // "unlimited" gives UINT64_MAX, which is not less than itself.
    auto limit_kib = [&](const pdf::Args& args) -> std::uint64_t {
        auto r = fake.run(args);
        EXPECT_TRUE(r);
        if (!r) return 0;
        std::string said(quorvane::text::trim(r->out.view()));
        return said == "unlimited" ? UINT64_MAX : std::stoull(said);
    };
    make_pdf(dir / "small.pdf", 1);
    // Never read by the stand-in: only its size counts.
    const fs::path large = dir / "large.pdf";
    write_file(large, "");
    fs::resize_file(large, 400'000'000);

    const auto small = limit_kib(pdf::Args{"--check", (dir / "small.pdf").string()});
    EXPECT_GE(small, 1024u * 1024u);  // an ordinary document gets at least 1 GiB
    EXPECT_LT(small, UINT64_MAX);
    // The large file stands in the middle of the arguments, so the inputs must be found wherever
    // they are, not only in last place.
    EXPECT_GT(limit_kib(pdf::Args{"--empty", "--pages", large.string(), "1-z", "--", "-"}), small);
    // A value after a prefix is no file, whatever it looks like.
    EXPECT_EQ(limit_kib(pdf::Args()
                            .add("--password=", large.string())
                            .add("--check")
                            .add((dir / "small.pdf").string())),
              small);

    // Limits are inherited by children, so one set in this process instead of the child would show
    // up here and bind every later run.
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &after), 0);
    EXPECT_EQ(after.rlim_cur, own.rlim_cur);
    EXPECT_EQ(after.rlim_max, own.rlim_max);
}

// 500 bytes whose content stream's predictor asks qpdf for 4 GB: each run, a merge's two side
// by side included, ends at its own limit as "PDF_TOO_LARGE", and the engine answers on.
TEST(Run, ARunOverItsMemoryLimitIsTooLargeAndTheEngineGoesOn) {
    TempDir dir;
    const fs::path costly = dir / "predictor.pdf";
    quorvane::testing::make_costly_predictor_pdf(costly);
    make_pdf(dir / "plain.pdf", 2);

    EXPECT_EQ(code_of(engine().inspect(costly)), Code::PDF_TOO_LARGE);
    EXPECT_EQ(code_of(engine().check(costly, "")), Code::PDF_TOO_LARGE);
    EXPECT_EQ(code_of(engine().transform_with_permissions(
                  costly, dir / "protected.pdf", "Correct-Horse-Battery-42", pdf::Protection::add,
                  filesystem::Overwrite::refuse, {})),
              Code::PDF_TOO_LARGE);
    // Only the second input is costly, so the merge must report the failure of one part although
    // the other can be read.
    pdf::ToolRequest merge{
        pdf::Tool::merge, {(dir / "plain.pdf").string(), costly.string()}, "", 0, ""};
    EXPECT_EQ(code_of(engine().organize(merge, dir / "merged.pdf", filesystem::Overwrite::refuse)),
              Code::PDF_TOO_LARGE);
    EXPECT_FALSE(fs::exists(dir / "protected.pdf"));
    EXPECT_FALSE(fs::exists(dir / "merged.pdf"));

    // No run came near what the file asks for.
    rusage children{};
    // ru_maxrss is the largest resident size, in KiB on Linux, of any child waited for so far. The
    // bound of 2 * 1024 * 1024 KiB is 2 GiB, about half of what the predictor asks for.
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 2L * 1024 * 1024) << "KiB";

    auto info = engine().inspect(dir / "plain.pdf");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->pages, 2u);
}

// Spaces around the number and one leading plus are allowed. 4294967295 is the largest 32-bit
// value and passes; one more must be refused and not wrap round to 0.
TEST(Pages, ParsesOnlyAPlainCount) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> pages;
    } cases[] = {{"12\n", 12},
                 {" +7 ", 7},
                 {"", std::nullopt},
                 {"-1", std::nullopt},
                 {"+", std::nullopt},
                 {"4294967295", 4294967295u},
                 {"4294967296", std::nullopt},
                 {"1 2", std::nullopt},
                 {"0x10", std::nullopt}};
    for (auto& c : cases) {
        auto r = pdf::parse_page_count(c.text);
        EXPECT_EQ(r ? std::optional<std::uint32_t>(*r) : std::nullopt, c.pages) << c.text;
        if (!r) {
            EXPECT_EQ(r.error().code, Code::VERIFY);
        }
    }
}

TEST(Check, GuardsThePasswordAndReadsAPathThatLooksLikeAnOption) {
    TempDir dir;
    make_encrypted_pdf(dir / "locked.pdf", 1, {"right-password", "owner"});
    EXPECT_TRUE(engine().check(dir / "locked.pdf", "right-password"));
    EXPECT_EQ(code_of(engine().check(dir / "locked.pdf", "wrong")), Code::WRONG_PASSWORD);
    EXPECT_EQ(code_of(engine().check(dir / "locked.pdf", "")), Code::WRONG_PASSWORD);
    // 128 bytes is one more than the 127 that PDF's AES-256 encryption takes. Such a password is
    // refused for its form and not reported as a wrong one.
    EXPECT_EQ(code_of(engine().check(dir / "locked.pdf", std::string(128, 'a'))),
              Code::PASSWORD_FORMAT);
    EXPECT_EQ(code_of(engine().check(dir / "locked.pdf", "a\tb")), Code::PASSWORD_FORMAT);

    make_pdf(dir / "--version.pdf", 2);
    // Only a relative name can begin with dashes when it reaches the engine, hence the change of
    // folder. It holds for the whole process, so tests that run later in it must not count on the
    // old one.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_TRUE(engine().check("--version.pdf", ""));
    EXPECT_EQ(engine().pages("--version.pdf", ""), 2u);
}

// Answers kept for a working folder: reused only for a file in the very state it was asked in.
TEST(RememberedAnswers, AFileChangedSinceItWasAskedIsAskedAgain) {
    TempDir dir;
    fs::create_directory(dir / "work");
    const pdf::Engine remembering = engine().remembering(dir / "work");
    const fs::path file = dir / "work" / "document.pdf";
    // Counts the qpdf runs that ask causes, as the difference of a counter shared by the process;
    // 0 means that the answer came from memory.
    auto runs_for = [](auto&& ask) {
        const auto before = pdf::runs_started();
        ask();
        return pdf::runs_started() - before;
    };
    struct Case {
        const char* label;
        std::function<void()> change;
        std::optional<Code> code;  // of the inspection asked again
        std::uint32_t pages = 0;
    } cases[] = {
        {"rewritten with another size", [&] { make_pdf(file, 5); }, std::nullopt, 5},
        {"the same bytes with other times", [&] { quorvane::testing::age(file, 100); },
         std::nullopt, 3},
        {"spoilt in place, size and modification time kept",
         [&] { quorvane::testing::spoil_in_place(file); }, Code::DAMAGED_PDF, 0},
    };
    for (auto& c : cases) {
        make_pdf(file, 3);
        EXPECT_GT(runs_for([&] { EXPECT_EQ(remembering.inspect(file)->pages, 3u); }), 0u);
        // One inspection is enough for later calls of check and pages with an empty password too:
        // all three questions are answered without starting qpdf.
        EXPECT_EQ(runs_for([&] {
                      EXPECT_EQ(remembering.inspect(file)->pages, 3u);
                      EXPECT_TRUE(remembering.check(file, ""));
                      EXPECT_EQ(remembering.pages(file, ""), 3u);
                  }),
                  0u)
            << c.label;

        c.change();
        std::uint64_t asked = runs_for([&] {
            auto again = remembering.inspect(file);
            EXPECT_EQ(code_of(again), c.code) << c.label;
            if (again) {
                EXPECT_EQ(again->pages, c.pages) << c.label;
            }
        });
        EXPECT_GT(asked, 0u) << c.label;
    }

    // Outside the folder nothing is kept, and another engine keeps nothing at all.
    make_pdf(dir / "source.pdf", 2);
    // The second round is the one that matters: had the first answer been kept, it would start no
    // run.
    for (int round = 0; round < 2; ++round)
        EXPECT_GT(runs_for([&] { ASSERT_TRUE(remembering.inspect(dir / "source.pdf")); }), 0u);
    make_pdf(file, 3);
    // This leaves a kept answer for the file, so the runs counted next show that neither another
    // engine nor the one from fresh() makes use of it.
    ASSERT_TRUE(remembering.inspect(file));
    EXPECT_GT(runs_for([&] { ASSERT_TRUE(engine().inspect(file)); }), 0u);
    EXPECT_GT(runs_for([&] { ASSERT_TRUE(remembering.fresh().check(file, "")); }), 0u);
}

// The driver against stand-in workers: shell scripts in a resource tree of the test's own.
#include "pdf/ocr.hpp"

#include "ocr/environment.hpp"
#include "support/fixtures.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

using namespace quorvane;
using namespace quorvane::testing;
using errors::Code;
using Clock = std::chrono::steady_clock;

namespace {

// Only the launcher script is copied from the built bundle. Each test works in a tree of its own,
// so it can replace or delete parts without touching the build.
const fs::path bundle = QVN_OCR_BUNDLE;

// R/engine/qpdf (the real one, for the checks) and R/ocr with the shipped launcher.
struct Resources {
    // Declared first because the paths below are initialised from it in order, and so that the
    // tree is removed only after the engine and the environment guard are gone.
    TempDir dir;
    fs::path root = dir.path();
    fs::path ocr = root / "ocr";
    fs::path worker = ocr / "runtime" / "qvn-ocr";
    fs::path diagnostics = root / "diagnostics";
    // Clears any interpreter chosen in the caller's shell for as long as the tree lives. A test
    // that wants an override declares its own Env after the Resources, and destruction in reverse
    // order then restores each value correctly.
    Env no_override{"QVN_OCR_PYTHON", std::nullopt};
    std::optional<pdf::Engine> engine;

    Resources() {
        fs::create_directories(root / "engine");
        fs::create_directories(ocr / "runtime");
        fs::create_directories(diagnostics);
        fs::create_symlink(qpdf_program(), root / "engine" / "qpdf");
        fs::copy_file(bundle / "qvn-ocr.sh", ocr / "qvn-ocr.sh");
        // Built last, once the link it points to exists; that is why the member is optional.
        engine.emplace(root / "engine" / "qpdf");
    }
    // Until this is called the tree has no worker at all, and some tests rely on that. A second
    // call replaces the worker for the next run.
    void stand_in(const std::string& body) const { write_script(worker, body); }
    ocr::Options options() const {
        return {diagnostics, std::chrono::seconds(90), std::chrono::seconds(1800)};
    }
    ocr::Status status() const { return ocr::status(*engine, options()); }
    // An absent file gives nullopt, which keeps "never written" apart from "written but empty".
    std::optional<std::string> diagnostic() const {
        auto p = diagnostics / "qvn-ocr-status.txt";
        if (!fs::exists(p)) return std::nullopt;
        return read_file(p);
    }
    errors::Status transform(const fs::path& source, const std::atomic<bool>& cancel,
                             ocr::Options o) const {
        return ocr::transform(*engine, source, root / "out.pdf", "fra+eng", cancel, o);
    }
    errors::Status transform(const fs::path& source) const {
        std::atomic<bool> never{false};
        return transform(source, never, options());
    }
};

const ocr::Status none{false, {}};

// Whether a process has ended (a zombie waiting for its reaper counts as ended).
bool gone(pid_t pid) {
    // Waits up to 200 times 10 ms, about two seconds, since a killed orphan disappears only once
    // the process that inherits it has reaped it. A missing /proc entry ends the wait at once.
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        // The program name in parentheses may itself hold spaces or a ')', so the state is looked
        // up after the last one. In "123 (sleep) Z 1" that is index 10, and the state letter is at
        // 12.
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

pid_t wait_for_pid(const fs::path& file) {
    // Tries for up to five seconds. The shell creates the file before echo fills it, so an empty
    // file means "try again", and only a positive number is returned. Zero means that none came.
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// A worker that starts a long child of its own and waits for it.
std::string lingering(const fs::path& pid_file) {
    // $! is the pid of the sleep, not of the shell, so a test can tell whether the worker's own
    // child was killed too. The wait keeps the worker alive for the full 30 seconds unless it is
    // stopped.
    return "sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait\n";
}

}  // namespace

// The prefix goes only where a usable path remains. Without it, the UNC form would turn into the
// relative path UNC\server\share, so that one is kept whole.
TEST(OcrDriver, PlainDropsOnlyTheVerbatimPrefix) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(\\?\C:\R)", R"(C:\R)"},
        {R"(\\?\UNC\server\share)", R"(\\?\UNC\server\share)"},
        {R"(\\?\)", ""},
        {"/Applications/Quorvane.app/Contents/Resources",
         "/Applications/Quorvane.app/Contents/Resources"},
    };
    for (auto c : cases) EXPECT_EQ(ocr::plain(c.in), fs::path(c.out)) << c.in;
}

TEST(OcrDriver, RuntimePrefersOverrideThenWorkerThenInterpreter) {
    Resources r;
    // No sh exists in the tree, yet its path is returned: choosing a runtime does not check that
    // the fallback is there.
    EXPECT_EQ(ocr::runtime(r.root / "engine" / "qpdf").executable, r.ocr / "runtime" / "sh");
    r.stand_in("exit 0\n");
    auto rt = ocr::runtime(r.root / "engine" / "qpdf");
    EXPECT_EQ(rt.executable, r.worker);
    EXPECT_EQ(rt.script, r.ocr / "qvn-ocr.sh");
    {
        // The override passes through the same prefix removal. The block ends its scope before the
        // next check.
        Env chosen("QVN_OCR_PYTHON", R"(\\?\/opt/other/python3)");
        EXPECT_EQ(ocr::runtime(r.root / "engine" / "qpdf").executable, "/opt/other/python3");
    }
    // A bare program name has no folder to start from, so the current folder stands for the
    // resource root.
    EXPECT_EQ(ocr::runtime("qpdf").script, fs::path(".") / "ocr" / "qvn-ocr.sh");
}

TEST(OcrDriver, StatusReadsOnlyACompleteAnswer) {
    // With the 41 bytes of JSON the two answers are 16041 and 17041 bytes long, on either side of
    // the limit. In the longer one the padding comes before the closing brace, so a cut answer
    // cannot pass as complete.
    std::string pad_under(16000, ' '), pad_over(17000, ' ');
    struct Case {
        const char* name;
        std::string body;
        std::optional<ocr::Status> answer;  // none: the worker gave no answer
    } cases[] = {
        {"plain", R"(printf '{"available": true, "languages": ["eng", "fra"]}\n')",
         ocr::Status{true, {"eng", "fra"}}},
        {"extra key", R"(printf '{"available": true, "languages": ["fra"], "v": 2}')",
         ocr::Status{true, {"fra"}}},
        {"white space", R"(printf '\n  {"available": false, "languages": []} \n\n')", none},
        {"empty list passed on", R"(printf '{"available": true, "languages": []}')",
         ocr::Status{true, {}}},
        {"near the limit",
         "printf '{\"available\": true, \"languages\": [\"eng\"]}" + pad_under + "'",
         ocr::Status{true, {"eng"}}},
        {"past the limit",
         "printf '{\"available\": true, \"languages\": [\"eng\"]" + pad_over + "}'", std::nullopt},
        {"no languages", R"(printf '{"available": true}')", std::nullopt},
        {"wrong type", R"(printf '{"available": "yes", "languages": []}')", std::nullopt},
        {"two values", R"(printf '{"available": true, "languages": []} {}')", std::nullopt},
        {"not zero", R"(printf '{"available": true, "languages": ["eng"]}'; exit 1)", std::nullopt},
        {"killed", "kill -9 $$", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so that a diagnostic left by an earlier one cannot be taken
        // for this one's.
        Resources r;
        r.stand_in(c.body + "\n");
        // A worker that answers "not available" and one that gives no answer both yield none; the
        // diagnostic checked next tells them apart.
        EXPECT_EQ(r.status(), c.answer.value_or(none));
        // The file is written only when the worker gives no answer.
        EXPECT_EQ(r.diagnostic().has_value(), !c.answer);
    }
}

TEST(OcrDriver, StatusWireForm) {
    nlohmann::ordered_json j = ocr::Status{true, {"eng", "fra"}};
    EXPECT_EQ(j.dump(), R"({"available":true,"languages":["eng","fra"]})");
    j = none;
    EXPECT_EQ(j.dump(), R"({"available":false,"languages":[]})");
}

TEST(OcrDriver, MissingPartsMakeOcrUnavailable) {
    Resources r;
    make_pdf(r.root / "in.pdf", 1);
    EXPECT_EQ(r.status(), none);
    auto rt = ocr::runtime(r.root / "engine" / "qpdf");
    // The launcher is present but no worker, so the runtime falls back to an sh that does not
    // exist: false for the engine, true for the runner.
    EXPECT_EQ(r.diagnostic(), "no answer | engine=" + rt.executable.string() +
                                  " (false) | runner=" + rt.script.string() + " (true)\n");
    EXPECT_EQ(r.transform(r.root / "in.pdf").error(), Code::OCR_UNAVAILABLE);

    // The script is required even beside the self-contained worker.
    r.stand_in(R"(printf '{"available": true, "languages": ["eng"]}')"
               "\ncp \"$1\" \"$2\"\n");
    fs::remove(r.ocr / "qvn-ocr.sh");
    EXPECT_EQ(r.status(), none);
    EXPECT_EQ(r.diagnostic(), "no answer | engine=" + r.worker.string() +
                                  " (true) | runner=" + rt.script.string() + " (false)\n");
    EXPECT_EQ(r.transform(r.root / "in.pdf").error(), Code::OCR_UNAVAILABLE);
}

TEST(OcrDriver, CommandLineAndEnvironment) {
    Resources r;
    auto seen = r.root / "seen";
    // The worker records its arguments one per line, then the two variables the driver prepares,
    // and still answers so that the status succeeds.
    r.stand_in("printf '%s\\n' \"$@\" \"data=$QVN_OCR_DATA\" \"path=$PATH\" > '" + seen.string() +
               "'\nprintf '{\"available\": true, \"languages\": [\"eng\"]}'\n");
    Env path("PATH", "/usr/bin:/bin");
    // A value already in the environment must give way to the tree's own tessdata folder.
    Env data("QVN_OCR_DATA", "/elsewhere");

    // The self-contained worker gets the arguments alone.
    EXPECT_TRUE(r.status().available);
    EXPECT_EQ(read_file(seen), "--status\ndata=" + (r.ocr / "tessdata").string() +
                                   "\npath=" + (r.ocr / "native").string() + ":/usr/bin:/bin\n");

    // An interpreter gets the script first; the shipped script runs the worker.
    Env sh("QVN_OCR_PYTHON", "/bin/sh");
    EXPECT_TRUE(r.status().available);
    // The launcher's path does not show up among the worker's arguments, because sh consumed it.
    // Only the start is compared.
    EXPECT_TRUE(read_file(seen).starts_with("--status\ndata="));

    // A program named qvn-ocr elsewhere counts as the self-contained worker.
    auto other = r.root / "other" / "qvn-ocr";
    fs::create_directories(other.parent_path());
    write_script(other, "printf '%s\\n' \"$@\" > '" + seen.string() +
                            "'\nprintf '{\"available\": true, \"languages\": [\"fra\"]}'\n");
    Env chosen("QVN_OCR_PYTHON", other.string());
    // This program answers fra where the tree's worker says eng, which proves which of them ran.
    EXPECT_EQ(r.status(), (ocr::Status{true, {"fra"}}));
    EXPECT_EQ(read_file(seen), "--status\n");
}

TEST(OcrDriver, ExitCodesMapToErrors) {
    struct Case {
        const char* body;
        Code expected;
    } cases[] = {
        {"exit 40", Code::OCR_UNAVAILABLE}, {"exit 41", Code::OCR_LANGUAGE},
        {"exit 42", Code::OCR_FAILED},      {"exit 3", Code::OCR_FAILED},
        {"kill -9 $$", Code::OCR_FAILED},
    };
    // One tree serves every case, since none of these workers writes an output and the exit status
    // alone decides.
    Resources r;
    make_pdf(r.root / "in.pdf", 2);
    for (auto c : cases) {
        r.stand_in(std::string(c.body) + "\n");
        auto result = r.transform(r.root / "in.pdf");
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error(), c.expected) << c.body;
    }
}

TEST(OcrDriver, OutputIsCheckedAgainstTheSource) {
    Resources r;
    make_pdf(r.root / "in.pdf", 2);
    make_pdf(r.root / "short.pdf", 1);
    auto args = r.root / "args";
    r.stand_in("printf '%s\\n' \"$@\" > '" + args.string() + "'\ncp \"$1\" \"$2\"\n");
    // A plain copy has the same two pages as its source, so it passes the check.
    EXPECT_TRUE(r.transform(r.root / "in.pdf"));
    EXPECT_EQ(read_file(args),
              (r.root / "in.pdf").string() + "\n" + (r.root / "out.pdf").string() + "\nfra+eng\n");

    // A sound PDF with one page for a source of two fails verification; a file that is no PDF,
    // further down, must give some other error.
    r.stand_in("cp '" + (r.root / "short.pdf").string() + "' \"$2\"\n");
    EXPECT_EQ(r.transform(r.root / "in.pdf").error(), Code::VERIFY);

    r.stand_in("echo 'not a PDF' > \"$2\"\n");
    auto damaged = r.transform(r.root / "in.pdf");
    ASSERT_FALSE(damaged);
    EXPECT_NE(damaged.error(), Code::VERIFY);
}

TEST(OcrDriver, CancelKillsTheWholeGroupPromptly) {
    Resources r;
    make_pdf(r.root / "in.pdf", 1);
    auto pid_file = r.root / "child";
    r.stand_in(lingering(pid_file));
    std::atomic<bool> cancel{false};
    Clock::time_point cancelled;
    std::thread canceller([&] {
        // Cancelling waits until the grandchild runs, so that there is a whole group to kill. The
        // wait gives up after five seconds and cancels anyway, so the test cannot hang here.
        wait_for_pid(pid_file);
        cancelled = Clock::now();
        cancel.store(true, std::memory_order_release);
    });
    auto result = r.transform(r.root / "in.pdf", cancel, r.options());
    // Taken before the join, so that the time spent joining is not measured. The join in turn
    // makes it safe to read the time the other thread stored.
    auto returned = Clock::now();
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Code::CANCELLED);
    // One poll interval, with room for a loaded machine.
    EXPECT_LT(returned - cancelled, std::chrono::milliseconds(400));
    pid_t child = wait_for_pid(pid_file);
    // Pid 0 has no /proc entry and would count as gone, so it is ruled out first.
    ASSERT_GT(child, 0);
    EXPECT_TRUE(gone(child));
}

TEST(OcrDriver, TimeLimitsKillTheWorker) {
    Resources r;
    make_pdf(r.root / "in.pdf", 1);
    auto pid_file = r.root / "child";
    r.stand_in(lingering(pid_file));
    auto options = r.options();
    options.document_limit = std::chrono::seconds(1);
    options.status_limit = std::chrono::seconds(1);
    std::atomic<bool> never{false};

    auto start = Clock::now();
    // Running out of time is reported as a failure, not as a cancellation. The worker would last
    // 30 seconds, so returning within five shows that the limit ended it.
    EXPECT_EQ(r.transform(r.root / "in.pdf", never, options).error(), Code::OCR_FAILED);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(gone(wait_for_pid(pid_file)));

    // Otherwise the last check could read the pid of the first run's child, which is already dead.
    fs::remove(pid_file);
    start = Clock::now();
    EXPECT_EQ(ocr::status(*r.engine, options), none);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(r.diagnostic().has_value());
    EXPECT_TRUE(gone(wait_for_pid(pid_file)));
}

// When the worker can no longer be asked about (here: reaped behind our back), what it
// started must not be left running.
TEST(OcrDriver, FailedPollingStillKillsTheGroup) {
    Resources r;
    make_pdf(r.root / "in.pdf", 1);
    auto pid_file = r.root / "child";
    // There is no wait here: the worker ends after 0.3 seconds and leaves its child sleeping.
    r.stand_in("sleep 30 &\necho $! > '" + pid_file.string() + "'\nsleep 0.3\n");
    ::signal(SIGCHLD, SIG_IGN);
    // While SIGCHLD is ignored the kernel reaps the worker itself, so asking for its exit status
    // fails. The default is restored before any assertion can leave the test.
    auto result = r.transform(r.root / "in.pdf");
    ::signal(SIGCHLD, SIG_DFL);
    EXPECT_FALSE(result);
    pid_t child = wait_for_pid(pid_file);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(gone(child));
}

TEST(OcrDriver, DiagnosticsFileReplacesAPlantedLink) {
    Resources r;
    auto target = r.root / "target";
    write_file(target, "keep");
    fs::create_symlink(target, r.diagnostics / "qvn-ocr-status.txt");
    // With no worker in the tree, the status call has to write its diagnostic over the link.
    EXPECT_EQ(r.status(), none);

    struct stat st {};
    // lstat looks at the entry itself, where stat would follow a link and report on the target.
    ASSERT_EQ(::lstat((r.diagnostics / "qvn-ocr-status.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(r.diagnostic()->starts_with("no answer | engine="));
    EXPECT_EQ(read_file(target), "keep");
}

TEST(OcrDriver, DiagnosticsFolderIsTheUsersOwn) {
    TempDir runtime_dir, cache;
    // Keeps the fallback folder inside the test instead of the user's real cache.
    Env cache_home("XDG_CACHE_HOME", cache.path().string());
    ::chmod(runtime_dir.path().c_str(), 0700);
    {
        Env xdg("XDG_RUNTIME_DIR", runtime_dir.path().string());
        // A private runtime folder is used as it is, without a subfolder.
        EXPECT_EQ(ocr::diagnostics_folder(), runtime_dir.path());
        // A folder others may write to is no place for it.
        ::chmod(runtime_dir.path().c_str(), 0777);
        auto fallback = ocr::diagnostics_folder();
        EXPECT_EQ(fallback, cache.path() / "com.quorvane.app");
        struct stat st {};
        ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
        // The fallback folder did not exist before, so this is the mode it was created with.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A relative value is ignored, and the cache folder is used again.
    Env relative("XDG_RUNTIME_DIR", "run/user");
    EXPECT_EQ(ocr::diagnostics_folder(), cache.path() / "com.quorvane.app");
}

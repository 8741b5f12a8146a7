// qvn-ocr's command line, check of parts and exit statuses, with a stand-in tesseract.
#include "ocr/environment.hpp"
#include "runner.hpp"
#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

using namespace quorvane;
using namespace quorvane::testing;

namespace {

// The bundle's path is a macro supplied by the build. The tests run the bundled program as a
// separate process, except for the watcher and logging ones, which call the code directly.
const fs::path bundle = QVN_OCR_BUNDLE;
const fs::path program = bundle / "runtime" / "qvn-ocr";

// Compared with the whole of standard output, so spacing and the final newline count.
constexpr const char* available = "{\"available\": true, \"languages\": [\"eng\", \"fra\"]}\n";
constexpr const char* unavailable = "{\"available\": false, \"languages\": []}\n";

// A data folder with both configurations and a tesseract that lists `listing`.
struct Install {
    // Declared first because the paths below are initialised from it, in order of declaration.
    TempDir dir;
    fs::path data = dir / "tessdata";
    fs::path bin = dir / "bin";
    fs::path prefix_seen = dir / "prefix";

    // The listing is pasted into a single-quoted printf format. Callers therefore write \\n for
    // the shell to expand, and the listing must hold no single quote or percent sign.
    explicit Install(const std::string& listing, int status = 0) {
        fs::create_directories(data / "configs");
        fs::create_directories(bin);
        write_file(data / "configs" / "hocr", "tessedit_create_hocr 1\n");
        write_file(data / "configs" / "txt", "tessedit_create_txt 1\n");
        write_script(
            bin / "tesseract",
            "[ \"$1\" = --list-langs ] || exit 9\n"
            "printf '%s' \"${TESSDATA_PREFIX-unset}\" > '" +
                prefix_seen.string() +
                "'\n"
                "printf 'List of available languages in \"%s/\" (3):\\n' \"$TESSDATA_PREFIX\"\n"
                "printf '" +
                listing + "'\nexit " + std::to_string(status) + "\n");
    }

    Output run(const std::vector<std::string>& args, const fs::path& data_folder) const {
        // PATH holds this folder alone, so no tesseract installed on the machine can be picked up.
        // The script manages with what the shell has built in.
        Env path("PATH", bin.string());
        Env ocr_data("QVN_OCR_DATA", data_folder.string());
        std::vector<std::string> argv = {program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // Qualified because the member functions named run hide the free one.
        return quorvane::testing::run(argv);
    }
    Output run(const std::vector<std::string>& args) const { return run(args, data); }
};

}  // namespace

// Only eng and fra are reported, in the order listed and without the surrounding blanks; osd and
// deu are dropped. A failing tesseract counts as unavailable even though it printed both
// languages. The exit status is 0 in all four cases, as the answer itself carries the result.
TEST(Worker, StatusAnswer) {
    struct Case {
        const char* name;
        std::string listing;
        int tesseract_status;
        const char* answer;
    } cases[] = {
        {"eng, fra and osd", "eng\\nfra\\nosd\\n", 0, available},
        {"Tesseract's order", "  fra \\neng\\n", 0,
         "{\"available\": true, \"languages\": [\"fra\", \"eng\"]}\n"},
        {"neither language", "osd\\ndeu\\n", 0, unavailable},
        {"tesseract fails", "eng\\nfra\\n", 2, unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install(c.listing, c.tesseract_status);
        auto o = install.run({"--status"});
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.out, c.answer);
    }
}

TEST(Worker, BrokenInstallation) {
    {
        SCOPED_TRACE("configuration missing");
        Install install("eng\\nfra\\n");
        fs::remove(install.data / "configs" / "txt");
        EXPECT_EQ(install.run({"--status"}).out, unavailable);
        // in.pdf does not exist, yet the status is not recognition_failed: the installation is
        // checked before the source.
        EXPECT_EQ(install.run({"in.pdf", "out.pdf", "eng"}).code, runner::unavailable);
    }
    {
        SCOPED_TRACE("no tesseract");
        Install install("eng\\nfra\\n");
        fs::remove(install.bin / "tesseract");
        auto o = install.run({"--status"});
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.out, unavailable);
        // The check comes first, so even a wrong command line is "unavailable".
        EXPECT_EQ(install.run({"--status", "extra"}).code, runner::unavailable);
        EXPECT_EQ(install.run({"in.pdf", "out.pdf", "fra"}).code, runner::unavailable);
    }
}

// An existing data folder reaches tesseract as TESSDATA_PREFIX, which the script writes to
// prefix_seen.
TEST(Worker, DataFolderAndTessdataPrefix) {
    Install install("eng\\nfra\\n");
    EXPECT_EQ(install.run({"--status"}).out, available);
    EXPECT_EQ(read_file(install.prefix_seen), install.data.string());

    // A folder that does not exist is not checked and leaves the variable alone.
    Env prefix("TESSDATA_PREFIX", "/from/the/environment");
    fs::remove_all(install.data);
    // No configurations exist at this path, yet the answer is "available". The second run
    // overwrites prefix_seen, so the next line reads the new value.
    EXPECT_EQ(install.run({"--status"}, install.dir / "missing").out, available);
    EXPECT_EQ(read_file(install.prefix_seen), "/from/the/environment");
}

// Covers too few and too many arguments, then languages. "eng+fra" is refused even with both
// installed, and "fra+eng" when only fra is. With osd alone a conversion reports bad_language,
// although --status calls that unavailable.
TEST(Worker, CommandLineAndLanguages) {
    struct Case {
        std::string listing;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"eng\\nfra\\n", {"in.pdf", "out.pdf"}, runner::usage},
        {"eng\\nfra\\n", {"--status", "extra"}, runner::usage},
        {"eng\\nfra\\n", {"a", "b", "c", "d"}, runner::usage},
        {"eng\\nfra\\n", {"in.pdf", "out.pdf", "eng+fra"}, runner::bad_language},
        {"eng\\nfra\\n", {"in.pdf", "out.pdf", "deu"}, runner::bad_language},
        {"fra\\n", {"in.pdf", "out.pdf", "fra+eng"}, runner::bad_language},
        {"eng\\n", {"in.pdf", "out.pdf", "fra"}, runner::bad_language},
        {"osd\\n", {"in.pdf", "out.pdf", "eng"}, runner::bad_language},
        // Accepted, then the pipeline fails on a source that does not exist.
        {"eng\\nfra\\n", {"missing.pdf", "out.pdf", "eng"}, runner::recognition_failed},
    };
    for (const auto& c : cases) {
        Install install(c.listing);
        auto o = install.run(c.args);
        EXPECT_EQ(o.code, c.code) << c.listing << " " << c.args.size() << " arguments";
        // Standard output stays empty on failure too.
        EXPECT_EQ(o.out, "");
    }
}

TEST(Worker, UnreadableSourceFailsWithTheRecognitionStatus) {
    TempDir dir;
    // It has a PDF's first line but no objects behind it, so it fails when read and not for want
    // of a file.
    write_file(dir / "in.pdf", "%PDF-1.7\nnot really\n");
    Env path("PATH", (bundle / "native").string() + ":" + std::getenv("PATH"));
    Env data("QVN_OCR_DATA", (bundle / "tessdata").string());
    auto o = run({program.string(), (dir / "in.pdf").string(), (dir / "out.pdf").string(), "fra"});
    EXPECT_EQ(o.code, runner::recognition_failed);
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

// A valid page that reaches an array of 4 million numbers, packed: refused before anything
// reads it, in the time a page takes to read.
TEST(Worker, ASourceTooCostlyToReadFailsSoon) {
    TempDir dir;
    write_file(dir / "in.pdf", page_reaching_numbers(4'000'000));
    Env path("PATH", (bundle / "native").string() + ":" + std::getenv("PATH"));
    Env data("QVN_OCR_DATA", (bundle / "tessdata").string());
    // A steady clock, so setting the system time cannot upset the measurement. The limit covers
    // the whole process, its start included.
    const auto start = std::chrono::steady_clock::now();
    auto o = run({program.string(), (dir / "in.pdf").string(), (dir / "out.pdf").string(), "fra"});
    EXPECT_EQ(o.code, runner::recognition_failed);
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The watcher judges by the message's wording, ignoring case. "time out" in two words is not among
// the phrases it looks for, and an ordinary warning passes.
TEST(Worker, WatcherFlagsSkippedRecognition) {
    struct Case {
        const char* message;
        bool fails;
    } cases[] = {
        {"page 3: recognition timed out after 180 s", true},
        {"Tesseract TIMEOUT on page 2", true},
        {"page 1 took too long", true},
        {"Too Many Pixels in page 4", true},
        {"page 5: image too large to render", true},
        {"page 2: nothing to recognise", false},
        {"time out", false},
    };
    for (auto c : cases) {
        // A new watcher for each case, since an earlier failure would otherwise carry over to the
        // next.
        runner::FailOnSkippedRecognition watcher;
        watcher.emit({logging::Level::warning, c.message});
        EXPECT_EQ(watcher.failed, c.fails) << c.message;
    }
    // Once failed, it stays failed.
    runner::FailOnSkippedRecognition watcher;
    watcher.emit({logging::Level::warning, "timed out"});
    watcher.emit({logging::Level::warning, "all good"});
    EXPECT_TRUE(watcher.failed);
}

// The same text is sent at two levels: info must not reach the watcher, error must. That shows the
// level decides and not the wording.
TEST(Worker, LoggingRootDeliversWarningsAndAbove) {
    runner::FailOnSkippedRecognition watcher;
    {
        // The inner block limits how long the watcher is attached.
        logging::Attached attached(watcher);
        logging::log(logging::Level::info, "page 1: timed out");
        EXPECT_FALSE(watcher.failed);
        logging::log(logging::Level::error, "page 1: timed out");
        EXPECT_TRUE(watcher.failed);
    }
    // This watcher is never attached, so a message that would make it fail has to pass it by.
    runner::FailOnSkippedRecognition detached;
    logging::warning("timed out");
    EXPECT_FALSE(detached.failed);
}

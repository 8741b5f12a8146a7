// Protection and its removal, each with its full verification, against a bare qpdf encryption
// or decryption of the same file, in one run. Where the time goes is shown beside it: the same
// operation with its runs one after another (as a batch makes them), the qpdf runs it makes,
// run bare one after another and grouped as the operation groups them, and the flush of the
// written file to disk.
// Usage: protect_bench [qpdf]   (defaults to the bundled engine beside this build)
#include "pdf/pdf.hpp"

#include "support/fixtures.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Argv = std::vector<std::string>;

namespace {
// The engine calls and the bare runs share this password, because the removal runs in part_runs
// must open the locked file that the engine wrote.
constexpr const char* PASSWORD = "Correct-Horse-Battery-42";
constexpr const char* OWNER = "Owner-Password-For-Benchmark-Only-48chars!!";

// Takes a copy, so sorting leaves the caller's samples in order. `v` must not be empty. An even
// count gives the upper of the two middle values: index 15 of 30, index 3 of 7.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Removal also needs 2 accepted for its check of the locked source with an empty password, which
// qpdf cannot open. 3 is also how qpdf reports success with warnings.
bool ok(const testing::Output& o) {
    return o.code == 0 || o.code == 2 || o.code == 3;  // the state query answers 0 or 2
}

// Runs the argument vectors side by side and waits for all of them.
bool together(const std::vector<Argv>& group) {
    // Sized before any thread starts, so each thread writes an element of its own and the vector
    // never moves under them; no lock is needed.
    std::vector<testing::Output> outs(group.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < group.size(); ++i)
        threads.emplace_back([&, i] { outs[i] = testing::run(group[i]); });
    // Every thread must be joined before `outs` is read or goes out of scope, even when one of the
    // runs has failed.
    for (auto& t : threads) t.join();
    return std::all_of(outs.begin(), outs.end(), ok);
}

bool one_by_one(const std::vector<std::vector<Argv>>& groups) {
    for (const auto& g : groups)
        for (const auto& a : g)
            if (!ok(testing::run(a))) return false;
    return true;
}

// A group starts only when the one before has ended: the reads open the file that the write
// produces.
bool grouped(const std::vector<std::vector<Argv>>& groups) {
    for (const auto& g : groups)
        if (!together(g)) return false;
    return true;
}

// The runs of one protection (`protect`) or removal, in the groups the operation makes them.
std::vector<std::vector<Argv>> part_runs(const std::string& qpdf, const std::string& source,
                                         const std::string& out, bool protect) {
    // The side that is not encrypted gets an empty password: the source when protecting, the
    // output when removing.
    std::string in_pw = std::string("--password=") + (protect ? "" : PASSWORD);
    std::string out_pw = std::string("--password=") + (protect ? PASSWORD : "");
    std::vector<Argv> sources = {
        {qpdf, "--requires-password", source},
        {qpdf, "--suppress-recovery", "--password=", "--check", source},
        {qpdf, "--password=", "--show-npages", source},
    };
    // Removal checks the source a second time with the real password. Protection makes 4 source
    // runs, 1 write and 4 reads, removal 5, 1 and 3, so both come to 9.
    if (!protect) sources.push_back({qpdf, "--suppress-recovery", in_pw, "--check", source});
    sources.push_back({qpdf, in_pw, "--show-npages", source});
    Argv write = protect ? Argv{qpdf,
                                "--suppress-recovery",
                                "--encrypt",
                                std::string("--user-password=") + PASSWORD,
                                std::string("--owner-password=") + OWNER,
                                "--bits=256",
                                "--print=full",
                                "--extract=y",
                                "--modify=all",
                                "--annotate=y",
                                "--",
                                source,
                                out}
                         : Argv{qpdf, "--suppress-recovery", in_pw, "--decrypt", source, out};
    std::vector<Argv> reads = {
        {qpdf, "--requires-password", out},
        {qpdf, "--suppress-recovery", out_pw, "--check", out},
        {qpdf, out_pw, "--show-npages", out},
    };
    if (protect) reads.push_back({qpdf, out_pw, "--json", "--json-key=encrypt", out});
    // The write stays alone in the middle group; main takes groups[1][0] as the bare qpdf run.
    return {sources, {write}, reads};
}

// Must be called while the file still exists. A file or directory that cannot be opened is passed
// over, and the time is returned all the same.
double flush_ms(const fs::path& file) {
    auto t = Clock::now();
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    // Syncing the file does not cover its name in the directory, so the directory is synced as
    // well.
    int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ms_since(t);
}

// Each round adds one sample to each vector, in milliseconds.
struct Figures {
    std::vector<double> ours, bare, serial, runs_serial, runs_grouped, flush;
};
}  // namespace

int main(int argc, char** argv) {
    fs::path qpdf = argc > 1 ? fs::path(argv[1]) : fs::path(QUORVANE_BENCH_QPDF);
    const std::string q = qpdf.string();
    pdf::Engine engine(qpdf);
    testing::TempDir dir;
    // The standard lets this be 0 when the number cannot be told.
    unsigned cores = std::thread::hardware_concurrency();

    std::printf("%u cores; medians in ms\n", cores);
    std::printf("%-10s %-8s %5s %9s %9s %6s %10s %11s %12s %7s\n", "document", "op", "runs", "ours",
                "bare qpdf", "ratio", "ours serial", "runs serial", "runs grouped", "flush");
    // Each pair is a page count and a number of rounds; the "runs" column prints the rounds, not
    // the qpdf processes.
    for (auto [pages, runs] : {std::pair{1, 30}, std::pair{1000, 7}}) {
        auto plain = dir / ("doc-" + std::to_string(pages) + ".pdf");
        testing::make_pdf(plain, pages);
        auto locked = dir / ("locked-" + std::to_string(pages) + ".pdf");
        // Made once per size, outside the timings, as the source of every unlock round.
        if (!engine.transform_with_permissions(plain, locked, PASSWORD, pdf::Protection::add,
                                               filesystem::Overwrite::refuse, {}))
            return 1;

        for (bool protect : {true, false}) {
            const fs::path& source = protect ? plain : locked;
            auto mode = protect ? pdf::Protection::add : pdf::Protection::remove;
            auto out = dir / "out.pdf";
            auto bare_out = dir / "bare.pdf";
            // The bare runs write to a file of their own, apart from the engine's output.
            auto groups = part_runs(q, source.string(), bare_out.string(), protect);
            Argv bare = groups[1][0];
            Figures f;
            for (int i = 0; i < runs; ++i) {
                // Both ways are timed within the same round, so a slow spell of the machine tends
                // to touch both medians.
                for (auto how : {pdf::Runs::concurrent, pdf::Runs::serial}) {
                    auto t = Clock::now();
                    auto r = engine.transform_with_permissions(
                        source, out, PASSWORD, mode, filesystem::Overwrite::refuse, {}, how);
                    (how == pdf::Runs::concurrent ? f.ours : f.serial).push_back(ms_since(t));
                    if (!r) {
                        std::fprintf(stderr, "%s failed: %s\n", protect ? "protect" : "unlock",
                                     std::string(errors::name(r.error().code)).c_str());
                        return 1;
                    }
                    // The next call again passes Overwrite::refuse, so the output is removed
                    // first, after the clock has been read.
                    fs::remove(out);
                }

                auto t = Clock::now();
                // Stricter than `ok`: only exit code 0 will do here.
                if (testing::run(bare).code != 0) return 1;
                f.bare.push_back(ms_since(t));
                // Timed after the bare sample is stored, so the flush is shown beside the bare
                // time and not within it.
                f.flush.push_back(flush_ms(bare_out));
                fs::remove(bare_out);

                t = Clock::now();
                // Set against "ours serial", this shows what the engine adds around its qpdf runs;
                // the grouped figure below does the same for "ours".
                if (!one_by_one(groups)) return 1;
                f.runs_serial.push_back(ms_since(t));
                fs::remove(bare_out);

                t = Clock::now();
                if (!grouped(groups)) return 1;
                f.runs_grouped.push_back(ms_since(t));
                fs::remove(bare_out);
            }
            // The ratio is taken between medians: 60 ms against 25 ms prints 2.40.
            double ours = median(f.ours), b = median(f.bare);
            std::printf("%4d pages %-8s %5d %9.1f %9.1f %6.2f %10.1f %11.1f %12.1f %7.1f\n", pages,
                        protect ? "protect" : "unlock", runs, ours, b, ours / b, median(f.serial),
                        median(f.runs_serial), median(f.runs_grouped), median(f.flush));
        }
    }
    // The targets are only printed for the reader. No ratio is compared with them, and the exit
    // code is 0 either way.
    std::printf(
        "targets: protect and unlock at most 3x bare on 1 page, at most 2x on 1000 pages\n");
    return 0;
}

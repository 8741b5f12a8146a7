// The back end's resident size while it serves repeated large commands through the
// dispatcher on its pool, as the program runs it (without the window): 40 previews of a
// 22 MB scan, then 10 metadata reports of a 10 MB document, then 10 previews of the scan
// stamped with a watermark, each printed after its reply.
// Ends with the rise over the idle size after each series (the aim: under 100 MB).
// Usage: memory_bench [qpdf]   (defaults to the bundled engine beside this build)
#include "commands/core.hpp"
#include "commands/dispatcher.hpp"

#include "support/documents.hpp"
#include "support/fake_platform.hpp"
#include "support/fixtures.hpp"

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

double mb(const fs::path& p) {
    return static_cast<double>(fs::file_size(p)) / (1024.0 * 1024.0);
}

// One command through the dispatcher; the reply's size, or -1 for an error.
long long call(commands::Dispatcher& dispatcher, const std::string& name, const std::string& args) {
    std::promise<long long> done;
    auto reply = done.get_future();
    dispatcher.invoke(name, args, [&done](bool ok, std::string& json) {
        done.set_value(ok ? static_cast<long long>(json.size()) : -1);
    });
    return reply.get();
}

// Runs `count` commands one after another; the largest rise over `idle`, and the last.
struct Series {
    double peak = 0;
    double last = 0;
    double median = 0;  // seconds a command took
};
Series series(commands::Dispatcher& dispatcher, const char* name, const std::string& args,
              int count, double idle) {
    Series out;
    std::vector<double> times;
    for (int i = 1; i <= count; ++i) {
        const auto t = Clock::now();
        const long long size = call(dispatcher, name, args);
        const double took = std::chrono::duration<double>(Clock::now() - t).count();
        times.push_back(took);
        // The worker goes on a moment after its reply; the size is the one it leaves.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double rss = resident_mb();
        if (size < 0) std::printf("%s %d failed\n", name, i);
        std::printf("%-13s %3d  %7.2f s  reply %8.1f MB  resident %7.1f MB (+%.1f)\n", name, i,
                    took, static_cast<double>(size) / (1024.0 * 1024.0), rss, rss - idle);
        out.peak = std::max(out.peak, rss - idle);
        out.last = rss - idle;
    }
    std::sort(times.begin(), times.end());
    out.median = times[times.size() / 2];
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path qpdf = argc > 1 ? fs::path(argv[1]) : fs::path(QUORVANE_BENCH_QPDF);
    testing::TempDir dir;
    const auto scan = dir / "scan.pdf";
    const auto report = dir / "report.pdf";
    // Made by a child: what making them took is no part of the back end's idle size.
    const pid_t maker = ::fork();
    if (maker == 0) {
        // Large photo-like pages: Flate keeps most of their grain, as in a real scan.
        testing::make_scan_pdf(scan, 4, 1750, 1240);
        testing::make_text_pdf(report, 21000);
        ::_exit(0);
    }
    int status = 0;
    if (maker < 0 || ::waitpid(maker, &status, 0) != maker || status != 0) return 1;
    std::printf("scan %.1f MB, report %.1f MB\n", mb(scan), mb(report));

    auto platform = std::make_shared<testing::FakePlatform>();
    auto core = std::make_shared<commands::Core>(pdf::Engine(qpdf), platform);
    commands::Dispatcher dispatcher(core);
    const double idle = resident_mb();
    std::printf("idle %.1f MB\n", idle);

    const auto preview =
        series(dispatcher, "preview_pdf", nlohmann::json{{"path", scan.string()}}.dump(), 40, idle);
    const auto metadata = series(dispatcher, "pdf_metadata",
                                 nlohmann::json{{"path", report.string()}}.dump(), 10, idle);
    const nlohmann::json watermark{
        {"path", scan.string()}, {"mode", "watermark"},  {"text", "DRAFT"},
        {"pages", ""},           {"position", "center"}, {"size", 40},
        {"rotation", 45},        {"opacity", 0.5},       {"start", 1}};
    const auto stamped =
        series(dispatcher, "preview_pdf",
               nlohmann::json{{"path", scan.string()}, {"request", watermark}}.dump(), 10, idle);
    std::printf(
        "\nrise over idle: previews %.1f MB at most, %.1f MB after the last (%.3f s "
        "each, median); metadata reports %.1f MB at most, %.1f MB after the last (%.2f s "
        "each); stamped previews %.1f MB at most, %.1f MB after the last (%.3f s each)\n",
        preview.peak, preview.last, preview.median, metadata.peak, metadata.last, metadata.median,
        stamped.peak, stamped.last, stamped.median);
    return preview.last < 100 && metadata.last < 100 && stamped.last < 100 ? 0 : 1;
}

// qvn-ocr against ocrmypdf on a 20-page 300 dpi scan, both on the same two cores.
// Usage: ocr_bench [pages]   (bench/ocr_bench.sh installs ocrmypdf and runs this)
#include "ocr/scans.hpp"
#include "ocr_sample.hpp"
#include "support/fixtures.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quorvane::testing;
using namespace quorvane::bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// QUORVANE_BENCH_OCR comes from the build; the code below takes native, tessdata and
// runtime/qvn-ocr from under it.
const fs::path bundle = QUORVANE_BENCH_OCR;

// Even pages are typeset in English and odd ones in French, so both languages given to the
// programs are exercised once there are two pages.
std::vector<scans::Page> document(int count) {
    std::vector<scans::Page> pages;
    for (int i = 0; i < count; ++i) {
        scans::Page p;
        p.width = 595, p.height = 842, p.font_size = 12;
        const auto& text = i % 2 ? french : english;
        // The page number shifts the starting sentence: page 0 opens with english[0], page 1 with
        // french[1]. With six sentences, 36 lines go through each of them six times.
        for (int k = 0; k < 36; ++k)
            p.lines.push_back(text[static_cast<std::size_t>(k + i) % text.size()]);
        pages.push_back(p);
    }
    return pages;
}

// `error_rate` is a fraction, turned into a percentage only when printed. It means something only
// when `ok` is true, since a failed run returns before it is computed.
struct Figures {
    double seconds = 0;
    double error_rate = 0;
    bool ok = false;
};

// `argv` needs at least four entries, as the failure message names the program by argv.at(3), the
// place after "taskset -c cores".
Figures measure(const std::vector<std::string>& argv, const fs::path& output,
                const std::vector<scans::Page>& pages) {
    Figures f;
    auto start = Clock::now();
    auto o = run(argv);
    // The clock is read before any text is extracted from the output, so scoring adds nothing to
    // the time.
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (o.code != 0) {
        std::fprintf(stderr, "%s exited with %d\n", argv.at(3).c_str(), o.code);
        return f;
    }
    double errors = 0, chars = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::string expected;
        for (const auto& l : pages[i].lines) expected += l + "\n";
        // Each page's rate is weighted by its normalised length, which gives a rate per character,
        // not a mean of pages: 1% of 1000 and 3% of 3000 make (10 + 90) / 4000 = 2.5%.
        double n = double(scans::normalised(expected).size());
        errors += scans::error_rate(expected, scans::text(output, int(i) + 1)) * n;
        chars += n;
    }
    f.error_rate = errors / chars;
    f.ok = true;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 20;
    // Both programs are looked up before PATH is changed below, so the bundle's directory plays no
    // part in finding them.
    auto taskset = on_path("taskset"), ocrmypdf = on_path("ocrmypdf");
    if (taskset.empty() || ocrmypdf.empty()) {
        std::fprintf(stderr,
                     "taskset and ocrmypdf are needed (bench/ocr_bench.sh installs them)\n");
        return 1;
    }
    TempDir dir;
    auto pages = document(count);
    auto source = dir / "scan.pdf";
    scans::make_scanned(source, pages);

    std::string path = (bundle / "native").string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("QVN_OCR_DATA", (bundle / "tessdata").c_str(), 1);
    const std::string cores = "0,1";

    auto ours = measure({taskset.string(), "-c", cores, (bundle / "runtime" / "qvn-ocr").string(),
                         source.string(), (dir / "ours.pdf").string(), "fra+eng"},
                        dir / "ours.pdf", pages);
    // ocrmypdf runs the system's tesseract on its own data, the same files the bundle copies.
    ::unsetenv("QVN_OCR_DATA");
    // Two jobs match the two cores that taskset allows, the same pair the first run had.
    auto theirs =
        measure({taskset.string(), "-c", cores, ocrmypdf.string(), "--quiet", "--skip-text",
                 "--output-type", "pdf", "--optimize", "0", "--jobs", "2", "--tesseract-timeout",
                 "180", "-l", "fra+eng", source.string(), (dir / "theirs.pdf").string()},
                dir / "theirs.pdf", pages);
    if (!ours.ok || !theirs.ok) return 1;

    auto per_minute = [&](const Figures& f) { return count * 60.0 / f.seconds; };
    std::printf("%d pages, 300 dpi, fra+eng, cores %s\n", count, cores.c_str());
    std::printf("%-10s %10s %14s %10s\n", "worker", "seconds", "pages/minute", "CER");
    std::printf("%-10s %10.1f %14.1f %9.2f%%\n", "qvn-ocr", ours.seconds, per_minute(ours),
                ours.error_rate * 100);
    std::printf("%-10s %10.1f %14.1f %9.2f%%\n", "ocrmypdf", theirs.seconds, per_minute(theirs),
                theirs.error_rate * 100);
    // The page count cancels out, leaving their seconds over ours: 30 s against 10 s prints 3.00,
    // and above 1 qvn-ocr is the faster.
    std::printf("speed ratio (qvn-ocr / ocrmypdf): %.2f\n", per_minute(ours) / per_minute(theirs));
    return 0;
}

// Protection with its full verification against a bare qpdf encryption of the same file.
// Usage: protect_bench [qpdf]   (defaults to the bundled engine beside this build)
#include "pdf/pdf.hpp"

#include "support/fixtures.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr const char* PASSWORD = "Correct-Horse-Battery-42";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}
}  // namespace

int main(int argc, char** argv) {
    fs::path qpdf = argc > 1 ? fs::path(argv[1]) : fs::path(QUORVANE_BENCH_QPDF);
    pdf::Engine engine(qpdf);
    testing::TempDir dir;

    std::printf("%-10s %6s %14s %14s %8s\n", "document", "runs", "protect (ms)", "bare qpdf (ms)",
                "ratio");
    for (auto [pages, runs] : {std::pair{1, 30}, std::pair{1000, 7}}) {
        auto source = dir / ("doc-" + std::to_string(pages) + ".pdf");
        testing::make_pdf(source, pages);
        std::vector<double> full, bare;
        for (int i = 0; i < runs; ++i) {
            auto out = dir / ("out-" + std::to_string(i) + ".pdf");
            auto t = Clock::now();
            auto r = engine.transform_with_permissions(source, out, PASSWORD, pdf::Protection::add,
                                                       filesystem::Overwrite::refuse, {});
            full.push_back(seconds_since(t));
            if (!r) {
                std::fprintf(stderr, "protect failed: %s\n",
                             std::string(errors::name(r.error().code)).c_str());
                return 1;
            }
            fs::remove(out);

            auto bare_out = dir / "bare.pdf";
            t = Clock::now();
            auto o = testing::run({qpdf.string(), "--suppress-recovery", "--encrypt",
                                   std::string("--user-password=") + PASSWORD,
                                   "--owner-password=Owner-Password-For-Benchmark-Only-48chars!!",
                                   "--bits=256", "--print=full", "--extract=y", "--modify=all",
                                   "--annotate=y", "--", source.string(), bare_out.string()});
            bare.push_back(seconds_since(t));
            if (o.code != 0) return 1;
            fs::remove(bare_out);
        }
        double f = median(full) * 1000, b = median(bare) * 1000;
        std::printf("%4d pages %6d %14.1f %14.1f %8.2f\n", pages, runs, f, b, f / b);
    }
    return 0;
}

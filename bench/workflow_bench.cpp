// A 10-document, 200-page dossier through every pipeline step but recognition (page plans,
// dividers, cover and contents, footer, watermark, size target, protection), against the sum
// of one bare qpdf run per step on the same files.
// Usage: workflow_bench [qpdf]   (defaults to the bundled engine beside this build)
#include "workflow/pipeline.hpp"

#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr const char* PASSWORD = "Correct-Horse-Battery-42";
constexpr int DOCUMENTS = 10;
constexpr int PAGES = 20;
constexpr int RUNS = 3;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

bool bare(const std::vector<std::string>& argv) {
    auto o = testing::run(argv);
    if (o.code != 0 && o.code != 3) {
        std::fprintf(stderr, "qpdf failed (%d): %s\n", o.code, argv.back().c_str());
        return false;
    }
    return true;
}

// One qpdf run for each step the pipeline takes, on the same inputs.
double bare_steps(const fs::path& qpdf, const std::vector<fs::path>& docs, const fs::path& stamp,
                  const fs::path& dir) {
    const std::string q = qpdf.string();
    auto t = Clock::now();
    std::vector<std::string> cut;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        auto out = dir / ("cut-" + std::to_string(i) + ".pdf");
        if (!bare({q, docs[i].string(), "--pages", ".", "1-z", "--", out.string()})) return -1;
        cut.push_back(out.string());
    }
    std::vector<std::string> merge = {q, "--empty", "--pages"};
    for (auto& c : cut) merge.insert(merge.end(), {stamp.string(), c});  // a divider each
    auto merged = (dir / "merged.pdf").string();
    merge.insert(merge.end(), {"--", merged});
    auto front = (dir / "front.pdf").string();
    auto numbered = (dir / "numbered.pdf").string();
    auto marked = (dir / "marked.pdf").string();
    auto small = (dir / "small.pdf").string();
    auto locked = (dir / "locked.pdf").string();
    bool ok =
        bare(merge) &&
        bare({q, "--empty", "--pages", stamp.string(), stamp.string(), merged, "--", front}) &&
        bare({q, front, "--overlay", stamp.string(), "--repeat=1", "--", numbered}) &&
        bare({q, numbered, "--overlay", stamp.string(), "--repeat=1", "--", marked}) &&
        bare({q, marked, "--object-streams=generate", "--recompress-flate", "--compression-level=9",
              "--optimize-images", "--jpeg-quality=80", small}) &&
        bare({q, "--encrypt", std::string("--user-password=") + PASSWORD,
              "--owner-password=Owner-Password-For-Benchmark-Only", "--bits=256", "--", small,
              locked});
    double s = seconds_since(t);
    for (auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    return ok ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path qpdf = argc > 1 ? fs::path(argv[1]) : fs::path(QUORVANE_BENCH_QPDF);
    pdf::Engine engine(qpdf);
    testing::TempDir dir;

    std::vector<fs::path> docs;
    workflow::Recipe recipe;
    recipe.merge = true;
    recipe.numbers = true;
    recipe.watermark = "CONFIDENTIEL";
    recipe.cover = true;
    recipe.cover_title = "Dossier de benchmark";
    recipe.toc = true;
    recipe.protect = true;
    recipe.dossier.dividers = true;
    recipe.dossier.footer = true;
    recipe.dossier.reference = "REF-2026";
    recipe.dossier.date = "16/12/2026";
    recipe.dossier.target_mb = 5;
    recipe.dossier.quality = "balanced";
    for (int i = 0; i < DOCUMENTS; ++i) {
        auto path = dir / ("doc-" + std::to_string(i) + ".pdf");
        testing::make_text_pdf(path, PAGES);
        docs.push_back(path);
        dossier::DocumentPlan plan;
        plan.path = path.string();
        plan.title = "Document " + std::to_string(i + 1);
        plan.category = "Category " + std::to_string(i);
        for (std::uint32_t p = PAGES; p >= 1; --p) plan.order.push_back(p);
        plan.rotations[1] = 90;
        recipe.dossier.documents.push_back(std::move(plan));
    }
    auto stamp = dir / "stamp.pdf";
    testing::make_pdf(stamp, 1);
    auto bare_dir = dir / "bare";
    fs::create_directory(bare_dir);

    std::atomic<bool> never{false};
    std::vector<double> full, sums;
    for (int run = 0; run < RUNS; ++run) {
        auto out = dir / ("dossier-" + std::to_string(run) + ".pdf");
        auto t = Clock::now();
        auto r = workflow::process_inner(engine, docs, recipe, PASSWORD, out, never, {});
        full.push_back(seconds_since(t));
        if (!r) {
            std::fprintf(stderr, "pipeline failed: %s\n",
                         std::string(errors::name(r.error().code)).c_str());
            return 1;
        }
        fs::remove(out);
        double s = bare_steps(qpdf, docs, stamp, bare_dir);
        if (s < 0) return 1;
        sums.push_back(s);
    }
    double f = median(full) * 1000, b = median(sums) * 1000;
    std::printf("%-28s %6s %14s %16s %8s\n", "dossier", "runs", "pipeline (ms)", "bare qpdf (ms)",
                "ratio");
    std::printf("%2d documents, %3d pages     %6d %14.1f %16.1f %8.2f\n", DOCUMENTS,
                DOCUMENTS * PAGES, RUNS, f, b, f / b);
    return 0;
}

// A 10-document, 200-page dossier through every pipeline step but recognition (page plans,
// dividers, cover and contents, footer, watermark, size target, protection), against two
// baselines on the same files: one bare qpdf run per step, and the fewest qpdf runs that write
// the same pages (one, doing everything and checking nothing). Each line gives its qpdf runs.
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

int bare_runs = 0;  // of the latest baseline

bool bare(const std::vector<std::string>& argv) {
    ++bare_runs;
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
    bare_runs = 0;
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

// The same pages in one run: every document cut, reversed and its first page turned, behind a
// divider each and the two front pages, both marks laid over, compressed and encrypted.
double fewest_runs(const fs::path& qpdf, const std::vector<fs::path>& docs, const fs::path& stamp,
                   const fs::path& dir) {
    const std::string q = qpdf.string(), s = stamp.string();
    bare_runs = 0;
    std::vector<std::string> argv = {q, "--empty", "--pages", s, "1", s, "1"};
    std::string turned;
    std::uint32_t page = 2;
    for (const auto& doc : docs) {
        argv.insert(argv.end(), {s, "1", doc.string(), "z-1"});
        turned += (turned.empty() ? "" : ",") + std::to_string(page + 2);
        page += 1 + PAGES;
    }
    auto locked = (dir / "locked.pdf").string();
    argv.insert(argv.end(), {"--",
                             "--rotate=+90:" + turned,
                             "--overlay",
                             s,
                             "--repeat=1",
                             "--",
                             "--overlay",
                             s,
                             "--repeat=1",
                             "--",
                             "--object-streams=generate",
                             "--recompress-flate",
                             "--compression-level=9",
                             "--optimize-images",
                             "--jpeg-quality=80",
                             "--encrypt",
                             std::string("--user-password=") + PASSWORD,
                             "--owner-password=Owner-Password-For-Benchmark-Only",
                             "--bits=256",
                             "--",
                             locked});
    auto t = Clock::now();
    bool ok = bare(argv);
    double seconds = seconds_since(t);
    fs::remove(locked);
    return ok ? seconds : -1;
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
    std::vector<double> full, sums, fewest;
    std::uint64_t pipeline_runs = 0;
    int step_runs = 0, fewest_count = 0;
    for (int run = 0; run < RUNS; ++run) {
        auto out = dir / ("dossier-" + std::to_string(run) + ".pdf");
        const auto started = pdf::runs_started();
        auto t = Clock::now();
        auto r = workflow::process_inner(engine, docs, recipe, PASSWORD, out, never, {});
        full.push_back(seconds_since(t));
        pipeline_runs = pdf::runs_started() - started;
        if (!r) {
            std::fprintf(stderr, "pipeline failed: %s\n",
                         std::string(errors::name(r.error().code)).c_str());
            return 1;
        }
        fs::remove(out);
        double s = bare_steps(qpdf, docs, stamp, bare_dir);
        if (s < 0) return 1;
        sums.push_back(s);
        step_runs = bare_runs;
        double one = fewest_runs(qpdf, docs, stamp, bare_dir);
        if (one < 0) return 1;
        fewest.push_back(one);
        fewest_count = bare_runs;
    }
    double f = median(full) * 1000, b = median(sums) * 1000, m = median(fewest) * 1000;
    std::printf("%d documents, %d pages, median of %d rounds\n", DOCUMENTS, DOCUMENTS * PAGES,
                RUNS);
    std::printf("%-32s %10s %10s %8s\n", "", "qpdf runs", "time (ms)", "ratio");
    std::printf("%-32s %10llu %10.1f %8s\n", "pipeline",
                static_cast<unsigned long long>(pipeline_runs), f, "");
    std::printf("%-32s %10d %10.1f %8.2f\n", "bare: one run per step", step_runs, b, f / b);
    std::printf("%-32s %10d %10.1f %8.2f\n", "bare: fewest runs, same pages", fewest_count, m,
                f / m);
    return 0;
}

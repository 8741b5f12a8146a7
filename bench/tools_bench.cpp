// Compression of three kinds of document at each quality, against Ghostscript's /ebook
// preset on the same files, and page organising against a bare qpdf run.
// Usage: tools_bench [qpdf]   (Ghostscript is used when "gs" is on PATH)
#include "pdf/tools.hpp"

#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the samples by copy, so the caller's order survives the sort. The result is the element at
// index size / 2: 7 for 15 samples, the upper of the two middle ones for an even count. The vector
// must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Walks PATH from left to right and returns the first executable "gs". An unset PATH reads as an
// empty one, and an empty path as result means that nothing was found.
fs::path ghostscript() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "gs";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        // The last entry has no colon after it. Without this break, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would not end.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    fs::path qpdf = argc > 1 ? fs::path(argv[1]) : fs::path(QUORVANE_BENCH_QPDF);
    pdf::Engine engine(qpdf);
    testing::TempDir dir;
    const fs::path gs = ghostscript();

    struct Kind {
        const char* name;
        fs::path path;
    } kinds[] = {
        {"text", dir / "text.pdf"}, {"scanned", dir / "scanned.pdf"}, {"mixed", dir / "mixed.pdf"}};
    testing::make_text_pdf(kinds[0].path, 40);
    testing::make_scan_pdf(kinds[1].path, 6, 1240, 1754);
    testing::make_mixed_pdf(kinds[2].path, 12);

    std::printf("%-8s %10s %-9s %10s %7s %9s %10s %9s\n", "document", "original", "quality", "size",
                "ratio", "time (s)", "gs ebook", "vs gs");
    for (auto& kind : kinds) {
        const auto original = fs::file_size(kind.path);
        // Zero stands for no measurement, whether Ghostscript is absent or its run failed. The
        // check before the division below relies on it.
        std::uintmax_t ebook = 0;
        if (!gs.empty()) {
            auto out = dir / (std::string(kind.name) + "-gs.pdf");
            auto r = testing::run({gs.string(), "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                   "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook",
                                   "-sOutputFile=" + out.string(), kind.path.string()});
            if (r.code == 0) ebook = fs::file_size(out);
        }
        for (const char* quality : {"lossless", "balanced", "maximum"}) {
            // The name carries both kind and quality, so each compression meets a free path and
            // Overwrite::refuse has nothing to refuse.
            auto out = dir / (std::string(kind.name) + "-" + quality + ".pdf");
            pdf::ToolRequest request{pdf::Tool::compress, {kind.path.string()}, "", 0, quality};
            auto t = Clock::now();
            auto r = engine.organize(request, out, filesystem::Overwrite::refuse);
            double took = seconds_since(t);
            if (!r) {
                std::fprintf(stderr, "compress failed: %s\n",
                             std::string(errors::name(r.error().code)).c_str());
                return 1;
            }
            // The ratio is the share of the original that is left: 250 bytes out of 1000 print as
            // 25.0%. The line stays open here, and one of the two branches below ends it.
            std::printf("%-8s %10ju %-9s %10ju %6.1f%% %9.2f", kind.name, original, quality,
                        static_cast<std::uintmax_t>(r->final_size),
                        100.0 * double(r->final_size) / double(original), took);
            if (ebook)
                std::printf(" %10ju %8.1f%%\n", ebook,
                            100.0 * double(r->final_size) / double(ebook));
            else
                std::printf(" %10s %9s\n", "n/a", "n/a");
        }
    }

    // Reversing the pages of the text document: the engine's organize (inspection, run,
    // check, page count, commit) against qpdf alone with the same arguments.
    const auto& source = kinds[0].path;
    std::string reversed;
    // Builds "40,39,...,1", with a comma before each number but the first. The 40 must match the
    // page count given to make_text_pdf above.
    for (int p = 40; p >= 1; --p) reversed += (reversed.empty() ? "" : ",") + std::to_string(p);
    std::vector<double> full, bare;
    for (int i = 0; i < 15; ++i) {
        auto out = dir / "organized.pdf";
        auto t = Clock::now();
        auto r = engine.organize({pdf::Tool::reorder, {source.string()}, reversed, 0, ""}, out,
                                 filesystem::Overwrite::refuse);
        // The clock is read before the result check and the removal, so neither is timed. The
        // removal frees the name for the next round, which would otherwise be refused.
        full.push_back(seconds_since(t));
        if (!r) return 1;
        fs::remove(out);

        auto bare_out = dir / "bare.pdf";
        t = Clock::now();
        auto o = testing::run({qpdf.string(), "--suppress-recovery", source.string(), "--pages",
                               ".", reversed, "--", bare_out.string()});
        bare.push_back(seconds_since(t));
        // Just exit code 0 passes, so a qpdf run that ends with warnings (code 3) also stops the
        // benchmark.
        if (o.code != 0) return 1;
        fs::remove(bare_out);
    }
    std::printf("\norganize (reorder 40 pages): %.1f ms median, bare qpdf %.1f ms, ratio %.2f\n",
                1000 * median(full), 1000 * median(bare), median(full) / median(bare));
    return 0;
}

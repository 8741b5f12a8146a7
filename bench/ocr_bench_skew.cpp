// Word recall on skewed scans: qvn-ocr (read back with pdftotext) against the tesseract program
// on the same page rendered by pdftoppm at the scan's resolution, with the same language data.
// Recall is the longest common subsequence of words over the words typeset, so words out of
// reading order count as missed.
// Usage: ocr_bench_skew [angle...]   (degrees anticlockwise; default 0 3 -3 -5)
// QVN_BENCH_WORKER names another qvn-ocr to measure, for a comparison of builds.
#include "ocr/scans.hpp"
#include "ocr_sample.hpp"
#include "support/fixtures.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace quorvane::testing;
using namespace quorvane::bench;
namespace fs = std::filesystem;

namespace {

const fs::path bundle = QUORVANE_BENCH_OCR;

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(scans::normalised(text));
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

double recall(const std::string& expected, const std::string& got) {
    auto a = split(expected), b = split(got);
    if (a.empty()) return 1;
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (const auto& word : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t up = row[j];
            row[j] = word == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = up;
        }
    }
    return double(row[b.size()]) / double(a.size());
}

// Running text wrapped at a fixed width, so that no two lines are alike and no gaps between
// words line up into what a page reader would take for columns.
std::vector<std::string> wrapped(const std::vector<std::string>& sentences, std::size_t lines) {
    std::vector<std::string> words;
    for (const auto& sentence : sentences) {
        std::istringstream in(sentence);
        for (std::string w; in >> w;) words.push_back(w);
    }
    std::vector<std::string> out;
    std::string line;
    for (std::size_t i = 0; out.size() < lines; ++i) {
        const auto& w = words[i % words.size()];
        if (!line.empty() && line.size() + 1 + w.size() > 64) {
            out.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + w;
    }
    return out;
}

std::vector<scans::Page> document(double skew) {
    std::vector<scans::Page> pages;
    for (int i = 0; i < 2; ++i) {
        scans::Page p;
        p.width = 595, p.height = 842, p.font_size = 12, p.skew = skew;
        p.lines = wrapped(i % 2 ? french : english, 26);
        // A margin at the top, which a turned sheet would otherwise push off the page.
        p.lines.insert(p.lines.begin(), 3, "");
        pages.push_back(p);
    }
    return pages;
}

std::string expected(const scans::Page& page) {
    std::string s;
    for (const auto& l : page.lines) s += l + "\n";
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<double> angles;
    for (int i = 1; i < argc; ++i) angles.push_back(std::atof(argv[i]));
    if (angles.empty()) angles = {0, 3, -3, -5};

    std::string path = (bundle / "native").string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("QVN_OCR_DATA", (bundle / "tessdata").c_str(), 1);
    ::setenv("TESSDATA_PREFIX", (bundle / "tessdata").c_str(), 1);
    const char* other = std::getenv("QVN_BENCH_WORKER");
    const std::string worker = other ? other : (bundle / "runtime" / "qvn-ocr").string();
    // One thread for the tesseract program too: its parallel loops only spin on a busy machine.
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    const std::string tesseract = (bundle / "native" / "tesseract").string();
    const std::string pdftoppm = on_path("pdftoppm").string();
    if (pdftoppm.empty()) {
        std::fprintf(stderr, "pdftoppm is needed (poppler-utils)\n");
        return 1;
    }

    std::printf("word recall, 2 pages of 300 dpi per angle, fra+eng\n");
    std::printf("%8s %16s %16s\n", "skew", "tesseract", "qvn-ocr");
    std::fflush(stdout);
    TempDir dir;
    for (double angle : angles) {
        auto pages = document(angle);
        auto source = dir / "scan.pdf", output = dir / "ocr.pdf";
        scans::make_scanned(source, pages);
        auto ours = run({worker, source.string(), output.string(), "fra+eng"});
        if (ours.code != 0) {
            std::fprintf(stderr, "qvn-ocr exited with %d\n", ours.code);
            return 1;
        }
        double theirs_sum = 0, ours_sum = 0;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            auto n = std::to_string(i + 1);
            auto prefix = dir / ("page" + n);
            if (run({pdftoppm, "-q", "-r", "300", "-gray", "-singlefile", "-f", n, "-l", n,
                     source.string(), prefix.string()})
                    .code != 0) {
                std::fprintf(stderr, "pdftoppm failed\n");
                return 1;
            }
            auto read =
                run({tesseract, prefix.string() + ".pgm", "-", "--dpi", "300", "-l", "fra+eng"});
            if (read.code != 0) {
                std::fprintf(stderr, "tesseract exited with %d\n", read.code);
                return 1;
            }
            theirs_sum += recall(expected(pages[i]), read.out);
            ours_sum += recall(expected(pages[i]), scans::text(output, int(i) + 1));
        }
        double count = double(pages.size());
        std::printf("%7.1f° %15.1f%% %15.1f%%\n", angle, 100 * theirs_sum / count,
                    100 * ours_sum / count);
        std::fflush(stdout);
    }
    return 0;
}

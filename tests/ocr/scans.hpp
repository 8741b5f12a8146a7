#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Scanned-looking PDFs made from text we know: each page is typeset upright, rasterised at
// 300 dpi and placed as the page's only content, so recognition can be checked against it.
namespace quorvane::testing::scans {

namespace fs = std::filesystem;

enum class Kind {
    scan,   // an image of the lines, nothing else
    text,   // the lines as real text: a page that already holds text
    blank,  // an image of an empty page
};

struct Page {
    Kind kind = Kind::scan;
    std::vector<std::string> lines;    // UTF-8; Latin-1 letters and œ
    double width = 420, height = 240;  // as displayed, in points
    // The page's own boxes and turn; the media box defaults to the displayed size at the origin.
    std::string media;  // "[x0 y0 x1 y1]", empty for the default
    std::string crop;   // empty for none
    int rotate = 0;
    // Maps the image's unit square onto the displayed area in user space (empty: default box).
    std::string placement;
    double font_size = 16;
};

// The scanned document.
void make_scanned(const fs::path& path, const std::vector<Page>& pages);
// The same lines typeset upright on pages of the displayed size: where the words really are.
void make_reference(const fs::path& path, const std::vector<Page>& pages);

// A page whose 300-dpi rendering would not fit in memory.
void make_huge(const fs::path& path);

// Levenshtein distance over code points divided by the expected length, after white space is
// collapsed and typographic apostrophes are made straight.
double error_rate(const std::string& expected, const std::string& actual);
std::string normalised(const std::string& text);

struct Word {
    std::string text;
    double x0, y0, x1, y1;  // top-left origin, points, on the displayed page
};
// The words of one page as `pdftotext -bbox -cropbox` reads them.
std::vector<Word> words(const fs::path& pdf, int page);
// The text of one page as `pdftotext` reads it.
std::string text(const fs::path& pdf, int page);

}  // namespace quorvane::testing::scans

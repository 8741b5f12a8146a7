#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Scanned-looking PDFs made from text we know. Each page's lines are typeset on a sheet, the
// page is rendered at 300 dpi as a viewer shows it, and the image is made so that, drawn
// through its placement on the page's boxes and turn, the page shows exactly that rendering.
// Recognition can then be checked against the text and against where a viewer shows each word.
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
    double width = 420, height = 240;  // the sheet, in points: by default the page as shown
    // The page's own boxes and turn; the media box defaults to the sheet's size at the origin.
    std::string media;  // "[x0 y0 x1 y1]", empty for the default
    std::string crop;   // empty for none
    int rotate = 0;
    // Six numbers mapping the sheet (points, origin at its lower left) into user space; empty:
    // the sheet is the page as shown, upright. Otherwise the page shows the lines turned.
    std::string sheet;
    // Six numbers mapping the image's unit square into user space, like the operands of "cm";
    // empty: onto the sheet. Any matrix: the image's pixels are turned, mirrored or cut to suit.
    std::string placement;
    double font_size = 16;
    double skew = 0;         // degrees anticlockwise the lines are turned about the sheet's centre
    double image_dpi = 300;  // pixels per inch of the image, along both its sides
};

// The scanned document.
void make_scanned(const fs::path& path, const std::vector<Page>& pages);
// The same pages with the lines drawn as text where the scan shows them: where the words are.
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

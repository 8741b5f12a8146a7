#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Documents and images made for the document-tool tests and benchmarks.
namespace quorvane::testing {

namespace fs = std::filesystem;

struct PageSpec {
    std::string label = "Page";  // drawn as "(label) Tj" near the top left
    std::array<double, 4> media{0, 0, 595, 842};
    std::optional<std::array<double, 4>> crop = std::nullopt;
    int rotate = 0;  // written as /Rotate when not 0
};
void make_pages_pdf(const fs::path& path, const std::vector<PageSpec>& pages);
// Pages labelled with the given texts, A4.
void make_labeled_pdf(const fs::path& path, const std::vector<std::string>& labels);
// Pages each holding one full-page photo-like RGB image, Flate-compressed (a "scan").
void make_scan_pdf(const fs::path& path, int pages, int width, int height);
// Text pages with one smaller image on each.
void make_mixed_pdf(const fs::path& path, int pages);
// Many pages of plain text.
void make_text_pdf(const fs::path& path, int pages);

// A PDF built from object texts, numbered from 1, with a trailer of our own: for the
// shapes a writer would tidy away (orphans, loops, dangling references).
void raw_pdf(const fs::path& path, const std::vector<std::string>& objects,
             const std::string& trailer);
// The same PDF's bytes, for what is read from memory.
std::string raw_pdf_text(const std::vector<std::string>& objects, const std::string& trailer);
// The objects of a one-page PDF whose page reaches `count` small arrays through a key of its
// own, for `raw_pdf`: what every writer keeps, costly to read for its count alone.
std::vector<std::string> page_reaching(std::size_t count);
// A one-page PDF whose page reaches, through a key of its own, an array of `count` numbers
// packed in an object stream: a few kilobytes, and about 150 bytes a number for qpdf to build.
std::string page_reaching_numbers(std::size_t count);
// `pdf` updated by a cross-reference stream of its own (an object numbered past the others, with
// no entry but itself unless `keys` say more), its dictionary holding `keys` and its data
// `data` as given: the section a reader meets first.
std::string with_xref_stream(const std::string& pdf, const std::string& keys,
                             const std::string& data);
// One page whose content stream's predictor declares 536,870,913 colours: qpdf sizes its state
// from that before any data arrives, 4 GB for a file of 500 bytes.
void make_costly_predictor_pdf(const fs::path& path);
// `data` compressed as /FlateDecode reads it.
std::string deflated(const std::string& data);
// A stream object's text with its length.
std::string stream(const std::string& dict, const std::string& data);

// The label of each page in order, read from its content ("" when none).
std::vector<std::string> page_labels(const fs::path& path);
// The /Rotate of each page in order (0 when absent).
std::vector<int> page_rotations(const fs::path& path);

// A page rendered by pdftoppm in grey, rows from the top of the displayed page.
struct Gray {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    std::uint8_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};
Gray render(const fs::path& pdf, int page, int dpi);

// A JPEG of smooth, photo-like content; components 1 (grey) or 3 (RGB).
std::string make_jpeg(int width, int height, int components = 3, int quality = 85);

// `scan` laid out as a JPEG's one scan (start, frame, scan header, data, end), for copies that
// are never decoded but must be read as JPEGs; `scan` must hold no 0xFF byte.
std::string jpeg_shaped(const std::string& scan);

}  // namespace quorvane::testing

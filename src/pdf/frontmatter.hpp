#pragma once

#include "base/errors.hpp"
#include "pdf/content.hpp"
#include "pdf/pdf.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The pages the system composes itself: divider sheets, the cover and the contents pages of
// a dossier. A4 portrait, Helvetica and Helvetica-Bold (WinAnsiEncoding, not embedded).
namespace quorvane::frontmatter {

namespace fs = std::filesystem;
using content::Operations;
using errors::Result;
using errors::Status;

// Red, green and blue fractions from 0 to 1.
struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
};

// The dossier options these pages read, as the folder workflow's validation leaves them;
// the workflow fills `color` from its options' colour text.
struct Dossier {
    std::string reference;
    std::string date;
    std::string contact;
    Color color{0.0f, 92.0f / 255.0f, 217.0f / 255.0f};  // "#005cd9"
    std::string logo;  // standard Base64 of an image file; empty for none
};

// The recipe fields the cover and contents read.
struct Recipe {
    bool cover = false;
    bool toc = false;
    bool english = false;
    std::string cover_title;
    std::string cover_subtitle;
    bool cover_include_recipe = false;
    std::string cover_recipe_name;
    std::string cover_author;
    Dossier dossier;
};

// One part of the assembled document, as the contents list it.
struct Entry {
    Entry(std::string t, std::uint32_t p, std::string f = "document", fs::path s = {})
        : title(std::move(t)), pages(p), field(std::move(f)), source(std::move(s)) {}

    std::string title;
    std::uint32_t pages = 0;
    // Named when the title cannot be drawn: the field it came from ("file_name" when it is
    // the file's own name) and the document it stands for, if any.
    std::string field;
    fs::path source;
};

// The estimated width in ems, from a fixed table of character widths (no font file is read);
// no character counts narrower than Helvetica or Helvetica-Bold draws it.
float estimated_width(std::string_view utf8);

// One line of text at (x, y), shrunk to fit the column it starts in; "DOCUMENT_TEXT" with the
// refused character (and nothing appended) when Windows-1252 cannot hold it once composed
// (NFC), as every text here is before it is measured or cut. Sets no colour.
Status text(Operations& ops, std::string_view text, float x, float y, float size, bool bold);

// A rectangle filled in the colour, which stays in force afterwards.
void rect(Operations& ops, const Color& color, float x, float y, float width, float height);

// The text cut into lines of `width` characters, at most `max_lines` of them; when text was
// left out the last line ends in "...". Control characters become spaces.
std::vector<std::string> lines(std::string_view text, std::size_t width, std::size_t max_lines);

// The text wrapped by words into a box whose left edge is x = 52, made smaller until its
// lines fit the height. Lines drawn before a failing one stay in `ops`.
Status cover_block(Operations& ops, std::string_view text, bool bold, float top, float max_width,
                   float max_height, float size);

// A one-page PDF announcing a group of documents (the title is their category), written to
// `output` (replacing it).
Status divider(const fs::path& output, std::string_view title, const Dossier& dossier);

// Writes to `output` (which must not exist) the cover and contents pages the recipe asks
// for, followed by every page of `input`, with each contents row a link to its part. The
// input is left as it is; the working folder beside the output is always removed.
Status prepend(const pdf::Engine& engine, const fs::path& input, const fs::path& output,
               const std::vector<Entry>& entries, const Recipe& recipe);

}  // namespace quorvane::frontmatter

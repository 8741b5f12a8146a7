#pragma once

// A kept font written anew from the codes the kept contents show with it: its map to Unicode,
// its differences and its widths hold those codes alone. A font shared with a removed page
// otherwise spells that page's characters, in the order it first showed them where a subset
// numbers its codes by first use.

#include "workflow/masked_common.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

class QPDF;

namespace quorvane::dossier::cut {

// A token of a CMap: a hex string's bytes, an array's start or end, or a word.
struct Token {
    enum { hex, open, close, word } kind;
    std::string text;
};
std::vector<Token> tokens(const std::string& text);

// Bytes as a CMap writes them: <0A1B>.
std::string hex(const std::string& bytes);

// A run of codes of one length: each byte lies between those of `low` and `high`.
struct CodeRange {
    std::string low;
    std::string high;
};

// How the font's strings split into codes: one byte for a simple font, the ranges of its
// CMap for a composite one; nothing where they cannot be told (a predefined CMap other than
// Identity). Throws `Refused` for a CMap past the budget.
std::optional<std::vector<CodeRange>> code_ranges(Handle font, Budget& budget);

// The strings a content shows, end to end, with where each ends: no code spans two.
struct Strings {
    std::string bytes;
    std::vector<std::size_t> ends;
    void add(const std::string& text) {
        bytes += text;
        ends.push_back(bytes.size());
    }
    void add(const Strings& other) {
        for (std::size_t i = 0, start = 0; i < other.ends.size(); start = other.ends[i++])
            add(other.bytes.substr(start, other.ends[i] - start));
    }
};
// What is shown in one font, by the contents that show it.
using Shown = std::set<const Strings*>;

// The codes of what is shown, or nothing where a string holds bytes no range takes.
std::optional<std::set<std::string>> split_codes(const Shown& shown,
                                                 const std::vector<CodeRange>& ranges);

// A font's codes as the glyphs they name: a simple font's codes as numbers.
std::set<unsigned> code_numbers(const std::set<std::string>& codes);

// Writes the font's /ToUnicode anew with `codes` alone; removes it where none of them maps.
// Throws `Refused` for a map past the budget.
void write_to_unicode(QPDF& doc, Handle font, const std::set<std::string>& codes,
                      const std::vector<CodeRange>& ranges, Budget& budget);

// A simple font's /Differences and /Widths with `codes` alone; the other widths are zero.
void trim_simple(Handle font, const std::set<unsigned>& codes, bool widths = true);

// Whether the font is a subset, named so by the tag before its name ("ABCDEF+Name"): it holds
// the glyphs its document showed, and no others.
bool subset(Handle font);

// A CID font's /W with `cids` alone.
void trim_cid_widths(Handle font, const std::set<unsigned>& cids);

// The glyph names a Type 3 font's /Differences gives `codes`, and whether some code has
// none there (its glyph is then named by a base encoding).
struct GlyphNames {
    std::set<std::string> named;
    bool unnamed = false;
};
GlyphNames glyph_names(Handle font, const std::set<unsigned>& codes);

// The names every code of a /Differences array is given.
std::vector<std::pair<unsigned, std::string>> differences(Handle array);

}  // namespace quorvane::dossier::cut

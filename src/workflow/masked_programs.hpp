#pragma once

// A kept font's program cut to the glyphs the kept contents show with it. A subset made for
// the whole source holds the outlines of a removed page's letters, and where it names or maps
// its glyphs (a post table, a CFF charset, a Type 1 font's CharStrings, a cmap) it spells
// them, in the order that page first showed them where its maker numbered glyphs by use.

#include "workflow/masked_common.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>

class QPDF;

namespace quorvane::dossier::cut {

// Gathers what every kept font shows from its program, then writes each program anew.
class Programs {
  public:
    Programs();
    ~Programs();
    Programs(const Programs&) = delete;
    Programs& operator=(const Programs&) = delete;

    // What `font` (a simple or Type 0 font, as the source gave it) shows: its codes, or nothing
    // where they cannot be told, which keeps its program, CMap and CID map whole.
    void shown(Handle font, const std::optional<std::set<std::string>>& codes);

    // Each program, embedded CMap and CID-to-glyph map cut to what all the fonts sharing it
    // show, where its kind can be subset; every other one stays as it was.
    void write();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// What a font program holds: its glyphs with an outline, those other glyphs are built from
// (a composite glyph's parts, an accented one's letter and accent), the names it gives them and
// the number of its cmap's encodings (an sfnt's), read with FreeType. Nothing where the program
// cannot be read.
struct ProgramGlyphs {
    std::set<unsigned> outlined;
    std::set<unsigned> parts;
    std::set<std::string> names;
    std::size_t charmaps = 0;
};
std::optional<ProgramGlyphs> program_glyphs(const std::string& program);

}  // namespace quorvane::dossier::cut

#pragma once

#include "base/errors.hpp"
#include "base/filesystem.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QPDF;

namespace quorvane::pdf {
class Engine;
}

// Layers (optional content) of merged documents. qpdf's page merge copies the pages with
// their marks but not the catalog's layer configuration, and a document without one shows
// every layer: what a source hid would be drawn. The merge is given back the sources'
// configuration, pointing at the very layers its pages mark.
namespace quorvane::layers {

namespace fs = std::filesystem;
using errors::Result;
using errors::Status;

// Whether the catalog lists layers.
bool has_layers(QPDF& doc);

// One part of a merge, in order: its source's object model when it has layers, else
// nothing, and its page count.
struct Part {
    QPDF* layered = nullptr;
    std::size_t pages = 0;
};

// Gives `merged`, which holds every page of each part in turn as qpdf's page merge copies
// them, one configuration of all the sources' layers: each layer its source hides stays
// hidden (a base state of OFF counts), their orders follow one another, their radio groups,
// locks and automatic states (by event) are kept; alternate configurations are dropped.
// A source may make several parts; "VERIFY" when the pages do not add up, or mark a layer
// where the source's do not (what a source marks and does not list stays unlisted, drawn as
// in the source).
Status carry(QPDF& merged, const std::vector<Part>& parts);

struct Source {
    std::string path;
    std::size_t pages = 0;
    // The file as it was before qpdf's merge read it.
    std::optional<filesystem::FileState> state;
};

// The merge qpdf wrote at `merged` from `sources` (in order): when any source has layers,
// the merge written again with them into a temporary file beside `destination`; nothing
// when none has any (`engine` asks qpdf whether a large source's catalog has any).
// "CHANGED" when a source is no longer the file of its state (replaced, or written to
// since); "VERIFY" when the pages mark a layer their sources do not (the sources read here
// are not those qpdf merged).
Result<std::optional<filesystem::Temporary>> carry(const pdf::Engine& engine,
                                                   const fs::path& merged,
                                                   const std::vector<Source>& sources,
                                                   const fs::path& destination);

}  // namespace quorvane::layers

#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QPDF;

// One-page documents with layers (optional content), and what a reader shows of them.
namespace quorvane::testing {

namespace fs = std::filesystem;

// A layer of a fixture page: a black square at its slot with its word under it, drawn only
// while the layer shows.
struct LayerLayout {
    enum class Mark { content, membership, form };
    LayerLayout(std::string n, std::string w, int s, bool o, Mark m = Mark::content)
        : name(std::move(n)), word(std::move(w)), slot(s), off(o), mark(m) {}
    std::string name;
    std::string word;
    int slot = 0;
    bool off = false;           // hidden by the default configuration
    Mark mark = Mark::content;  // marked content, marked through a membership, or a form's own
};

struct LayeredLayout {
    explicit LayeredLayout(std::string m, std::vector<LayerLayout> l = {}, bool base = false,
                           bool group = false)
        : marker(std::move(m)), layers(std::move(l)), base_off(base), radio(group) {}
    std::string marker;  // drawn outside any layer
    std::vector<LayerLayout> layers;
    bool base_off = false;  // every layer OFF unless listed ON
    bool radio = false;     // all the layers in one radio group
    // Changes the layer configuration before the file is written.
    std::function<void(QPDF&, QPDFObjectHandle properties, std::vector<QPDFObjectHandle> layers)>
        adjust;
};
void make_layered_pdf(const fs::path& path, const LayeredLayout& layout);

// Whether a slot's square shows on the page (from 1), in a rendering of it.
bool slot_drawn(const fs::path& pdf, int page, int slot);
// The text of one page (from 1) as pdftotext reads it.
std::string text_of_page(const fs::path& pdf, int page);
int page_count(const fs::path& pdf);

// The names of the layers the pages mark (in their resources, forms and memberships) that
// the catalog does not list: a reader shows what they mark.
std::vector<std::string> unlisted_layers(const fs::path& pdf);

}  // namespace quorvane::testing

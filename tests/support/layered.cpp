/*
 * Writes one-page PDFs whose layers each draw a square and a word at a numbered slot, and reads
 * back what a PDF shows of them. The writer and slot_drawn share origin(), so a slot is looked for
 * exactly where it was drawn. What a reader shows is judged in two independent ways, by the pixels
 * of a rendering and by the text pdftotext extracts, while unlisted_layers inspects the objects
 * themselves. The readers take any path, so they serve for merged outputs as well as for the files
 * made here.
 */
#include "support/layered.hpp"

#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <set>
#include <sstream>
#include <stdexcept>

namespace quorvane::testing {

using Handle = QPDFObjectHandle;

namespace {

constexpr int SQUARE = 40;
constexpr int PAGE_HEIGHT = 842;

std::array<int, 2> origin(int slot) {
    // Seven slots to a row, rows going down the page: slot 9 is column 2 of row 1, so its square
    // starts at x 60 + 140 = 200 and y 700 - 80 = 620.
    return {60 + 70 * (slot % 7), 700 - 80 * (slot / 7)};
}

std::string drawing(const LayerLayout& layer) {
    auto [x, y] = origin(layer.slot);
    std::ostringstream out;
    // The word's baseline lies 12 units below the square, so its letters stay out of the area
    // slot_drawn samples.
    out << "0 g " << x << " " << y << " " << SQUARE << " " << SQUARE << " re f BT /F1 9 Tf " << x
        << " " << y - 12 << " Td (" << layer.word << ") Tj ET\n";
    return out.str();
}

}  // namespace

void make_layered_pdf(const fs::path& path, const LayeredLayout& layout) {
    QPDF pdf;
    pdf.emptyPDF();
    auto font = pdf.makeIndirectObject(Handle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    auto fonts = Handle::newDictionary();
    fonts.replaceKey("/F1", font);
    auto properties = Handle::newDictionary();
    auto xobjects = Handle::newDictionary();
    std::vector<Handle> layers, on, off;
    std::string content = "BT /F1 12 Tf 60 790 Td (" + layout.marker + ") Tj ET\n";
    for (std::size_t i = 0; i < layout.layers.size(); ++i) {
        const auto& l = layout.layers[i];
        auto layer = pdf.makeIndirectObject(Handle::parse("<< /Type /OCG >>"));
        layer.replaceKey("/Name", Handle::newUnicodeString(l.name));
        layers.push_back(layer);
        (l.off ? off : on).push_back(layer);
        // Numbered by position, so layers that share a name still get resource names of their own.
        const std::string key = "/L" + std::to_string(i);
        switch (l.mark) {
            case LayerLayout::Mark::content:
                properties.replaceKey(key, layer);
                content += "/OC " + key + " BDC " + drawing(l) + "EMC\n";
                break;
            case LayerLayout::Mark::membership: {
                auto membership =
                    pdf.makeIndirectObject(Handle::parse("<< /Type /OCMD /P /AnyOn >>"));
                // With /AnyOn and a single layer, the membership shows exactly when that layer
                // does.
                membership.replaceKey("/OCGs", Handle::newArray(std::vector<Handle>{layer}));
                properties.replaceKey(key, membership);
                content += "/OC " + key + " BDC " + drawing(l) + "EMC\n";
                break;
            }
            case LayerLayout::Mark::form: {
                // The form carries its layer in its own /OC entry, so the page content paints it
                // without any marks around it.
                auto form = pdf.newStream(drawing(l));
                auto dict = form.getDict();
                dict.replaceKey("/Type", Handle::newName("/XObject"));
                dict.replaceKey("/Subtype", Handle::newName("/Form"));
                dict.replaceKey("/BBox", Handle::parse("[0 0 595 842]"));
                auto resources = Handle::newDictionary();
                resources.replaceKey("/Font", fonts);
                dict.replaceKey("/Resources", resources);
                dict.replaceKey("/OC", layer);
                xobjects.replaceKey(key, form);
                content += key + " Do\n";
                break;
            }
        }
    }
    auto resources = Handle::newDictionary();
    resources.replaceKey("/Font", fonts);
    // Left out when no layer uses it, so a page without marks has no empty dictionary.
    if (properties.getKeys().size()) resources.replaceKey("/Properties", properties);
    if (xobjects.getKeys().size()) resources.replaceKey("/XObject", xobjects);
    auto page = Handle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", pdf.newStream(content));
    QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);

    if (!layers.empty()) {
        auto config = Handle::newDictionary();
        // The two forms state the same thing from opposite ends: all off but those in /ON, or all
        // on but those in /OFF.
        if (layout.base_off) {
            config.replaceKey("/BaseState", Handle::newName("/OFF"));
            config.replaceKey("/ON", Handle::newArray(on));
        } else {
            config.replaceKey("/OFF", Handle::newArray(off));
        }
        config.replaceKey("/Order", Handle::newArray(layers));
        std::vector<Handle> groups;
        if (layout.radio) groups.push_back(Handle::newArray(layers));
        config.replaceKey("/RBGroups", Handle::newArray(groups));
        auto oc = Handle::newDictionary();
        oc.replaceKey("/OCGs", Handle::newArray(layers));
        oc.replaceKey("/D", config);
        // Runs when the configuration is complete, so the hook can override anything set above.
        // The layers are indirect objects, so a key it removes from one is gone from the file too.
        if (layout.adjust) layout.adjust(pdf, oc, layers);
        pdf.getRoot().replaceKey("/OCProperties", oc);
    }
    QPDFWriter w(pdf, path.c_str());
    // A fixed identifier makes the same layout give the same file each time.
    w.setStaticID(true);
    w.write();
}

bool slot_drawn(const fs::path& pdf, int page, int slot) {
    constexpr int DPI = 36;
    auto image = render(pdf, page, DPI);
    auto [x, y] = origin(slot);
    const double scale = DPI / 72.0;
    // The square's middle half, clear of its edges.
    const int left = static_cast<int>((x + SQUARE / 4) * scale);
    const int right = static_cast<int>((x + 3 * SQUARE / 4) * scale);
    const int top = static_cast<int>((PAGE_HEIGHT - y - 3 * SQUARE / 4) * scale);
    const int bottom = static_cast<int>((PAGE_HEIGHT - y - SQUARE / 4) * scale);
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column)
            if (image.at(column, row) < 128) return true;
    return false;
}

std::string text_of_page(const fs::path& pdf, int page) {
    auto r = run({"/usr/bin/pdftotext", "-q", "-f", std::to_string(page), "-l",
                  std::to_string(page), pdf.string(), "-"});
    if (r.code != 0) throw std::runtime_error("pdftotext failed");
    return r.out;
}

int page_count(const fs::path& pdf) {
    QPDF doc;
    doc.processFile(pdf.c_str());
    return static_cast<int>(QPDFPageDocumentHelper(doc).getAllPages().size());
}

std::vector<std::string> unlisted_layers(const fs::path& pdf) {
    QPDF doc;
    doc.processFile(pdf.c_str());
    std::set<QPDFObjGen> listed;
    // A document without this list leaves the set empty, so each typed layer its pages reach is
    // reported.
    auto list = doc.getRoot().getKey("/OCProperties").getKey("/OCGs");
    if (list.isArray())
        for (auto layer : list.aitems()) listed.insert(layer.getObjGen());
    std::vector<std::string> out;
    std::set<QPDFObjGen> seen;
    std::vector<Handle> pending;
    for (auto& page : QPDFPageDocumentHelper(doc).getAllPages())
        pending.push_back(page.getObjectHandle().getKey("/Resources"));
    while (!pending.empty()) {
        auto object = pending.back();
        pending.pop_back();
        // Objects may refer to each other in circles; each numbered one is entered once. Direct
        // objects have no number to remember.
        if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
        if (object.isStream()) object = object.getDict();
        if (object.isDictionary()) {
            // Layers are told by their /Type, so one without it is walked through like any
            // dictionary and not reported.
            if (object.getKey("/Type").isNameAndEquals("/OCG")) {
                if (!listed.contains(object.getObjGen()))
                    out.push_back(object.getKey("/Name").getUTF8Value());
                continue;
            }
            // /Parent leads back up, out of what the page's resources hold.
            for (auto [key, value] : object.ditems())
                if (key != "/Parent") pending.push_back(value);
        } else if (object.isArray()) {
            for (auto item : object.aitems()) pending.push_back(item);
        }
    }
    return out;
}

}  // namespace quorvane::testing

#include "workflow/masked_fields.hpp"

#include "workflow/masked_drawn.hpp"

#include <qpdf/QPDF.hh>

#include <vector>

namespace quorvane::dossier::cut {

namespace {

// A field node's own keys; its trigger actions (/AA) are scripts.
const Keys FIELD_KEYS = {"/DR", "/FT", "/Parent", "/Kids", "/T",    "/TU", "/TM",
                         "/Ff", "/V",  "/DV",     "/Opt",  "/TI",   "/I",  "/MaxLen",
                         "/DA", "/Q",  "/DS",     "/RV",   "/Lock", "/SV"};

// The form dictionary without its XFA (every field's value in one stream) and calculation
// order (scripts, which go).
const Keys ACROFORM_KEYS = {"/Fields", "/NeedAppearances", "/SigFlags", "/DR", "/DA", "/Q"};

// The field tree of the kept widgets: a node stays when a widget under it is on a kept page.
class Fields {
  public:
    explicit Fields(const std::set<QPDFObjGen>& widgets) : widgets_(widgets) {}

    bool keep(Handle node, std::size_t depth) {
        if (depth > MAX_DEPTH || !node.isDictionary()) return false;
        if (node.isIndirect() && !seen_.insert(node.getObjGen()).second) return in(kept_, node);
        auto kids = node.getKey("/Kids");
        bool stays = in(widgets_, node);
        if (kids.isArray()) {
            std::vector<Handle> remaining;
            for (auto kid : kids.aitems())
                if (keep(kid, depth + 1)) remaining.push_back(kid);
            if (!remaining.empty()) {
                node.replaceKey("/Kids", Handle::newArray(remaining));
                stays = true;
            } else {
                node.removeKey("/Kids");
            }
        }
        if (!stays) return false;
        if (!in(widgets_, node)) keep_only(node, FIELD_KEYS);
        if (node.isIndirect()) kept_.insert(node.getObjGen());
        return true;
    }

    const std::set<QPDFObjGen>& kept() const { return kept_; }

  private:
    const std::set<QPDFObjGen>& widgets_;
    std::set<QPDFObjGen> seen_;
    std::set<QPDFObjGen> kept_;
};

}  // namespace

void clean_form(QPDF& doc, const std::set<QPDFObjGen>& widgets, std::set<QPDFObjGen>& kept,
                Drawn& drawn) {
    auto root = doc.getRoot();
    auto form = root.getKey("/AcroForm");
    if (!form.isDictionary()) {
        root.removeKey("/AcroForm");
        return;
    }
    // The listed fields, and the top of each kept widget's field tree that the list misses.
    std::vector<Handle> roots;
    std::set<QPDFObjGen> listed;
    auto given = form.getKey("/Fields");
    if (given.isArray())
        for (auto field : given.aitems()) {
            roots.push_back(field);
            if (field.isIndirect()) listed.insert(field.getObjGen());
        }
    for (auto og : widgets) {
        auto top = doc.getObject(og);
        for (std::size_t depth = 0; depth < MAX_DEPTH && top.getKey("/Parent").isDictionary();
             ++depth)
            top = top.getKey("/Parent");
        bool field = top.hasKey("/FT") || top.hasKey("/T") || top.hasKey("/Kids");
        if (field && top.isIndirect() && listed.insert(top.getObjGen()).second)
            roots.push_back(top);
    }
    Fields tree(widgets);
    std::vector<Handle> fields;
    for (auto field : roots)
        if (tree.keep(field, 0)) fields.push_back(field);
    kept = tree.kept();
    // Of a field node, its own data, its default resources, and a parent that is a kept field.
    for (auto og : kept) {
        if (widgets.contains(og)) continue;
        auto node = doc.getObject(og);
        auto resources = node.getKey("/DR");
        auto parent = node.getKey("/Parent");
        auto kids = node.getKey("/Kids");
        keep_plain(node, FIELD_KEYS);
        if (resources.isDictionary()) node.replaceKey("/DR", drawn.default_resources(resources));
        if (in(kept, parent)) node.replaceKey("/Parent", parent);
        if (kids.isArray()) node.replaceKey("/Kids", kids);
    }
    if (fields.empty()) {
        root.removeKey("/AcroForm");
        return;
    }
    form = form.shallowCopy();
    auto resources = form.getKey("/DR");
    keep_plain(form, ACROFORM_KEYS);
    form.replaceKey("/Fields", Handle::newArray(fields));
    if (resources.isDictionary()) form.replaceKey("/DR", drawn.default_resources(resources));
    root.replaceKey("/AcroForm", form);
}

}  // namespace quorvane::dossier::cut

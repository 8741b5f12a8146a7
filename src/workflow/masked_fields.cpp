#include "workflow/masked_fields.hpp"

#include "workflow/masked_drawn.hpp"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <map>
#include <string>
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
            std::vector<std::size_t> positions;
            auto given = kids.getArrayAsVector();
            for (std::size_t i = 0; i < given.size(); ++i)
                if (keep(given[i], depth + 1)) {
                    remaining.push_back(given[i]);
                    positions.push_back(i);
                }
            if (!remaining.empty()) {
                node.replaceKey("/Kids", Handle::newArray(remaining));
                stays = true;
                if (remaining.size() < given.size() && button(node) &&
                    std::ranges::all_of(remaining, [&](Handle kid) {
                        return in(widgets_, kid) && !kid.hasKey("/T");
                    }))
                    fit_states(node, remaining, positions);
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
    // A check box or radio button field, whose kids are its widgets, one on state each.
    static bool button(Handle node) {
        for (std::size_t depth = 0; depth < MAX_DEPTH && node.isDictionary(); ++depth) {
            if (auto type = node.getKey("/FT"); type.isName()) return type.getName() == "/Btn";
            node = node.getKey("/Parent");
        }
        return false;
    }

    // A widget's appearance states, by the names its normal and down appearances give.
    static std::set<std::string> states(Handle widget) {
        std::set<std::string> out;
        auto appearance = widget.getKey("/AP");
        if (!appearance.isDictionary()) return out;
        for (const char* key : {"/N", "/D"})
            if (auto map = appearance.getKey(key); map.isDictionary() && !map.hasKey("/Type"))
                for (const auto& state : map.getKeys()) out.insert(state);
        return out;
    }

    // A widget's states renamed as `names` says, in a copy of its own appearance maps.
    static void rename_states(Handle widget, const std::map<std::string, std::string>& names) {
        auto rename = [&](const std::string& state) {
            auto found = names.find(state);
            return found == names.end() ? state : found->second;
        };
        auto appearance = widget.getKey("/AP");
        if (appearance.isDictionary()) {
            auto copy = Handle::newDictionary();
            for (auto [key, map] : appearance.ditems()) {
                if (map.isDictionary() && !map.hasKey("/Type")) {
                    auto renamed = Handle::newDictionary();
                    for (auto [state, stream] : map.ditems())
                        renamed.replaceKey(rename(state), stream);
                    map = renamed;
                }
                copy.replaceKey(key, map);
            }
            widget.replaceKey("/AP", copy);
        }
        if (auto shown = widget.getKey("/AS"); shown.isName())
            widget.replaceKey("/AS", Handle::newName(rename(shown.getName())));
    }

    // Of a button field's export values, those of the kept widgets, by their positions among
    // the kids; states named by position follow their widget, and a value that named a
    // widget gone is off.
    void fit_states(Handle node, const std::vector<Handle>& kids,
                    const std::vector<std::size_t>& positions) {
        auto options = node.getKey("/Opt");
        std::map<std::string, std::string> moved;
        if (options.isArray()) {
            auto given = options.getArrayAsVector();
            std::vector<Handle> kept;
            for (auto position : positions)
                if (position < given.size()) kept.push_back(given[position]);
            node.replaceKey("/Opt", Handle::newArray(kept));
            for (std::size_t i = 0; i < positions.size(); ++i)
                if (positions[i] != i)
                    moved["/" + std::to_string(positions[i])] = "/" + std::to_string(i);
        }
        std::set<std::string> shown{"/Off"};
        for (auto kid : kids) {
            std::map<std::string, std::string> own;
            for (const auto& state : states(kid)) {
                auto found = moved.find(state);
                if (found != moved.end()) own.insert(*found);
                shown.insert(found == moved.end() ? state : found->second);
            }
            if (!own.empty()) rename_states(kid, own);
        }
        for (const char* key : {"/V", "/DV"}) {
            auto value = node.getKey(key);
            if (!value.isName()) continue;
            auto name = value.getName();
            if (auto found = moved.find(name); found != moved.end()) name = found->second;
            node.replaceKey(key, Handle::newName(shown.contains(name) ? name : "/Off"));
        }
    }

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

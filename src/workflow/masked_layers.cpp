#include "workflow/masked_layers.hpp"

#include <qpdf/QPDF.hh>

#include <vector>

namespace quorvane::dossier::cut {

namespace {

// The layers the kept document still reaches from its pages, annotations and fields.
std::set<QPDFObjGen> reached_layers(Handle root) {
    std::set<QPDFObjGen> layers;
    std::set<QPDFObjGen> seen;
    std::vector<Handle> stack{root};
    while (!stack.empty()) {
        auto object = stack.back();
        stack.pop_back();
        if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
        if (object.isStream()) object = object.getDict();
        if (object.isDictionary()) {
            if (object.getKey("/Type").isNameAndEquals("/OCG") && object.isIndirect())
                layers.insert(object.getObjGen());
            for (auto [key, value] : object.ditems())
                if (key != "/OCProperties") stack.push_back(value);
        } else if (object.isArray()) {
            for (auto item : object.aitems()) stack.push_back(item);
        }
    }
    return layers;
}

// An order or a group list with only the layers that stay, labels and empty parts gone.
Handle layer_list(Handle list, const std::set<QPDFObjGen>& layers, std::size_t depth) {
    std::vector<Handle> out;
    if (list.isArray() && depth <= MAX_DEPTH) {
        for (auto item : list.aitems()) {
            if (item.isArray()) {
                auto inner = layer_list(item, layers, depth + 1);
                if (inner.getArrayNItems() > 0) out.push_back(inner);
            } else if (in(layers, item)) {
                out.push_back(item);
            }
        }
    }
    return Handle::newArray(out);
}

}  // namespace

Handle safe_layer(Handle value) {
    if (!value.isDictionary() || !value.isIndirect()) return Handle::newNull();
    auto type = value.getKey("/Type");
    if (type.isNameAndEquals("/OCG")) {
        keep_plain(value, {"/Type", "/Name", "/Intent"});
        return value;
    }
    if (!type.isNameAndEquals("/OCMD")) return Handle::newNull();
    auto groups = value.getKey("/OCGs");
    std::vector<Handle> kept;
    if (groups.isDictionary()) groups = Handle::newArray({groups});
    if (groups.isArray())
        for (auto group : groups.aitems())
            if (group.isDictionary() && group.getKey("/Type").isNameAndEquals("/OCG") &&
                !safe_layer(group).isNull())
                kept.push_back(group);
    keep_plain(value, {"/Type", "/P"});
    value.replaceKey("/OCGs", Handle::newArray(kept));
    return value;
}

void clean_layers(QPDF& doc) {
    auto root = doc.getRoot();
    auto properties = root.getKey("/OCProperties");
    root.removeKey("/OCProperties");
    if (!properties.isDictionary()) return;
    auto reached = reached_layers(root);
    std::set<QPDFObjGen> layers;
    std::vector<Handle> listed;
    auto all = properties.getKey("/OCGs");
    if (all.isArray())
        for (auto layer : all.aitems())
            if (in(reached, layer) && layers.insert(layer.getObjGen()).second) {
                keep_only(layer, {"/Type", "/Name", "/Intent"});
                listed.push_back(layer);
            }
    if (listed.empty()) return;

    auto config = Handle::newDictionary();
    auto given = properties.getKey("/D");
    if (given.isDictionary()) {
        for (const char* key : {"/BaseState", "/ListMode"})
            if (given.getKey(key).isName()) config.replaceKey(key, given.getKey(key));
        for (const char* key : {"/ON", "/OFF", "/Locked"})
            if (given.hasKey(key)) config.replaceKey(key, layer_list(given.getKey(key), layers, 0));
        if (given.hasKey("/Order"))
            config.replaceKey("/Order", layer_list(given.getKey("/Order"), layers, 0));
        auto groups = given.getKey("/RBGroups");
        if (groups.isArray()) {
            std::vector<Handle> kept;
            for (auto group : groups.aitems())
                if (auto list = layer_list(group, layers, 0); list.getArrayNItems() > 1)
                    kept.push_back(list);
            config.replaceKey("/RBGroups", Handle::newArray(kept));
        }
    }
    auto out = Handle::newDictionary();
    out.replaceKey("/OCGs", Handle::newArray(listed));
    out.replaceKey("/D", config);
    root.replaceKey("/OCProperties", out);
}

}  // namespace quorvane::dossier::cut

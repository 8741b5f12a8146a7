#include "workflow/masked_layers.hpp"

#include <qpdf/QPDF.hh>

#include <vector>

namespace quorvane::dossier::cut {

namespace {

// Of a layer's usage, what a usage application reads to set its state; the creator, the
// user and the language are text and go.
const std::vector<std::pair<const char*, Keys>> USAGE_KEYS = {
    {"/View", {"/ViewState"}},
    {"/Print", {"/PrintState", "/Subtype"}},
    {"/Export", {"/ExportState"}},
    {"/Zoom", {"/min", "/max"}}};

bool is_layer(Handle value) {
    return value.isDictionary() && value.isIndirect() &&
           value.getKey("/Type").isNameAndEquals("/OCG");
}

// A layer with what decides whether it shows: its type, name, intent and usage, rebuilt.
Handle clean_layer(Handle layer) {
    auto usage = layer.getKey("/Usage");
    keep_plain(layer, {"/Type", "/Name", "/Intent"});
    if (!usage.isDictionary()) return layer;
    auto kept = Handle::newDictionary();
    for (const auto& [category, keys] : USAGE_KEYS) {
        auto given = usage.getKey(category);
        if (!given.isDictionary()) continue;
        auto entry = Handle::newDictionary();
        for (const auto& key : keys)
            if (auto value = given.getKey(key); value.isName() || value.isNumber())
                entry.replaceKey(key, value);
        kept.replaceKey(category, entry);
    }
    layer.replaceKey("/Usage", kept);
    return layer;
}

// A visibility expression naming kept layers only: an operand that is no layer becomes
// null, which no reader takes for one, so the expression keeps its shape. A crafted one may
// share its parts over and over, so its operands are counted.
Handle expression(Handle given, std::size_t depth, std::size_t& budget) {
    if (depth > MAX_DEPTH || !given.isArray() || budget == 0) return Handle::newNull();
    std::vector<Handle> out;
    for (auto item : given.aitems()) {
        if (budget == 0) break;
        --budget;
        if (item.isName())
            out.push_back(Handle::newName(item.getName()));
        else if (item.isArray())
            out.push_back(expression(item, depth + 1, budget));
        else if (is_layer(item))
            out.push_back(clean_layer(item));
        else
            out.push_back(Handle::newNull());
    }
    return Handle::newArray(out);
}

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

// Names alone, as an intent or a usage category is given: one name or a list of them.
Handle names(Handle given) {
    if (given.isName()) return Handle::newName(given.getName());
    std::vector<Handle> out;
    if (given.isArray())
        for (auto item : given.aitems())
            if (item.isName()) out.push_back(Handle::newName(item.getName()));
    return Handle::newArray(out);
}

}  // namespace

Handle safe_layer(Handle value) {
    if (!value.isDictionary()) return Handle::newNull();
    auto type = value.getKey("/Type");
    if (type.isNameAndEquals("/OCG"))
        return value.isIndirect() ? clean_layer(value) : Handle::newNull();
    if (!type.isNameAndEquals("/OCMD")) return Handle::newNull();
    // Written in place it is a copy of its own; by reference it is shared, and made safe once
    // for all that name it.
    auto groups = value.getKey("/OCGs");
    auto visibility = value.getKey("/VE");
    auto out = value.isIndirect() ? value : Handle::newDictionary();
    if (value.isIndirect()) keep_plain(out, {"/Type", "/P"});
    out.replaceKey("/Type", Handle::newName("/OCMD"));
    if (auto policy = value.getKey("/P"); policy.isName()) out.replaceKey("/P", policy);
    if (groups.isDictionary()) groups = Handle::newArray({groups});
    if (groups.isArray()) {
        std::vector<Handle> kept;
        for (auto group : groups.aitems())
            if (is_layer(group)) kept.push_back(clean_layer(group));
        out.replaceKey("/OCGs", Handle::newArray(kept));
    } else {
        out.removeKey("/OCGs");
    }
    std::size_t budget = 4096;
    if (visibility.isArray())
        out.replaceKey("/VE", expression(visibility, 0, budget));
    else
        out.removeKey("/VE");
    return out;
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
            if (in(reached, layer) && layers.insert(layer.getObjGen()).second)
                listed.push_back(clean_layer(layer));
    if (listed.empty()) return;

    // Of the default configuration, what decides which layers show; its name and creator go.
    auto config = Handle::newDictionary();
    auto given = properties.getKey("/D");
    if (given.isDictionary()) {
        for (const char* key : {"/BaseState", "/ListMode"})
            if (given.getKey(key).isName()) config.replaceKey(key, given.getKey(key));
        if (given.hasKey("/Intent")) config.replaceKey("/Intent", names(given.getKey("/Intent")));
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
        // States set by events stay with the layers they name.
        auto automatic = given.getKey("/AS");
        if (automatic.isArray()) {
            std::vector<Handle> kept;
            for (auto usage : automatic.aitems()) {
                if (!usage.isDictionary() || !usage.getKey("/Event").isName()) continue;
                auto named = layer_list(usage.getKey("/OCGs"), layers, MAX_DEPTH);
                if (named.getArrayNItems() == 0) continue;
                auto entry = Handle::newDictionary();
                entry.replaceKey("/Event", Handle::newName(usage.getKey("/Event").getName()));
                entry.replaceKey("/Category", names(usage.getKey("/Category")));
                entry.replaceKey("/OCGs", named);
                kept.push_back(entry);
            }
            config.replaceKey("/AS", Handle::newArray(kept));
        }
    }
    auto out = Handle::newDictionary();
    out.replaceKey("/OCGs", Handle::newArray(listed));
    out.replaceKey("/D", config);
    root.replaceKey("/OCProperties", out);
}

}  // namespace quorvane::dossier::cut

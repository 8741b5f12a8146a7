#include "pdf/layers.hpp"

#include "pdf/bounded.hpp"
#include "pdf/writer.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace quorvane::layers {

using errors::Code;
using errors::fail;

namespace {

using Handle = QPDFObjectHandle;

// Orders nest; a crafted one may nest without end.
constexpr std::size_t MAX_DEPTH = 32;

bool is_type(Handle object, const char* type) {
    return object.isDictionary() && object.getKey("/Type").isNameAndEquals(type);
}

// A source layer's copies in the merge: one, unless the same file was read twice.
using Copies = std::map<QPDFObjGen, std::vector<Handle>>;

// The layers a catalog lists, as readers take them: any dictionary, its type or not.
std::vector<Handle> listed_layers(QPDF& doc) {
    std::vector<Handle> out;
    auto properties = doc.getRoot().getKey("/OCProperties");
    if (!properties.isDictionary()) return out;
    auto listed = properties.getKey("/OCGs");
    if (!listed.isArray()) return out;
    for (auto layer : listed.aitems())
        if (layer.isIndirect() && layer.isDictionary()) out.push_back(layer);
    return out;
}

// Pairs of a source's object and its copy already walked. Kept for the whole merge: pages
// that share resources would otherwise have them walked again for each page.
using Walked = std::set<std::pair<QPDFObjGen, QPDFObjGen>>;

// qpdf copies a page as a whole graph, so the copy has the shape of its source: walked side
// by side from the two pages, the source's layers meet their copies. A layer is taken for
// its copy only when the copy has its type and name; other pages are not entered, nor the
// parent links that lead to them.
void match(Handle source_page, Handle merged_page, const std::set<QPDFObjGen>& layers,
           Copies& copies, Walked& seen) {
    std::vector<std::pair<Handle, Handle>> pending;
    auto children = [&](Handle from, Handle to) {
        if (from.isDictionary() && to.isDictionary()) {
            for (auto [key, value] : from.ditems())
                if (key != "/Parent" && to.hasKey(key)) pending.emplace_back(value, to.getKey(key));
        } else if (from.isArray() && to.isArray()) {
            const int n = std::min(from.getArrayNItems(), to.getArrayNItems());
            for (int i = 0; i < n; ++i)
                pending.emplace_back(from.getArrayItem(i), to.getArrayItem(i));
        }
    };
    children(source_page, merged_page);
    while (!pending.empty()) {
        auto [from, to] = pending.back();
        pending.pop_back();
        if (from.isIndirect() && !seen.insert({from.getObjGen(), to.getObjGen()}).second) continue;
        if (from.isStream() && to.isStream()) {
            from = from.getDict();
            to = to.getDict();
        }
        if (is_type(from, "/Page") || is_type(from, "/Pages")) continue;
        if (from.isIndirect() && layers.contains(from.getObjGen())) {
            if (to.isIndirect() && to.isDictionary() &&
                from.getKey("/Type").unparseBinary() == to.getKey("/Type").unparseBinary() &&
                from.getKey("/Name").unparseBinary() == to.getKey("/Name").unparseBinary()) {
                auto& list = copies[from.getObjGen()];
                bool known = false;
                for (auto& copy : list) known = known || copy.getObjGen() == to.getObjGen();
                if (!known) list.push_back(to);
            }
            continue;
        }
        children(from, to);
    }
}

// What the pages of a merge mark as optional content, against the layers its configuration
// lists: a layer a reader finds unlisted is drawn, whatever its source hid. The pages are
// walked as a reader reaches them (resources, forms, patterns, annotations and their
// appearances; not other pages nor parent links), each shared object once for the merge.
class Marks {
  public:
    explicit Marks(std::set<QPDFObjGen> listed) : listed_(std::move(listed)) {}

    // False at the first mark of a layer not listed.
    bool page(QPDFPageObjectHelper page) {
        auto dict = page.getObjectHandle();
        if (!seen_.insert(dict.getObjGen()).second) return true;
        auto resources = dict.getKey("/Resources");
        if (!properties(resources) ||
            !marked(resources, [&](OcNames& names) { page.parseContents(&names); }))
            return false;
        std::vector<std::pair<Handle, Handle>> pending;
        for (auto [key, value] : dict.ditems())
            if (key != "/Parent" && key != "/Contents") pending.emplace_back(value, resources);
        return walk(pending);
    }

  private:
    // The names content marks as optional content (`/OC /name BDC`). A property list given in
    // place can name no layer: content holds no references.
    class OcNames : public QPDFObjectHandle::ParserCallbacks {
      public:
        std::vector<std::string> names;
        void handleObject(QPDFObjectHandle object) override {
            if (!object.isOperator()) {
                operands_[0] = operands_[1];
                operands_[1] = object;
                return;
            }
            if (object.getOperatorValue() == "BDC" && operands_[0].isNameAndEquals("/OC") &&
                operands_[1].isName())
                names.push_back(operands_[1].getName());
            operands_[0] = operands_[1] = Handle();
        }
        void handleEOF() override {}

      private:
        std::array<Handle, 2> operands_;
    };

    bool listed(Handle layer) const {
        return layer.isIndirect() && listed_.contains(layer.getObjGen());
    }

    // An /OC entry: a layer, or a membership naming layers directly and in its expression.
    bool entry(Handle oc) {
        if (!oc.isDictionary()) return true;
        if (!oc.getKey("/Type").isNameAndEquals("/OCMD")) return listed(oc);
        auto groups = oc.getKey("/OCGs");
        if (groups.isDictionary() && !listed(groups)) return false;
        if (groups.isArray())
            for (auto layer : groups.aitems())
                if (layer.isDictionary() && !listed(layer)) return false;
        return expression(oc.getKey("/VE"), 0);
    }
    bool expression(Handle ve, std::size_t depth) {
        if (ve.isDictionary()) return listed(ve);
        if (!ve.isArray() || depth >= MAX_DEPTH) return true;
        for (auto item : ve.aitems())
            if (!expression(item, depth + 1)) return false;
        return true;
    }

    // The layers a resource dictionary offers content, known by their type: other property
    // lists count only where content marks them.
    bool properties(Handle resources) {
        if (!resources.isDictionary()) return true;
        if (resources.isIndirect() && !offered_.insert(resources.getObjGen()).second) return true;
        auto offered = resources.getKey("/Properties");
        if (!offered.isDictionary()) return true;
        for (auto [name, value] : offered.ditems())
            if ((is_type(value, "/OCG") || is_type(value, "/OCMD")) && !entry(value)) return false;
        return true;
    }

    // What content marks, read only where its resources offer property lists: a name that
    // finds none marks nothing.
    template <class Parse>
    bool marked(Handle resources, Parse parse) {
        auto offered = resources.isDictionary() ? resources.getKey("/Properties") : Handle();
        if (!offered.isDictionary()) return true;
        OcNames found;
        parse(found);
        for (const auto& name : found.names)
            if (!entry(offered.getKey(name))) return false;
        return true;
    }

    // Each object with the resources its content would be read with.
    bool walk(std::vector<std::pair<Handle, Handle>>& pending) {
        while (!pending.empty()) {
            auto [object, resources] = pending.back();
            pending.pop_back();
            if (object.isIndirect() && !seen_.insert(object.getObjGen()).second) continue;
            auto dict = object.isStream() ? object.getDict() : object;
            if (dict.isArray()) {
                for (auto item : dict.aitems()) pending.emplace_back(item, resources);
                continue;
            }
            if (!dict.isDictionary()) continue;
            if (is_type(dict, "/Page") || is_type(dict, "/Pages")) continue;
            if (dict.hasKey("/OC") && !entry(dict.getKey("/OC"))) return false;
            auto own = dict.getKey("/Resources");
            if (own.isDictionary()) {
                if (!properties(own)) return false;
                resources = own;
            }
            if (object.isStream() &&
                (dict.getKey("/Subtype").isNameAndEquals("/Form") ||
                 dict.getKey("/PatternType").isInteger()) &&
                !marked(resources, [&](OcNames& names) { object.parseAsContents(&names); }))
                return false;
            for (auto [key, value] : dict.ditems())
                if (key != "/Parent" && key != "/OC") pending.emplace_back(value, resources);
        }
        return true;
    }

    std::set<QPDFObjGen> listed_;
    std::set<QPDFObjGen> seen_;
    std::set<QPDFObjGen> offered_;
};

// The merged configuration, built source by source.
class Configuration {
  public:
    explicit Configuration(QPDF& merged) : merged_(merged) {}

    void add(QPDF& source, Copies& copies) {
        // Layers the source does not list are not its layers to any reader: not ours either.
        const auto listed = listed_layers(source);
        known_.clear();
        for (auto layer : listed) {
            auto& list = copies[layer.getObjGen()];
            // A layer no page marks still belongs in the list and the order.
            if (list.empty()) list.push_back(merged_.copyForeignObject(layer));
            known_[layer.getObjGen()] = list;
        }
        if (known_.empty()) return;

        auto config = source.getRoot().getKey("/OCProperties").getKey("/D");
        if (!config.isDictionary()) config = Handle::newDictionary();
        const bool base_off = config.getKey("/BaseState").isNameAndEquals("/OFF");
        auto on = members(config.getKey("/ON"));
        auto off = members(config.getKey("/OFF"));
        for (auto layer : listed) {
            const auto og = layer.getObjGen();
            add_layers(layers_, known_[og]);
            if (off.contains(og) || (base_off && !on.contains(og))) add_layers(off_, known_[og]);
        }

        auto order = config.getKey("/Order");
        if (order.isArray()) {
            std::set<QPDFObjGen> open;
            for (auto item : list(order, 0, open).aitems()) order_.push_back(item);
        } else {
            // Without an order a reader may show none: the source's layers are listed as such.
            for (auto layer : listed)
                for (auto& copy : known_[layer.getObjGen()]) order_.push_back(copy);
        }
        auto groups = config.getKey("/RBGroups");
        if (groups.isArray()) {
            for (auto group : groups.aitems()) {
                auto mapped = flat(group);
                if (mapped.size() > 1) groups_.push_back(Handle::newArray(mapped));
            }
        }
        add_layers(locked_, flat(config.getKey("/Locked")));
        automatic(config.getKey("/AS"));
        intents(config.getKey("/Intent"));
    }

    bool empty() const { return layers_.list.empty(); }
    std::set<QPDFObjGen> listed() const { return layers_.seen; }

    Handle properties() const {
        auto config = Handle::newDictionary();
        config.replaceKey("/BaseState", Handle::newName("/ON"));
        if (!off_.list.empty()) config.replaceKey("/OFF", Handle::newArray(off_.list));
        config.replaceKey("/Order", Handle::newArray(order_));
        config.replaceKey("/RBGroups", Handle::newArray(groups_));
        if (!locked_.list.empty()) config.replaceKey("/Locked", Handle::newArray(locked_.list));
        if (!usages_.empty()) config.replaceKey("/AS", Handle::newArray(usages_));
        if (all_intents_) {
            config.replaceKey("/Intent", Handle::newName("/All"));
        } else if (intents_ != std::set<std::string>{"/View"}) {
            std::vector<Handle> names;
            for (const auto& name : intents_) names.push_back(Handle::newName(name));
            config.replaceKey("/Intent", Handle::newArray(names));
        }
        auto out = Handle::newDictionary();
        out.replaceKey("/OCGs", Handle::newArray(layers_.list));
        out.replaceKey("/D", config);
        return out;
    }

  private:
    struct Layers {
        std::vector<Handle> list;
        std::set<QPDFObjGen> seen;
    };

    static void add_layers(Layers& to, const std::vector<Handle>& layers) {
        for (auto& layer : layers)
            if (to.seen.insert(layer.getObjGen()).second) to.list.push_back(layer);
    }

    static std::set<QPDFObjGen> members(Handle list) {
        std::set<QPDFObjGen> out;
        if (list.isArray())
            for (auto item : list.aitems())
                if (item.isIndirect()) out.insert(item.getObjGen());
        return out;
    }

    // The copies of the known layers a flat list names, in its order.
    std::vector<Handle> flat(Handle list) {
        std::vector<Handle> out;
        if (!list.isArray()) return out;
        for (auto item : list.aitems())
            if (item.isIndirect())
                if (auto found = known_.find(item.getObjGen()); found != known_.end())
                    out.insert(out.end(), found->second.begin(), found->second.end());
        return out;
    }

    // An order with its labels and nested parts, naming the copies.
    Handle list(Handle order, std::size_t depth, std::set<QPDFObjGen>& open) {
        std::vector<Handle> out;
        for (auto item : order.aitems()) {
            if (item.isArray()) {
                if (depth >= MAX_DEPTH) continue;
                if (item.isIndirect() && !open.insert(item.getObjGen()).second) continue;
                auto inner = list(item, depth + 1, open);
                if (item.isIndirect()) open.erase(item.getObjGen());
                if (inner.getArrayNItems() > 0) out.push_back(inner);
            } else if (item.isString()) {
                out.push_back(Handle::newString(item.getStringValue()));
            } else if (item.isIndirect()) {
                if (auto found = known_.find(item.getObjGen()); found != known_.end())
                    out.insert(out.end(), found->second.begin(), found->second.end());
            }
        }
        return Handle::newArray(out);
    }

    // States set by events (viewing, printing, exporting) stay with the layers they name.
    void automatic(Handle list) {
        if (!list.isArray()) return;
        for (auto usage : list.aitems()) {
            if (!usage.isDictionary() || !usage.getKey("/Event").isName()) continue;
            auto layers = flat(usage.getKey("/OCGs"));
            if (layers.empty()) continue;
            std::vector<Handle> categories;
            auto given = usage.getKey("/Category");
            if (given.isArray())
                for (auto name : given.aitems())
                    if (name.isName()) categories.push_back(Handle::newName(name.getName()));
            auto out = Handle::newDictionary();
            out.replaceKey("/Event", Handle::newName(usage.getKey("/Event").getName()));
            out.replaceKey("/Category", Handle::newArray(categories));
            out.replaceKey("/OCGs", Handle::newArray(layers));
            usages_.push_back(out);
        }
    }

    // A layer counts only under an intent its configuration names: the merge names all the
    // sources name, so none of their layers starts being ignored (and so shown).
    void intents(Handle intent) {
        if (intent.isName()) {
            note_intent(intent.getName());
        } else if (intent.isArray()) {
            bool any = false;
            for (auto name : intent.aitems())
                if (name.isName()) {
                    note_intent(name.getName());
                    any = true;
                }
            if (!any) note_intent("/View");
        } else {
            note_intent("/View");
        }
    }
    void note_intent(const std::string& name) {
        if (name == "/All")
            all_intents_ = true;
        else
            intents_.insert(name);
    }

    QPDF& merged_;
    std::map<QPDFObjGen, std::vector<Handle>> known_;
    Layers layers_;
    Layers off_;
    Layers locked_;
    std::vector<Handle> order_;
    std::vector<Handle> groups_;
    std::vector<Handle> usages_;
    std::set<std::string> intents_;
    bool all_intents_ = false;
};

}  // namespace

bool has_layers(QPDF& doc) {
    return !listed_layers(doc).empty();
}

Status carry(QPDF& merged, const std::vector<Part>& parts) {
    try {
        auto pages = QPDFPageDocumentHelper(merged).getAllPages();
        std::map<QPDF*, Copies> copies;
        std::map<QPDF*, Walked> walked;
        std::vector<QPDF*> layered;
        std::size_t next = 0;
        for (const auto& part : parts) {
            if (next + part.pages > pages.size()) return fail(Code::VERIFY);
            if (part.layered) {
                QPDFPageDocumentHelper helper(*part.layered);
                // As qpdf's copy did: the pages hold what they inherit.
                helper.pushInheritedAttributesToPage();
                auto own = helper.getAllPages();
                if (own.size() != part.pages) return fail(Code::VERIFY);
                if (!copies.contains(part.layered)) layered.push_back(part.layered);
                auto& found = copies[part.layered];
                auto& seen = walked[part.layered];
                std::set<QPDFObjGen> listed;
                for (auto layer : listed_layers(*part.layered)) listed.insert(layer.getObjGen());
                for (std::size_t i = 0; i < own.size(); ++i)
                    match(own[i].getObjectHandle(), pages[next + i].getObjectHandle(), listed,
                          found, seen);
            }
            next += part.pages;
        }
        if (next != pages.size()) return fail(Code::VERIFY);

        Configuration configuration(merged);
        for (QPDF* source : layered) configuration.add(*source, copies[source]);
        if (configuration.empty()) return {};
        merged.getRoot().replaceKey("/OCProperties", configuration.properties());
        // The sources read here may not be the files qpdf merged: their layers then miss the
        // pages' marks.
        Marks marks(configuration.listed());
        for (auto& page : pages)
            if (!marks.page(page)) return fail(Code::VERIFY);
    } catch (const std::exception&) {
        return fail(Code::VERIFY);
    }
    return {};
}

Result<std::optional<filesystem::Temporary>> carry(const fs::path& merged,
                                                   const std::vector<Source>& sources,
                                                   const fs::path& destination) {
    // Each file is read once, however often it is named, as qpdf's merge reads it; only the
    // layered ones stay open.
    std::map<std::string, std::shared_ptr<QPDF>> read;
    std::vector<Part> parts;
    bool any = false;
    // Each one the file qpdf read: the same inode, not changed since, before and after it is
    // read here.
    auto same = [](const Source& source) {
        return source.state && filesystem::file_state(source.path) == source.state;
    };
    for (const auto& source : sources) {
        auto found = read.find(source.path);
        if (found == read.end()) {
            if (!same(source)) return fail(Code::CHANGED);
            auto doc = QPDF::create();
            try {
                doc->setSuppressWarnings(true);
                doc->setAttemptRecovery(false);
                QVN_TRY(bounded::open(*doc, source.path, Code::DAMAGED_PDF));
                if (!has_layers(*doc)) doc.reset();
            } catch (const std::exception&) {
                return fail(Code::DAMAGED_PDF);
            }
            if (!same(source)) return fail(Code::CHANGED);
            found = read.emplace(source.path, std::move(doc)).first;
        }
        any = any || found->second;
        parts.push_back({found->second.get(), source.pages});
    }
    if (!any) return std::optional<filesystem::Temporary>();

    auto doc = QPDF::create();
    try {
        QVN_TRY(bounded::open(*doc, merged, Code::VERIFY));
    } catch (const std::exception&) {
        return fail(Code::VERIFY);
    }
    QVN_TRY(carry(*doc, parts));
    auto temp = filesystem::temporary(destination);
    if (!temp) return fail(temp.error());
    QVN_TRY(writer::write(*doc, *temp, writer::Streams::copied));
    return std::optional<filesystem::Temporary>(std::move(*temp));
}

}  // namespace quorvane::layers

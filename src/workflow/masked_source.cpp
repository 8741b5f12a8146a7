#include "workflow/masked_source.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::dossier {

namespace {

using Handle = QPDFObjectHandle;
using Keys = std::set<std::string, std::less<>>;

// What a catalog keeps: the pages, their fields and layers, and how the document opens.
const Keys CATALOG_KEYS = {"/Type",         "/Pages",      "/Version", "/AcroForm",
                           "/OCProperties", "/PageLayout", "/PageMode"};

// What a page needs to be drawn, and its own annotations.
const Keys PAGE_KEYS = {"/Type",    "/Parent", "/MediaBox", "/CropBox",   "/BleedBox",
                        "/TrimBox", "/ArtBox", "/Rotate",   "/Resources", "/Contents",
                        "/Annots",  "/Group",  "/UserUnit", "/Tabs"};

// The keys of every kind of annotation that draws or says something of its own page, and
// of a field merged into its widget. Trigger actions (/AA), associated files, structure and
// external data are not among them.
const Keys ANNOTATION_KEYS = {
    "/Type", "/Subtype", "/Rect", "/Contents", "/P", "/NM", "/M", "/F", "/AP", "/AS", "/Border",
    "/C", "/OC", "/ca", "/CA", "/BM", "/Lang",
    // markup
    "/T", "/Popup", "/RC", "/CreationDate", "/IRT", "/Subj", "/RT", "/IT",
    // text, link, free text, lines and shapes, ink, caret, popup, stamp
    "/Open", "/Name", "/State", "/StateModel", "/A", "/Dest", "/H", "/PA", "/QuadPoints", "/BS",
    "/DA", "/Q", "/DS", "/CL", "/BE", "/RD", "/LE", "/L", "/IC", "/LL", "/LLE", "/Cap", "/LLO",
    "/CP", "/Measure", "/CO", "/Vertices", "/Path", "/InkList", "/Sy", "/Parent",
    // widget, redaction, watermark, printer's mark
    "/MK", "/RO", "/OverlayText", "/Repeat", "/FixedPrint", "/MN",
    // a field merged into its widget, with the default resources some writers give it
    "/DR", "/FT", "/TU", "/TM", "/Ff", "/V", "/DV", "/Opt", "/TI", "/I", "/MaxLen", "/RV", "/Lock",
    "/SV"};

// A field node's own keys; its trigger actions (/AA) are scripts.
const Keys FIELD_KEYS = {"/DR", "/FT", "/Parent", "/Kids", "/T",    "/TU", "/TM",
                         "/Ff", "/V",  "/DV",     "/Opt",  "/TI",   "/I",  "/MaxLen",
                         "/DA", "/Q",  "/DS",     "/RV",   "/Lock", "/SV"};

// The form dictionary without its XFA (every field's value in one stream) and calculation
// order (scripts, which go).
const Keys ACROFORM_KEYS = {"/Fields", "/NeedAppearances", "/SigFlags", "/DR", "/DA", "/Q"};

// Annotations that carry a file or media of their own: they go with what they carry.
const Keys CARRIER_SUBTYPES = {"/FileAttachment", "/Sound",     "/Movie",
                               "/Screen",         "/RichMedia", "/3D"};

// Actions that stay on a kept annotation; scripts, media, threads, layer switches and
// actions aimed at other annotations go.
const Keys KEPT_ACTIONS = {"/GoTo",  "/URI",        "/GoToR",    "/Launch",
                           "/Named", "/SubmitForm", "/ResetForm"};

// What the file entry (/FS) of a remote go-to or launch keeps: its names, not embedded files.
const Keys FILESPEC_KEYS = {"/Type", "/FS", "/F", "/UF", "/DOS", "/Mac", "/Unix"};

constexpr std::size_t MAX_DEPTH = 32;

void keep_only(Handle dict, const Keys& keys) {
    for (const auto& key : dict.getKeys())
        if (!keys.contains(key)) dict.removeKey(key);
}

bool in(const std::set<QPDFObjGen>& set, Handle object) {
    return object.isIndirect() && set.contains(object.getObjGen());
}

// ---- destinations ------------------------------------------------------------------------

// Named destinations, looked up before the names tree and /Dests go.
class Destinations {
  public:
    Destinations(QPDF& doc, const std::set<QPDFObjGen>& pages) : pages_(pages) {
        auto root = doc.getRoot();
        auto names = root.getKey("/Names");
        if (names.isDictionary() && names.getKey("/Dests").isDictionary())
            tree_.emplace(names.getKey("/Dests"), doc, false);
        dests_ = root.getKey("/Dests");
    }

    // An explicit destination on a kept page, or null.
    Handle resolve(Handle dest) {
        for (std::size_t depth = 0; depth < 4; ++depth) {
            if (dest.isArray()) return on_kept_page(dest);
            if (dest.isDictionary()) {
                dest = dest.getKey("/D");
            } else if (dest.isString()) {
                Handle found;
                try {
                    if (!tree_ || !tree_->findObject(dest.getUTF8Value(), found))
                        return Handle::newNull();
                } catch (const std::exception&) {
                    return Handle::newNull();
                }
                dest = found;
            } else if (dest.isName()) {
                if (!dests_.isDictionary()) return Handle::newNull();
                dest = dests_.getKey(dest.getName());
            } else {
                return Handle::newNull();
            }
        }
        return Handle::newNull();
    }

  private:
    Handle on_kept_page(Handle dest) {
        auto items = dest.getArrayAsVector();
        if (items.empty() || !in(pages_, items.front())) return Handle::newNull();
        for (std::size_t i = 1; i < items.size(); ++i)
            if (!items[i].isName() && !items[i].isNumber() && !items[i].isNull())
                return Handle::newNull();
        return Handle::newArray(items);
    }

    const std::set<QPDFObjGen>& pages_;
    std::optional<QPDFNameTreeObjectHelper> tree_;
    Handle dests_;
};

// ---- annotations -------------------------------------------------------------------------

class Annotations {
  public:
    Annotations(Destinations& destinations, const std::set<QPDFObjGen>& fields)
        : destinations_(destinations), fields_(fields) {}

    // An annotation kept on `page`, with what it may keep; `kept` are those that stay.
    void clean(Handle annotation, Handle page, const std::set<QPDFObjGen>& kept) {
        keep_only(annotation, ANNOTATION_KEYS);
        if (annotation.isIndirect()) annotation.replaceKey("/P", page);
        if (annotation.hasKey("/IRT") && !in(kept, annotation.getKey("/IRT"))) {
            annotation.removeKey("/IRT");
            annotation.removeKey("/RT");
        }
        if (annotation.hasKey("/Popup") && !in(kept, annotation.getKey("/Popup")))
            annotation.removeKey("/Popup");
        for (const char* key : {"/A", "/PA"}) {
            if (!annotation.hasKey(key)) continue;
            auto action = this->action(annotation.getKey(key), 0);
            if (action.isNull())
                annotation.removeKey(key);
            else
                annotation.replaceKey(key, action);
        }
        if (annotation.hasKey("/Dest")) {
            auto dest = destinations_.resolve(annotation.getKey("/Dest"));
            if (dest.isNull())
                annotation.removeKey("/Dest");
            else
                annotation.replaceKey("/Dest", dest);
        }
    }

  private:
    // The action as it may stay, with its chain, or null for none.
    Handle action(Handle action, std::size_t depth) {
        if (depth > MAX_DEPTH || !action.isDictionary()) return Handle::newNull();
        std::vector<Handle> next;
        auto chained = action.getKey("/Next");
        if (chained.isDictionary()) chained = Handle::newArray({chained});
        if (chained.isArray())
            for (auto item : chained.aitems())
                if (auto kept = this->action(item, depth + 1); !kept.isNull()) next.push_back(kept);

        Handle own = Handle::newNull();
        auto type = action.getKey("/S");
        if (type.isName() && KEPT_ACTIONS.contains(type.getName())) own = kept(action);
        if (own.isNull()) {
            if (next.empty()) return Handle::newNull();
            // The chain goes on from its first kept action, whose own chain runs first.
            own = next.front();
            next.erase(next.begin());
            auto rest = own.getKey("/Next");
            if (rest.isArray()) {
                auto items = rest.getArrayAsVector();
                next.insert(next.begin(), items.begin(), items.end());
            }
        }
        if (next.empty())
            own.removeKey("/Next");
        else
            own.replaceKey("/Next", Handle::newArray(next));
        return own;
    }

    // A copy of one action of a kept kind, made safe; null when nothing of it can stay.
    Handle kept(Handle action) {
        auto copy = action.shallowCopy();
        auto type = copy.getKey("/S").getName();
        if (type == "/GoTo") {
            auto dest = destinations_.resolve(copy.getKey("/D"));
            if (dest.isNull()) return Handle::newNull();
            copy.replaceKey("/D", dest);
            copy.removeKey("/SD");  // a structure destination: the tree is gone
        } else if (type == "/GoToR" || type == "/Launch") {
            auto file = copy.getKey("/F");
            if (file.isDictionary()) {
                file = file.shallowCopy();
                keep_only(file, FILESPEC_KEYS);
                copy.replaceKey("/F", file);
            }
        } else if (type == "/SubmitForm" || type == "/ResetForm") {
            // Fields named by reference stay when kept; names of fields no longer there go,
            // and so does an action left with none of the fields it named.
            auto fields = copy.getKey("/Fields");
            if (fields.isArray()) {
                std::vector<Handle> remaining;
                for (auto field : fields.aitems())
                    if (in(fields_, field)) remaining.push_back(field);
                if (remaining.empty() && fields.getArrayNItems() > 0) return Handle::newNull();
                copy.replaceKey("/Fields", Handle::newArray(remaining));
            }
        }
        return copy;
    }

    Destinations& destinations_;
    const std::set<QPDFObjGen>& fields_;
};

// ---- fields ------------------------------------------------------------------------------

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

// Every field node above and at the kept widgets, for actions that name fields; the form
// dictionary rebuilt from the fields that stay.
void clean_form(QPDF& doc, const std::set<QPDFObjGen>& widgets, std::set<QPDFObjGen>& kept) {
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
    if (fields.empty()) {
        root.removeKey("/AcroForm");
        return;
    }
    form = form.shallowCopy();
    keep_only(form, ACROFORM_KEYS);
    form.replaceKey("/Fields", Handle::newArray(fields));
    auto resources = form.getKey("/DR");
    if (resources.isDictionary()) {
        resources = resources.shallowCopy();
        keep_only(resources, {"/Font", "/Encoding"});
        form.replaceKey("/DR", resources);
    }
    root.replaceKey("/AcroForm", form);
}

// ---- resources ---------------------------------------------------------------------------

// Every name a content uses as an operand, written in an array or a dictionary included: the
// resources it can read are among them.
class Names final : public QPDFObjectHandle::ParserCallbacks {
  public:
    std::set<std::string> names;

    void handleObject(QPDFObjectHandle object) override { add(object, 0); }
    void handleEOF() override {}

  private:
    void add(Handle object, std::size_t depth) {
        if (depth > MAX_DEPTH) return;
        if (object.isName()) {
            names.insert(object.getName());
        } else if (object.isArray()) {
            for (auto item : object.aitems()) add(item, depth + 1);
        } else if (object.isDictionary()) {
            for (auto [key, value] : object.ditems()) add(value, depth + 1);
        }
    }
};

// Trims the resources of pages and of the forms they and their annotations paint to the
// names each content uses, so that what a page shared with a page no longer there goes. A
// content that cannot be read keeps its resources as they are.
class Resources {
  public:
    explicit Resources(QPDF& doc) : doc_(doc) {}

    void page(Handle page) {
        auto used = names([&](QPDFObjectHandle::ParserCallbacks* cb) {
            QPDFPageObjectHelper(page).parseContents(cb);
        });
        if (used) trim(page, *used, 0);
    }

    // An appearance stream or another form painted by a kept annotation.
    void form(Handle stream, std::size_t depth = 0) {
        if (depth > MAX_DEPTH || !stream.isStream()) return;
        if (!done_.insert(stream.getObjGen()).second) return;
        auto used =
            names([&](QPDFObjectHandle::ParserCallbacks* cb) { stream.parseAsContents(cb); });
        if (used) trim(stream.getDict(), *used, depth);
    }

  private:
    using Parse = std::function<void(QPDFObjectHandle::ParserCallbacks*)>;

    std::optional<std::set<std::string>> names(const Parse& parse) {
        Names found;
        auto before = doc_.numWarnings();
        try {
            parse(&found);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (doc_.numWarnings() != before) return std::nullopt;
        return std::move(found.names);
    }

    void trim(Handle holder, std::set<std::string> used, std::size_t depth) {
        auto resources = holder.getKey("/Resources");
        if (!resources.isDictionary()) return;
        // Forms painted from here: their own resources trimmed in turn; those without any
        // read these, so their names count here.
        auto xobjects = resources.getKey("/XObject");
        if (xobjects.isDictionary()) {
            std::set<QPDFObjGen> inherited;
            for (std::size_t round = 0; round < MAX_DEPTH; ++round) {
                auto before = used.size();
                for (auto [name, painted] : xobjects.ditems()) {
                    Handle object = painted;
                    if (!used.contains(name) || !object.isFormXObject()) continue;
                    if (object.getDict().getKey("/Resources").isDictionary()) {
                        form(object, depth + 1);
                        continue;
                    }
                    if (!inherited.insert(object.getObjGen()).second) continue;
                    auto own = names(
                        [&](QPDFObjectHandle::ParserCallbacks* cb) { object.parseAsContents(cb); });
                    if (!own) return;
                    used.insert(own->begin(), own->end());
                }
                if (used.size() == before) break;
            }
        }
        auto copy = resources.shallowCopy();
        for (auto [type, dict] : resources.ditems()) {
            if (!dict.isDictionary()) continue;
            auto trimmed = Handle::newDictionary();
            for (auto [name, value] : dict.ditems())
                if (used.contains(name)) trimmed.replaceKey(name, value);
            copy.replaceKey(type, trimmed);
        }
        holder.replaceKey("/Resources", copy);
    }

    QPDF& doc_;
    std::set<QPDFObjGen> done_;
};

// The forms an annotation paints: its appearances, its widget's icons, its overlay.
void annotation_forms(Handle annotation, Resources& resources) {
    auto each = [&](Handle value) {
        if (value.isStream()) {
            resources.form(value);
        } else if (value.isDictionary()) {
            for (auto [state, stream] : value.ditems()) resources.form(stream);
        }
    };
    auto appearance = annotation.getKey("/AP");
    if (appearance.isDictionary())
        for (const char* key : {"/N", "/R", "/D"}) each(appearance.getKey(key));
    auto characteristics = annotation.getKey("/MK");
    if (characteristics.isDictionary())
        for (const char* key : {"/I", "/RI", "/IX"}) each(characteristics.getKey(key));
    each(annotation.getKey("/RO"));
}

// ---- layers ------------------------------------------------------------------------------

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

// The layer configuration of the layers that stay, their names with them; none without any.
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

}  // namespace

void remove_document_text(QPDF& doc) {
    QPDFPageDocumentHelper helper(doc);
    helper.pushInheritedAttributesToPage();
    std::vector<Handle> pages;
    std::set<QPDFObjGen> kept_pages;
    for (auto& page : helper.getAllPages()) {
        pages.push_back(page.getObjectHandle());
        kept_pages.insert(page.getObjectHandle().getObjGen());
    }
    Destinations destinations(doc, kept_pages);

    // The annotations that stay: none that carries a file or media, no popup of a note
    // that does not stay.
    std::map<QPDFObjGen, std::vector<Handle>> annotations;
    std::set<QPDFObjGen> kept;
    std::set<QPDFObjGen> widgets;
    for (auto& page : pages) {
        auto& list = annotations[page.getObjGen()];
        auto given = page.getKey("/Annots");
        if (!given.isArray()) continue;
        for (auto annotation : given.aitems()) {
            if (!annotation.isDictionary()) continue;
            auto subtype = annotation.getKey("/Subtype");
            if (subtype.isName() && CARRIER_SUBTYPES.contains(subtype.getName())) continue;
            list.push_back(annotation);
            if (annotation.isIndirect()) kept.insert(annotation.getObjGen());
        }
    }
    for (auto& [page, list] : annotations) {
        std::erase_if(list, [&](Handle annotation) {
            if (!annotation.getKey("/Subtype").isNameAndEquals("/Popup")) return false;
            if (in(kept, annotation.getKey("/Parent"))) return false;
            if (annotation.isIndirect()) kept.erase(annotation.getObjGen());
            return true;
        });
        for (auto& annotation : list)
            if (annotation.getKey("/Subtype").isNameAndEquals("/Widget") && annotation.isIndirect())
                widgets.insert(annotation.getObjGen());
    }

    std::set<QPDFObjGen> fields;
    clean_form(doc, widgets, fields);
    fields.insert(widgets.begin(), widgets.end());

    Annotations cleaner(destinations, fields);
    Resources resources(doc);
    for (auto& page : pages) {
        keep_only(page, PAGE_KEYS);
        auto& list = annotations[page.getObjGen()];
        for (auto& annotation : list) cleaner.clean(annotation, page, kept);
        // A link left with nowhere to go is only a rectangle.
        std::erase_if(list, [](Handle annotation) {
            return annotation.getKey("/Subtype").isNameAndEquals("/Link") &&
                   !annotation.hasKey("/A") && !annotation.hasKey("/Dest");
        });
        if (list.empty())
            page.removeKey("/Annots");
        else
            page.replaceKey("/Annots", Handle::newArray(list));
        resources.page(page);
        for (auto& annotation : list) annotation_forms(annotation, resources);
    }

    auto root = doc.getRoot();
    keep_only(root, CATALOG_KEYS);
    for (const char* key : {"/Version", "/PageLayout", "/PageMode"})
        if (root.hasKey(key) && !root.getKey(key).isName()) root.removeKey(key);
    auto tree = root.getKey("/Pages");
    keep_only(tree, {"/Type", "/Kids", "/Count"});
    tree.replaceKey("/Kids", Handle::newArray(pages));
    tree.replaceKey("/Count", Handle::newInteger(static_cast<long long>(pages.size())));
    for (auto& page : pages) page.replaceKey("/Parent", tree);
    doc.updateAllPagesCache();
    clean_layers(doc);

    auto trailer = doc.getTrailer();
    keep_only(trailer, {"/Root", "/Size", "/ID"});
}

}  // namespace quorvane::dossier

#include "workflow/masked_annotations.hpp"

#include "workflow/masked_drawn.hpp"
#include "workflow/masked_layers.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::dossier::cut {

namespace {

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

// Keys of a kept annotation that hold more than data, each made safe on its own.
const Keys STRUCTURAL_KEYS = {"/P",      "/A",  "/PA", "/Dest", "/Popup", "/IRT",
                              "/Parent", "/AP", "/MK", "/RO",   "/DR",    "/OC"};

// Actions that stay on a kept annotation, each with its own keys; scripts, launches, media,
// threads, layer switches and actions aimed at other annotations go.
const std::map<std::string, Keys, std::less<>> KEPT_ACTIONS = {
    {"/GoTo", {"/D"}},
    {"/URI", {"/URI", "/IsMap"}},
    {"/GoToR", {"/F", "/D", "/NewWindow"}},
    {"/Named", {"/N"}},
    {"/SubmitForm", {"/F", "/Fields", "/Flags"}},
    {"/ResetForm", {"/Fields", "/Flags"}}};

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

}  // namespace

class Annotations::Impl {
  public:
    Impl(QPDF& doc, const std::set<QPDFObjGen>& pages, const std::set<QPDFObjGen>& fields)
        : destinations_(doc, pages), fields_(fields) {}

    // An annotation kept on `page`, with what it may keep; `kept` are those that stay.
    void clean(Handle annotation, Handle page, const std::set<QPDFObjGen>& kept) {
        keep_only(annotation, ANNOTATION_KEYS);
        for (const auto& key : annotation.getKeys())
            if (!STRUCTURAL_KEYS.contains(key) && !plain(annotation.getKey(key)))
                annotation.removeKey(key);
        // Its page is the one it is kept on, whatever it named, written inline or not.
        annotation.replaceKey("/P", page);
        // A widget's parent is its field, kept or gone; any other annotation's is the one
        // it belongs to, which must stay.
        bool widget = annotation.getKey("/Subtype").isNameAndEquals("/Widget");
        if (!in(widget ? fields_ : kept, annotation.getKey("/Parent")))
            annotation.removeKey("/Parent");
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
        auto type = action.getKey("/S").getName();
        auto copy = Handle::newDictionary();
        copy.replaceKey("/S", action.getKey("/S"));
        for (const auto& key : KEPT_ACTIONS.find(type)->second)
            if (action.hasKey(key)) copy.replaceKey(key, action.getKey(key));
        if (type == "/URI") {
            auto address = copy.getKey("/URI");
            if (!address.isString() || !safe_address(address.getStringValue()))
                return Handle::newNull();
        }
        if (type == "/GoTo") {
            auto dest = destinations_.resolve(copy.getKey("/D"));
            if (dest.isNull()) return Handle::newNull();
            copy.replaceKey("/D", dest);
            copy.removeKey("/SD");  // a structure destination: the tree is gone
        } else if (type == "/GoToR") {
            // The other document by its name alone, never a file carried along.
            auto file = copy.getKey("/F");
            if (file.isDictionary()) {
                auto name = file.getKey("/UF").isString() ? file.getKey("/UF") : file.getKey("/F");
                if (!name.isString()) return Handle::newNull();
                copy.replaceKey("/F", Handle::newString(name.getStringValue()));
            }
            if (!plain(copy.getKey("/F")) || !plain(copy.getKey("/D"))) return Handle::newNull();
        } else if (type == "/SubmitForm" || type == "/ResetForm") {
            if (type == "/SubmitForm") {
                // Sent to an address only: a script address or a file goes with the action.
                auto file = copy.getKey("/F");
                auto address = file.isDictionary() ? file.getKey("/F") : file;
                if (file.isDictionary() && !file.getKey("/FS").isNameAndEquals("/URL"))
                    return Handle::newNull();
                if (!address.isString() || !safe_address(address.getStringValue()))
                    return Handle::newNull();
                copy.replaceKey("/F", Handle::newString(address.getStringValue()));
            }
            // Fields named by reference stay when kept; names of fields no longer there go,
            // and so does an action left with none of the fields it named.
            auto fields = copy.getKey("/Fields");
            if (fields.isArray()) {
                std::vector<Handle> remaining;
                for (auto field : fields.aitems())
                    if (in(fields_, field)) remaining.push_back(field);
                if (remaining.empty() && fields.getArrayNItems() > 0) return Handle::newNull();
                copy.replaceKey("/Fields", Handle::newArray(remaining));
            } else {
                copy.removeKey("/Fields");
            }
            if (!plain(copy.getKey("/Flags"))) copy.removeKey("/Flags");
        } else {
            for (const auto& key : copy.getKeys())
                if (!plain(copy.getKey(key))) copy.removeKey(key);
        }
        return copy;
    }

    Destinations destinations_;
    const std::set<QPDFObjGen>& fields_;
};

Annotations::Annotations(QPDF& doc, const std::set<QPDFObjGen>& pages,
                         const std::set<QPDFObjGen>& fields)
    : impl_(std::make_unique<Impl>(doc, pages, fields)) {}
Annotations::~Annotations() = default;
void Annotations::clean(Handle annotation, Handle page, const std::set<QPDFObjGen>& kept) {
    impl_->clean(annotation, page, kept);
}

void annotation_forms(Handle annotation, Drawn& drawn) {
    auto each = [&](Handle value) -> Handle {
        if (value.isStream()) return drawn.form(value);
        // A map of states holds streams by state name: a typed dictionary (a page) is none.
        if (!value.isDictionary() || value.hasKey("/Type")) return Handle::newNull();
        auto states = Handle::newDictionary();
        for (auto [state, stream] : value.ditems())
            if (stream.isStream()) states.replaceKey(state, drawn.form(stream));
        return states;
    };
    auto appearance = annotation.getKey("/AP");
    annotation.removeKey("/AP");
    if (appearance.isDictionary()) {
        auto kept = Handle::newDictionary();
        for (const char* key : {"/N", "/R", "/D"})
            if (auto v = each(appearance.getKey(key)); !v.isNull()) kept.replaceKey(key, v);
        annotation.replaceKey("/AP", kept);
    }
    auto characteristics = annotation.getKey("/MK");
    annotation.removeKey("/MK");
    if (characteristics.isDictionary()) {
        auto kept = Handle::newDictionary();
        for (const char* key : {"/R", "/BC", "/BG", "/CA", "/RC", "/AC", "/IF", "/TP"})
            if (characteristics.hasKey(key) && plain(characteristics.getKey(key)))
                kept.replaceKey(key, characteristics.getKey(key));
        for (const char* key : {"/I", "/RI", "/IX"})
            if (auto icon = characteristics.getKey(key); icon.isStream())
                kept.replaceKey(key, drawn.form(icon));
        annotation.replaceKey("/MK", kept);
    }
    auto overlay = annotation.getKey("/RO");
    annotation.removeKey("/RO");
    if (overlay.isStream()) annotation.replaceKey("/RO", drawn.form(overlay));
    if (annotation.hasKey("/DR"))
        annotation.replaceKey("/DR", drawn.default_resources(annotation.getKey("/DR")));
    auto layer = safe_layer(annotation.getKey("/OC"));
    annotation.removeKey("/OC");
    if (!layer.isNull()) annotation.replaceKey("/OC", layer);
}

}  // namespace quorvane::dossier::cut

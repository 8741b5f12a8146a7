#include "workflow/masked_source.hpp"

#include "base/errors.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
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

// Keys of a kept annotation that hold more than data, each made safe on its own.
const Keys STRUCTURAL_KEYS = {"/P",      "/A",  "/PA", "/Dest", "/Popup", "/IRT",
                              "/Parent", "/AP", "/MK", "/RO",   "/DR",    "/OC"};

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

// Actions that stay on a kept annotation, each with its own keys; scripts, launches, media,
// threads, layer switches and actions aimed at other annotations go.
const std::map<std::string, Keys, std::less<>> KEPT_ACTIONS = {
    {"/GoTo", {"/D"}},
    {"/URI", {"/URI", "/IsMap"}},
    {"/GoToR", {"/F", "/D", "/NewWindow"}},
    {"/Named", {"/N"}},
    {"/SubmitForm", {"/F", "/Fields", "/Flags"}},
    {"/ResetForm", {"/Fields", "/Flags"}}};

// Every kind of action, by the names its /S takes.
const Keys ACTION_KINDS = {"/GoTo",      "/GoToR",      "/GoToE",      "/GoToDp",
                           "/Launch",    "/Thread",     "/URI",        "/Sound",
                           "/Movie",     "/Hide",       "/Named",      "/SubmitForm",
                           "/ResetForm", "/ImportData", "/JavaScript", "/SetOCGState",
                           "/Rendition", "/Trans",      "/GoTo3DView", "/RichMediaExecute"};

// What an address may lead to from a kept page: a page on the web or a mail, never a script.
bool safe_address(std::string_view address) {
    // A control character (a NUL, a line break) lets a viewer open other than what was read.
    for (char c : address)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    auto colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme;
    for (char c : address.substr(0, colon))
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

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

// ---- what the kept contents draw ---------------------------------------------------------

// The kinds of resource a content names, each with its operators.
enum Kind : std::size_t { FONT, XOBJECT, GSTATE, SHADING, COLORSPACE, PATTERN, PROPERTIES, KINDS };
constexpr std::array<const char*, KINDS> KIND_KEYS = {
    "/Font", "/XObject", "/ExtGState", "/Shading", "/ColorSpace", "/Pattern", "/Properties"};

using Uses = std::array<std::set<std::string>, KINDS>;

// The names a content uses, each as the kind its operator reads. Tokens that cannot be read
// are skipped: the operators around them still count, and an operand of the wrong type names
// nothing.
class Operators final : public QPDFObjectHandle::ParserCallbacks {
  public:
    Uses uses;

    void handleObject(QPDFObjectHandle object) override {
        if (!object.isOperator()) {
            // An operator takes at most a few operands; the last ones are those it reads.
            if (operands_.size() >= 64) operands_.erase(operands_.begin());
            operands_.push_back(object);
            return;
        }
        auto op = object.getOperatorValue();
        auto from_end = [&](std::size_t n, Kind kind) {
            if (operands_.size() < n) return;
            auto operand = operands_[operands_.size() - n];
            if (operand.isName()) uses[kind].insert(operand.getName());
        };
        if (op == "Tf") {
            from_end(2, FONT);
        } else if (op == "Do") {
            from_end(1, XOBJECT);
        } else if (op == "gs") {
            from_end(1, GSTATE);
        } else if (op == "sh") {
            from_end(1, SHADING);
        } else if (op == "cs" || op == "CS") {
            from_end(1, COLORSPACE);
        } else if (op == "scn" || op == "SCN") {
            from_end(1, PATTERN);
        } else if (op == "BDC" || op == "DP") {
            from_end(1, PROPERTIES);
        } else if (op == "ID") {
            // An inline image's colour space, by its long or short key.
            for (std::size_t i = 0; i + 1 < operands_.size(); ++i) {
                auto key = operands_[i];
                if (key.isNameAndEquals("/CS") || key.isNameAndEquals("/ColorSpace")) {
                    auto space = operands_[i + 1];
                    if (space.isName()) uses[COLORSPACE].insert(space.getName());
                    if (space.isArray() && space.getArrayNItems() > 1 &&
                        space.getArrayItem(1).isName())
                        uses[COLORSPACE].insert(space.getArrayItem(1).getName());
                }
            }
        }
        operands_.clear();
    }
    void handleEOF() override {}

  private:
    std::vector<Handle> operands_;
};

// Keys of a stream that say how its data is stored.
const Keys STREAM_KEYS = {"/Length", "/Filter", "/DecodeParms"};
const Keys IMAGE_KEYS = {"/Type",        "/Subtype",         "/Width",  "/Height",
                         "/Intent",      "/ImageMask",       "/Decode", "/Interpolate",
                         "/SMaskInData", "/BitsPerComponent"};
const Keys FORM_KEYS = {"/Type", "/Subtype", "/FormType", "/BBox", "/Matrix"};
const Keys GROUP_KEYS = {"/Type", "/S", "/I", "/K"};
const Keys FONT_KEYS = {"/Type",     "/Subtype", "/Name",     "/BaseFont",     "/FirstChar",
                        "/LastChar", "/Widths",  "/FontBBox", "/FontMatrix",   "/DW",
                        "/W",        "/DW2",     "/W2",       "/CIDSystemInfo"};
const Keys DESCRIPTOR_KEYS = {
    "/Type",     "/FontName",    "/FontFamily", "/FontStretch", "/FontWeight", "/Flags",
    "/FontBBox", "/ItalicAngle", "/Ascent",     "/Descent",     "/Leading",    "/CapHeight",
    "/XHeight",  "/StemV",       "/StemH",      "/AvgWidth",    "/MaxWidth",   "/MissingWidth",
    "/CharSet",  "/Style",       "/Lang"};
const Keys FONT_FILE_KEYS = {"/Length1", "/Length2", "/Length3", "/Subtype"};
const Keys CMAP_KEYS = {"/Type", "/CMapName", "/CIDSystemInfo", "/WMode"};
const Keys GSTATE_KEYS = {"/Type",          "/LW", "/LC", "/LJ", "/ML", "/D",  "/RI", "/OP",  "/op",
                          "/OPM",           "/FL", "/SM", "/SA", "/BM", "/CA", "/ca", "/AIS", "/TK",
                          "/UseBlackPtComp"};
const Keys SOFT_MASK_KEYS = {"/Type", "/S", "/BC"};
const Keys FUNCTION_KEYS = {
    "/FunctionType", "/Domain", "/Range", "/Size", "/BitsPerSample", "/Order", "/Encode",
    "/Decode",       "/C0",     "/C1",    "/N",    "/Bounds"};
const Keys SHADING_KEYS = {
    "/ShadingType", "/Background", "/BBox",          "/AntiAlias",         "/Domain",
    "/Coords",      "/Extend",     "/Matrix",        "/BitsPerCoordinate", "/BitsPerComponent",
    "/BitsPerFlag", "/Decode",     "/VerticesPerRow"};
const Keys TILING_KEYS = {"/Type", "/PatternType", "/PaintType", "/TilingType",
                          "/BBox", "/XStep",       "/YStep",     "/Matrix"};

// A dictionary that is an action, a script, a file or a reference to one, though written
// with data alone: it is no drawing data of anything kept.
bool carrier(Handle dict) {
    for (const char* key : {"/JS", "/EF", "/RF", "/AA", "/Next", "/FS"})
        if (dict.hasKey(key)) return true;
    auto type = dict.getKey("/Type");
    if (type.isNameAndEquals("/Filespec") || type.isNameAndEquals("/EmbeddedFile") ||
        type.isNameAndEquals("/Action"))
        return true;
    auto kind = dict.getKey("/S");
    if (kind.isName() && ACTION_KINDS.contains(kind.getName())) return true;
    auto address = dict.getKey("/URI");
    return !address.isNull() && !(address.isString() && safe_address(address.getStringValue()));
}

// Data alone: numbers, names, strings and containers of them, never a stream, an action or a
// file.
bool plain(Handle value, std::size_t depth = 0) {
    if (depth > 8) return false;
    if (value.isArray()) {
        for (auto item : value.aitems())
            if (!plain(item, depth + 1)) return false;
        return true;
    }
    if (value.isDictionary()) {
        if (carrier(value)) return false;
        // A link up into the document's tree (a page, a field, a note) is no datum.
        for (const char* key : {"/Parent", "/P"})
            if (value.getKey(key).isDictionary()) return false;
        for (auto [key, item] : value.ditems())
            if (!plain(item, depth + 1)) return false;
        return true;
    }
    return value.isNull() || value.isBool() || value.isNumber() || value.isName() ||
           value.isString();
}

// Of `dict`, the keys in `keys` whose value is data alone; every other key goes unless the
// caller sets it again.
void keep_plain(Handle dict, const Keys& keys) {
    for (const auto& key : dict.getKeys())
        if (!keys.contains(key) || !plain(dict.getKey(key))) dict.removeKey(key);
    // What is kept is kept as what it draws: a type or kind that would make it a file or an
    // action goes with the rest.
    auto type = dict.getKey("/Type");
    if (type.isNameAndEquals("/Filespec") || type.isNameAndEquals("/EmbeddedFile") ||
        type.isNameAndEquals("/Action"))
        dict.removeKey("/Type");
    auto kind = dict.getKey("/S");
    if (kind.isName() && ACTION_KINDS.contains(kind.getName())) dict.removeKey("/S");
}

errors::AppError unreadable_page(std::size_t number) {
    // The form's default resources are read before any page: no page to mask would help.
    if (number == 0) return errors::Code::DAMAGED_PDF;
    errors::AppError error(errors::Code::UNREADABLE_PAGE);
    error.page = static_cast<std::uint32_t>(number);
    return error;
}

// Why a cut could not be built.
struct Refused {
    enum { unreadable, cancelled } why;
};

// Builds what the kept contents draw: every content gets resources of its own, holding for
// each kind only the names its operators use as that kind, each resource kept with only the
// keys it needs to be drawn and, where it draws in turn, resources built the same way. A
// content is read once for each set of resources it is read with.
class Drawn {
  public:
    Drawn(QPDF& doc, const std::atomic<bool>& cancel) : doc_(doc), cancel_(cancel) {}

    // The page's contents, with its resources as the source gave them.
    void page(Handle page) {
        auto available = page.getKey("/Resources");
        auto contents = page.getKey("/Contents");
        auto group = page.getKey("/Group");
        for (const auto& key : page.getKeys())
            if (key != "/Parent" && key != "/Annots" && !plain(page.getKey(key)))
                page.removeKey(key);
        // Only streams draw: anything else given as contents goes, however plain it looks.
        page.removeKey("/Contents");
        if (contents.isStream()) contents = Handle::newArray({contents});
        if (contents.isArray()) {
            std::vector<Handle> streams;
            for (auto content : contents.aitems())
                if (content.isStream()) streams.push_back(data(content));
            // An array of our own making belongs to no document, and qpdf reading contents
            // that belong to none turns each warning into a failure: one stream stands alone.
            if (streams.size() == 1)
                page.replaceKey("/Contents", streams.front());
            else if (!streams.empty())
                page.replaceKey("/Contents", doc_.makeIndirectObject(Handle::newArray(streams)));
        }
        if (auto g = this->group(group); !g.isNull()) page.replaceKey("/Group", g);
        auto uses = read([&](QPDFObjectHandle::ParserCallbacks* cb) {
            QPDFPageObjectHelper(page).parseContents(cb);
        });
        page.replaceKey("/Resources", build(uses, available, 0));
    }

    // A form shown on its own (an appearance, an icon), with no resources to inherit.
    Handle form(Handle stream) { return form(stream, Handle::newDictionary(), 0); }

    // The fonts of a form's default resources, as a widget or the form dictionary holds them.
    Handle default_resources(Handle resources) {
        auto out = Handle::newDictionary();
        if (!resources.isDictionary()) return out;
        auto fonts = resources.getKey("/Font");
        if (fonts.isDictionary()) {
            auto kept = Handle::newDictionary();
            for (auto [name, value] : fonts.ditems())
                if (auto f = font(value, Handle::newDictionary(), 0); !f.isNull())
                    kept.replaceKey(name, f);
            out.replaceKey("/Font", kept);
        }
        auto encodings = resources.getKey("/Encoding");
        if (encodings.isDictionary() && plain(encodings)) out.replaceKey("/Encoding", encodings);
        return out;
    }

    // A layer or layer expression as a content or an object names it, or null.
    static Handle layer(Handle value) {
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
                    !layer(group).isNull())
                    kept.push_back(group);
        keep_plain(value, {"/Type", "/P"});
        value.replaceKey("/OCGs", Handle::newArray(kept));
        return value;
    }

  private:
    using Parse = std::function<void(QPDFObjectHandle::ParserCallbacks*)>;

    Uses read(const Parse& parse) {
        if (cancel_.load(std::memory_order_acquire)) throw Refused{Refused::cancelled};
        Operators found;
        try {
            parse(&found);
        } catch (const std::exception&) {
            throw Refused{Refused::unreadable};
        }
        return std::move(found.uses);
    }

    // A key for the resources a content is read with: the same dictionary, or one written the
    // same, reads the same.
    static std::string identity(Handle resources) {
        if (resources.isIndirect()) return resources.getObjGen().unparse(' ');
        return resources.unparse();
    }

    Handle build(const Uses& uses, Handle available, std::size_t depth) {
        auto out = Handle::newDictionary();
        if (!available.isDictionary() || depth > MAX_DEPTH) return out;
        for (std::size_t kind = 0; kind < KINDS; ++kind) {
            auto given = available.getKey(KIND_KEYS[kind]);
            if (!given.isDictionary() || uses[kind].empty()) continue;
            auto kept = Handle::newDictionary();
            for (const auto& name : uses[kind]) {
                if (!given.hasKey(name)) continue;
                auto value =
                    resource(static_cast<Kind>(kind), given.getKey(name), available, depth);
                if (!value.isNull()) kept.replaceKey(name, value);
            }
            if (kept.getDictAsMap().empty()) continue;
            out.replaceKey(KIND_KEYS[kind], kept);
        }
        return out;
    }

    Handle resource(Kind kind, Handle value, Handle available, std::size_t depth) {
        switch (kind) {
            case FONT:
                return font(value, available, depth);
            case XOBJECT:
                if (value.isFormXObject()) return form(value, available, depth + 1);
                if (value.isImage()) return image(value, 0);
                return Handle::newNull();
            case GSTATE:
                return gstate(value, available, depth);
            case SHADING:
                return shading(value);
            case COLORSPACE:
                return color_space(value, 0);
            case PATTERN:
                return pattern(value, available, depth);
            case PROPERTIES:
                return layer(value);
            case KINDS:
                break;
        }
        return Handle::newNull();
    }

    // Once per object: a shared resource is made safe the first time it is reached.
    bool first(Handle object) {
        return !object.isIndirect() || visited_.insert(object.getObjGen()).second;
    }

    static void stream_keys(Handle stream, const Keys& keys) {
        auto dict = stream.getDict();
        Keys all = keys;
        all.insert(STREAM_KEYS.begin(), STREAM_KEYS.end());
        auto parms = dict.getKey("/DecodeParms");
        keep_plain(dict, all);
        // JBIG2 images keep their global segments, a stream of data alone.
        auto with_globals = [](Handle p) {
            if (!p.isDictionary()) return plain(p);
            for (auto [key, item] : p.ditems())
                if (key == "/JBIG2Globals" ? !item.isStream() : !plain(item)) return false;
            return true;
        };
        bool fine = parms.isArray() ? std::ranges::all_of(parms.getArrayAsVector(), with_globals)
                                    : parms.isNull() || with_globals(parms);
        if (!parms.isNull() && fine) {
            auto each = parms.isArray() ? parms.getArrayAsVector() : std::vector<Handle>{parms};
            for (auto p : each)
                if (p.isDictionary() && p.getKey("/JBIG2Globals").isStream())
                    keep_plain(p.getKey("/JBIG2Globals").getDict(), STREAM_KEYS);
            dict.replaceKey("/DecodeParms", parms);
        }
    }

    // A stream of data alone, such as a font file or a lookup table.
    static Handle data(Handle stream, const Keys& keys = {}) {
        if (!stream.isStream()) return Handle::newNull();
        stream_keys(stream, keys);
        return stream;
    }

    Handle image(Handle stream, std::size_t depth) {
        if (!stream.isStream() || depth > 2) return Handle::newNull();
        if (!first(stream)) return stream;
        auto dict = stream.getDict();
        auto space = dict.getKey("/ColorSpace");
        auto mask = dict.getKey("/Mask");
        auto soft = dict.getKey("/SMask");
        auto layer = dict.getKey("/OC");
        stream_keys(stream, IMAGE_KEYS);
        if (!space.isNull())
            if (auto s = color_space(space, 0); !s.isNull()) dict.replaceKey("/ColorSpace", s);
        if (mask.isArray() && plain(mask)) dict.replaceKey("/Mask", mask);
        if (mask.isStream() && mask.getDict().getKey("/Subtype").isNameAndEquals("/Image"))
            dict.replaceKey("/Mask", image(mask, depth + 1));
        if (soft.isStream() && soft.getDict().getKey("/Subtype").isNameAndEquals("/Image"))
            dict.replaceKey("/SMask", image(soft, depth + 1));
        if (auto l = Drawn::layer(layer); !l.isNull()) dict.replaceKey("/OC", l);
        return stream;
    }

    // A form as painted from a content that reads `available`: with resources of its own it
    // reads those, else those of what paints it, in a copy of its own for each such set.
    Handle form(Handle stream, Handle available, std::size_t depth) {
        if (!stream.isStream() || depth > MAX_DEPTH) return Handle::newNull();
        auto og = stream.getObjGen();
        auto [original, fresh] = originals_.try_emplace(og, stream.getDict().getKey("/Resources"));
        auto own = original->second;
        auto reads = own.isDictionary() ? own : available;
        auto& placed = forms_[og];
        auto key = identity(reads);
        if (auto found = placed.find(key); found != placed.end()) return found->second;
        Handle form = placed.empty() ? stream : stream.copyStream();
        placed.emplace(key, form);
        auto dict = form.getDict();
        auto group = dict.getKey("/Group");
        auto layer = dict.getKey("/OC");
        stream_keys(form, FORM_KEYS);
        if (auto g = this->group(group); !g.isNull()) dict.replaceKey("/Group", g);
        if (auto l = Drawn::layer(layer); !l.isNull()) dict.replaceKey("/OC", l);
        auto uses = read([&](QPDFObjectHandle::ParserCallbacks* cb) { form.parseAsContents(cb); });
        dict.replaceKey("/Resources", build(uses, reads, depth + 1));
        return form;
    }

    // A transparency group's own keys and colour space, written anew.
    Handle group(Handle given) {
        if (!given.isDictionary()) return Handle::newNull();
        auto kept = Handle::newDictionary();
        for (const auto& k : GROUP_KEYS)
            if (given.hasKey(k) && plain(given.getKey(k))) kept.replaceKey(k, given.getKey(k));
        if (auto s = color_space(given.getKey("/CS"), 0); !s.isNull()) kept.replaceKey("/CS", s);
        return kept;
    }

    Handle font(Handle value, Handle available, std::size_t depth) {
        if (!value.isDictionary() || depth > MAX_DEPTH) return Handle::newNull();
        if (!first(value)) return value;
        auto descriptor = value.getKey("/FontDescriptor");
        auto encoding = value.getKey("/Encoding");
        auto unicode = value.getKey("/ToUnicode");
        auto descendants = value.getKey("/DescendantFonts");
        auto map = value.getKey("/CIDToGIDMap");
        auto procedures = value.getKey("/CharProcs");
        auto own = value.getKey("/Resources");
        keep_plain(value, FONT_KEYS);
        if (descriptor.isDictionary()) {
            if (first(descriptor)) {
                auto files = std::vector<std::pair<std::string, Handle>>{};
                for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3", "/CIDSet"})
                    files.emplace_back(key, descriptor.getKey(key));
                keep_plain(descriptor, DESCRIPTOR_KEYS);
                for (auto& [key, file] : files)
                    if (file.isStream()) descriptor.replaceKey(key, data(file, FONT_FILE_KEYS));
            }
            value.replaceKey("/FontDescriptor", descriptor);
        }
        if (encoding.isName() || (encoding.isDictionary() && plain(encoding))) {
            value.replaceKey("/Encoding", encoding);
        } else if (encoding.isStream()) {
            value.replaceKey("/Encoding", cmap(encoding, 0));
        }
        if (unicode.isStream()) value.replaceKey("/ToUnicode", data(unicode));
        if (unicode.isName()) value.replaceKey("/ToUnicode", unicode);
        if (map.isName()) value.replaceKey("/CIDToGIDMap", map);
        if (map.isStream()) value.replaceKey("/CIDToGIDMap", data(map));
        if (descendants.isArray()) {
            std::vector<Handle> kept;
            for (auto d : descendants.aitems())
                if (auto f = font(d, available, depth + 1); !f.isNull()) kept.push_back(f);
            value.replaceKey("/DescendantFonts", Handle::newArray(kept));
        }
        if (procedures.isDictionary()) {
            // Glyphs drawn by content: read with the font's own resources, or the painter's.
            auto reads = own.isDictionary() ? own : available;
            Uses uses;
            auto kept = Handle::newDictionary();
            for (auto [glyph, procedure] : procedures.ditems()) {
                if (!procedure.isStream()) continue;
                auto found = read(
                    [&](QPDFObjectHandle::ParserCallbacks* cb) { procedure.parseAsContents(cb); });
                for (std::size_t k = 0; k < KINDS; ++k) uses[k].merge(found[k]);
                kept.replaceKey(glyph, data(procedure));
            }
            value.replaceKey("/CharProcs", kept);
            value.replaceKey("/Resources", build(uses, reads, depth + 1));
        }
        return value;
    }

    Handle cmap(Handle stream, std::size_t depth) {
        if (!stream.isStream() || depth > 4) return Handle::newNull();
        auto uses = stream.getDict().getKey("/UseCMap");
        data(stream, CMAP_KEYS);
        if (uses.isName()) stream.getDict().replaceKey("/UseCMap", uses);
        if (uses.isStream()) stream.getDict().replaceKey("/UseCMap", cmap(uses, depth + 1));
        return stream;
    }

    Handle gstate(Handle value, Handle available, std::size_t depth) {
        if (!value.isDictionary()) return Handle::newNull();
        auto font = value.getKey("/Font");
        auto soft = value.getKey("/SMask");
        auto halftone = value.getKey("/HT");
        std::vector<std::pair<std::string, Handle>> transfers;
        for (const char* key : {"/BG", "/BG2", "/UCR", "/UCR2", "/TR", "/TR2"})
            transfers.emplace_back(key, value.getKey(key));
        keep_plain(value, GSTATE_KEYS);
        if (font.isArray() && font.getArrayNItems() == 2 && font.getArrayItem(1).isNumber())
            if (auto f = this->font(font.getArrayItem(0), available, depth + 1); !f.isNull())
                value.replaceKey("/Font", Handle::newArray({f, font.getArrayItem(1)}));
        if (halftone.isName()) value.replaceKey("/HT", halftone);
        for (auto& [key, given] : transfers)
            if (auto f = functions(given); !f.isNull()) value.replaceKey(key, f);
        if (soft.isName()) value.replaceKey("/SMask", soft);
        if (soft.isDictionary()) {
            auto group = soft.getKey("/G");
            auto transfer = soft.getKey("/TR");
            auto kept = Handle::newDictionary();
            for (const auto& k : SOFT_MASK_KEYS)
                if (soft.hasKey(k) && plain(soft.getKey(k))) kept.replaceKey(k, soft.getKey(k));
            if (auto f = functions(transfer); !f.isNull()) kept.replaceKey("/TR", f);
            if (auto g = form(group, available, depth + 1); !g.isNull()) {
                kept.replaceKey("/G", g);
                value.replaceKey("/SMask", kept);
            }
        }
        return value;
    }

    // A function, an array of them, or a name such as /Identity.
    Handle functions(Handle value, std::size_t depth = 0) {
        if (depth > 4) return Handle::newNull();
        if (value.isName()) return value;
        if (value.isArray()) {
            std::vector<Handle> kept;
            for (auto item : value.aitems()) {
                auto f = functions(item, depth + 1);
                if (f.isNull()) return Handle::newNull();
                kept.push_back(f);
            }
            return Handle::newArray(kept);
        }
        if (!value.isDictionary()) return Handle::newNull();
        auto inner = value.getKey("/Functions");
        if (value.isStream())
            stream_keys(value, FUNCTION_KEYS);
        else
            keep_plain(value, FUNCTION_KEYS);
        auto dict = value.isStream() ? value.getDict() : value;
        if (inner.isArray())
            if (auto f = functions(inner, depth + 1); !f.isNull()) dict.replaceKey("/Functions", f);
        return value;
    }

    Handle shading(Handle value) {
        if (!value.isDictionary()) return Handle::newNull();
        auto dict = value.isStream() ? value.getDict() : value;
        auto space = dict.getKey("/ColorSpace");
        auto function = dict.getKey("/Function");
        if (value.isStream())
            stream_keys(value, SHADING_KEYS);
        else
            keep_plain(value, SHADING_KEYS);
        if (auto s = color_space(space, 0); !s.isNull()) dict.replaceKey("/ColorSpace", s);
        if (auto f = functions(function); !f.isNull()) dict.replaceKey("/Function", f);
        return value;
    }

    Handle pattern(Handle value, Handle available, std::size_t depth) {
        if (value.isStream()) {
            // A tiling pattern: a content of its own.
            auto og = value.getObjGen();
            auto [original, fresh] =
                originals_.try_emplace(og, value.getDict().getKey("/Resources"));
            auto own = original->second;
            auto reads = own.isDictionary() ? own : available;
            auto& placed = forms_[og];
            auto key = identity(reads);
            if (auto found = placed.find(key); found != placed.end()) return found->second;
            Handle tile = placed.empty() ? value : value.copyStream();
            placed.emplace(key, tile);
            stream_keys(tile, TILING_KEYS);
            auto uses =
                read([&](QPDFObjectHandle::ParserCallbacks* cb) { tile.parseAsContents(cb); });
            tile.getDict().replaceKey("/Resources", build(uses, reads, depth + 1));
            return tile;
        }
        if (!value.isDictionary()) return Handle::newNull();
        auto shade = value.getKey("/Shading");
        auto state = value.getKey("/ExtGState");
        keep_plain(value, {"/Type", "/PatternType", "/Matrix"});
        if (auto s = shading(shade); !s.isNull()) value.replaceKey("/Shading", s);
        if (auto g = gstate(state, available, depth); !g.isNull())
            value.replaceKey("/ExtGState", g);
        return value;
    }

    // A colour space written anew from what draws with it.
    Handle color_space(Handle value, std::size_t depth) {
        if (depth > 4) return Handle::newNull();
        if (value.isName()) return value;
        if (!value.isArray() || value.getArrayNItems() < 1) return Handle::newNull();
        auto items = value.getArrayAsVector();
        auto family = items[0];
        if (!family.isName()) return Handle::newNull();
        auto name = family.getName();
        auto at = [&](std::size_t i) { return i < items.size() ? items[i] : Handle::newNull(); };
        std::vector<Handle> out{family};
        if (name == "/ICCBased") {
            auto profile = at(1);
            if (!profile.isStream()) return Handle::newNull();
            auto alternate = profile.getDict().getKey("/Alternate");
            stream_keys(profile, {"/N", "/Range"});
            if (auto a = color_space(alternate, depth + 1); !a.isNull())
                profile.getDict().replaceKey("/Alternate", a);
            out.push_back(profile);
        } else if (name == "/Indexed" || name == "/I") {
            auto base = color_space(at(1), depth + 1);
            auto lookup = at(3);
            if (base.isNull() || !at(2).isNumber()) return Handle::newNull();
            if (lookup.isStream())
                lookup = data(lookup);
            else if (!lookup.isString())
                return Handle::newNull();
            out.insert(out.end(), {base, at(2), lookup});
        } else if (name == "/Separation" || name == "/DeviceN") {
            auto alternate = color_space(at(2), depth + 1);
            auto tint = functions(at(3));
            if (!plain(at(1)) || alternate.isNull() || tint.isNull()) return Handle::newNull();
            out.insert(out.end(), {at(1), alternate, tint});
        } else if (name == "/Pattern") {
            if (items.size() > 1) {
                auto base = color_space(at(1), depth + 1);
                if (base.isNull()) return Handle::newNull();
                out.push_back(base);
            }
        } else if (name == "/CalGray" || name == "/CalRGB" || name == "/Lab") {
            if (!at(1).isDictionary() || !plain(at(1))) return Handle::newNull();
            out.push_back(at(1));
        } else if (items.size() != 1) {
            return Handle::newNull();
        }
        return Handle::newArray(out);
    }

    QPDF& doc_;
    const std::atomic<bool>& cancel_;
    std::set<QPDFObjGen> visited_;
    std::map<QPDFObjGen, Handle> originals_;
    std::map<QPDFObjGen, std::map<std::string, Handle>> forms_;
};

// What an annotation paints: its appearances (streams only), its widget's icons, its overlay.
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
    auto layer = Drawn::layer(annotation.getKey("/OC"));
    annotation.removeKey("/OC");
    if (!layer.isNull()) annotation.replaceKey("/OC", layer);
}

// ---- annotations -------------------------------------------------------------------------

class Annotations {
  public:
    Annotations(Destinations& destinations, const std::set<QPDFObjGen>& fields)
        : destinations_(destinations), fields_(fields) {}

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

errors::Status remove_document_text(QPDF& doc, const std::atomic<bool>& cancel) {
    // Viewers take what the configuration lists as a layer without its type: named so here,
    // such a layer stays a layer, and what it hides stays hidden.
    auto properties = doc.getRoot().getKey("/OCProperties");
    auto listed = properties.isDictionary() ? properties.getKey("/OCGs") : Handle::newNull();
    if (listed.isArray())
        for (auto layer : listed.aitems())
            if (layer.isDictionary() && layer.isIndirect() && !layer.hasKey("/Type"))
                layer.replaceKey("/Type", Handle::newName("/OCG"));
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
            // A page or any other object listed among annotations is none.
            auto type = annotation.getKey("/Type");
            if (type.isName() && type.getName() != "/Annot") continue;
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

    Drawn drawn(doc, cancel);
    std::size_t number = 0;
    try {
        std::set<QPDFObjGen> fields;
        clean_form(doc, widgets, fields, drawn);
        fields.insert(widgets.begin(), widgets.end());

        Annotations cleaner(destinations, fields);
        for (auto& page : pages) {
            ++number;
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
            drawn.page(page);
            for (auto& annotation : list) annotation_forms(annotation, drawn);
        }
        number = 0;
    } catch (const Refused& refused) {
        if (refused.why == Refused::cancelled) return errors::fail(errors::Code::CANCELLED);
        return errors::fail(unreadable_page(number));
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
    return {};
}

}  // namespace quorvane::dossier

#include "workflow/masked_drawn.hpp"

#include "workflow/masked_layers.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvane::dossier::cut {

namespace {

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

}  // namespace

class Drawn::Impl {
  public:
    Impl(QPDF& doc, const std::atomic<bool>& cancel) : doc_(doc), cancel_(cancel) {}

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
                return safe_layer(value);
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
        if (auto l = safe_layer(layer); !l.isNull()) dict.replaceKey("/OC", l);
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
        if (auto l = safe_layer(layer); !l.isNull()) dict.replaceKey("/OC", l);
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

Drawn::Drawn(QPDF& doc, const std::atomic<bool>& cancel)
    : impl_(std::make_unique<Impl>(doc, cancel)) {}
Drawn::~Drawn() = default;
void Drawn::page(Handle page) {
    impl_->page(page);
}
Handle Drawn::form(Handle stream) {
    return impl_->form(stream);
}
Handle Drawn::default_resources(Handle resources) {
    return impl_->default_resources(resources);
}

}  // namespace quorvane::dossier::cut

#include "workflow/masked_drawn.hpp"

#include "workflow/masked_fonts.hpp"
#include "workflow/masked_layers.hpp"
#include "workflow/masked_programs.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <array>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::dossier::cut {

namespace {

// The kinds of resource a content names, each with its operators.
enum Kind : std::size_t { FONT, XOBJECT, GSTATE, SHADING, COLORSPACE, PATTERN, PROPERTIES, KINDS };
constexpr std::array<const char*, KINDS> KIND_KEYS = {
    "/Font", "/XObject", "/ExtGState", "/Shading", "/ColorSpace", "/Pattern", "/Properties"};

using Uses = std::array<std::set<std::string>, KINDS>;

// Where the font that text is shown in comes from: the font state a content inherits (""),
// or "F" and a font's name for the last Tf, then each state applied since, "G" and its name
// (which sets the font only where the state holds one), the last applied last; a state
// applied again moves to the end. Past `MAX_CHAIN` states the order is no longer kept: the
// chain ends in `UNTOLD`, and the states it applied are the reading's `untold`.
using Chain = std::vector<std::string>;
constexpr std::size_t MAX_CHAIN = 32;
const std::string UNTOLD = "?";

// What a content draws: the names it uses, each as the kind its operator reads; the strings
// it shows in each font state; the font states each form is painted in; the states applied
// where the font can no longer be told.
struct Reading {
    Uses uses;
    std::map<Chain, Strings> shown;
    std::map<std::string, std::set<Chain>> painted;
    std::set<std::string> untold;
};

// Reads a content's operators. Tokens that cannot be read are skipped: the operators around
// them still count, and an operand of the wrong type names nothing.
class Operators final : public QPDFObjectHandle::ParserCallbacks {
  public:
    Reading found;

    void handleObject(QPDFObjectHandle object) override {
        if (!object.isOperator()) {
            // An operator takes at most a few operands; the last ones are those it reads.
            if (operands_.size() >= 64) operands_.erase(operands_.begin());
            operands_.push_back(object);
            return;
        }
        auto& uses = found.uses;
        // Compared as a view: most operators differ in length from those looked for.
        const auto value = object.getOperatorValue();
        const std::string_view op = value;
        auto from_end = [&](std::size_t n, Kind kind) {
            if (operands_.size() < n) return false;
            auto operand = operands_[operands_.size() - n];
            if (operand.isName()) uses[kind].insert(operand.getName());
            return operand.isName();
        };
        auto name_at = [&](std::size_t n) { return operands_[operands_.size() - n].getName(); };
        auto show = [&](Handle text) {
            if (!text.isString()) return;
            if (!showing_) showing_ = &found.shown[font_];
            showing_->add(text.getStringValue());
        };
        // Every operator that may set the font state starts a new set of strings.
        if (op == "Tf" || op == "gs" || op == "Q") showing_ = nullptr;
        if (op == "Tf") {
            if (from_end(2, FONT)) font_ = {"F" + name_at(2)};
        } else if (op == "Do") {
            if (from_end(1, XOBJECT)) found.painted[name_at(1)].insert(font_);
        } else if (op == "gs") {
            if (from_end(1, GSTATE)) apply(name_at(1));
        } else if (op == "q") {
            if (saved_.size() < 1024) saved_.push_back(font_);
        } else if (op == "Q") {
            if (!saved_.empty()) {
                font_ = std::move(saved_.back());
                saved_.pop_back();
            }
        } else if (op == "Tj" || op == "'" || op == "\"") {
            if (!operands_.empty()) show(operands_.back());
        } else if (op == "TJ") {
            if (!operands_.empty() && operands_.back().isArray())
                for (auto item : operands_.back().aitems()) show(item);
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
    // A state applied again names what it named before: only the last time counts.
    void apply(const std::string& name) {
        if (font_.back() == UNTOLD) {
            found.untold.insert(name);
            return;
        }
        std::erase(font_, "G" + name);
        font_.push_back("G" + name);
        if (font_.size() <= MAX_CHAIN + 1) return;
        for (std::size_t i = 1; i < font_.size(); ++i) found.untold.insert(font_[i].substr(1));
        font_ = {font_.front(), UNTOLD};
    }

    std::vector<Handle> operands_;
    Chain font_{""};
    std::vector<Chain> saved_;
    Strings* showing_ = nullptr;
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
const Keys DESCRIPTOR_KEYS = {"/Type",       "/FontName",     "/FontFamily", "/FontStretch",
                              "/FontWeight", "/Flags",        "/FontBBox",   "/ItalicAngle",
                              "/Ascent",     "/Descent",      "/Leading",    "/CapHeight",
                              "/XHeight",    "/StemV",        "/StemH",      "/AvgWidth",
                              "/MaxWidth",   "/MissingWidth", "/Style",      "/Lang"};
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
        ++page_;
        std::vector<Handle> streams;
        auto kept = page.getKey("/Contents");
        if (kept.isStream()) streams.push_back(kept);
        if (kept.isArray()) streams = kept.getArrayAsVector();
        const auto& found = kept_.emplace_back(read(streams));
        page.replaceKey("/Resources", build(found, available, 0));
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
            // A field's font shows whatever is typed into the field: all of it stays.
            for (auto [name, value] : fonts.ditems())
                if (auto f = font(value, Handle::newDictionary(), 0, true); !f.isNull())
                    kept.replaceKey(name, f);
            out.replaceKey("/Font", kept);
        }
        auto encodings = resources.getKey("/Encoding");
        if (encodings.isDictionary() && plain(encodings)) out.replaceKey("/Encoding", encodings);
        return out;
    }

    // Once all contents are read: each kept font written anew from the codes they show with
    // it, a Type 3 font with the glyphs of those codes alone. `number` is set to the page
    // that first showed the font being written, for a glyph that cannot be read.
    void finish(std::size_t& number) {
        // Glyphs may show text in fonts of their own, and those in turn: until none is new.
        for (std::size_t round = 0; round < 8; ++round) {
            bool more = false;
            for (std::size_t i = 0; i < fonts_.size(); ++i) {
                if (!fonts_[i].procedures.isDictionary()) continue;
                auto shown = fonts_[i].strings.size();
                if (fonts_[i].glyphs && *fonts_[i].glyphs == shown) continue;
                number = fonts_[i].page;
                glyphs(i);
                fonts_[i].glyphs = shown;
                more = true;
            }
            if (!more) break;
        }
        // The programs read the fonts' encodings as the source gave them.
        Programs programs;
        for (auto& use : fonts_) {
            // Strings shown where the font could not be told count in each font they could be
            // shown in, so a program cut to its codes keeps them too.
            auto ranges = code_ranges(use.font, budget_);
            bool told = ranges && !(use.open && !subset(use.font));
            programs.shown(use.font, told ? split_codes(use.strings, *ranges) : std::nullopt);
        }
        for (auto& use : fonts_) rewrite(use);
        for (auto& [key, cids] : cid_widths_) trim_cid_widths(cids.first, cids.second);
        programs.write();
    }

  private:
    // The operators of `streams` read as one content, decoded and parsed within the budget.
    Reading read(const std::vector<Handle>& streams) {
        if (cancel_.load(std::memory_order_acquire)) throw Refused{Refused::cancelled};
        auto data = budget_.decoded(streams, Budget::MAX_CONTENT);
        if (!data) throw Refused{Refused::unreadable};
        budget_.content_tokens(*data);
        // Parsed from a stream of the document's own, as qpdf parses a page's contents.
        if (!scratch_.isInitialized()) scratch_ = doc_.newStream();
        Operators found;
        try {
            scratch_.replaceStreamData(std::make_shared<Buffer>(std::move(*data)),
                                       Handle::newNull(), Handle::newNull());
            scratch_.parseAsContents(&found);
        } catch (const std::exception&) {
            scratch_.replaceStreamData(std::string(), Handle::newNull(), Handle::newNull());
            throw Refused{Refused::unreadable};
        }
        scratch_.replaceStreamData(std::string(), Handle::newNull(), Handle::newNull());
        return std::move(found.found);
    }

    // A stream's content read once, however many copies of it are placed.
    const Reading& reading(Handle stream) {
        auto og = stream.getObjGen();
        if (auto found = readings_.find(og); found != readings_.end()) return found->second;
        auto found = read({stream});
        return readings_.emplace(og, std::move(found)).first->second;
    }

    // A key for the resources a content is read with: the same dictionary, or one written the
    // same, reads the same.
    static std::string identity(Handle resources) {
        if (resources.isIndirect()) return resources.getObjGen().unparse(' ');
        return resources.unparse();
    }

    // What a name of a kind is in `available`, as the object it resolves to.
    static std::string resolved(Handle available, std::size_t kind, const std::string& name) {
        auto given =
            available.isDictionary() ? available.getKey(KIND_KEYS[kind]) : Handle::newNull();
        if (!given.isDictionary() || !given.hasKey(name)) return "-";
        auto value = given.getKey(name);
        return value.isIndirect() ? value.getObjGen().unparse(' ') : value.unparse();
    }

    // A copy of a form or tiling pattern, with the names looked up in the resources it
    // reads while it was built, and what they resolved to: another painter whose resources
    // resolve those names to the same objects gets the same copy.
    // Each name of a kind, and the object it resolves to: one entry a name, however often
    // it is looked up.
    using Lookups = std::map<std::pair<std::size_t, std::string>, std::string>;
    struct Placed {
        Handle reads;
        std::string key;
        Lookups lookups;
        Handle copy;
        bool done = false;
    };

    Placed* placed(QPDFObjGen original, Handle reads) {
        auto key = identity(reads);
        for (auto& p : placed_[original]) {
            if (p->reads.isSameObjectAs(reads) || p->key == key) return p.get();
            if (p->done && std::ranges::all_of(p->lookups, [&](const auto& lookup) {
                    const auto& [name, object] = lookup;
                    return resolved(reads, name.first, name.second) == object;
                }))
                return p.get();
        }
        return nullptr;
    }

    // A fresh copy of `stream` read with `reads`, its resources built by `fill` while every
    // lookup into `reads` is noted.
    Handle place(Handle stream, Handle reads, const std::function<void(Handle)>& fill) {
        auto& list = placed_[stream.getObjGen()];
        auto copy = list.empty() ? stream : stream.copyStream();
        list.push_back(std::make_unique<Placed>(Placed{reads, identity(reads), {}, copy}));
        auto* entry = list.back().get();
        logs_.push_back(entry);
        try {
            fill(copy);
        } catch (...) {
            logs_.pop_back();
            throw;
        }
        logs_.pop_back();
        entry->done = true;
        return copy;
    }

    // The font a font state names in `available`: the font, or none where it is inherited
    // (`inherited` set) or names no font.
    Handle font_of(const Chain& chain, Handle available, bool& inherited) {
        for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
            if (step->empty()) {
                inherited = true;
                return Handle::newNull();
            }
            auto kind = step->front() == 'F' ? FONT : GSTATE;
            auto given = available.getKey(KIND_KEYS[kind]);
            auto value = given.isDictionary() ? given.getKey(step->substr(1)) : Handle::newNull();
            if (kind == FONT) return value.isDictionary() ? value : Handle::newNull();
            auto font = value.isDictionary() ? value.getKey("/Font") : Handle::newNull();
            if (font.isArray() && font.getArrayNItems() == 2 && font.getArrayItem(0).isDictionary())
                return font.getArrayItem(0);
        }
        return Handle::newNull();
    }

    // Strings shown in a font state: the font's, or, where the state is inherited, the
    // painter's to tell (into `untold`). Where the chain no longer tells which font, they are
    // shown in each font it could name: the first one's and those of the `states` it applied.
    void shown(const Chain& chain, const Shown& strings, Handle available, Shown* untold,
               const std::set<std::string>& states) {
        auto add = [&](Handle font) {
            if (auto* use = font.isNull() ? nullptr : font_use(font))
                use->strings.insert(strings.begin(), strings.end());
        };
        const bool told = chain.back() != UNTOLD;
        if (!told) {
            maybe_.insert(strings.begin(), strings.end());
            for (const auto& state : states) {
                bool ignored = false;
                add(font_of({"G" + state}, available, ignored));
            }
        }
        bool inherited = false;
        auto font = font_of(told ? chain : Chain{chain.front()}, available, inherited);
        if (inherited && untold) untold->insert(strings.begin(), strings.end());
        add(font);
    }

    Handle build(const Reading& reading, Handle available, std::size_t depth,
                 Shown* untold = nullptr) {
        const auto& uses = reading.uses;
        auto out = Handle::newDictionary();
        if (!available.isDictionary() || depth > MAX_DEPTH) return out;
        for (auto* log : logs_)
            if (log->reads.isSameObjectAs(available))
                for (std::size_t kind = 0; kind < KINDS; ++kind)
                    for (const auto& name : uses[kind])
                        log->lookups.try_emplace({kind, name}, resolved(available, kind, name));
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
        for (const auto& [chain, strings] : reading.shown)
            shown(chain, Shown{&strings}, available, untold, reading.untold);
        // Text a form shows in the font it is painted with is shown in that font.
        auto forms = out.getKey("/XObject");
        for (const auto& [name, chains] : reading.painted) {
            auto form = forms.isDictionary() ? forms.getKey(name) : Handle::newNull();
            if (!form.isStream()) continue;
            auto found = untold_.find(form.getObjGen());
            if (found == untold_.end() || found->second.empty()) continue;
            auto strings = found->second;
            for (const auto& chain : chains)
                shown(chain, strings, available, untold, reading.untold);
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
    // reads those, else those of what paints it, in a copy of its own for each set of objects
    // the names it reads there resolve to.
    Handle form(Handle stream, Handle available, std::size_t depth) {
        if (!stream.isStream() || depth > MAX_DEPTH) return Handle::newNull();
        auto og = stream.getObjGen();
        auto [original, fresh] = originals_.try_emplace(og, stream.getDict().getKey("/Resources"));
        auto own = original->second;
        auto reads = own.isDictionary() ? own : available;
        if (auto* found = placed(og, reads)) return reuse(*found, reads);
        const auto& found = reading(stream);
        return place(stream, reads, [&](Handle form) {
            auto dict = form.getDict();
            auto group = dict.getKey("/Group");
            auto layer = dict.getKey("/OC");
            stream_keys(form, FORM_KEYS);
            if (auto g = this->group(group); !g.isNull()) dict.replaceKey("/Group", g);
            if (auto l = safe_layer(layer); !l.isNull()) dict.replaceKey("/OC", l);
            Shown untold;
            dict.replaceKey("/Resources", build(found, reads, depth + 1, &untold));
            if (!untold.empty()) untold_[form.getObjGen()] = std::move(untold);
        });
    }

    // A copy placed before, for a painter whose resources resolve as its were: what it looked
    // up is looked up in those of every copy being built that reads the same.
    Handle reuse(const Placed& found, Handle reads) {
        for (auto* log : logs_)
            if (log != &found && log->reads.isSameObjectAs(reads))
                log->lookups.insert(found.lookups.begin(), found.lookups.end());
        return found.copy;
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

    // A kept font, as its contents show it: the codes are gathered over the whole walk and
    // the font written anew once they are all known.
    struct FontUse {
        Handle font;
        // A Type 3 font's glyphs as the source gave them, and the resources they read.
        Handle procedures;
        Handle reads;
        Shown strings;
        // Shown where anything may be typed (a field's default font): kept whole.
        bool open = false;
        std::size_t page = 0;
        std::optional<std::size_t> glyphs;
    };

    FontUse* font_use(Handle font) {
        if (font.isIndirect()) {
            auto found = font_index_.find(font.getObjGen());
            return found == font_index_.end() ? nullptr : &fonts_[found->second];
        }
        for (auto& use : fonts_)
            if (!use.font.isIndirect() && use.font.isSameObjectAs(font)) return &use;
        return nullptr;
    }

    Handle font(Handle value, Handle available, std::size_t depth, bool open = false) {
        if (!value.isDictionary() || depth > MAX_DEPTH) return Handle::newNull();
        // One record a font: a font written into a dictionary that two contents read is the
        // same font for both.
        if (auto* use = font_use(value)) {
            if (open) use->open = true;
            return value;
        }
        if (!first(value)) return value;
        auto descriptor = value.getKey("/FontDescriptor");
        auto encoding = value.getKey("/Encoding");
        auto unicode = value.getKey("/ToUnicode");
        auto descendants = value.getKey("/DescendantFonts");
        auto map = value.getKey("/CIDToGIDMap");
        auto procedures = value.getKey("/CharProcs");
        auto own = value.getKey("/Resources");
        keep_plain(value, FONT_KEYS);
        if (value.isIndirect()) font_index_[value.getObjGen()] = fonts_.size();
        fonts_.push_back({value,
                          procedures,
                          own.isDictionary() ? own : available,
                          {},
                          open,
                          page_,
                          std::nullopt});
        if (descriptor.isDictionary()) {
            // Its character set and glyph set list what the document showed: they go.
            if (first(descriptor)) {
                auto files = std::vector<std::pair<std::string, Handle>>{};
                for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"})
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
                if (auto f = font(d, available, depth + 1, open); !f.isNull()) kept.push_back(f);
            value.replaceKey("/DescendantFonts", Handle::newArray(kept));
        }
        return value;
    }

    // A Type 3 font's glyphs of the codes shown with it (all of them where the font is kept
    // whole), with resources built from those glyphs alone.
    void glyphs(std::size_t index) {
        auto font = fonts_[index].font;
        auto procedures = fonts_[index].procedures;
        auto reads = fonts_[index].reads;
        bool all = fonts_[index].open;
        // A Type 3 font is a simple one: its codes are single bytes.
        auto ranges = code_ranges(font, budget_);
        auto codes = ranges ? split_codes(fonts_[index].strings, *ranges) : std::nullopt;
        auto names = glyph_names(font, codes ? code_numbers(*codes) : std::set<unsigned>{});
        // A code the differences name no glyph for is named by a base encoding: every glyph
        // they do not name may be it.
        std::set<std::string> differing;
        for (auto& [code, name] : differences(font.getKey("/Encoding").isDictionary()
                                                  ? font.getKey("/Encoding").getKey("/Differences")
                                                  : Handle::newNull()))
            differing.insert(name);
        auto& merged = kept_.emplace_back();
        auto kept = Handle::newDictionary();
        for (auto [glyph, procedure] : procedures.ditems()) {
            bool shown =
                all || names.named.contains(glyph) || (names.unnamed && !differing.contains(glyph));
            if (!shown || !procedure.isStream()) continue;
            const auto& found = reading(procedure);
            for (std::size_t k = 0; k < KINDS; ++k)
                merged.uses[k].insert(found.uses[k].begin(), found.uses[k].end());
            for (const auto& [chain, strings] : found.shown) merged.shown[chain].add(strings);
            merged.untold.insert(found.untold.begin(), found.untold.end());
            kept.replaceKey(glyph, data(procedure));
        }
        font.replaceKey("/CharProcs", kept);
        font.replaceKey("/Resources", build(merged, reads, 1));
    }

    // A font written anew from the codes shown with it.
    void rewrite(FontUse& use) {
        auto font = use.font;
        // A field's font may show whatever is typed into the field: its encoding and widths
        // stay, unless it is a subset, which holds only what the document showed. Its map to
        // text keeps what the kept contents show alone either way, as viewers read typed text
        // by the encoding where the map names no code.
        const bool whole = use.open && !subset(font);
        const bool widths = !use.open;
        auto subtype = font.getKey("/Subtype");
        if (subtype.isNameAndEquals("/CIDFontType0") || subtype.isNameAndEquals("/CIDFontType2"))
            return;
        auto ranges = code_ranges(font, budget_);
        auto codes = ranges ? split_codes(use.strings, *ranges) : std::nullopt;
        if (!codes) {
            // A font that may show what its codes cannot be told for keeps all it has; it is
            // one of few fonts a content could be showing in.
            if (std::ranges::any_of(use.strings, [&](auto* s) { return maybe_.contains(s); }))
                return;
            // Codes that cannot be told have no text to map to.
            if (!font.getKey("/ToUnicode").isName()) font.removeKey("/ToUnicode");
            if (!subtype.isNameAndEquals("/Type0") && !whole) trim_simple(font, {}, widths);
            return;
        }
        write_to_unicode(doc_, font, *codes, *ranges, budget_);
        if (!subtype.isNameAndEquals("/Type0")) {
            if (!whole) trim_simple(font, code_numbers(*codes), widths);
            return;
        }
        if (!widths) return;
        // Identity codes are the glyphs' numbers: the widths keep those shown.
        auto encoding = font.getKey("/Encoding");
        auto descendants = font.getKey("/DescendantFonts");
        if (!(encoding.isNameAndEquals("/Identity-H") || encoding.isNameAndEquals("/Identity-V")) ||
            !descendants.isArray() || descendants.getArrayNItems() != 1)
            return;
        auto cid_font = descendants.getArrayItem(0);
        if (!cid_font.isDictionary()) return;
        auto& cids = cid_widths_[identity(cid_font)];
        auto numbers = code_numbers(*codes);
        cids.first = cid_font;
        cids.second.insert(numbers.begin(), numbers.end());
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
            if (auto* found = placed(og, reads)) return reuse(*found, reads);
            const auto& found = reading(value);
            return place(value, reads, [&](Handle tile) {
                stream_keys(tile, TILING_KEYS);
                tile.getDict().replaceKey("/Resources", build(found, reads, depth + 1));
            });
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
    std::map<QPDFObjGen, Reading> readings_;
    std::map<QPDFObjGen, std::vector<std::unique_ptr<Placed>>> placed_;
    std::vector<Placed*> logs_;
    // Strings a placed form shows in the font it is painted with.
    std::map<QPDFObjGen, Shown> untold_;
    // Readings that fonts refer to, kept for the whole walk.
    std::list<Reading> kept_;
    std::vector<FontUse> fonts_;
    std::map<QPDFObjGen, std::size_t> font_index_;
    std::map<std::string, std::pair<Handle, std::set<unsigned>>> cid_widths_;
    std::size_t page_ = 0;
    // Strings shown where the font could not be told, in each font it could be.
    Shown maybe_;
    Budget budget_;
    Handle scratch_;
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
void Drawn::finish(std::size_t& number) {
    impl_->finish(number);
}

}  // namespace quorvane::dossier::cut

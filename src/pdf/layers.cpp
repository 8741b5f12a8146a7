#include "pdf/layers.hpp"

#include "pdf/bounded.hpp"
#include "pdf/pdf.hpp"
#include "pdf/writer.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace quorvane::layers {

using errors::Code;
using errors::fail;

namespace {

using Handle = QPDFObjectHandle;

// Orders nest; a crafted one may nest without end.
constexpr std::size_t MAX_DEPTH = 32;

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

// The names content marks as optional content (`/OC /name BDC`), read as the data is
// decoded: a content's size costs time, never memory. A property list given in place can
// name no layer (content holds no references), nor can a name that is no name.
class MarkScanner final : public Pipeline {
  public:
    MarkScanner() : Pipeline("layer marks", nullptr) {}

    void write(const unsigned char* data, size_t len) override {
        // Runs of bytes that change nothing but the token at hand are taken whole.
        for (size_t i = 0; i < len;) {
            size_t j = i;
            switch (state_) {
                case State::top:
                    while (j < len && space(data[j])) ++j;
                    break;
                case State::token:
                    while (j < len && !space(data[j]) && !delimiter(data[j])) ++j;
                    if (token_.size() + (j - i) <= MAX_TOKEN)
                        token_.append(reinterpret_cast<const char*>(data + i), j - i);
                    else
                        long_ = true;
                    break;
                case State::string:
                    if (!escape_)
                        while (j < len && data[j] != '(' && data[j] != ')' && data[j] != '\\') ++j;
                    break;
                case State::comment:
                    while (j < len && data[j] != '\n' && data[j] != '\r') ++j;
                    break;
                case State::hex:
                    while (j < len && data[j] != '>') ++j;
                    break;
                default:
                    break;
            }
            if (j == len) return;
            step(data[j]);
            i = j + 1;
        }
    }
    void finish() override {}
    // Streams of one content meet at a token boundary.
    void separate() { step(' '); }
    std::set<std::string> names;

  private:
    enum class State { top, token, comment, string, hex, less, greater, image };
    // Names past this length are none a resource dictionary holds.
    static constexpr std::size_t MAX_TOKEN = 512;

    static bool space(unsigned char c) {
        return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
    }
    static bool delimiter(unsigned char c) {
        return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
               c == '}' || c == '/' || c == '%';
    }
    static int hex(unsigned char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    void operand(bool name) {
        name_[0] = name_[1];
        operands_[0].swap(operands_[1]);
        name_[1] = name;
        if (name)
            operands_[1] = token_;
        else
            operands_[1].clear();
    }
    void end_token() {
        state_ = State::top;
        if (long_) {
            operand(false);
        } else if (!token_.empty() && token_[0] == '/') {
            // As qpdf and readers read a name: "#xx" is one byte.
            if (token_.find('#') == std::string::npos) {
                operand(true);
                token_.clear();
                return;
            }
            std::string decoded;
            for (std::size_t i = 0; i < token_.size(); ++i) {
                int h = 0, l = 0;
                if (token_[i] == '#' && i + 2 < token_.size() &&
                    (h = hex(static_cast<unsigned char>(token_[i + 1]))) >= 0 &&
                    (l = hex(static_cast<unsigned char>(token_[i + 2]))) >= 0) {
                    decoded.push_back(static_cast<char>(h * 16 + l));
                    i += 2;
                } else {
                    decoded.push_back(token_[i]);
                }
            }
            token_.swap(decoded);
            operand(true);
        } else if (token_ == "true" || token_ == "false" || token_ == "null" ||
                   token_.find_first_not_of("0123456789+-.") == std::string::npos) {
            operand(false);
        } else {
            if (token_ == "BDC" && name_[0] && name_[1] && operands_[0] == "/OC")
                names.insert(operands_[1]);
            if (token_ == "ID") {
                state_ = State::image;
                image_ = 0;
            }
            name_[0] = name_[1] = false;
        }
        token_.clear();
        long_ = false;
    }

    void step(unsigned char c) {
        switch (state_) {
            case State::token:
                if (!space(c) && !delimiter(c)) {
                    if (token_.size() < MAX_TOKEN)
                        token_.push_back(static_cast<char>(c));
                    else
                        long_ = true;
                    return;
                }
                end_token();
                if (state_ == State::image) return;  // the one white-space byte after ID
                break;
            case State::comment:
                if (c == '\n' || c == '\r') state_ = State::top;
                return;
            case State::string:
                if (escape_) {
                    escape_ = false;
                } else if (c == '\\') {
                    escape_ = true;
                } else if (c == '(') {
                    ++depth_;
                } else if (c == ')' && --depth_ == 0) {
                    state_ = State::top;
                    operand(false);
                }
                return;
            case State::hex:
                if (c == '>') {
                    state_ = State::top;
                    operand(false);
                }
                return;
            case State::less:
                state_ = State::top;
                if (c == '<') {
                    operand(false);
                    return;
                }
                state_ = State::hex;
                step(c);
                return;
            case State::greater:
                state_ = State::top;
                operand(false);
                if (c == '>') return;
                break;
            case State::image:
                // Inline image data ends at white space, "EI" and white space or a delimiter.
                if (image_ == 3 && (space(c) || delimiter(c))) {
                    state_ = State::top;
                    name_[0] = name_[1] = false;
                    break;
                }
                if (space(c))
                    image_ = 1;
                else if (image_ == 1 && c == 'E')
                    image_ = 2;
                else if (image_ == 2 && c == 'I')
                    image_ = 3;
                else
                    image_ = 0;
                return;
            case State::top:
                break;
        }
        // At the top, between tokens.
        if (space(c)) return;
        switch (c) {
            case '%':
                state_ = State::comment;
                return;
            case '(':
                state_ = State::string;
                depth_ = 1;
                escape_ = false;
                return;
            case '<':
                state_ = State::less;
                return;
            case '>':
                state_ = State::greater;
                return;
            case '[':
            case ']':
            case '{':
            case '}':
            case ')':
                operand(false);
                return;
            default:
                state_ = State::token;
                token_.assign(1, static_cast<char>(c));
                return;
        }
    }

    State state_ = State::top;
    std::string token_;
    bool long_ = false;
    int depth_ = 0;
    bool escape_ = false;
    int image_ = 0;
    std::array<std::string, 2> operands_;
    std::array<bool, 2> name_{};
};

// A stream's data, decoded, into the scanner; what cannot be decoded marks what was read of
// it (a reader draws no more).
void scan(Handle stream, MarkScanner& scanner) {
    if (!stream.isStream()) return;
    // qpdf sizes a predictor's state from its parameters alone.
    if (!bounded::modest_predictor(stream.getDict().getKey("/DecodeParms"), 1 << 24)) return;
    try {
        stream.pipeStreamData(&scanner, nullptr, 0, qpdf_dl_specialized, true, false);
    } catch (const std::exception&) {
    }
    scanner.separate();
}

Handle key(Handle object, const char* name) {
    if (object.isStream()) object = object.getDict();
    return object.isDictionary() ? object.getKey(name) : Handle::newNull();
}

// Whether two contents (a stream, or a page's list of them) hold the same bytes, filtered
// alike.
bool same_stream(Handle a, Handle b);

bool same_data(Handle a, Handle b) {
    if (!a.isArray() || !b.isArray()) return same_stream(a, b);
    const int n = a.getArrayNItems();
    if (n != b.getArrayNItems()) return false;
    for (int i = 0; i < n; ++i)
        if (!same_stream(a.getArrayItem(i), b.getArrayItem(i))) return false;
    return true;
}

bool same_stream(Handle a, Handle b) {
    if (!a.isStream() || !b.isStream()) return false;
    auto x = a.getDict();
    auto y = b.getDict();
    for (const char* name : {"/Filter", "/DecodeParms"})
        if (x.getKey(name).unparseBinary() != y.getKey(name).unparseBinary()) return false;
    try {
        auto first = a.getRawStreamData();
        auto second = b.getRawStreamData();
        return first->getSize() == second->getSize() &&
               std::memcmp(first->getBuffer(), second->getBuffer(), first->getSize()) == 0;
    } catch (const std::exception&) {
        return false;  // each read on its own, as far as it can be
    }
}

// A source layer's copy: of its type and name.
bool same_layer(Handle source, Handle copy) {
    return source.isDictionary() && copy.isDictionary() &&
           source.getKey("/Type").unparseBinary() == copy.getKey("/Type").unparseBinary() &&
           source.getKey("/Name").unparseBinary() == copy.getKey("/Name").unparseBinary();
}

// The merged pages against the pages they were copied from, walked side by side over what
// can mark a layer as a reader draws it: contents (the page's, forms', tiling patterns',
// Type 3 glyphs', soft masks' and appearances') with the property lists their resources
// offer, and the /OC entries of forms, images and annotations. qpdf copies a page as a
// whole graph, so the copy has the shape of its source: each mark of the merge must meet
// the source's mark at the same place, of a layer of the same type and name. So a merge
// marks as its sources do, what they list and what they leave unlisted (a reader draws
// those, in the source as in the merge); a source's layers meet their copies on the way.
// Shared objects are walked once per merge, and each content read once on each side.
class Pairing {
  public:
    // False at the first mark of the merge its source does not make.
    bool page(Handle source, Handle merged, Copies& copies) {
        copies_ = &copies;
        pending_.clear();
        pending_.push_back({Kind::page, merged, source, {}, {}});
        while (!pending_.empty()) {
            auto item = pending_.back();
            pending_.pop_back();
            if (!visit(item)) return false;
        }
        return true;
    }

  private:
    // Resources content is read with, and what tells them apart when they are no object of
    // their own (a page's or a form's, given in place).
    struct Scope {
        Handle resources = Handle::newNull();
        QPDFObjGen owner;
    };
    enum class Kind { page, resources, xobject, form, pattern, font, state, annotation, look };
    struct Item {
        Kind kind;
        Handle merged, source;
        Scope in_merged, in_source;
    };

    static Scope own(Handle object, const Scope& outer) {
        auto resources = key(object, "/Resources");
        if (!resources.isDictionary()) return outer;
        return {resources, resources.isIndirect() ? resources.getObjGen() : object.getObjGen()};
    }

    // Each (kind, object, its source, the resources it is read with) once.
    bool first(const Item& item) {
        if (!item.merged.isIndirect()) return true;
        const auto scope = item.kind == Kind::resources ? item.in_merged.owner
                                                        : own(item.merged, item.in_merged).owner;
        return seen_
            .insert({static_cast<int>(item.kind), item.merged.getObjGen(), item.source.getObjGen(),
                     scope})
            .second;
    }

    void push(Kind kind, Handle merged, Handle source, const Scope& in_merged,
              const Scope& in_source) {
        pending_.push_back({kind, merged, source, in_merged, in_source});
    }
    // The entries of a dictionary of resources or appearances, with their sources.
    void entries(Kind kind, Handle merged, Handle source, const Scope& in_merged,
                 const Scope& in_source) {
        if (!merged.isDictionary()) return;
        for (auto [name, value] : merged.ditems())
            push(kind, value, source.isDictionary() ? source.getKey(name) : Handle::newNull(),
                 in_merged, in_source);
    }

    bool visit(const Item& item) {
        if (!first(item)) return true;
        const auto& m = item.merged;
        const auto& s = item.source;
        switch (item.kind) {
            case Kind::page: {
                auto in_merged = own(m, {});
                auto in_source = own(s, {});
                if (!content(key(m, "/Contents"), key(s, "/Contents"), in_merged, in_source))
                    return false;
                push(Kind::resources, in_merged.resources, in_source.resources, in_merged,
                     in_source);
                auto annotations = key(m, "/Annots");
                auto originals = key(s, "/Annots");
                if (annotations.isArray()) {
                    const int n = annotations.getArrayNItems();
                    for (int i = 0; i < n; ++i)
                        push(Kind::annotation, annotations.getArrayItem(i),
                             originals.isArray() && i < originals.getArrayNItems()
                                 ? originals.getArrayItem(i)
                                 : Handle::newNull(),
                             {}, {});
                }
                return true;
            }
            case Kind::resources:
                if (!m.isDictionary()) return true;
                entries(Kind::xobject, key(m, "/XObject"), key(s, "/XObject"), item.in_merged,
                        item.in_source);
                entries(Kind::pattern, key(m, "/Pattern"), key(s, "/Pattern"), item.in_merged,
                        item.in_source);
                entries(Kind::font, key(m, "/Font"), key(s, "/Font"), item.in_merged,
                        item.in_source);
                entries(Kind::state, key(m, "/ExtGState"), key(s, "/ExtGState"), item.in_merged,
                        item.in_source);
                return true;
            case Kind::xobject:
                if (!m.isStream()) return true;
                if (!entry(key(m, "/OC"), key(s, "/OC"), 0)) return false;
                if (key(m, "/Subtype").isNameAndEquals("/Form"))
                    push(Kind::form, m, s, item.in_merged, item.in_source);
                return true;
            case Kind::pattern:
                if (!key(m, "/PatternType").isInteger() ||
                    key(m, "/PatternType").getIntValue() != 1)
                    return true;
                [[fallthrough]];
            case Kind::form: {
                auto in_merged = own(m, item.in_merged);
                auto in_source = own(s, item.in_source);
                if (!content(m, s, in_merged, in_source)) return false;
                if (in_merged.owner != item.in_merged.owner)
                    push(Kind::resources, in_merged.resources, in_source.resources, in_merged,
                         in_source);
                return true;
            }
            case Kind::font: {
                if (!key(m, "/Subtype").isNameAndEquals("/Type3")) return true;
                auto in_merged = own(m, item.in_merged);
                auto in_source = own(s, item.in_source);
                auto glyphs = key(m, "/CharProcs");
                auto originals = key(s, "/CharProcs");
                if (glyphs.isDictionary())
                    for (auto [name, glyph] : glyphs.ditems())
                        if (!content(glyph,
                                     originals.isDictionary() ? originals.getKey(name)
                                                              : Handle::newNull(),
                                     in_merged, in_source))
                            return false;
                if (in_merged.owner != item.in_merged.owner)
                    push(Kind::resources, in_merged.resources, in_source.resources, in_merged,
                         in_source);
                return true;
            }
            case Kind::state:
                push(Kind::form, key(key(m, "/SMask"), "/G"), key(key(s, "/SMask"), "/G"),
                     item.in_merged, item.in_source);
                return true;
            case Kind::annotation: {
                if (!m.isDictionary()) return true;
                if (!entry(key(m, "/OC"), key(s, "/OC"), 0)) return false;
                auto looks = key(m, "/AP");
                auto originals = key(s, "/AP");
                for (const char* which : {"/N", "/R", "/D"}) {
                    auto look = key(looks, which);
                    auto original = key(originals, which);
                    if (look.isStream())
                        push(Kind::look, look, original, {}, {});
                    else
                        entries(Kind::look, look, original, {}, {});
                }
                return true;
            }
            case Kind::look:
                // An appearance is a form: its /OC counts as a form's does.
                push(Kind::xobject, m, s, {}, {});
                return true;
        }
        return true;
    }

    // The names a content marks, read once for each stream (or page's list of streams).
    const std::set<std::string>& names(Handle content) {
        static const std::set<std::string> none;
        if (!content.isStream() && !content.isArray()) return none;
        const bool keyed = content.isIndirect();
        const std::pair<QPDF*, QPDFObjGen> id{content.getOwningQPDF(), content.getObjGen()};
        if (keyed)
            if (auto found = read_.find(id); found != read_.end()) return found->second;
        MarkScanner scanner;
        if (content.isArray()) {
            for (auto part : content.aitems()) scan(part, scanner);
        } else {
            scan(content, scanner);
        }
        if (!keyed) {
            loose_ = std::move(scanner.names);
            return loose_;
        }
        return read_[id] = std::move(scanner.names);
    }

    // The merge's marks in a content against its source's: read only where the resources
    // offer property lists, since a name that finds none marks nothing.
    bool content(Handle merged, Handle source, const Scope& in_merged, const Scope& in_source) {
        auto offered = key(in_merged.resources, "/Properties");
        if (!offered.isDictionary()) return true;
        auto originals = key(in_source.resources, "/Properties");
        std::set<std::string> source_marked;
        if (originals.isDictionary()) source_marked = names(source);
        // A copy of the same bytes marks the same names: read once.
        const auto marked =
            originals.isDictionary() && same_data(merged, source) ? source_marked : names(merged);
        for (const auto& name : marked) {
            auto copy = offered.getKey(name);
            if (!copy.isDictionary()) continue;
            auto original =
                source_marked.contains(name) ? originals.getKey(name) : Handle::newNull();
            if (!entry(copy, original, 0)) return false;
        }
        return true;
    }

    // An /OC entry of the merge and its source's: a layer, or a membership naming layers
    // directly and in its expression.
    bool entry(Handle merged, Handle source, std::size_t depth) {
        if (!merged.isDictionary()) return true;
        if (!merged.getKey("/Type").isNameAndEquals("/OCMD")) return layer(merged, source);
        if (!source.isDictionary() || !source.getKey("/Type").isNameAndEquals("/OCMD"))
            source = Handle::newNull();
        auto groups = merged.getKey("/OCGs");
        auto originals = key(source, "/OCGs");
        if (groups.isDictionary() && !layer(groups, originals)) return false;
        if (groups.isArray()) {
            const int n = groups.getArrayNItems();
            for (int i = 0; i < n; ++i) {
                auto group = groups.getArrayItem(i);
                if (group.isDictionary() &&
                    !layer(group, originals.isArray() && i < originals.getArrayNItems()
                                      ? originals.getArrayItem(i)
                                      : Handle::newNull()))
                    return false;
            }
        }
        return expression(merged.getKey("/VE"), key(source, "/VE"), depth);
    }
    bool expression(Handle merged, Handle source, std::size_t depth) {
        if (merged.isDictionary()) return layer(merged, source);
        if (!merged.isArray() || depth >= MAX_DEPTH) return true;
        const int n = merged.getArrayNItems();
        for (int i = 0; i < n; ++i)
            if (!expression(merged.getArrayItem(i),
                            source.isArray() && i < source.getArrayNItems() ? source.getArrayItem(i)
                                                                            : Handle::newNull(),
                            depth + 1))
                return false;
        return true;
    }

    bool layer(Handle copy, Handle source) {
        if (copy.isIndirect() && source.isIndirect() &&
            !paired_.insert({copy.getObjGen(), source.getObjGen()}).second)
            return true;
        if (!same_layer(source, copy)) return false;
        if (copy.isIndirect() && source.isIndirect()) {
            auto& list = (*copies_)[source.getObjGen()];
            bool known = false;
            for (auto& c : list) known = known || c.getObjGen() == copy.getObjGen();
            if (!known) list.push_back(copy);
        }
        return true;
    }

    Copies* copies_ = nullptr;
    std::vector<Item> pending_;
    std::set<std::tuple<int, QPDFObjGen, QPDFObjGen, QPDFObjGen>> seen_;
    std::set<std::pair<QPDFObjGen, QPDFObjGen>> paired_;
    // Each document's contents as read.
    std::map<std::pair<QPDF*, QPDFObjGen>, std::set<std::string>> read_;
    std::set<std::string> loose_;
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
        std::vector<QPDF*> layered;
        Pairing pairing;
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
                // The sources read here may not be the files qpdf merged: their pages then
                // mark other layers than the merge's.
                for (std::size_t i = 0; i < own.size(); ++i)
                    if (!pairing.page(own[i].getObjectHandle(), pages[next + i].getObjectHandle(),
                                      found))
                        return fail(Code::VERIFY);
            }
            next += part.pages;
        }
        if (next != pages.size()) return fail(Code::VERIFY);

        Configuration configuration(merged);
        for (QPDF* source : layered) configuration.add(*source, copies[source]);
        if (configuration.empty()) return {};
        merged.getRoot().replaceKey("/OCProperties", configuration.properties());
    } catch (const std::exception&) {
        return fail(Code::VERIFY);
    }
    return {};
}

namespace {

// A document and the bytes it is read from, which must outlive it. Read whole first: qpdf
// reads a file object by object, each read a seek of its own, which cost a large merge more
// than its walk.
struct Loaded {
    std::string bytes;
    std::shared_ptr<QPDF> doc;
};

Result<std::shared_ptr<Loaded>> load(const fs::path& path, Code damaged) {
    auto out = std::make_shared<Loaded>();
    filesystem::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail(damaged);
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const auto n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(damaged);
        if (n == 0) break;
        out->bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    out->doc = QPDF::create();
    try {
        out->doc->setSuppressWarnings(true);
        out->doc->setAttemptRecovery(false);
        QVN_TRY(bounded::open(*out->doc, out->bytes, path.c_str(), damaged, bounded::DOCUMENT,
                              bounded::uncancelled()));
    } catch (const std::exception&) {
        return fail(damaged);
    }
    return out;
}

// Below this size the count before an in-process read costs less than asking qpdf.
constexpr std::int64_t ASKED_FROM = 1 << 20;
// An answer longer than this is no plain catalog: the file is read here, counted, instead.
constexpr std::size_t MAX_ANSWER = 1 << 20;

// One object of the file as qpdf shows it (its references left as they are), parsed into
// `scratch`, or nothing.
std::optional<Handle> object_of(const pdf::Engine& engine, QPDF& scratch, const std::string& path,
                                const std::string& object) {
    auto r = engine.run(pdf::Args{"--suppress-recovery", "--show-object=" + object, path});
    if (!r || (r->code != 0 && r->code != 3) || r->out.size() > MAX_ANSWER) return std::nullopt;
    try {
        return Handle::parse(&scratch, std::string(r->out.view()), "the catalog's answer");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the catalog of a file may list layers, asked of qpdf, which reads for it the
// cross-reference data, the trailer and the catalog alone, in a child held to the engine's
// limits: read here, the file would first be counted whole (a tenth of a second for 18 MB),
// since a hostile file can make even those few objects cost gigabytes (a cross-reference
// stream or an object stream that inflates without end). Nothing when qpdf cannot tell.
std::optional<bool> may_have_layers(const pdf::Engine& engine, const std::string& path) {
    auto scratch = QPDF::create();
    scratch->emptyPDF();
    auto trailer = object_of(engine, *scratch, path, "trailer");
    if (!trailer || !trailer->isDictionary()) return std::nullopt;
    auto root = trailer->getKey("/Root");
    if (!root.isIndirect()) return std::nullopt;
    auto catalog = object_of(engine, *scratch, path, root.getObjGen().unparse(','));
    if (!catalog || !catalog->isDictionary()) return std::nullopt;
    return catalog->hasKey("/OCProperties");
}

}  // namespace

// Each file's catalog asked of qpdf, side by side within the machine's cores.
void ask_all(const pdf::Engine& engine, std::map<std::string, std::optional<bool>>& asked) {
    std::vector<std::pair<const std::string*, std::optional<bool>*>> work;
    for (auto& [path, answer] : asked) work.emplace_back(&path, &answer);
    std::atomic<std::size_t> next{0};
    auto ask = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < work.size();)
            *work[i].second = may_have_layers(engine, *work[i].first);
    };
    const std::size_t lanes =
        std::min<std::size_t>(work.size(), std::max(1u, std::thread::hardware_concurrency() / 2));
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < lanes; ++i) {
        try {
            helpers.emplace_back(ask);
        } catch (const std::system_error&) {
            break;  // fewer lanes: slower, the same answers
        }
    }
    ask();
    for (auto& helper : helpers) helper.join();
}

Result<std::optional<filesystem::Temporary>> carry(const pdf::Engine& engine,
                                                   const fs::path& merged,
                                                   const std::vector<Source>& sources,
                                                   const fs::path& destination) {
    // Each file is read once, however often it is named, as qpdf's merge reads it; only the
    // layered ones stay open.
    std::map<std::string, std::shared_ptr<Loaded>> read;
    std::vector<Part> parts;
    bool any = false;
    // Each one the file qpdf read: the same inode, not changed since, before and after it is
    // read here.
    auto same = [](const Source& source) {
        return source.state && filesystem::file_state(source.path) == source.state;
    };
    std::map<std::string, std::optional<bool>> asked;
    for (const auto& source : sources)
        if (source.state && source.state->size >= ASKED_FROM) asked.emplace(source.path, true);
    ask_all(engine, asked);
    // A large source whose catalog names layers makes the merge's own reading certain: it is
    // read meanwhile.
    std::optional<Result<std::shared_ptr<Loaded>>> early;
    std::thread reading;
    struct Join {
        std::thread& thread;
        ~Join() {
            if (thread.joinable()) thread.join();
        }
    } join{reading};
    if (std::any_of(asked.begin(), asked.end(),
                    [](const auto& answer) { return answer.second == true; })) {
        try {
            reading = std::thread([&] { early = load(merged, Code::VERIFY); });
        } catch (const std::system_error&) {
            // read after the sources instead
        }
    }
    for (const auto& source : sources) {
        auto found = read.find(source.path);
        if (found == read.end()) {
            if (!same(source)) return fail(Code::CHANGED);
            std::shared_ptr<Loaded> loaded;
            // A catalog without layers needs no more reading.
            auto answer = asked.find(source.path);
            if (answer == asked.end() || answer->second.value_or(true)) {
                auto opened = load(source.path, Code::DAMAGED_PDF);
                if (!opened) return fail(opened.error());
                try {
                    if (has_layers(*(*opened)->doc)) loaded = std::move(*opened);
                } catch (const std::exception&) {
                    return fail(Code::DAMAGED_PDF);
                }
            }
            if (!same(source)) return fail(Code::CHANGED);
            found = read.emplace(source.path, std::move(loaded)).first;
        }
        any = any || found->second;
        parts.push_back({found->second ? found->second->doc.get() : nullptr, source.pages});
    }
    if (!any) return std::optional<filesystem::Temporary>();

    if (reading.joinable()) reading.join();
    auto doc = early ? std::move(*early) : load(merged, Code::VERIFY);
    if (!doc) return fail(doc.error());
    QVN_TRY(carry(*(*doc)->doc, parts));
    auto temp = filesystem::temporary(destination);
    if (!temp) return fail(temp.error());
    QVN_TRY(writer::write(*(*doc)->doc, *temp, writer::Streams::copied));
    return std::optional<filesystem::Temporary>(std::move(*temp));
}

}  // namespace quorvane::layers

// The cut of a masked source, on any bytes that load as a PDF of two pages or more: page 1
// goes, and nothing that only page 1 reached may be in what is written of the rest, nor
// anything that runs a script, launches a program or carries a file.
//
// What only page 1 reached is told apart by a plain walk of the object graph, blind to what
// the cut knows of drawing: the objects page 1 reaches that no other page reaches, where the
// other pages enter a resource dictionary only by a name that some stream they reach holds,
// of any kind and anywhere. Their streams get a marker in their data and their strings are
// noted; the output is then searched for both, since the writer renumbers every object.
#include "fuzz.hpp"

#include "workflow/masked_programs.hpp"
#include "workflow/masked_source.hpp"

#include <hb-subset.h>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Handle = QPDFObjectHandle;
const std::atomic<bool> never{false};
constexpr const char* MARK = "QVNLEAKMARK";
constexpr std::size_t MAX_OBJECTS = 20'000;

using Names = std::set<std::string>;

// Every indirect object `from` reaches, not through the page tree or back to a page from
// its annotations, and not into the pages in `stop`; into a resource dictionary only by the
// `names` given, when given.
std::set<QPDFObjGen> reach(Handle from, const std::set<QPDFObjGen>& stop,
                           const Names* names = nullptr) {
    std::set<QPDFObjGen> seen;
    // Resource dictionaries entered by name only: reached by another road, they are walked
    // in full then.
    std::set<QPDFObjGen> filtered;
    // Each object with what holds it: an annotation's appearances, or one of their maps of
    // states, whose keys are state names that may be spelled like the tree's links.
    enum Held { ANY, APPEARANCES, STATES };
    std::vector<std::pair<Handle, Held>> stack{{from, ANY}};
    std::size_t steps = 0;
    while (!stack.empty() && ++steps < 20 * MAX_OBJECTS) {
        auto [object, held] = stack.back();
        stack.pop_back();
        if (object.isIndirect()) {
            if (stop.contains(object.getObjGen())) continue;
            if (!seen.insert(object.getObjGen()).second) continue;
        }
        if (object.isStream()) object = object.getDict();
        if (object.isDictionary()) {
            for (auto [key, value] : object.ditems()) {
                if (held != STATES && (key == "/Parent" || key == "/P")) continue;
                if (key == "/AP" && held == ANY) {
                    stack.emplace_back(value, APPEARANCES);
                    continue;
                }
                if (held == APPEARANCES) {
                    stack.emplace_back(value, value.isStream() ? ANY : STATES);
                    continue;
                }
                if (key == "/Resources" && names && value.isDictionary()) {
                    if (value.isIndirect() && !filtered.insert(value.getObjGen()).second) continue;
                    for (auto [kind, entries] : value.ditems()) {
                        if (!entries.isDictionary()) {
                            stack.emplace_back(entries, ANY);
                            continue;
                        }
                        if (entries.isIndirect()) filtered.insert(entries.getObjGen());
                        for (auto [name, entry] : entries.ditems())
                            if (names->contains(name)) stack.emplace_back(entry, ANY);
                    }
                    continue;
                }
                stack.emplace_back(value, ANY);
            }
        } else if (object.isArray()) {
            for (auto item : object.aitems()) stack.emplace_back(item, ANY);
        }
    }
    seen.merge(filtered);
    return seen;
}

// Every name token in the decoded data of the streams among `objects`.
Names names_in(QPDF& doc, const std::set<QPDFObjGen>& objects) {
    Names names;
    for (auto og : objects) {
        auto object = doc.getObject(og);
        if (!object.isStream()) continue;
        std::shared_ptr<Buffer> plain;
        try {
            plain = object.getStreamData(qpdf_dl_generalized);
        } catch (const std::exception&) {
            continue;
        }
        BufferInputSource input("stream", plain.get());
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        for (std::size_t n = 0; n < 1'000'000; ++n) {
            auto token = tokenizer.readToken(input, "stream", true);
            if (token.getType() == QPDFTokenizer::tt_eof) break;
            if (token.getType() == QPDFTokenizer::tt_name) names.insert(token.getValue());
        }
    }
    return names;
}

void strings_of(Handle object, std::set<std::string>& out, std::size_t depth = 0) {
    if (depth > 16) return;
    if (object.isString()) {
        out.insert(object.getStringValue());
    } else if (object.isArray()) {
        for (auto item : object.aitems())
            if (!item.isIndirect()) strings_of(item, out, depth + 1);
    } else if (object.isDictionary()) {
        for (auto [key, value] : object.ditems())
            if (!value.isIndirect()) strings_of(value, out, depth + 1);
    }
}

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Whether a dictionary runs a script, launches a program or carries a file.
bool runs_or_carries(Handle dict) {
    auto type = dict.getKey("/S");
    if (type.isNameAndEquals("/JavaScript") || type.isNameAndEquals("/Launch") ||
        type.isNameAndEquals("/Rendition") || type.isNameAndEquals("/GoToE"))
        return true;
    // Read by what the key holds: a resource may be named /AA, /JS or /EF too.
    auto script = dict.getKey("/JS");
    if (script.isString() || script.isStream()) return true;
    auto files = dict.getKey("/EF");
    if (files.isDictionary())
        for (const char* key : {"/F", "/UF", "/DOS", "/Mac", "/Unix"})
            if (files.getKey(key).isStream()) return true;
    auto triggers = dict.getKey("/AA");
    if (triggers.isDictionary())
        for (auto [key, action] : triggers.ditems())
            if (action.isDictionary() && action.hasKey("/S")) return true;
    if (dict.getKey("/Type").isNameAndEquals("/EmbeddedFile")) return true;
    auto address = dict.getKey("/URI");
    if (address.isString() && lower(address.getStringValue()).find("script:") != std::string::npos)
        return true;
    return false;
}

// The same of a dictionary or array and every direct value inside it.
bool carries_anywhere(Handle object, std::size_t depth = 0) {
    if (depth > 16) return false;
    if (object.isDictionary()) {
        if (runs_or_carries(object)) return true;
        for (auto [key, value] : object.ditems())
            if (!value.isIndirect() && carries_anywhere(value, depth + 1)) return true;
    } else if (object.isArray()) {
        for (auto item : object.aitems())
            if (!item.isIndirect() && carries_anywhere(item, depth + 1)) return true;
    }
    return false;
}

// ---- visibility ----------------------------------------------------------------------------

// A key of a dictionary or stream, or null: qpdf warns of a key asked of anything else, and
// throws where the object is no document's.
Handle key(Handle object, const std::string& name) {
    if (object.isStream()) object = object.getDict();
    return object.isDictionary() ? object.getKey(name) : Handle::newNull();
}

// The layers a document lists and whether each shows when viewed: its default configuration's
// base state, lists and the usage it applies on view. A listed object typed as something else
// (an annotation) is no layer the cut can keep as one, and tells nothing.
std::map<QPDFObjGen, bool> layer_states(Handle root) {
    std::map<QPDFObjGen, bool> states;
    auto properties = key(root, "/OCProperties");
    if (!properties.isDictionary()) return states;
    auto config = key(properties, "/D");
    bool base = !key(config, "/BaseState").isNameAndEquals("/OFF");
    auto listed = key(properties, "/OCGs");
    if (listed.isArray())
        for (auto layer : listed.aitems())
            if (layer.isDictionary() && layer.isIndirect() &&
                (!layer.hasKey("/Type") || layer.getKey("/Type").isNameAndEquals("/OCG")))
                states[layer.getObjGen()] = base;
    auto set = [&](Handle list, bool on) {
        if (list.isArray())
            for (auto layer : list.aitems())
                if (auto found = layer.isIndirect() ? states.find(layer.getObjGen()) : states.end();
                    found != states.end())
                    found->second = on;
    };
    set(key(config, "/ON"), true);
    set(key(config, "/OFF"), false);
    auto automatic = key(config, "/AS");
    if (!automatic.isArray()) return states;
    for (auto usage : automatic.aitems()) {
        if (!usage.isDictionary() || !key(usage, "/Event").isNameAndEquals("/View")) continue;
        auto categories = key(usage, "/Category");
        bool view = false;
        if (categories.isArray())
            for (auto category : categories.aitems())
                view = view || category.isNameAndEquals("/View");
        auto layers = key(usage, "/OCGs");
        if (!view || !layers.isArray()) continue;
        for (auto layer : layers.aitems()) {
            if (!layer.isIndirect() || !states.contains(layer.getObjGen())) continue;
            auto state = key(key(key(layer, "/Usage"), "/View"), "/ViewState");
            if (state.isNameAndEquals("/ON") || state.isNameAndEquals("/OFF"))
                states[layer.getObjGen()] = state.isNameAndEquals("/ON");
        }
    }
    return states;
}

using Visibility = std::optional<bool>;

// Whether what a layer or membership dictionary marks shows; none where that is not told
// (a member that is no listed layer, an expression that is none).
Visibility visible(Handle marks, const std::map<QPDFObjGen, bool>& states, std::size_t depth = 0) {
    auto layer = [&](Handle item) -> Visibility {
        if (!item.isIndirect()) return std::nullopt;
        auto found = states.find(item.getObjGen());
        if (found == states.end()) return std::nullopt;
        return found->second;
    };
    if (depth > 16 || !marks.isDictionary()) return std::nullopt;
    if (key(marks, "/Type").isNameAndEquals("/OCG")) return layer(marks);
    if (!key(marks, "/Type").isNameAndEquals("/OCMD")) return std::nullopt;
    std::function<Visibility(Handle, std::size_t)> expression =
        [&](Handle e, std::size_t level) -> Visibility {
        if (level > 16 || !e.isArray() || e.getArrayNItems() < 2) return std::nullopt;
        auto items = e.getArrayAsVector();
        auto op = items[0];
        std::vector<bool> values;
        for (std::size_t i = 1; i < items.size(); ++i) {
            auto value = items[i].isArray() ? expression(items[i], level + 1) : layer(items[i]);
            if (!value) return std::nullopt;
            values.push_back(*value);
        }
        if (op.isNameAndEquals("/Not") && values.size() == 1) return !values[0];
        if (op.isNameAndEquals("/And")) return std::ranges::all_of(values, std::identity{});
        if (op.isNameAndEquals("/Or")) return std::ranges::any_of(values, std::identity{});
        return std::nullopt;
    };
    if (marks.hasKey("/VE")) return expression(key(marks, "/VE"), 0);
    auto groups = key(marks, "/OCGs");
    if (groups.isDictionary()) groups = Handle::newArray({groups});
    if (!groups.isArray()) return std::nullopt;
    std::vector<bool> values;
    for (auto group : groups.aitems()) {
        auto value = layer(group);
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    if (values.empty()) return std::nullopt;
    auto policy = key(marks, "/P");
    bool any_on = std::ranges::any_of(values, std::identity{});
    bool all_on = std::ranges::all_of(values, std::identity{});
    if (policy.isNameAndEquals("/AllOn")) return all_on;
    if (policy.isNameAndEquals("/AnyOff")) return !all_on;
    if (policy.isNameAndEquals("/AllOff")) return !any_on;
    if (policy.isNull() || policy.isNameAndEquals("/AnyOn")) return any_on;
    return std::nullopt;
}

// Every indirect membership dictionary reached from `root`.
std::vector<Handle> memberships(Handle root) {
    std::vector<Handle> out;
    std::set<QPDFObjGen> seen;
    std::vector<Handle> stack{root};
    for (std::size_t steps = 0; !stack.empty() && steps < 20 * MAX_OBJECTS; ++steps) {
        auto object = stack.back();
        stack.pop_back();
        if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
        if (object.isStream()) object = object.getDict();
        if (object.isDictionary()) {
            if (object.isIndirect() && key(object, "/Type").isNameAndEquals("/OCMD"))
                out.push_back(object);
            for (auto [key, value] : object.ditems()) stack.push_back(value);
        } else if (object.isArray()) {
            for (auto item : object.aitems()) stack.push_back(item);
        }
    }
    return out;
}

// The names a content marks optional content with.
std::set<std::string> optional_content(Handle content) {
    struct Reader : QPDFObjectHandle::ParserCallbacks {
        std::set<std::string> names;
        std::vector<Handle> operands;
        void handleObject(QPDFObjectHandle object) override {
            if (!object.isOperator()) {
                operands.push_back(object);
                return;
            }
            if (object.getOperatorValue() == "BDC" && operands.size() == 2 &&
                operands[0].isNameAndEquals("/OC") && operands[1].isName())
                names.insert(operands[1].getName());
            operands.clear();
        }
        void handleEOF() override {}
    } reader;
    try {
        if (content.isStream() || content.isArray()) Handle::parseContentStream(content, &reader);
    } catch (const std::exception&) {
    }
    return reader.names;
}

// ---- what fonts show -----------------------------------------------------------------------

// The codes each font shows in the contents of a document, and the fonts its contents'
// resources hold, which are the fonts a reader takes codes from.
class Shown {
  public:
    std::map<QPDFObjGen, std::set<unsigned>> codes;
    std::set<QPDFObjGen> fonts;

    void page(Handle page) {
        auto resources = key(page, "/Resources");
        auto contents = key(page, "/Contents");
        if (contents.isStream() || contents.isArray())
            run(contents, resources, Handle::newNull(), 0);
        auto annotations = key(page, "/Annots");
        if (!annotations.isArray()) return;
        for (auto annotation : annotations.aitems()) {
            auto appearances = key(annotation, "/AP");
            if (!appearances.isDictionary()) continue;
            for (auto [key, value] : appearances.ditems()) {
                if (value.isStream())
                    form(value, Handle::newNull(), Handle::newNull(), 0);
                else if (value.isDictionary())
                    for (auto [state, stream] : value.ditems())
                        form(stream, Handle::newNull(), Handle::newNull(), 0);
            }
        }
    }

    void form(Handle stream, Handle inherited, Handle font, std::size_t depth) {
        if (!stream.isStream() || depth > 8 || ++steps_ > 2000) return;
        auto own = stream.getDict().getKey("/Resources");
        run(stream, own.isDictionary() ? own : inherited, font, depth + 1);
    }

    void note(Handle font, const std::string& text) {
        if (!font.isIndirect()) return;
        bool wide = key(font, "/Subtype").isNameAndEquals("/Type0");
        auto& out = codes[font.getObjGen()];
        for (std::size_t i = 0; i + (wide ? 1 : 0) < text.size(); i += wide ? 2 : 1) {
            auto c = static_cast<unsigned char>(text[i]);
            out.insert(wide ? (unsigned{c} << 8 | static_cast<unsigned char>(text[i + 1])) : c);
        }
    }

    // Runs a content with its resources and the font it starts with.
    void run(Handle content, Handle resources, Handle font, std::size_t depth) {
        auto held = key(resources, "/Font");
        if (held.isDictionary())
            for (auto [name, value] : held.ditems())
                if (value.isIndirect()) fonts.insert(value.getObjGen());
        struct Reader : QPDFObjectHandle::ParserCallbacks {
            Shown& shown;
            Handle resources;
            Handle font;
            std::size_t depth;
            std::vector<Handle> saved;
            std::vector<Handle> operands;
            std::size_t count = 0;
            Reader(Shown& s, Handle r, Handle f, std::size_t d)
                : shown(s), resources(r), font(f), depth(d) {}
            Handle named(const char* kind, Handle name) {
                auto map = key(resources, kind);
                return name.isName() && map.isDictionary() ? key(map, name.getName())
                                                           : Handle::newNull();
            }
            void handleObject(QPDFObjectHandle object) override {
                if (++count > 200'000) return;
                if (!object.isOperator()) {
                    operands.push_back(object);
                    return;
                }
                operator_(object.getOperatorValue());
                operands.clear();
            }
            void operator_(const std::string& op) {
                if (op == "q") {
                    saved.push_back(font);
                } else if (op == "Q") {
                    if (!saved.empty()) {
                        font = saved.back();
                        saved.pop_back();
                    }
                } else if (op == "Tf" && operands.size() >= 2) {
                    font = named("/Font", operands[operands.size() - 2]);
                    shown.glyphs(font, resources, depth);
                } else if (op == "gs" && !operands.empty()) {
                    auto given = key(named("/ExtGState", operands.back()), "/Font");
                    if (given.isArray() && given.getArrayNItems() > 0) {
                        font = given.getArrayItem(0);
                        if (font.isIndirect()) shown.fonts.insert(font.getObjGen());
                        shown.glyphs(font, resources, depth);
                    }
                } else if ((op == "Tj" || op == "'" || op == "\"") && !operands.empty()) {
                    if (operands.back().isString())
                        shown.note(font, operands.back().getStringValue());
                } else if (op == "TJ" && !operands.empty() && operands.back().isArray()) {
                    for (auto item : operands.back().aitems())
                        if (item.isString()) shown.note(font, item.getStringValue());
                } else if (op == "Do" && !operands.empty()) {
                    auto xobject = named("/XObject", operands.back());
                    if (xobject.isFormXObject()) shown.form(xobject, resources, font, depth);
                } else if ((op == "scn" || op == "SCN") && !operands.empty()) {
                    auto pattern = named("/Pattern", operands.back());
                    if (pattern.isStream()) shown.form(pattern, resources, font, depth);
                }
            }
            void handleEOF() override {}
        } reader(*this, resources, font, depth);
        try {
            Handle::parseContentStream(content, &reader);
        } catch (const std::exception&) {
        }
    }

    // A Type 3 font's glyphs are contents too.
    void glyphs(Handle font, Handle resources, std::size_t depth) {
        if (!font.isDictionary() || !key(font, "/Subtype").isNameAndEquals("/Type3")) return;
        if (font.isIndirect() && !type3_.insert(font.getObjGen()).second) return;
        auto procedures = key(font, "/CharProcs");
        if (!procedures.isDictionary()) return;
        auto own = key(font, "/Resources");
        for (auto [name, glyph] : procedures.ditems())
            form(glyph, own.isDictionary() ? own : resources, font, depth);
    }

  private:
    std::set<QPDFObjGen> type3_;
    std::size_t steps_ = 0;
};

// The codes a font's /ToUnicode maps, as numbers; false where it could not be read.
// Whether HarfBuzz refuses to subset a program at all (a table it cannot read): the cut keeps
// that one as it was.
bool refused(const std::string& program) {
    auto* blob = hb_blob_create(program.data(), static_cast<unsigned>(program.size()),
                                HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    auto* face = hb_face_create(blob, 0);
    auto* input = hb_subset_input_create_or_fail();
    bool out = true;
    if (input && hb_face_get_glyph_count(face) > 0) {
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
        auto* cut = hb_subset_or_fail(face, input);
        out = cut == nullptr;
        hb_face_destroy(cut);
    }
    hb_subset_input_destroy(input);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return out;
}

// A font's embedded program, decoded: a composite font's is its descendant's.
std::optional<std::string> program_of(Handle font) {
    auto descendants = key(font, "/DescendantFonts");
    if (descendants.isArray() && descendants.getArrayNItems() == 1)
        font = descendants.getArrayItem(0);
    auto descriptor = key(font, "/FontDescriptor");
    for (const char* name : {"/FontFile", "/FontFile2", "/FontFile3"}) {
        auto file = key(descriptor, name);
        if (!file.isStream()) continue;
        try {
            auto plain = file.getStreamData(qpdf_dl_all);
            return std::string(reinterpret_cast<const char*>(plain->getBuffer()), plain->getSize());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool mapped_codes(Handle map, std::set<unsigned>& out) {
    std::shared_ptr<Buffer> plain;
    try {
        plain = map.getStreamData(qpdf_dl_all);
    } catch (const std::exception&) {
        return false;
    }
    BufferInputSource input("cmap", plain.get());
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    auto code = [](const std::string& bytes) {
        unsigned value = 0;
        for (char c : bytes.substr(0, 4)) value = value << 8 | static_cast<unsigned char>(c);
        return value;
    };
    enum { NONE, CHARS, RANGES } in = NONE;
    std::vector<std::string> strings;
    int arrays = 0;
    for (std::size_t n = 0; n < 1'000'000; ++n) {
        auto token = tokenizer.readToken(input, "cmap", true);
        auto type = token.getType();
        if (type == QPDFTokenizer::tt_eof || type == QPDFTokenizer::tt_bad) break;
        if (type == QPDFTokenizer::tt_word) {
            auto word = token.getValue();
            if (word == "beginbfchar") in = CHARS;
            if (word == "beginbfrange") in = RANGES;
            if (word == "endbfchar" || word == "endbfrange") in = NONE;
            strings.clear();
            continue;
        }
        if (in == NONE) continue;
        if (type == QPDFTokenizer::tt_array_open) ++arrays;
        bool closes = type == QPDFTokenizer::tt_array_close;
        if (closes) --arrays;
        if (arrays > 0 && !closes) continue;
        bool value = type == QPDFTokenizer::tt_string || type == QPDFTokenizer::tt_name || closes;
        if (!value) continue;
        strings.push_back(type == QPDFTokenizer::tt_string ? token.getValue() : std::string());
        if (in == CHARS && strings.size() == 2) {
            out.insert(code(strings[0]));
            strings.clear();
        } else if (in == RANGES && strings.size() == 3) {
            auto low = code(strings[0]);
            auto high = code(strings[1]);
            for (auto c = low; c <= high && c - low < 65536; ++c) out.insert(c);
            strings.clear();
        }
    }
    return true;
}
}  // namespace

// Whether qpdf writes the source without its first page as a file it reads back: a source
// it cannot is refused as damaged before any cut, so no finding of the cut.
bool round_trips(const std::string& input) {
    try {
        QPDF doc;
        doc.setSuppressWarnings(true);
        doc.setMaxWarnings(200);
        doc.processMemoryFile("input", input.data(), input.size());
        QPDFPageDocumentHelper helper(doc);
        auto pages = helper.getAllPages();
        if (pages.size() < 2) return false;
        helper.removePage(pages.front());
        QPDFWriter writer(doc);
        writer.setOutputMemory();
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        QPDF back;
        back.setSuppressWarnings(true);
        back.processMemoryFile("copy", reinterpret_cast<const char*>(buffer->getBuffer()),
                               buffer->getSize());
        back.getAllObjects();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1'000'000) return 0;
    std::string input(quorvane::fuzz::text(data, size));
    if (!round_trips(input)) return 0;
    QPDF doc;
    std::set<std::string> marked_strings;
    // The font programs as the source holds them.
    std::set<std::string> source_programs;
    std::map<QPDFObjGen, bool> source_layers;
    std::map<QPDFObjGen, Visibility> source_memberships;
    std::map<QPDFObjGen, std::map<std::string, Visibility>> source_marked;
    try {
        doc.setSuppressWarnings(true);
        doc.setMaxWarnings(200);
        doc.processMemoryFile("input", input.data(), input.size());
        if (doc.getObjectCount() > MAX_OBJECTS) return 0;
        QPDFPageDocumentHelper helper(doc);
        helper.pushInheritedAttributesToPage();
        auto pages = helper.getAllPages();
        if (pages.size() < 2) return 0;
        std::set<QPDFObjGen> page_set;
        for (auto& page : pages) page_set.insert(page.getObjectHandle().getObjGen());
        auto first = pages.front().getObjectHandle();
        // The marker must be ours: an input that already holds it, as libFuzzer learns to
        // write it, proves nothing.
        if (input.find(MARK) != std::string::npos) return 0;
        for (auto object : doc.getAllObjects()) {
            if (!object.isStream()) continue;
            try {
                auto plain = object.getStreamData(qpdf_dl_all);
                std::string_view text(reinterpret_cast<const char*>(plain->getBuffer()),
                                      plain->getSize());
                if (text.find(MARK) != std::string_view::npos) return 0;
            } catch (const std::exception&) {
            }
        }

        std::set<QPDFObjGen> anyway;
        for (std::size_t i = 1; i < pages.size(); ++i) {
            auto stop = page_set;
            stop.erase(pages[i].getObjectHandle().getObjGen());
            anyway.merge(reach(pages[i].getObjectHandle(), stop));
        }
        auto named = names_in(doc, anyway);
        // The form's default resources serve every field, and stay with the form.
        std::set<QPDFObjGen> others =
            reach(doc.getRoot().getKey("/AcroForm").getKey("/DR"), page_set);
        for (std::size_t i = 1; i < pages.size(); ++i) {
            auto stop = page_set;
            stop.erase(pages[i].getObjectHandle().getObjGen());
            others.merge(reach(pages[i].getObjectHandle(), stop, &named));
        }
        auto stop = page_set;
        stop.erase(first.getObjGen());
        // The fields of the other pages' widgets stay with them, up to the top of their tree,
        // whether a widget names its field or the form's tree lists the widget among the kids.
        std::set<QPDFObjGen> other_widgets;
        for (std::size_t i = 1; i < pages.size(); ++i) {
            auto annotations = pages[i].getObjectHandle().getKey("/Annots");
            if (!annotations.isArray()) continue;
            for (auto annotation : annotations.aitems()) {
                if (annotation.isIndirect()) other_widgets.insert(annotation.getObjGen());
                auto node = annotation.getKey("/Parent");
                for (int depth = 0; depth < 32 && node.isDictionary() && node.isIndirect();
                     ++depth, node = node.getKey("/Parent"))
                    others.insert(node.getObjGen());
            }
        }
        // Each node is judged once (a node met again, or in a loop, counts as holding none).
        std::map<QPDFObjGen, bool> holds;
        std::function<bool(Handle, std::size_t)> down = [&](Handle node, std::size_t depth) {
            if (!node.isDictionary() || !node.isIndirect() || depth > 32) return false;
            auto og = node.getObjGen();
            if (auto known = holds.find(og); known != holds.end()) return known->second;
            holds[og] = false;
            bool found = other_widgets.contains(og);
            auto kids = node.getKey("/Kids");
            if (kids.isArray())
                for (auto kid : kids.aitems()) found = down(kid, depth + 1) || found;
            if (found) others.insert(og);
            return holds[og] = found;
        };
        auto fields = doc.getRoot().getKey("/AcroForm").getKey("/Fields");
        if (fields.isArray())
            for (auto field : fields.aitems()) down(field, 0);
        std::set<std::string> other_strings;
        for (auto og : others) strings_of(doc.getObject(og), other_strings);
        // The form's own defaults (its /DA) stay with the form, whatever page 1 also holds.
        strings_of(doc.getRoot(), other_strings);
        strings_of(doc.getRoot().getKey("/AcroForm"), other_strings);
        for (auto og : reach(first, stop)) {
            if (others.contains(og) || og == first.getObjGen()) continue;
            auto object = doc.getObject(og);
            strings_of(object, marked_strings);
            if (!object.isStream()) continue;
            std::shared_ptr<Buffer> plain;
            try {
                plain = object.getStreamData(qpdf_dl_all);
            } catch (const std::exception&) {
                continue;
            }
            std::string text(reinterpret_cast<const char*>(plain->getBuffer()), plain->getSize());
            object.replaceStreamData(text + "\n%" + MARK + "\n", Handle::newNull(),
                                     Handle::newNull());
        }
        for (const auto& s : other_strings) marked_strings.erase(s);
        std::erase_if(marked_strings, [](const std::string& s) { return s.size() < 6; });

        for (auto object : doc.getAllObjects())
            if (key(object, "/Type").isNameAndEquals("/Font"))
                if (auto program = program_of(object)) source_programs.insert(*program);
        helper.removePage(pages.front());
        source_layers = layer_states(doc.getRoot());
        for (auto object : doc.getAllObjects())
            if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/OCMD"))
                source_memberships[object.getObjGen()] = visible(object, source_layers);
        // What each kept page's contents name as optional content, written in place or not.
        for (auto& page : helper.getAllPages()) {
            auto properties = key(key(page.getObjectHandle(), "/Resources"), "/Properties");
            if (!properties.isDictionary()) continue;
            auto& marked = source_marked[page.getObjectHandle().getObjGen()];
            for (auto [name, marks] : properties.ditems())
                marked[name] = visible(marks, source_layers);
        }
    } catch (const std::exception&) {
        return 0;
    }

    std::string written;
    try {
        auto cut = quorvane::dossier::remove_document_text(doc, never);
        if (!cut) {
            QVN_FUZZ_CHECK(cut.error().code == quorvane::errors::Code::UNREADABLE_PAGE ||
                           cut.error().code == quorvane::errors::Code::DAMAGED_PDF ||
                           cut.error().code == quorvane::errors::Code::PDF_TOO_LARGE);
            return 0;
        }
        // What shows stays shown and what was hidden stays hidden, by the layers and
        // membership dictionaries the cut keeps as they are.
        auto layers = layer_states(doc.getRoot());
        for (auto [og, on] : layers)
            if (auto found = source_layers.find(og); found != source_layers.end() && !found->second)
                QVN_FUZZ_CHECK(!on);
        for (auto membership : memberships(doc.getRoot()))
            if (auto found = source_memberships.find(membership.getObjGen());
                found != source_memberships.end() && found->second)
                QVN_FUZZ_CHECK(visible(membership, layers) == found->second);
        for (auto& page : QPDFPageDocumentHelper(doc).getAllPages()) {
            auto object = page.getObjectHandle();
            auto properties = key(key(object, "/Resources"), "/Properties");
            auto& marked = source_marked[object.getObjGen()];
            for (const auto& name : optional_content(object.getKey("/Contents")))
                if (auto found = marked.find(name); found != marked.end() && found->second)
                    QVN_FUZZ_CHECK(visible(key(properties, name), layers) == found->second);
        }
        QPDFWriter writer(doc);
        writer.setOutputMemory();
        writer.setStaticID(true);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        written.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception&) {
        // A source qpdf cannot write is refused as damaged by the caller.
        return 0;
    }

    QPDF out;
    out.setSuppressWarnings(true);
    out.processMemoryFile("output", written.data(), written.size());
    for (auto object : out.getAllObjects()) {
        std::set<std::string> strings;
        strings_of(object, strings);
        for (const auto& s : strings) QVN_FUZZ_CHECK(!marked_strings.contains(s));
        QVN_FUZZ_CHECK(!carries_anywhere(object.isStream() ? object.getDict() : object));
        if (!object.isStream()) continue;
        std::shared_ptr<Buffer> plain;
        try {
            plain = object.getStreamData(qpdf_dl_all);
        } catch (const std::exception&) {
            plain = object.getRawStreamData();
        }
        std::string_view text(reinterpret_cast<const char*>(plain->getBuffer()), plain->getSize());
        QVN_FUZZ_CHECK(text.find(MARK) == std::string_view::npos);
    }

    // A font's map to text lists the codes the kept contents show with it, none of another
    // page's.
    Shown shown;
    for (auto& page : QPDFPageDocumentHelper(out).getAllPages()) shown.page(page.getObjectHandle());
    for (auto og : shown.fonts) {
        auto map = key(out.getObject(og), "/ToUnicode");
        std::set<unsigned> mapped;
        if (!map.isStream() || !mapped_codes(map, mapped)) continue;
        const auto& codes = shown.codes[og];
        for (auto code : mapped) QVN_FUZZ_CHECK(codes.contains(code));
    }
    // Each kept program reads, and holds outlines for the glyphs the kept contents show alone:
    // besides the parts that accented and composite glyphs are built from, and .notdef, at most
    // one a code shown with the fonts sharing it for each road from a code to a glyph (each
    // encoding of its cmap). A font of the form's default
    // resources shows whatever is typed, and one the source could not read is no finding.
    std::set<QPDFObjGen> typed;
    auto defaults = key(key(key(out.getRoot(), "/AcroForm"), "/DR"), "/Font");
    if (defaults.isDictionary())
        for (auto [name, font] : defaults.ditems())
            if (font.isIndirect()) typed.insert(font.getObjGen());
    std::map<std::string, std::set<unsigned>> by_program;
    for (auto og : shown.fonts) {
        auto program = program_of(out.getObject(og));
        if (program && !typed.contains(og))
            by_program[*program].insert(shown.codes[og].begin(), shown.codes[og].end());
    }
    for (const auto& [program, codes] : by_program) {
        auto glyphs = quorvane::dossier::cut::program_glyphs(program);
        if (source_programs.contains(program) && (!glyphs || refused(program))) continue;
        QVN_FUZZ_CHECK(glyphs.has_value());
        std::size_t whole = 0;
        for (auto g : glyphs->outlined) whole += glyphs->parts.contains(g) ? 0u : 1u;
        QVN_FUZZ_CHECK(whole <= std::max<std::size_t>(glyphs->charmaps, 1) * codes.size() + 1);
    }
    return 0;
}

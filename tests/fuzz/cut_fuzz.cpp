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

#include "workflow/masked_source.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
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
    std::vector<Handle> stack{from};
    std::size_t steps = 0;
    while (!stack.empty() && ++steps < 20 * MAX_OBJECTS) {
        auto object = stack.back();
        stack.pop_back();
        if (object.isIndirect()) {
            if (stop.contains(object.getObjGen())) continue;
            if (!seen.insert(object.getObjGen()).second) continue;
        }
        if (object.isStream()) object = object.getDict();
        if (object.isDictionary()) {
            for (auto [key, value] : object.ditems()) {
                if (key == "/Parent" || key == "/P") continue;
                if (key == "/Resources" && names && value.isDictionary()) {
                    if (value.isIndirect() && !filtered.insert(value.getObjGen()).second) continue;
                    for (auto [kind, entries] : value.ditems()) {
                        if (!entries.isDictionary()) {
                            stack.push_back(entries);
                            continue;
                        }
                        if (entries.isIndirect()) filtered.insert(entries.getObjGen());
                        for (auto [name, entry] : entries.ditems())
                            if (names->contains(name)) stack.push_back(entry);
                    }
                    continue;
                }
                stack.push_back(value);
            }
        } else if (object.isArray()) {
            for (auto item : object.aitems()) stack.push_back(item);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1'000'000) return 0;
    std::string input(quorvane::fuzz::text(data, size));
    QPDF doc;
    std::set<std::string> marked_strings;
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

        helper.removePage(pages.front());
    } catch (const std::exception&) {
        return 0;
    }

    std::string written;
    try {
        auto cut = quorvane::dossier::remove_document_text(doc, never);
        if (!cut) {
            QVN_FUZZ_CHECK(cut.error().code == quorvane::errors::Code::UNREADABLE_PAGE ||
                           cut.error().code == quorvane::errors::Code::DAMAGED_PDF);
            return 0;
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
    return 0;
}

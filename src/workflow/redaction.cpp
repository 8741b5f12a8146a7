#include "workflow/redaction.hpp"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <array>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::dossier {

using errors::Code;
using errors::fail;
using errors::Status;

namespace {

constexpr std::size_t MAX_PAGE_CONTENT = 4'000'000;
// Forms inside forms: deep enough for any writer, shallow enough for the stack.
constexpr std::size_t MAX_FORM_DEPTH = 32;

// A page's decoded content, shared by its streams and every form it paints, so no page can
// hide more than the ceiling behind several streams or nested forms.
class Budget final : public Pipeline {
  public:
    explicit Budget(std::size_t ceiling) : Pipeline("page content", nullptr), left_(ceiling) {}

    void write(unsigned char const* data, size_t len) override {
        if (len > left_) {
            over_ = true;
            throw std::length_error("page content over its ceiling");
        }
        left_ -= len;
        data_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}

    // Streams of one content meet at a token boundary, so a line break keeps "c" and "m"
    // from reading as "cm"; it is not the document's content and costs nothing.
    void separate() {
        if (!data_.empty()) data_.push_back('\n');
    }
    bool over() const { return over_; }
    std::string take() { return std::exchange(data_, {}); }

  private:
    std::size_t left_;
    std::string data_;
    bool over_ = false;
};

// qpdf sizes a predictor's state from the parameters alone, before any data arrives: two
// rows, and for the TIFF predictor one 64-bit sample per colour. Its own product of the
// parameters wraps, so it is taken here in full and held to the content ceiling.
bool modest_parameters(QPDFObjectHandle dict) {
    auto parms = dict.getKey("/DecodeParms");
    std::vector<QPDFObjectHandle> list;
    if (parms.isArray())
        list = parms.getArrayAsVector();
    else
        list.push_back(parms);
    constexpr auto cap = static_cast<long long>(MAX_PAGE_CONTENT);
    for (auto& p : list) {
        if (p.isNull()) continue;
        if (!p.isDictionary()) return false;
        auto predictor = p.getKey("/Predictor");
        if (predictor.isNull()) continue;
        if (!predictor.isInteger()) return false;
        if (predictor.getIntValue() <= 1) continue;
        auto read = [&](const char* key, long long fallback, long long most) -> long long {
            auto value = p.getKey(key);
            if (value.isNull()) return fallback;
            if (!value.isInteger()) return -1;
            auto n = value.getIntValue();
            return n < 1 || n > most ? -1 : n;
        };
        long long colors = read("/Colors", 1, cap);
        long long bits = read("/BitsPerComponent", 8, 64);
        long long columns = read("/Columns", 1, cap * 8);
        if (colors < 0 || bits < 0 || columns < 0) return false;
        long long row = (columns * colors * bits + 7) / 8;  // at most 2^55 with these bounds
        if (row > cap || 2 * row + 8 * colors > cap) return false;
    }
    return true;
}

// Appends one stream's decoded data; false for data that cannot be fully decoded.
bool decode_into(QPDFObjectHandle stream, Budget& budget) {
    if (!stream.isStream()) return false;
    auto dict = stream.getDict();
    if (!modest_parameters(dict)) return false;
    bool attempted = false;
    bool ok = stream.pipeStreamData(&budget, &attempted, 0, qpdf_dl_specialized, true);
    if (!ok || budget.over()) return false;
    auto filter = dict.getKey("/Filter");
    bool unfiltered = filter.isNull() || (filter.isArray() && filter.getArrayNItems() == 0);
    return attempted || unfiltered;
}

// Operators with their operands, in content order.
class Operations final : public QPDFObjectHandle::ParserCallbacks {
  public:
    struct Operation {
        std::string op;
        std::vector<QPDFObjectHandle> operands;
    };
    std::vector<Operation> list;
    bool trailing = false;  // operands left without an operator

    void handleObject(QPDFObjectHandle object) override {
        if (object.isOperator()) {
            list.push_back({object.getOperatorValue(), std::move(pending_)});
            pending_.clear();
        } else {
            pending_.push_back(object);
        }
    }
    void handleEOF() override { trailing = !pending_.empty(); }

  private:
    std::vector<QPDFObjectHandle> pending_;
};

// The resources a content is read with, known by the object that holds them: a page, a form
// with resources of its own, or the resource dictionary itself when it stands alone.
struct Resources {
    QPDFObjectHandle dict;
    QPDFObjGen owner;
};

Resources resources_of(QPDFObjectHandle dict, QPDFObjectHandle holder) {
    return {dict, dict.isIndirect() ? dict.getObjGen() : holder.getObjGen()};
}

// Every reading of a form across the document, beyond which a copy is refused: an interface
// copy paints no form at all, and each reading costs a decode and a parse.
constexpr std::size_t MAX_FORM_READINGS = 10'000;

// Checks one content (a page's or a form's) and, through `Do`, everything it paints: only
// "q", "Q", "cm" and "Do", and `Do` may paint only images or forms that pass the same check.
// A form is judged under the resources it is read with, so one judgement per pair of form
// and resources: the same form may name a text form elsewhere.
class ContentScan {
  public:
    explicit ContentScan(QPDF& doc) : doc_(doc) {}

    bool page(QPDFObjectHandle page, std::size_t ceiling) {
        Budget budget(ceiling);
        budget_ = &budget;
        auto contents = page.getKey("/Contents");
        std::vector<QPDFObjectHandle> streams;
        if (contents.isStream()) {
            streams.push_back(contents);
        } else if (contents.isArray()) {
            streams = contents.getArrayAsVector();
        } else if (!contents.isNull()) {
            return false;
        }
        for (auto& stream : streams) {
            budget.separate();
            if (!decode_into(stream, budget)) return false;
        }
        page_ = resources_of(QPDFPageObjectHelper(page).getAttribute("/Resources", false), page);
        bool ok = content(budget.take(), page_);
        budget_ = nullptr;
        return ok;
    }

  private:
    using Reading = std::pair<QPDFObjGen, QPDFObjGen>;  // the form, the resources' owner

    bool content(std::string data, const Resources& resources) {
        Operations ops;
        doc_.getWarnings();  // only this content's warnings count below
        auto stream = QPDFObjectHandle::newStream(&doc_, std::move(data));
        QPDFObjectHandle::parseContentStream(stream, &ops);
        // The stream joins the document; its data need not stay with it.
        stream.replaceStreamData(std::string(), QPDFObjectHandle::newNull(),
                                 QPDFObjectHandle::newNull());
        if (ops.trailing || !doc_.getWarnings().empty()) return false;
        for (const auto& [op, operands] : ops.list) {
            if (op == "q" || op == "Q" || op == "cm") continue;
            if (op != "Do") return false;
            if (operands.size() != 1 || !operands[0].isName()) return false;
            if (!painted(operands[0].getName(), resources)) return false;
        }
        return true;
    }

    bool painted(const std::string& name, const Resources& resources) {
        if (!resources.dict.isDictionary()) return false;
        auto xobjects = resources.dict.getKey("/XObject");
        if (!xobjects.isDictionary()) return false;
        auto object = xobjects.getKey(name);
        if (!object.isStream()) return false;
        auto dict = object.getDict();
        auto subtype = dict.getKey("/Subtype");
        if (subtype.isNameAndEquals("/Image")) return true;
        if (!subtype.isNameAndEquals("/Form")) return false;

        auto own = dict.getKey("/Resources");
        if (own.isDictionary()) return form(object, resources_of(own, object));
        if (!own.isNull()) return false;
        // Readers differ on what a form without resources of its own reads with, the
        // caller's or the page's: it must hold images only under both.
        if (!form(object, resources)) return false;
        return resources.owner == page_.owner || form(object, page_);
    }

    bool form(QPDFObjectHandle object, const Resources& resources) {
        Reading reading{object.getObjGen(), resources.owner};
        if (done_.contains(reading)) return true;
        if (open_.size() >= MAX_FORM_DEPTH) return false;
        if (++readings_ > MAX_FORM_READINGS) return false;
        if (!open_.insert(reading).second) return false;  // a form that paints itself
        if (!decode_into(object, *budget_)) return false;
        bool ok = content(budget_->take(), resources);
        open_.erase(reading);
        if (ok) done_.insert(reading);
        return ok;
    }

    QPDF& doc_;
    Budget* budget_ = nullptr;  // the page's under way
    Resources page_;
    std::size_t readings_ = 0;
    std::set<Reading> open_;
    std::set<Reading> done_;
};

// What a document holds beside its pages' content that can carry its text: the structure
// tree, outlines, names (attachments, scripts, destinations), actions, associated files,
// private data, page labels and metadata; then the same on its pages.
constexpr std::array<std::string_view, 11> CATALOG_TEXT = {
    "/StructTreeRoot", "/MarkInfo",   "/Outlines", "/Names", "/Dests", "/OpenAction", "/AA", "/AF",
    "/PieceInfo",      "/PageLabels", "/Metadata"};
constexpr std::array<std::string_view, 5> PAGE_TEXT = {"/StructParents", "/AA", "/AF", "/PieceInfo",
                                                       "/Metadata"};

bool clean_value(QPDFObjectHandle value);

// Annotations, forms, attachments, fonts and the carriers of document text above, in any
// dictionary: an indirect object's own or one written inside it (an attachment tree held
// directly in the catalog counts too).
bool clean_dictionary(QPDFObjectHandle dict) {
    if (dict.hasKey("/Annots")) {
        auto annots = dict.getKey("/Annots");
        if (annots.isIndirect() || !annots.isArray() || annots.getArrayNItems() != 0) return false;
    }
    if (dict.hasKey("/AcroForm")) return false;
    if (dict.hasKey("/EmbeddedFiles")) return false;
    if (dict.getKey("/Type").isNameAndEquals("/Font")) return false;
    for (auto keys : {std::span<const std::string_view>(CATALOG_TEXT),
                      std::span<const std::string_view>(PAGE_TEXT)})
        for (auto key : keys)
            if (dict.hasKey(std::string(key))) return false;
    for (auto [key, value] : dict.ditems())
        if (!clean_value(value)) return false;
    return true;
}

// Indirect objects are checked on their own turn, so only written-in values are followed.
bool clean_value(QPDFObjectHandle value) {
    if (value.isIndirect()) return true;
    if (value.isDictionary()) return clean_dictionary(value);
    if (value.isArray())
        for (auto item : value.aitems())
            if (!clean_value(item)) return false;
    return true;
}

// The copy proves to hold page images only: "VERIFY" for anything else.
Status scan(QPDF& doc, std::size_t pages) {
    auto all = QPDFPageDocumentHelper(doc).getAllPages();
    if (all.size() != pages) return fail(Code::VERIFY);
    if (doc.getTrailer().hasKey("/Info")) return fail(Code::VERIFY);
    for (auto& object : doc.getAllObjects()) {
        if (object.isStream()) {
            if (!clean_dictionary(object.getDict())) return fail(Code::VERIFY);
        } else if (object.isDictionary()) {
            if (!clean_dictionary(object)) return fail(Code::VERIFY);
        }
    }
    ContentScan content(doc);
    for (auto& page : all)
        if (!content.page(page.getObjectHandle(), MAX_PAGE_CONTENT)) return fail(Code::VERIFY);
    return {};
}

}  // namespace

Status images_only(std::string_view pdf, std::size_t pages) {
    QPDF doc;
    try {
        doc.setSuppressWarnings(true);
        doc.processMemoryFile("redacted copy", pdf.data(), pdf.size());
    } catch (const std::exception&) {
        return fail(Code::INVALID_PDF);
    }
    try {
        return scan(doc, pages);
    } catch (const std::exception&) {
        return fail(Code::VERIFY);
    }
}

}  // namespace quorvane::dossier

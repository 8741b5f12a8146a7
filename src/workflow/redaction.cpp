#include "workflow/redaction.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

#include <array>
#include <map>
#include <optional>
#include <set>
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
// What the whole document may cost, each distinct content read once: its decoded content, and
// the operators and operands read from it. An interface copy has a few dozen bytes and a dozen
// tokens a page, so even 10,000 of its pages stay far below; a copy built to be slow is
// answered within seconds.
constexpr std::size_t MAX_DOCUMENT_CONTENT = 32'000'000;
constexpr std::size_t MAX_DOCUMENT_TOKENS = 4'000'000;
// Forms inside forms: deep enough for any writer, shallow enough for the stack.
constexpr std::size_t MAX_FORM_DEPTH = 32;
// Arrays and dictionaries inside each other in a content: no operator a copy may hold takes
// either, so this only bounds what a refusal costs.
constexpr std::size_t MAX_NESTING = 32;
// Tokens or objects read between two looks at the cancel flag.
constexpr std::size_t CANCEL_EVERY = 1 << 12;
// Objects a copy may hold: an interface copy has three or four a page, and each is read.
constexpr std::size_t MAX_OBJECTS = 100'000;
// Warnings qpdf keeps while reading a copy: an interface copy gives none, and each costs memory.
constexpr unsigned long MAX_WARNINGS = 10'000;

// Why a proof ended early: the copy holds something else ("VERIFY", the default), costs more
// than the document's budget ("PDF_TOO_LARGE"), or the caller cancelled ("CANCELLED").
class Stop {
  public:
    explicit Stop(const std::atomic<bool>& cancel) : cancel_(cancel) {}
    bool cancelled() {
        if (!cancel_.load(std::memory_order_acquire)) return false;
        code = Code::CANCELLED;
        return true;
    }
    Code code = Code::VERIFY;

  private:
    const std::atomic<bool>& cancel_;
};

// Decoded content, held to the page's ceiling and the document's budget at once, so no page
// hides more than its ceiling behind several streams or nested forms and no document more
// than its budget behind many pages.
class Budget final : public Pipeline {
  public:
    Budget(Stop& stop, std::size_t& page_left, std::size_t& document_left)
        : Pipeline("content", nullptr),
          stop_(stop),
          page_left_(page_left),
          document_left_(document_left) {}

    void write(unsigned char const* data, size_t len) override {
        if (stop_.cancelled()) throw std::runtime_error("proof cancelled");
        if (len > page_left_) {
            stop_.code = Code::VERIFY;
            throw std::length_error("page content over its ceiling");
        }
        if (len > document_left_) {
            stop_.code = Code::PDF_TOO_LARGE;
            throw std::length_error("document content over its budget");
        }
        page_left_ -= len;
        document_left_ -= len;
        data_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}

    // Streams of one content meet at a token boundary, so a line break keeps "c" and "m"
    // from reading as "cm"; it is not the document's content and costs nothing.
    void separate() {
        if (!data_.empty()) data_.push_back('\n');
    }
    const std::string& data() const { return data_; }

  private:
    Stop& stop_;
    std::size_t& page_left_;
    std::size_t& document_left_;
    std::string data_;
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
    if (!ok) return false;
    auto filter = dict.getKey("/Filter");
    bool unfiltered = filter.isNull() || (filter.isArray() && filter.getArrayNItems() == 0);
    return attempted || unfiltered;
}

// Reads a content token by token and keeps only the names it paints: every operator is
// "q", "Q", "cm" or "Do" with one name, and operands nest no deeper than MAX_NESTING. Nothing
// is built of the operands, so a refusal costs no more than the reading.
class ContentReader {
  public:
    ContentReader(Stop& stop, std::size_t& tokens_left) : stop_(stop), tokens_left_(tokens_left) {}

    bool read(const std::string& data, std::set<std::string>& names) {
        // qpdf reads from the caller's memory and never writes to it.
        Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
                      data.size());
        BufferInputSource input("content", &buffer);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        depth_ = 0;
        operands_ = 0;
        name_.reset();
        for (std::size_t n = 1;; ++n) {
            if (n % CANCEL_EVERY == 0 && stop_.cancelled()) return false;
            if (tokens_left_ == 0) {
                stop_.code = Code::PDF_TOO_LARGE;
                return false;
            }
            --tokens_left_;
            auto token = tokenizer.readToken(input, "content", true);
            if (!token.getErrorMessage().empty()) return false;
            switch (token.getType()) {
                case QPDFTokenizer::tt_eof:
                    return depth_ == 0 && operands_ == 0;
                case QPDFTokenizer::tt_word:
                    if (!operation(token.getValue(), names)) return false;
                    break;
                case QPDFTokenizer::tt_array_open:
                case QPDFTokenizer::tt_dict_open:
                    if (!value(token) || depth_ == MAX_NESTING) return false;
                    levels_[depth_++] = {token.getType() == QPDFTokenizer::tt_dict_open, 0};
                    break;
                case QPDFTokenizer::tt_array_close:
                case QPDFTokenizer::tt_dict_close:
                    if (!close(token.getType() == QPDFTokenizer::tt_dict_close)) return false;
                    break;
                case QPDFTokenizer::tt_name:
                case QPDFTokenizer::tt_integer:
                case QPDFTokenizer::tt_real:
                case QPDFTokenizer::tt_string:
                case QPDFTokenizer::tt_bool:
                case QPDFTokenizer::tt_null:
                    if (!value(token)) return false;
                    break;
                default:  // a bad token, a brace, anything qpdf's parser would warn about
                    return false;
            }
        }
    }

  private:
    struct Level {
        bool dictionary;
        std::size_t items;
    };

    // A value, or the opening of one: an operand, an array's item or a dictionary's key or
    // value (a key must be a name).
    bool value(const QPDFTokenizer::Token& token) {
        if (depth_ == 0) {
            bool first = operands_++ == 0;
            if (first && token.getType() == QPDFTokenizer::tt_name)
                name_ = token.getValue();
            else
                name_.reset();
            return true;
        }
        auto& level = levels_[depth_ - 1];
        if (level.dictionary && level.items % 2 == 0 && token.getType() != QPDFTokenizer::tt_name)
            return false;
        ++level.items;
        return true;
    }

    bool close(bool dictionary) {
        if (depth_ == 0) return false;
        const auto& level = levels_[depth_ - 1];
        if (level.dictionary != dictionary || (dictionary && level.items % 2 != 0)) return false;
        --depth_;
        return true;
    }

    bool operation(const std::string& op, std::set<std::string>& names) {
        if (depth_ != 0) return false;  // qpdf would take a word inside an array for an operator
        if (op == "Do") {
            if (operands_ != 1 || !name_) return false;
            names.insert(*name_);
        } else if (op != "q" && op != "Q" && op != "cm") {
            return false;
        }
        operands_ = 0;
        name_.reset();
        return true;
    }

    Stop& stop_;
    std::size_t& tokens_left_;
    std::array<Level, MAX_NESTING> levels_{};
    std::size_t depth_ = 0;
    std::size_t operands_ = 0;
    std::optional<std::string> name_;  // the operand so far, when it is one name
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
// copy paints no form at all, and each reading costs a look at its names.
constexpr std::size_t MAX_FORM_READINGS = 10'000;

// Checks one content (a page's or a form's) and, through `Do`, everything it paints: only
// "q", "Q", "cm" and "Do", and `Do` may paint only images or forms that pass the same check.
// A content is read once however many pages or forms share it; what it paints is then judged
// under each set of resources it is read with, so one judgement per pair of form and
// resources: the same form may name a text form elsewhere. Each content read is written back
// as it was read, so the copy written afterwards holds the very bytes judged here.
class ContentScan {
  public:
    explicit ContentScan(Stop& stop) : stop_(stop) {}

    bool page(QPDFObjectHandle page) {
        if (stop_.cancelled()) return false;
        page_left_ = MAX_PAGE_CONTENT;
        auto contents = page.getKey("/Contents");
        std::vector<QPDFObjectHandle> streams;
        if (contents.isStream()) {
            streams.push_back(contents);
        } else if (contents.isArray()) {
            streams = contents.getArrayAsVector();
        } else if (!contents.isNull()) {
            return false;
        }
        auto content = read(streams);
        if (!content) return false;
        page_ = resources_of(QPDFPageObjectHelper(page).getAttribute("/Resources", false), page);
        for (const auto& name : content->names)
            if (!painted(name, page_)) return false;
        return true;
    }

  private:
    using Reading = std::pair<QPDFObjGen, QPDFObjGen>;  // the form, the resources' owner
    struct Content {
        std::set<std::string> names;  // painted by `Do`
        std::size_t size = 0;         // decoded
    };

    // A content, read once; each reading counts its size against the page under way.
    const Content* read(const std::vector<QPDFObjectHandle>& streams) {
        std::vector<QPDFObjGen> key;
        for (const auto& stream : streams) {
            if (!stream.isStream()) return nullptr;
            key.push_back(stream.getObjGen());
        }
        if (auto known = read_.find(key); known != read_.end()) {
            if (known->second.size > page_left_) return nullptr;
            page_left_ -= known->second.size;
            return &known->second;
        }
        Budget budget(stop_, page_left_, document_left_);
        std::vector<std::pair<std::size_t, std::size_t>> slices;
        std::size_t size = 0;
        for (const auto& stream : streams) {
            budget.separate();
            auto begin = budget.data().size();
            if (!decode_into(stream, budget)) return nullptr;
            slices.emplace_back(begin, budget.data().size() - begin);
            size += slices.back().second;
        }
        Content content;
        content.size = size;
        budget.separate();  // ends a comment on the last line
        ContentReader reader(stop_, tokens_left_);
        if (!reader.read(budget.data(), content.names)) return nullptr;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            auto stream = streams[i];
            stream.replaceStreamData(budget.data().substr(slices[i].first, slices[i].second),
                                     QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        }
        return &read_.emplace(std::move(key), std::move(content)).first->second;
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
        auto content = read({object});
        if (!content) return false;
        for (const auto& name : content->names)
            if (!painted(name, resources)) return false;
        open_.erase(reading);
        done_.insert(reading);
        return true;
    }

    Stop& stop_;
    std::size_t page_left_ = 0;  // of the page under way
    std::size_t document_left_ = MAX_DOCUMENT_CONTENT;
    std::size_t tokens_left_ = MAX_DOCUMENT_TOKENS;
    Resources page_;
    std::size_t readings_ = 0;
    std::map<std::vector<QPDFObjGen>, Content> read_;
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

// What a copy may not hold anywhere, beside annotations, forms, attachments and fonts: the
// carriers of document text that a removal takes out of a masked source, and optional content
// (a layer turned off hides an image from the proof's reading, not from a reader's), page
// thumbnails and article threads, none of which an interface copy has.
constexpr std::array<std::string_view, 16> REFUSED_KEYS = {"/StructTreeRoot",
                                                           "/MarkInfo",
                                                           "/Outlines",
                                                           "/Names",
                                                           "/Dests",
                                                           "/OpenAction",
                                                           "/AA",
                                                           "/AF",
                                                           "/PieceInfo",
                                                           "/PageLabels",
                                                           "/Metadata",
                                                           "/StructParents",
                                                           "/OC",
                                                           "/OCProperties",
                                                           "/Thumb",
                                                           "/Threads"};

bool clean_value(QPDFObjectHandle value);

// Annotations, forms, attachments, fonts and the keys above, in any dictionary: an indirect
// object's own or one written inside it (an attachment tree held directly in the catalog
// counts too).
bool clean_dictionary(QPDFObjectHandle dict) {
    if (dict.hasKey("/Annots")) {
        auto annots = dict.getKey("/Annots");
        if (annots.isIndirect() || !annots.isArray() || annots.getArrayNItems() != 0) return false;
    }
    if (dict.hasKey("/AcroForm")) return false;
    if (dict.hasKey("/EmbeddedFiles")) return false;
    if (dict.getKey("/Type").isNameAndEquals("/Font")) return false;
    for (auto key : REFUSED_KEYS)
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

// qpdf keeps the last of a dictionary's keys written twice, a reader may keep the first: the
// copy is refused rather than read one way here and another way there.
bool twice_written_key(QPDF& doc) {
    for (const auto& warning : doc.getWarnings())
        if (warning.getMessageDetail().starts_with("dictionary has duplicated key")) return true;
    return false;
}

// The copy proves to hold page images only: false with the reason in `stop`.
bool scan(QPDF& doc, std::size_t pages, Stop& stop) {
    if (stop.cancelled()) return false;
    auto all = QPDFPageDocumentHelper(doc).getAllPages();
    if (all.size() != pages) return false;
    if (doc.getTrailer().hasKey("/Info")) return false;
    const auto& table = doc.getXRefTable();
    if (table.size() > MAX_OBJECTS) {
        stop.code = Code::PDF_TOO_LARGE;
        return false;
    }
    // Read one by one, so that a cancel is seen while a large copy is read.
    std::size_t n = 0;
    for (const auto& [og, entry] : table) {
        if (++n % CANCEL_EVERY == 0 && stop.cancelled()) return false;
        (void)doc.getObject(og).isNull();
    }
    for (auto& object : doc.getAllObjects()) {
        if (++n % CANCEL_EVERY == 0 && stop.cancelled()) return false;
        if (object.isStream()) {
            if (!clean_dictionary(object.getDict())) return false;
        } else if (object.isDictionary()) {
            if (!clean_dictionary(object)) return false;
        }
    }
    if (twice_written_key(doc)) return false;
    ContentScan content(stop);
    for (auto& page : all) {
        // A page's bead, the other end of the threads the catalog may not have.
        if (page.getObjectHandle().hasKey("/B")) return false;
        if (!content.page(page.getObjectHandle())) return false;
    }
    return true;
}

// The proved document written anew: only what its catalog reaches, no earlier revision, no
// protection, and the trailer reduced to the catalog and the size. Contents go out as they were
// read, unfiltered; every other stream as it came (compressing is a later step of its own).
std::string rewritten(QPDF& doc) {
    auto trailer = doc.getTrailer();
    for (const auto& key : trailer.getKeys())
        if (key != "/Root" && key != "/Size") trailer.removeKey(key);  // the writer sets /Size
    std::string out;
    Pl_String sink("redacted copy", nullptr, out);
    QPDFWriter writer(doc);
    writer.setOutputPipeline(&sink);
    writer.setPreserveEncryption(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(false);
    writer.write();
    return out;
}

}  // namespace

errors::Result<std::string> images_only(std::string_view pdf, std::size_t pages,
                                        const std::atomic<bool>& cancel) {
    QPDF doc;
    try {
        doc.setSuppressWarnings(true);
        doc.setMaxWarnings(MAX_WARNINGS);
        doc.processMemoryFile("redacted copy", pdf.data(), pdf.size());
    } catch (const std::exception&) {
        return fail(Code::INVALID_PDF);
    }
    Stop stop(cancel);
    try {
        if (!scan(doc, pages, stop) || stop.cancelled()) return fail(stop.code);
        return rewritten(doc);
    } catch (const std::exception&) {
        return fail(stop.code);
    }
}

}  // namespace quorvane::dossier

#include "workflow/dossier.hpp"

#include "base/base64.hpp"
#include "base/digest.hpp"
#include "base/filesystem.hpp"
#include "base/text.hpp"
#include "pdf/tools.hpp"
#include "workflow/workflow.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace quorvane::dossier {

using errors::Code;
using errors::fail;

static constexpr std::size_t MAX_PLANS = 200;
static constexpr std::size_t MAX_ORDER = 10'000;
static constexpr std::size_t MAX_LOGO_BYTES = 3'000'000;
static constexpr std::size_t MAX_REDACTED_BYTES = 100'000'000;
static constexpr std::size_t MAX_REDACTED_TOTAL = 150'000'000;

// ---- reading ----------------------------------------------------------------------------

static json::Read<std::vector<std::uint32_t>> read_order(const json::Value& v) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    std::vector<std::uint32_t> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        auto n = json::u32(item);
        if (!n) return std::unexpected(n.error());
        out.push_back(*n);
    }
    return out;
}

// A page number key as JSON writes a number: digits only, no leading zero but for "0".
static std::optional<std::uint32_t> page_key(std::string_view key) {
    if (key.empty() || (key.size() > 1 && key.front() == '0')) return std::nullopt;
    std::uint32_t page = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), page);
    if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return page;
}

static json::Read<std::map<std::uint32_t, std::uint16_t>> read_rotations(const json::Value& v) {
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
    std::map<std::uint32_t, std::uint16_t> out;
    for (const auto& [key, angle] : v.items()) {
        // from_chars accepts no sign or blank, so only the digits of a u32 pass.
        auto page = page_key(key);
        if (!page) return std::unexpected(json::Error("invalid key, expected a page number u32"));
        auto a = json::u16(angle);
        if (!a) return std::unexpected(a.error());
        out.emplace(*page, *a);
    }
    return out;
}

json::Read<LocalOperations> read_local_operations(const json::Value& v) {
    auto record = json::Record::open(v, "struct LocalOperations",
                                     {"ocr", "ocrLanguage", "numbers", "watermark", "watermarkFont",
                                      "watermarkSize", "watermarkRotation", "compress", "cover",
                                      "coverTitle", "coverSubtitle", "toc", "targetMb", "quality"});
    if (!record) return std::unexpected(record.error());
    const auto& r = *record;
    LocalOperations o;
    json::Fields f(r, json::Presence::required);
    f.read(0, o.ocr, json::boolean);
    f.read(1, o.ocr_language, json::string);
    f.read(2, o.numbers, json::boolean);
    f.read(3, o.watermark, json::string);
    f.read(4, o.watermark_font, json::string);
    f.read(5, o.watermark_size, json::f32);
    f.read(6, o.watermark_rotation, json::f32);
    f.read(7, o.compress, json::boolean);
    f.read(8, o.cover, json::boolean);
    f.read(9, o.cover_title, json::string);
    f.read(10, o.cover_subtitle, json::string);
    f.read(11, o.toc, json::boolean);
    f.read(12, o.target_mb, json::number);
    f.read(13, o.quality, json::string);
    if (!f.result()) return std::unexpected(f.result().error());
    return o;
}

// Null stands for no local operations.
static json::Read<std::optional<LocalOperations>> read_operations(const json::Value& v) {
    if (v.is_null()) return std::optional<LocalOperations>();
    auto o = read_local_operations(v);
    if (!o) return std::unexpected(o.error());
    return std::optional<LocalOperations>(std::move(*o));
}

json::Read<DocumentPlan> read_document_plan(const json::Value& v) {
    auto record = json::Record::open(v, "struct DocumentPlan",
                                     {"path", "title", "category", "group", "operations", "order",
                                      "rotations", "digest", "redactedPdf"},
                                     0);
    if (!record) return std::unexpected(record.error());
    const auto& r = *record;
    DocumentPlan p;
    json::Fields f(r, json::Presence::optional);
    f.read(0, p.path, json::string);
    f.read(1, p.title, json::string);
    f.read(2, p.category, json::string);
    f.read(3, p.group, json::string);
    f.read(4, p.operations, read_operations);
    f.read(5, p.order, read_order);
    f.read(6, p.rotations, read_rotations);
    f.read(7, p.digest, json::string);
    f.read(8, p.redacted_pdf, json::string);
    if (!f.result()) return std::unexpected(f.result().error());
    return p;
}

json::Read<std::vector<DocumentPlan>> read_document_plans(const json::Value& v) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    std::vector<DocumentPlan> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        auto p = read_document_plan(item);
        if (!p) return std::unexpected(p.error());
        out.push_back(std::move(*p));
    }
    return out;
}

json::Read<Options> read_options(const json::Value& v) {
    auto record = json::Record::open(v, "struct Options",
                                     {"reference", "date", "footer", "contact", "color", "logo",
                                      "dividers", "targetMb", "quality", "documents"},
                                     0);
    if (!record) return std::unexpected(record.error());
    const auto& r = *record;
    Options o = Options::defaults();
    json::Fields f(r, json::Presence::optional);
    f.read(0, o.reference, json::string);
    f.read(1, o.date, json::string);
    f.read(2, o.footer, json::boolean);
    f.read(3, o.contact, json::string);
    f.read(4, o.color, json::string);
    f.read(5, o.logo, json::string);
    f.read(6, o.dividers, json::boolean);
    f.read(7, o.target_mb, json::number);
    f.read(8, o.quality, json::string);
    f.read(9, o.documents, read_document_plans);
    if (!f.result()) return std::unexpected(f.result().error());
    return o;
}

// ---- checks -----------------------------------------------------------------------------

static bool longer(std::string_view utf8, std::size_t characters) {
    // A text can hold no more characters than bytes; skip the count for short ones. Counted
    // composed, as the pages hold it, so a decomposed accent is one character.
    return utf8.size() > characters && text::code_points(text::nfc(utf8)) > characters;
}

static bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static bool valid_color(std::string_view color) {
    if (color.size() != 7 || color[0] != '#') return false;
    for (char c : color.substr(1))
        if (!is_hex(c)) return false;
    return true;
}

static bool valid_target(double mb) {
    // Negative zero compares equal to zero and passes as no target.
    return std::isfinite(mb) && mb >= 0 && mb <= 1900 && !(mb > 0 && mb < 0.1);
}

static bool valid_quality(std::string_view q) {
    return q == "maximum" || q == "lossless" || q == "balanced";
}

static bool valid_angle(std::uint16_t a) {
    return a == 0 || a == 90 || a == 180 || a == 270;
}

static Status validate_plan(const DocumentPlan& p) {
    if (p.path.empty()) return fail(Code::DOCUMENT_OPTIONS);
    if (longer(p.title, 120) || longer(p.category, 80) || longer(p.group, 80))
        return fail(Code::DOCUMENT_OPTIONS);
    if (p.order.empty() || p.order.size() > MAX_ORDER) return fail(Code::DOCUMENT_OPTIONS);
    for (const auto& [page, angle] : p.rotations)
        if (!valid_angle(angle)) return fail(Code::DOCUMENT_OPTIONS);
    if (p.redacted_pdf.size() > MAX_REDACTED_BYTES) return fail(Code::DOCUMENT_OPTIONS);
    return {};
}

Status Options::validate() const {
    if (longer(reference, 60) || longer(date, 10) || longer(contact, 195))
        return fail(Code::DOCUMENT_OPTIONS);
    if (!valid_color(color)) return fail(Code::DOCUMENT_OPTIONS);
    if (logo.size() > MAX_LOGO_BYTES) return fail(Code::DOCUMENT_OPTIONS);
    if (!valid_target(target_mb)) return fail(Code::DOCUMENT_OPTIONS);
    if (!valid_quality(quality)) return fail(Code::DOCUMENT_OPTIONS);
    if (documents.size() > MAX_PLANS) return fail(Code::DOCUMENT_OPTIONS);
    std::size_t redacted = 0;
    for (const auto& p : documents) redacted += p.redacted_pdf.size();
    if (redacted > MAX_REDACTED_TOTAL) return fail(Code::DOSSIER_SIZE_LIMIT);
    std::unordered_set<std::string_view> paths;
    for (const auto& p : documents) {
        // Compared byte for byte: paths that differ in letter case are other files.
        if (!p.path.empty() && !paths.insert(p.path).second) return fail(Code::DOCUMENT_OPTIONS);
        QVN_TRY(validate_plan(p));
    }
    return {};
}

static float channel(std::string_view color, std::size_t at) {
    auto digit = [&](std::size_t i) -> unsigned {
        if (i >= color.size()) return 0;
        char c = color[i];
        if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
        return 0;
    };
    return static_cast<float>(digit(at) * 16 + digit(at + 1)) / 255.0f;
}

std::array<float, 3> Options::color_rgb() const {
    return {channel(color, 1), channel(color, 3), channel(color, 5)};
}

// ---- local operations -------------------------------------------------------------------

workflow::Recipe LocalOperations::recipe(const workflow::Recipe& base) const {
    // Built field by field so that the base's plans, which may carry large redacted copies,
    // are never copied only to be dropped.
    workflow::Recipe r;
    r.dossier.reference = base.dossier.reference;
    r.dossier.date = base.dossier.date;
    r.dossier.footer = false;
    r.dossier.contact = base.dossier.contact;
    r.dossier.color = base.dossier.color;
    r.dossier.logo = base.dossier.logo;
    r.dossier.dividers = false;
    r.dossier.target_mb = target_mb;
    r.dossier.quality = quality;
    r.merge = false;
    r.numbers = numbers;
    r.watermark = watermark;
    r.watermark_font = watermark_font;
    r.watermark_size = watermark_size;
    r.watermark_rotation = watermark_rotation;
    r.cover_include_recipe = base.cover_include_recipe;
    r.cover_recipe_name = base.cover_recipe_name;
    r.cover_author = base.cover_author;
    r.compress = compress;
    r.protect = false;
    r.ocr = ocr;
    r.ocr_language = ocr_language;
    r.cover = cover;
    r.cover_title = cover_title;
    r.cover_subtitle = cover_subtitle;
    r.toc = toc;
    r.english = base.english;
    return r;
}

// ---- preparing a document ---------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

std::string joined(const std::vector<std::uint32_t>& numbers) {
    std::string out;
    for (auto n : numbers) {
        if (!out.empty()) out += ',';
        out += std::to_string(n);
    }
    return out;
}

constexpr std::uint64_t MAX_SOURCE_BYTES = 300'000'000;
constexpr std::size_t MAX_PAGE_CONTENT = 4'000'000;
// Forms inside forms: deep enough for any writer, shallow enough for the stack.
constexpr std::size_t MAX_FORM_DEPTH = 32;

// Streams the file through SHA-256; nothing of it is kept.
errors::Result<std::string> file_digest(const fs::path& path) {
    filesystem::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(errors::last_io_error());
    digest::Sha256 sha;
    std::vector<char> chunk(1 << 20);
    for (;;) {
        auto got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(errors::last_io_error());
        }
        if (got == 0) break;
        QVN_TRY(sha.update(std::string_view(chunk.data(), static_cast<std::size_t>(got))));
    }
    return sha.hex();
}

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

// Appends one stream's decoded data; false for data that cannot be fully decoded.
bool decode_into(QPDFObjectHandle stream, Budget& budget) {
    if (!stream.isStream()) return false;
    bool attempted = false;
    bool ok = stream.pipeStreamData(&budget, &attempted, 0, qpdf_dl_specialized, true);
    if (!ok || budget.over()) return false;
    auto filter = stream.getDict().getKey("/Filter");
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

// Checks one content (a page's or a form's) and, through `Do`, everything it paints: only
// "q", "Q", "cm" and "Do", and `Do` may paint only images or forms that pass the same check.
class ContentScan {
  public:
    ContentScan(QPDF& doc, std::size_t ceiling) : doc_(doc), budget_(ceiling) {}

    bool page(QPDFObjectHandle page) {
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
            budget_.separate();
            if (!decode_into(stream, budget_)) return false;
        }
        auto resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
        return content(budget_.take(), resources);
    }

  private:
    bool content(std::string data, QPDFObjectHandle resources) {
        Operations ops;
        doc_.getWarnings();  // only this content's warnings count below
        auto stream = QPDFObjectHandle::newStream(&doc_, std::move(data));
        QPDFObjectHandle::parseContentStream(stream, &ops);
        if (ops.trailing || !doc_.getWarnings().empty()) return false;
        for (const auto& [op, operands] : ops.list) {
            if (op == "q" || op == "Q" || op == "cm") continue;
            if (op != "Do") return false;
            if (operands.size() != 1 || !operands[0].isName()) return false;
            if (!painted(operands[0].getName(), resources)) return false;
        }
        return true;
    }

    bool painted(const std::string& name, QPDFObjectHandle resources) {
        if (!resources.isDictionary()) return false;
        auto xobjects = resources.getKey("/XObject");
        if (!xobjects.isDictionary()) return false;
        auto object = xobjects.getKey(name);
        if (!object.isStream()) return false;
        auto dict = object.getDict();
        auto subtype = dict.getKey("/Subtype");
        if (subtype.isNameAndEquals("/Image")) return true;
        if (!subtype.isNameAndEquals("/Form")) return false;

        auto id = object.getObjGen();
        if (done_.contains(id)) return true;
        if (open_.size() >= MAX_FORM_DEPTH) return false;
        if (!open_.insert(id).second) return false;  // a form that paints itself
        if (!decode_into(object, budget_)) return false;
        auto own = dict.getKey("/Resources");
        bool ok = content(budget_.take(), own.isDictionary() ? own : resources);
        open_.erase(id);
        if (ok) done_.insert(id);
        return ok;
    }

    QPDF& doc_;
    Budget budget_;
    std::set<QPDFObjGen> open_;
    std::set<QPDFObjGen> done_;
};

bool clean_value(QPDFObjectHandle value);

// Annotations, forms, attachments and fonts, in any dictionary: an indirect object's own or
// one written inside it (an attachment tree held directly in the catalog counts too).
bool clean_dictionary(QPDFObjectHandle dict) {
    if (dict.hasKey("/Annots")) {
        auto annots = dict.getKey("/Annots");
        if (annots.isIndirect() || !annots.isArray() || annots.getArrayNItems() != 0) return false;
    }
    if (dict.hasKey("/AcroForm")) return false;
    if (dict.hasKey("/EmbeddedFiles")) return false;
    if (dict.getKey("/Type").isNameAndEquals("/Font")) return false;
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
Status images_only(QPDF& doc, std::size_t pages) {
    auto all = QPDFPageDocumentHelper(doc).getAllPages();
    if (all.size() != pages) return fail(Code::VERIFY);
    for (auto& object : doc.getAllObjects()) {
        if (object.isStream()) {
            if (!clean_dictionary(object.getDict())) return fail(Code::VERIFY);
        } else if (object.isDictionary()) {
            if (!clean_dictionary(object)) return fail(Code::VERIFY);
        }
    }
    for (auto& page : all) {
        ContentScan scan(doc, MAX_PAGE_CONTENT);
        if (!scan.page(page.getObjectHandle())) return fail(Code::VERIFY);
    }
    return {};
}

errors::Result<fs::path> redacted_copy(const pdf::Engine& engine, const pdf::PdfInfo& info,
                                       const fs::path& source, const DocumentPlan& plan,
                                       const fs::path& edited) {
    if (info.size > MAX_SOURCE_BYTES) return fail(Code::PDF_TOO_LARGE);
    auto digest = file_digest(source);
    if (!digest) return fail(digest.error());
    if (*digest != plan.digest) return fail(Code::CHANGED);

    auto bytes = base64::decode(plan.redacted_pdf);
    if (!bytes) return fail(Code::INVALID_PDF);
    {
        QPDF doc;
        try {
            doc.setSuppressWarnings(true);
            doc.processMemoryFile("redacted copy", bytes->data(), bytes->size());
        } catch (const std::exception&) {
            return fail(Code::INVALID_PDF);
        }
        try {
            QVN_TRY(images_only(doc, plan.order.size()));
        } catch (const std::exception&) {
            return fail(Code::VERIFY);
        }
    }

    auto file = filesystem::temporary(edited);
    if (!file) return fail(file.error());
    QVN_TRY(file->write(*bytes));
    QVN_TRY(filesystem::commit(std::move(*file), edited, filesystem::Overwrite::replace));
    QVN_TRY(engine.check(edited, ""));
    return edited;
}

errors::Result<fs::path> cut(const pdf::Engine& engine, const fs::path& source,
                             const DocumentPlan& plan, const fs::path& folder,
                             std::uint64_t position, const fs::path& edited) {
    auto source_text = filesystem::safe_path(source);
    if (!source_text) return fail(source_text.error());
    pdf::ToolRequest extract{pdf::Tool::extract, {*source_text}, joined(plan.order), 0, "lossless"};
    QVN_TRY(engine.organize(extract, edited, filesystem::Overwrite::refuse));

    fs::path current = edited;
    for (std::uint16_t angle : {std::uint16_t{90}, std::uint16_t{180}, std::uint16_t{270}}) {
        std::vector<std::uint32_t> positions;
        for (std::size_t k = 0; k < plan.order.size(); ++k) {
            auto found = plan.rotations.find(plan.order[k]);
            if (found != plan.rotations.end() && found->second == angle)
                positions.push_back(static_cast<std::uint32_t>(k + 1));
        }
        if (positions.empty()) continue;
        auto rotated =
            folder / ("rotated-" + std::to_string(position) + "-" + std::to_string(angle) + ".pdf");
        auto current_text = filesystem::safe_path(current);
        if (!current_text) return fail(current_text.error());
        pdf::ToolRequest rotate{
            pdf::Tool::rotate, {*current_text}, joined(positions), angle, "lossless"};
        QVN_TRY(engine.organize(rotate, rotated, filesystem::Overwrite::refuse));
        current = rotated;
    }
    return current;
}

}  // namespace

errors::Result<fs::path> prepare(const pdf::Engine& engine, const fs::path& source,
                                 const DocumentPlan& plan, const fs::path& folder,
                                 std::uint64_t position) {
    auto info = engine.inspect(source);
    if (!info) return fail(info.error());
    if (info->is_protected) return fail(Code::ALREADY_PROTECTED);
    if (!info->pages) return fail(Code::VERIFY);
    const std::uint32_t count = *info->pages;

    std::set<std::uint32_t> seen;
    for (auto page : plan.order)
        if (page < 1 || page > count || !seen.insert(page).second) return fail(Code::PAGE_RANGE);
    for (const auto& [page, angle] : plan.rotations)
        if (page < 1 || page > count) return fail(Code::PAGE_RANGE);

    auto edited = folder / ("edited-" + std::to_string(position) + ".pdf");
    if (!plan.redacted_pdf.empty()) return redacted_copy(engine, *info, source, plan, edited);
    return cut(engine, source, plan, folder, position, edited);
}

}  // namespace quorvane::dossier

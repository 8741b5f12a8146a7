#include "workflow/dossier.hpp"

#include "base/base64.hpp"
#include "base/digest.hpp"
#include "base/filesystem.hpp"
#include "base/text.hpp"
#include "pdf/reading.hpp"
#include "pdf/tools.hpp"
#include "pdf/writer.hpp"
#include "workflow/masked_source.hpp"
#include "workflow/redaction.hpp"
#include "workflow/workflow.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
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

// Whether the interface's `masks` hold a rectangle on any page. Only an absent or null
// value, or pages with empty lists, count as none: a value of another shape counts as a
// mask, since the cost of a false one is only the document-level text of the source.
static bool any_mask(const json::Value& v) {
    if (!v.is_object() || !v.contains("masks")) return false;
    const auto& masks = v["masks"];
    if (masks.is_null()) return false;
    if (!masks.is_object()) return true;
    for (const auto& [page, rectangles] : masks.items())
        if (!rectangles.is_array() || !rectangles.empty()) return true;
    return false;
}

// Whether some page of `order` carries a mask, read as any_mask reads them: a page number
// that cannot be read counts as kept.
static bool masks_kept(const json::Value& v, const std::vector<std::uint32_t>& order) {
    if (!any_mask(v)) return false;
    const auto& masks = v["masks"];
    if (!masks.is_object()) return true;
    for (const auto& [page, rectangles] : masks.items()) {
        if (rectangles.is_array() && rectangles.empty()) continue;
        std::uint32_t number = 0;
        auto [end, ec] = std::from_chars(page.data(), page.data() + page.size(), number);
        if (ec != std::errc() || end != page.data() + page.size()) return true;
        if (std::find(order.begin(), order.end(), number) != order.end()) return true;
    }
    return false;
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
    p.masked = any_mask(v);
    p.masks_kept_page = masks_kept(v, p.order);
    // The interface sends the digest of the source its masks were drawn on as `viewDigest`.
    if (p.masked && p.digest.empty() && v.is_object() && v.contains("viewDigest") &&
        v["viewDigest"].is_string())
        p.digest = v["viewDigest"].get<std::string>();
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
    // Cut from the source, a masked page would leave with what its masks cover.
    if (p.masks_kept_page && p.redacted_pdf.empty()) return fail(Code::DOCUMENT_OPTIONS);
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

// ---- sources shared with a masked plan ----------------------------------------------------

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

namespace {

struct Origin {
    std::optional<FileId> self;
    std::set<FileId> all;
};

Origin origin_of(const DocumentPlan& plan, const Lineage& lineage) {
    Origin o{file_id(plan.path), {}};
    if (!o.self) return o;
    o.all.insert(*o.self);
    if (auto found = lineage.find(*o.self); found != lineage.end())
        o.all.insert(found->second.begin(), found->second.end());
    return o;
}

bool meet(const std::set<FileId>& a, const std::set<FileId>& b) {
    for (const auto& id : a)
        if (b.contains(id)) return true;
    return false;
}

// What `plan` takes of `masked` when their sources meet.
void take_masks(DocumentPlan& plan, const Origin& mine, const DocumentPlan& masked,
                const Origin& theirs) {
    if (!meet(mine.all, theirs.all)) return;
    plan.masked_elsewhere = true;
    if (plan.digest.empty() && mine.self == theirs.self) plan.digest = masked.digest;
}

}  // namespace

std::set<FileId> origins(const DocumentPlan& plan, const Lineage& lineage) {
    return origin_of(plan, lineage).all;
}

void mark_masked_sources(std::span<DocumentPlan* const> plans, const Lineage& lineage) {
    if (std::none_of(plans.begin(), plans.end(), [](const auto* p) { return p->masked; })) return;
    std::vector<Origin> from;
    from.reserve(plans.size());
    for (const auto* p : plans) from.push_back(origin_of(*p, lineage));
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (!plans[i]->masked) continue;
        for (std::size_t j = 0; j < plans.size(); ++j)
            if (!plans[j]->masked) take_masks(*plans[j], from[j], *plans[i], from[i]);
    }
}

std::optional<DocumentPlan> marked_among(std::span<const DocumentPlan> plans,
                                         const DocumentPlan& plan) {
    if (plan.masked) return std::nullopt;
    std::optional<Origin> mine;
    std::optional<DocumentPlan> out;
    for (const auto& other : plans) {
        if (!other.masked || &other == &plan) continue;
        if (!mine) mine = origin_of(plan, {});
        if (!out) out = plan;
        take_masks(*out, *mine, other, origin_of(other, {}));
    }
    if (out && *out == plan) return std::nullopt;
    return out;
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

// Streams the file through SHA-256, each chunk also handed to `also` when given; nothing of
// it is kept.
errors::Result<std::string> streamed_digest(
    const fs::path& path, const std::function<errors::Status(std::string_view)>& also = {}) {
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
        const std::string_view bytes(chunk.data(), static_cast<std::size_t>(got));
        QVN_TRY(sha.update(bytes));
        if (also) QVN_TRY(also(bytes));
    }
    return sha.hex();
}

errors::Result<std::string> file_digest(const fs::path& path) {
    return streamed_digest(path);
}

// The pages of a masked source, without the document-level text of the source: written
// anew from `from` into `to`, the streams as they are. A page it cannot read is named by its
// number in the source.
Status without_document_text(const pdf::Engine& engine, const fs::path& from, const fs::path& to,
                             const DocumentPlan& plan, const std::atomic<bool>& cancel) {
    QPDF doc;
    try {
        doc.setSuppressWarnings(true);
        QVN_TRY(reading::open(engine, doc, from, Code::DAMAGED_PDF, cancel));
        auto cut = remove_document_text(doc, cancel);
        if (!cut) {
            auto error = cut.error();
            if (error.page && *error.page >= 1 && *error.page <= plan.order.size())
                error.page = plan.order[*error.page - 1];
            return fail(std::move(error));
        }
    } catch (const std::exception&) {
        return fail(Code::DAMAGED_PDF);
    }
    auto temp = filesystem::temporary(to);
    if (!temp) return fail(temp.error());
    QVN_TRY(writer::write(doc, *temp, writer::Streams::copied));
    QVN_TRY(filesystem::commit(std::move(*temp), to, filesystem::Overwrite::refuse));
    reading::written_from_counted(engine, to);
    // Checked and counted in one run, which a remembering engine keeps for the pipeline.
    auto pages = engine.verify(to, "");
    if (!pages) return fail(pages.error());
    return {};
}

errors::Result<fs::path> redacted_copy(const pdf::Engine& engine, const pdf::PdfInfo& info,
                                       const fs::path& source, const DocumentPlan& plan,
                                       const fs::path& edited, const std::atomic<bool>& cancel) {
    if (info.size > MAX_SOURCE_BYTES) return fail(Code::PDF_TOO_LARGE);
    auto digest = file_digest(source);
    if (!digest) return fail(digest.error());
    if (*digest != plan.digest) return fail(Code::CHANGED);

    auto bytes = base64::decode(plan.redacted_pdf);
    if (!bytes) return fail(Code::INVALID_PDF);
    // What goes on is the copy as proved, written anew, never the bytes as sent.
    auto proved = images_only(*bytes, plan.order.size(), cancel);
    if (!proved) return fail(proved.error());

    auto file = filesystem::temporary(edited);
    if (!file) return fail(file.error());
    QVN_TRY(file->write(*proved));
    QVN_TRY(filesystem::commit(std::move(*file), edited, filesystem::Overwrite::replace));
    // Written anew from what the proof counted and read.
    reading::written_from_counted(engine, edited);
    // Checked and counted in one run, which a remembering engine keeps for the pipeline.
    auto pages = engine.verify(edited, "");
    if (!pages) return fail(pages.error());
    if (*pages != plan.order.size()) return fail(Code::VERIFY);
    return edited;
}

// The source's bytes read once into `copy`, a new file, and the digest of what was written.
errors::Result<std::string> digested_copy(const fs::path& source, const fs::path& copy) {
    auto temp = filesystem::temporary(copy);
    if (!temp) return fail(temp.error());
    auto digest =
        streamed_digest(source, [&](std::string_view bytes) { return temp->write(bytes); });
    if (!digest) return fail(digest.error());
    QVN_TRY(filesystem::commit(std::move(*temp), copy, filesystem::Overwrite::refuse));
    return digest;
}

errors::Result<fs::path> cut(const pdf::Engine& engine, const fs::path& given,
                             const DocumentPlan& plan, const fs::path& folder,
                             std::uint64_t position, const fs::path& edited,
                             const std::atomic<bool>& cancel) {
    const bool masked = plan.masked || plan.masked_elsewhere;
    // The masks were drawn on the source as it was shown: cut from another, what they hid
    // may have moved to a page that stays. Every step reads one copy of the source, whose
    // digest is the one the plan names, so a file swapped while they run cannot reach them.
    fs::path source = given;
    // The copy holds every page, the masked ones too: it stays in an owner-only folder of the
    // system's, never beside the output in the client's folder, which may be synced or
    // shared, and goes when the cut is made (a killed run's at the next start).
    std::optional<filesystem::TemporaryFolder> own;
    if (masked) {
        if (plan.masked && plan.digest.empty()) return fail(Code::CHANGED);
        auto made = filesystem::system_temporary_folder(std::string(STAGING_PREFIX) +
                                                        std::to_string(::getpid()) + "-");
        if (!made) return fail(made.error());
        own.emplace(std::move(*made));
        auto copy = own->path() / ("source-" + std::to_string(position) + ".pdf");
        auto digest = digested_copy(given, copy);
        if (!digest) return fail(digest.error());
        if (!plan.digest.empty() && *digest != plan.digest) return fail(Code::CHANGED);
        source = std::move(copy);
    }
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
    if (!masked) return current;
    auto plain = folder / ("plain-" + std::to_string(position) + ".pdf");
    QVN_TRY(without_document_text(engine, current, plain, plan, cancel));
    return plain;
}

}  // namespace

errors::Result<fs::path> prepare(const pdf::Engine& engine, const fs::path& source,
                                 const DocumentPlan& plan, const fs::path& folder,
                                 std::uint64_t position, const std::atomic<bool>& cancel) {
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
    if (!plan.redacted_pdf.empty())
        return redacted_copy(engine, *info, source, plan, edited, cancel);
    return cut(engine, source, plan, folder, position, edited, cancel);
}

}  // namespace quorvane::dossier

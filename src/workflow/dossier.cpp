#include "workflow/dossier.hpp"

#include "base/filesystem.hpp"
#include "base/text.hpp"
#include "pdf/tools.hpp"
#include "workflow/workflow.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <string_view>
#include <unordered_set>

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
    json::Read<void> ok;
    auto flag = [&](std::size_t i, bool& into) {
        if (ok) ok = json::read_field(r, i, true, into, json::boolean);
    };
    auto text = [&](std::size_t i, std::string& into) {
        if (ok) ok = json::read_field(r, i, true, into, json::string);
    };
    flag(0, o.ocr);
    text(1, o.ocr_language);
    flag(2, o.numbers);
    text(3, o.watermark);
    text(4, o.watermark_font);
    if (ok) ok = json::read_field(r, 5, true, o.watermark_size, json::f32);
    if (ok) ok = json::read_field(r, 6, true, o.watermark_rotation, json::f32);
    flag(7, o.compress);
    flag(8, o.cover);
    text(9, o.cover_title);
    text(10, o.cover_subtitle);
    flag(11, o.toc);
    if (ok) ok = json::read_field(r, 12, true, o.target_mb, json::number);
    text(13, o.quality);
    if (!ok) return std::unexpected(ok.error());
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
    json::Read<void> ok;
    auto text = [&](std::size_t i, std::string& into) {
        if (ok) ok = json::read_field(r, i, false, into, json::string);
    };
    text(0, p.path);
    text(1, p.title);
    text(2, p.category);
    text(3, p.group);
    if (ok) ok = json::read_field(r, 4, false, p.operations, read_operations);
    if (ok) ok = json::read_field(r, 5, false, p.order, read_order);
    if (ok) ok = json::read_field(r, 6, false, p.rotations, read_rotations);
    text(7, p.digest);
    text(8, p.redacted_pdf);
    if (!ok) return std::unexpected(ok.error());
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
    json::Read<void> ok;
    auto flag = [&](std::size_t i, bool& into) {
        if (ok) ok = json::read_field(r, i, false, into, json::boolean);
    };
    auto text = [&](std::size_t i, std::string& into) {
        if (ok) ok = json::read_field(r, i, false, into, json::string);
    };
    text(0, o.reference);
    text(1, o.date);
    flag(2, o.footer);
    text(3, o.contact);
    text(4, o.color);
    text(5, o.logo);
    flag(6, o.dividers);
    if (ok) ok = json::read_field(r, 7, false, o.target_mb, json::number);
    text(8, o.quality);
    if (ok) ok = json::read_field(r, 9, false, o.documents, read_document_plans);
    if (!ok) return std::unexpected(ok.error());
    return o;
}

// ---- checks -----------------------------------------------------------------------------

static bool longer(std::string_view utf8, std::size_t characters) {
    // A text can hold no more characters than bytes; skip the count for short ones.
    return utf8.size() > characters && text::code_points(utf8) > characters;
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

errors::Result<fs::path> redacted_copy(const pdf::Engine&, const pdf::PdfInfo&, const fs::path&,
                                       const DocumentPlan&, const fs::path&) {
    return fail(Code::VERIFY);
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

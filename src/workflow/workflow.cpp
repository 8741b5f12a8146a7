#include "workflow/workflow.hpp"

#include "base/text.hpp"
#include "pdf/marking.hpp"
#include "pdf/security.hpp"

#include <cmath>

namespace quorvane::workflow {

using errors::Code;
using errors::fail;

std::string_view default_language() {
    return "fra+eng";
}

// ---- reading ----------------------------------------------------------------------------

json::Read<Recipe> read_recipe(const json::Value& v) {
    // The array form must reach `protect`, the last required key.
    auto record = json::Record::open(
        v, "struct Recipe",
        {"dossier", "merge", "numbers", "watermark", "watermarkFont", "watermarkSize",
         "watermarkRotation", "coverIncludeRecipe", "coverRecipeName", "coverAuthor", "compress",
         "protect", "ocr", "ocrLanguage", "cover", "coverTitle", "coverSubtitle", "toc", "english"},
        12);
    if (!record) return std::unexpected(record.error());
    const auto& r = *record;
    Recipe out;
    out.watermark_font = std::string(marking::default_font());
    out.ocr_language = std::string(default_language());
    json::Read<void> ok;
    auto flag = [&](std::size_t i, bool required, bool& into) {
        if (ok) ok = json::read_field(r, i, required, into, json::boolean);
    };
    auto text = [&](std::size_t i, bool required, std::string& into) {
        if (ok) ok = json::read_field(r, i, required, into, json::string);
    };
    if (ok) ok = json::read_field(r, 0, false, out.dossier, dossier::read_options);
    flag(1, true, out.merge);
    flag(2, true, out.numbers);
    text(3, true, out.watermark);
    text(4, false, out.watermark_font);
    if (ok) ok = json::read_field(r, 5, false, out.watermark_size, json::f32);
    if (ok) ok = json::read_field(r, 6, false, out.watermark_rotation, json::f32);
    flag(7, false, out.cover_include_recipe);
    text(8, false, out.cover_recipe_name);
    text(9, false, out.cover_author);
    flag(10, true, out.compress);
    flag(11, true, out.protect);
    flag(12, false, out.ocr);
    text(13, false, out.ocr_language);
    flag(14, false, out.cover);
    text(15, false, out.cover_title);
    text(16, false, out.cover_subtitle);
    flag(17, false, out.toc);
    flag(18, false, out.english);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

// ---- checks -----------------------------------------------------------------------------

static bool longer(std::string_view utf8, std::size_t characters) {
    return utf8.size() > characters && text::code_points(utf8) > characters;
}

static bool blank(std::string_view utf8) {
    return text::trim(utf8).empty();
}

static Status validate_marks(const Recipe& r) {
    if (longer(r.watermark, 150)) return fail(Code::MARK_OPTIONS);
    if (!marking::valid_font(r.watermark_font)) return fail(Code::MARK_OPTIONS);
    if (!std::isfinite(r.watermark_size) || r.watermark_size < 6 || r.watermark_size > 144)
        return fail(Code::MARK_OPTIONS);
    if (!std::isfinite(r.watermark_rotation) || std::fabs(r.watermark_rotation) > 360)
        return fail(Code::MARK_OPTIONS);
    return {};
}

static Status validate_texts(const Recipe& r) {
    const auto& lang = r.ocr_language;
    if (lang != "fra+eng" && lang != "fra" && lang != "eng") return fail(Code::DOCUMENT_OPTIONS);
    if (longer(r.cover_title, 120) || longer(r.cover_subtitle, 325) ||
        longer(r.cover_recipe_name, 80) || longer(r.cover_author, 80))
        return fail(Code::DOCUMENT_OPTIONS);
    if (r.cover) {
        if (r.cover_include_recipe && blank(r.cover_recipe_name))
            return fail(Code::DOCUMENT_OPTIONS);
        if (blank(r.cover_title)) return fail(Code::DOCUMENT_OPTIONS);
    }
    return {};
}

Status Recipe::validate(std::string_view password) const {
    QVN_TRY(dossier.validate());
    for (const auto& plan : dossier.documents)
        if (plan.operations) QVN_TRY(plan.operations->recipe(*this).validate(""));
    QVN_TRY(validate_marks(*this));
    QVN_TRY(validate_texts(*this));
    if (protect) QVN_TRY(security::validate_password(password));
    return {};
}

}  // namespace quorvane::workflow

/*
 * Reads a recipe from JSON, checks it, decides which inputs share an output, and builds the file
 * and folder names for those outputs. read_recipe fills in the fields and leaves the limits on
 * sizes, lengths and languages to Recipe::validate, which also takes the password. Both naming
 * functions pass the raw client name through safe_client_name themselves, so the file and the
 * folder spell a client alike. Nothing is remembered between calls, and only create_client_folder
 * makes anything on disk.
 */
#include "workflow/workflow.hpp"

#include "base/filesystem.hpp"
#include "base/text.hpp"
#include "pdf/marking.hpp"
#include "pdf/security.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace quorvane::workflow {

using errors::Code;
using errors::fail;

// Both limits are needed: one counts composed characters, the other bytes, and 80 characters can
// take 320 bytes in UTF-8. With 180, the longest PDF name is 18 + 180 + 23 + 7 + 4 = 232 bytes,
// under the 255 that common file systems allow.
static constexpr std::size_t MAX_CLIENT_CHARACTERS = 80;
static constexpr std::size_t MAX_SAFE_NAME_BYTES = 180;
static constexpr int MAX_FOLDER_ATTEMPTS = 10'000;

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
    // Set before the reads: a value found in the record replaces the default, while the same lines
    // further down would overwrite what was sent.
    out.watermark_font = std::string(marking::default_font());
    out.ocr_language = std::string(default_language());
    json::Fields f(r, json::Presence::optional);
    // Each number is a position in the key list above, so a key added in the middle shifts those
    // after it. `protect` at 11 is also why the array form needs at least 12 values.
    f.read(0, out.dossier, dossier::read_options);
    f.read(1, json::Presence::required, out.merge, json::boolean);
    f.read(2, json::Presence::required, out.numbers, json::boolean);
    f.read(3, json::Presence::required, out.watermark, json::string);
    f.read(4, out.watermark_font, json::string);
    f.read(5, out.watermark_size, json::f32);
    f.read(6, out.watermark_rotation, json::f32);
    f.read(7, out.cover_include_recipe, json::boolean);
    f.read(8, out.cover_recipe_name, json::string);
    f.read(9, out.cover_author, json::string);
    f.read(10, json::Presence::required, out.compress, json::boolean);
    f.read(11, json::Presence::required, out.protect, json::boolean);
    f.read(12, out.ocr, json::boolean);
    f.read(13, out.ocr_language, json::string);
    f.read(14, out.cover, json::boolean);
    f.read(15, out.cover_title, json::string);
    f.read(16, out.cover_subtitle, json::string);
    f.read(17, out.toc, json::boolean);
    f.read(18, out.english, json::boolean);
    if (!f.result()) return std::unexpected(f.result().error());
    return out;
}

// ---- checks -----------------------------------------------------------------------------

static bool longer(std::string_view utf8, std::size_t characters) {
    // Counted composed, as the pages hold it, so a decomposed accent is one character.
    return utf8.size() > characters && text::code_points(text::nfc(utf8)) > characters;
}

static bool blank(std::string_view utf8) {
    return text::trim(utf8).empty();
}

// The font, size and rotation are checked even when the watermark is blank, so a bad value there
// fails the recipe all the same.
static Status validate_marks(const Recipe& r) {
    if (longer(r.watermark, 150)) return fail(Code::MARK_OPTIONS);
    if (!marking::valid_font(r.watermark_font)) return fail(Code::MARK_OPTIONS);
    // NaN would slip through the two comparisons, as both are false for it, hence the finite test
    // first.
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
    // Blank texts matter only when there is a cover; the lengths above hold either way.
    if (r.cover) {
        if (r.cover_include_recipe && blank(r.cover_recipe_name))
            return fail(Code::DOCUMENT_OPTIONS);
        if (blank(r.cover_title)) return fail(Code::DOCUMENT_OPTIONS);
    }
    return {};
}

Status Recipe::validate(std::string_view password) const {
    QVN_TRY(dossier.validate());
    // Runs this same check on the recipe that a document's operations make out of this one.
    // recipe() must not hand back the same plans, or the calls would never end.
    for (const auto& plan : dossier.documents)
        if (plan.operations) QVN_TRY(plan.operations->recipe(*this).validate(""));
    QVN_TRY(validate_marks(*this));
    QVN_TRY(validate_texts(*this));
    if (protect) QVN_TRY(security::validate_password(password));
    return {};
}

// ---- grouping ---------------------------------------------------------------------------

std::vector<Group> output_groups(const std::vector<fs::path>& inputs, const Recipe& recipe,
                                 bool test) {
    // Comes before merge, so testing a merging recipe still takes one file. The empty case returns
    // first because front() needs an element.
    if (test) {
        if (inputs.empty()) return {};
        return {Group{inputs.front()}};
    }
    if (recipe.merge) return {Group(inputs.begin(), inputs.end())};

    // keys[n] names groups[n], so the two grow together. New keys go at the end, which puts each
    // group where its first input stood: a, b, c with a and c both in "X" give {a, c}, {b}.
    std::vector<std::string> keys;
    std::vector<Group> groups;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const dossier::DocumentPlan* plan = nullptr;
        for (const auto& p : recipe.dossier.documents)
            if (p.path == inputs[i].native()) {
                plan = &p;
                break;
            }
        std::string key;
        // The prefixes keep the two kinds of key apart: a group called "1" is "group:1" and cannot
        // catch the input at index 1, "single:1".
        if (plan && !blank(plan->group))
            key = "group:" + std::string(text::trim(plan->group));
        else
            key = "single:" + std::to_string(i);
        std::size_t at = 0;
        while (at < keys.size() && keys[at] != key) ++at;
        if (at == keys.size()) {
            keys.push_back(std::move(key));
            groups.emplace_back();
        }
        groups[at].push_back(inputs[i]);
    }
    return groups;
}

// ---- naming -----------------------------------------------------------------------------

static bool reserved(char32_t c) {
    switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return text::is_control(c);
    }
}

// Strips white space and full stops from both ends until neither is left there.
static std::string_view strip_ends(std::string_view s) {
    // One pass is not enough, as removing a full stop can bare a blank: "a. ." becomes "a. ", then
    // "a". Each pass shortens the text or returns, so the loop ends. The result points into the
    // argument.
    for (;;) {
        auto t = text::trim(s);
        while (!t.empty() && t.front() == '.') t.remove_prefix(1);
        while (!t.empty() && t.back() == '.') t.remove_suffix(1);
        if (t.size() == s.size()) return t;
        s = t;
    }
}

Result<std::string> safe_client_name(std::string_view name) {
    // Ill-formed UTF-8 cannot be a name: there is no character to keep or replace.
    if (!text::valid_utf8(name)) return fail(Code::DOCUMENT_OPTIONS);
    auto trimmed = text::trim(name);
    // Counted composed, as the other texts are: a decomposed accent is no second character.
    if (trimmed.empty() || longer(trimmed, MAX_CLIENT_CHARACTERS))
        return fail(Code::DOCUMENT_OPTIONS);

    std::string replaced;
    replaced.reserve(trimmed.size());
    for (std::size_t pos = 0; pos < trimmed.size();) {
        std::size_t start = pos;
        auto c = text::next_code_point(trimmed, pos);
        if (c && reserved(*c))
            replaced += '_';
        else
            replaced.append(trimmed.substr(start, pos - start));
    }

    std::string out(strip_ends(replaced));
    if (out.size() > MAX_SAFE_NAME_BYTES) {
        // Between two characters, never inside a decomposed letter; the new end is stripped
        // again.
        const std::string cut = text::cut_to_bytes(out, MAX_SAFE_NAME_BYTES);
        out = std::string(strip_ends(cut));
    }
    // A name such as ". ." is not blank at the first test but has nothing left here.
    if (out.empty()) return fail(Code::DOCUMENT_OPTIONS);
    return out;
}

static std::string_view test_part(bool test) {
    return test ? " - test" : "";
}

Result<std::string> client_pdf_name(std::string_view name, bool numbered, std::uint64_t number,
                                    bool test) {
    auto safe = safe_client_name(name);
    if (!safe) return std::unexpected(safe.error());
    std::string numbering;
    if (numbered) {
        // Three digits at least, not at most: 2 gives " - 002" and 1000 gives " - 1000". The
        // longest 64-bit number needs 24 bytes with its terminator.
        char digits[32];
        std::snprintf(digits, sizeof digits, " - %03" PRIu64, number);
        numbering = digits;
    }
    return "Dossier du client " + *safe + numbering + std::string(test_part(test)) + ".pdf";
}

Result<fs::path> create_client_folder(const fs::path& parent, std::string_view name,
                                      std::string_view date, bool test) {
    auto safe = safe_client_name(name);
    if (!safe) return std::unexpected(safe.error());
    // Only in a folder the user chose: never one resolved against the working directory.
    if (!parent.is_absolute()) return fail(Code::PATH);
    QVN_TRY(filesystem::safe_path(parent));
    // The date is ours, but it must never turn the one folder into a path of several.
    if (date.find('/') != std::string_view::npos || text::has_control(date))
        return fail(Code::PATH);
    const std::string base = *safe + " - " + std::string(date) + std::string(test_part(test));
    for (int k = 1; k <= MAX_FOLDER_ATTEMPTS; ++k) {
        fs::path candidate = parent / (k == 1 ? base : base + " (" + std::to_string(k) + ")");
        // One level, atomically: whoever creates the name owns it; any entry there is taken.
        auto made = filesystem::create_output_folder(candidate);
        if (made) return candidate;
        // Only a taken name is worth another try; other errors end the search at once.
        if (made.error().code != Code::EXISTS) return fail(made.error());
    }
    return fail(Code::IO);
}

}  // namespace quorvane::workflow

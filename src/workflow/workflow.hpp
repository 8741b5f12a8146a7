#pragma once

#include "base/errors.hpp"
#include "base/json.hpp"
#include "workflow/dossier.hpp"

#include <string>
#include <string_view>

// What a folder run does to the documents of one client.
namespace quorvane::workflow {

using errors::Status;

std::string_view default_language();

struct Recipe {
    dossier::Options dossier;
    bool merge = false;
    bool numbers = false;
    std::string watermark;  // blank for none
    std::string watermark_font = "Helvetica";
    float watermark_size = 36;
    float watermark_rotation = 0;
    bool cover_include_recipe = false;
    std::string cover_recipe_name;
    std::string cover_author;
    bool compress = false;
    bool protect = false;
    bool ocr = false;
    std::string ocr_language = "fra+eng";
    bool cover = false;
    std::string cover_title;
    std::string cover_subtitle;
    bool toc = false;
    bool english = false;  // the front matter's labels in English rather than French

    Recipe clone() const { return *this; }

    // The dossier first, then each document's own operations, the mark options, the
    // document texts, and last the password when the run protects its outputs.
    Status validate(std::string_view password) const;

    bool operator==(const Recipe&) const = default;
};

// An object or an array of 12 to 19 values in key order (it must reach `protect`).
json::Read<Recipe> read_recipe(const json::Value& v);

}  // namespace quorvane::workflow

#pragma once

#include "base/errors.hpp"
#include "base/json.hpp"
#include "workflow/dossier.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What a folder run does to the documents of one client, and how its outputs are grouped
// and named.
namespace quorvane::workflow {

namespace fs = std::filesystem;
using errors::Result;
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

// The inputs that make up one output, in input order.
using Group = std::vector<fs::path>;

// A test run takes the first input alone; a merged run takes all; otherwise inputs whose
// plans name the same trimmed group share an output, placed where the first of them stood.
std::vector<Group> output_groups(const std::vector<fs::path>& inputs, const Recipe& recipe,
                                 bool test);

// The client's name as a part of a file name: trimmed, reserved and control characters
// replaced by "_", no dots or blanks at the ends, at most 180 bytes. "DOCUMENT_OPTIONS" for a
// name that is blank, longer than 80 characters, or nothing but dots.
Result<std::string> safe_client_name(std::string_view name);

// "Dossier du client Dupont SA - 002.pdf"; the number only when numbered.
Result<std::string> client_pdf_name(std::string_view name, bool numbered, std::uint64_t number,
                                    bool test);

// Creates "<client> - <date>[ - test]" in parent, or the first free "... (k)"; an existing
// entry is never reused. "IO" once 10000 names are taken.
Result<fs::path> create_client_folder(const fs::path& parent, std::string_view name,
                                      std::string_view date, bool test);

}  // namespace quorvane::workflow

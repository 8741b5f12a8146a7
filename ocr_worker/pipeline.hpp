#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Makes a scanned PDF searchable: each page without text is rendered, recognised by Tesseract,
// and the recognised words are grafted as an invisible text layer onto the original page,
// which otherwise stays exactly as it was. Pages that already hold text are left alone.
namespace quorvane::pipeline {

namespace fs = std::filesystem;

struct Options {
    std::vector<std::string> languages;  // Tesseract codes, in priority order
    fs::path tessdata;                   // empty: Tesseract's own search (TESSDATA_PREFIX)
    int jobs = 2;                        // recognition threads, each with its own engine
    std::chrono::milliseconds page_limit = std::chrono::seconds(180);
};

// Writes a plain PDF (no archival conversion, no optimisation) through a temporary file that is
// renamed onto `output` only when complete. Returns 0; throws on any failure. A page left
// without text (too large to render, recognition timed out) is reported as a warning to the
// logging root and the run goes on.
int run(const fs::path& source, const fs::path& output, const Options& options);

}  // namespace quorvane::pipeline

#pragma once

#include "base/errors.hpp"
#include "pdf/pdf.hpp"
#include "workflow/dossier.hpp"
#include "workflow/workflow.hpp"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The pipeline that builds one finished PDF from its inputs, and the staging of a dossier's
// documents through it.
namespace quorvane::workflow {

inline constexpr std::size_t MAX_INPUTS = 200;
// What one merge of the page tools takes at most; longer lists are merged in parts.
inline constexpr std::size_t MERGE_CHUNK = 200;

// Called with each stage's name ("prepare", "ocr", ..., "save") as the stage begins.
using Progress = std::function<void(std::string_view stage)>;

// Writes `output` (absolute, not existing yet) from `inputs` as the recipe asks. Every
// intermediate file lives in a working folder beside the output, removed on every way out;
// the output appears only at the end, never over an existing file. "CANCELLED" once `cancel`
// is seen set at a checkpoint.
Status process_inner(const pdf::Engine& engine, const std::vector<fs::path>& inputs,
                     const Recipe& recipe, std::string_view password, const fs::path& output,
                     const std::atomic<bool>& cancel, const Progress& progress);

// One staged file per batch, "document-001.pdf", ... in `folder`: each plan's prepared
// document with its own operations but compression, merged in batch order. Files of the
// batches done before a failure stay in `folder`.
Result<std::vector<pdf::PdfInfo>> stage_documents(
    const pdf::Engine& engine, const std::vector<std::vector<dossier::DocumentPlan>>& batches,
    const Recipe& recipe, const fs::path& folder, const std::atomic<bool>& cancel);

}  // namespace quorvane::workflow

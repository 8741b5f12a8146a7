#pragma once

#include "commands/core.hpp"
#include "commands/dispatcher.hpp"
#include "commands/protection.hpp"
#include "pdf/marking.hpp"
#include "pdf/ocr.hpp"
#include "pdf/tools.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The commands of the tool screens: pages, size targets, stamps, metadata, previews, filled
// forms, images and the OCR question.
namespace quorvane::commands {

// Base64 of a filled form is refused above this many characters, before it is decoded.
inline constexpr std::size_t FILL_TEXT_LIMIT = 134'000'000;

// Bodies; nothing (null) when the user cancels the save dialog.
Result<std::optional<pdf::ToolResult>> organize_pdf(Core& core, const pdf::ToolRequest& request);
Result<std::optional<pdf::TargetResult>> compress_target(Core& core, const fs::path& path,
                                                         std::uint64_t target_bytes,
                                                         std::string_view quality);
// "MARK_OPTIONS" for an unknown mode, before the busy flag is touched.
Result<std::optional<OperationResult>> mark_pdf(Core& core, const marking::MarkRequest& request);
Result<marking::Metadata> pdf_metadata(Core& core, const fs::path& path);
// The file's bytes, or a stamped copy's, in Base64. Takes no busy flag.
Result<std::string> preview_pdf(Core& core, const std::string& path,
                                const std::optional<marking::MarkRequest>& request);
// `data` is taken so that the text can be released as soon as it is decoded.
Result<std::optional<OperationResult>> fill_pdf(Core& core, const fs::path& path, std::string data,
                                                std::string_view source_hash);
// `images` is taken so that the texts can be released once the document is built.
Result<std::optional<OperationResult>> images_pdf(Core& core, std::vector<std::string> images);
ocr::Status ocr_status(Core& core);

// The handlers of the command table.
namespace handlers {
Result<Json> organize_pdf(Call& call);
Result<Json> compress_target(Call& call);
Result<Json> mark_pdf(Call& call);
Result<Json> pdf_metadata(Call& call);
Result<Json> preview_pdf(Call& call);
Result<Json> fill_pdf(Call& call);
Result<Json> images_pdf(Call& call);
Result<Json> ocr_status(Call& call);
}  // namespace handlers

}  // namespace quorvane::commands

#pragma once

#include "commands/core.hpp"
#include "commands/dispatcher.hpp"
#include "pdf/pdf.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Files handed over by the operating system, and the application's own documents folder.
namespace quorvane::commands {

// Appends to the opened-files queue, in order. Called on the main thread; never fails.
void queue_opened(std::vector<std::filesystem::path> paths);

// Copies the most recently queued file into the library and inspects the copy; nothing when
// the queue is empty.
Result<std::optional<pdf::PdfInfo>> take_opened_pdf(Core& core);
// The PDF files of the library, up to three folder levels deep, as found on disk.
Result<std::vector<pdf::PdfInfo>> local_documents(platform::Services& platform);
// Phone and tablet features: their path checks, then "MOBILE".
Status share_document(platform::Services& platform, const std::string& path);
Status export_local_document(platform::Services& platform, const std::string& path);

// A random version-4 UUID in its hyphenated text form.
Result<std::string> uuid_v4();

// Dispatcher handlers.
namespace handlers {
Result<Json> take_opened_pdf(Call& call);
Result<Json> local_documents(Call& call);
Result<Json> share_document(Call& call);
Result<Json> export_local_document(Call& call);
Result<Json> scan_pdf(Call& call);
Result<Json> app_platform(Call& call);
}  // namespace handlers

}  // namespace quorvane::commands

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

// The name a received copy had when it was handed over, and when (UTC, ISO 8601).
struct Received {
    std::string name;
    std::string at;
    bool operator==(const Received&) const = default;
};

struct LibraryEntry {
    pdf::PdfInfo info;
    std::optional<Received> received;
};
// The keys of `pdf::PdfInfo`, then "received" {name, at} when that is known.
void to_json(nlohmann::ordered_json& out, const LibraryEntry& entry);

// Copies the most recently queued file into the library and inspects the copy; nothing when
// the queue is empty. The copy's entry carries the name the file came with.
Result<std::optional<LibraryEntry>> take_opened_pdf(Core& core);
// The name a received copy came with, when `copy` is one and its record can be read.
std::optional<std::string> received_name(const std::filesystem::path& copy);

// The PDF files of the library, up to three folder levels deep, as found on disk.
Result<std::vector<LibraryEntry>> local_documents(platform::Services& platform);
// Deletes one PDF of the library (and what was recorded beside it); "ACCESS" for any path
// that is not a PDF inside the documents folder.
Status remove_local_document(platform::Services& platform, const std::string& path);
// Phone and tablet features: their path checks, then "MOBILE".
Status share_document(platform::Services& platform, const std::string& path);
Status export_local_document(platform::Services& platform, const std::string& path);

// A random version-4 UUID in its hyphenated text form.
Result<std::string> uuid_v4();

// Dispatcher handlers.
namespace handlers {
Result<Json> take_opened_pdf(Call& call);
Result<Json> local_documents(Call& call);
Result<Json> remove_local_document(Call& call);
Result<Json> share_document(Call& call);
Result<Json> export_local_document(Call& call);
Result<Json> scan_pdf(Call& call);
Result<Json> app_platform(Call& call);
}  // namespace handlers

}  // namespace quorvane::commands

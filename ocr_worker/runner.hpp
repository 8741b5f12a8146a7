#pragma once

#include "logging.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The worker's command line: "--status", or source, output and language.
namespace quorvane::runner {

namespace fs = std::filesystem;

// Exit statuses the driver reads.
inline constexpr int unavailable = 40;
inline constexpr int bad_language = 41;
inline constexpr int recognition_failed = 42;
inline constexpr int usage = 1;

// Marks the run failed when the pipeline reports a page it left without text.
class FailOnSkippedRecognition : public logging::Handler {
  public:
    bool failed = false;
    void emit(const logging::Record& record) override;
};

// The language-data folder: QVN_OCR_DATA, or "tessdata" beside the worker's own program.
fs::path data_folder();

// The installed languages among "eng" and "fra" in Tesseract's order; none when a part is
// missing or broken.
std::optional<std::vector<std::string>> check_parts(const fs::path& data);

// {"available": ..., "languages": [...]} as the standard JSON writer spells it, with a line feed.
std::string status_answer(const std::vector<std::string>& languages);

int main(const std::vector<std::string>& args);

}  // namespace quorvane::runner

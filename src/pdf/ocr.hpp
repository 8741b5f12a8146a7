#pragma once

#include "base/errors.hpp"
#include "pdf/pdf.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The driver of the OCR worker qvn-ocr: finds it in the resources, runs it in a process group
// of its own under a time limit and the user's cancel flag, and checks what it wrote.
namespace quorvane::ocr {

namespace fs = std::filesystem;

struct Status {
    bool available = false;
    std::vector<std::string> languages;
    bool operator==(const Status&) const = default;
};
// {"available": ..., "languages": [...]}, keys in that order.
void to_json(nlohmann::ordered_json& out, const Status& status);
// The worker's whole answer as one JSON value, white space around it allowed; nothing otherwise.
std::optional<Status> read_status(std::string_view text);

// Without the Windows verbatim prefix "\\?\" (a "\\?\UNC\" path stays as it is).
fs::path plain(const fs::path& path);

struct Runtime {
    fs::path executable;
    fs::path script;
};
// QVN_OCR_PYTHON, else the self-contained worker, else the shipped interpreter.
Runtime runtime(const fs::path& qpdf);

struct Outcome {
    int code = -1;    // -1 when a signal ended the worker
    std::string out;  // at most the first 16,384 bytes of its standard output
};
errors::Result<Outcome> execute(const fs::path& qpdf, const std::vector<std::string>& args,
                                const std::atomic<bool>& cancel, std::chrono::seconds limit);

struct Options {
    // Where "qvn-ocr-status.txt" goes when the worker gives no answer; empty for
    // diagnostics_folder().
    fs::path diagnostics;
    std::chrono::seconds status_limit{90};
    std::chrono::seconds document_limit{1800};
};

// A folder only the user can write to: XDG_RUNTIME_DIR when it is one, else the application's
// cache folder ($XDG_CACHE_HOME or ~/.cache, then "com.quorvane.app"), created owner-only.
// Empty when neither will do.
fs::path diagnostics_folder();

Status status(const pdf::Engine& engine, const Options& options = {});

// Recognises `source` into `output` (a path in the caller's own temporary folder, left in
// place on failure) in "eng", "fra" or "fra+eng".
errors::Status transform(const pdf::Engine& engine, const fs::path& source, const fs::path& output,
                         std::string_view language, const std::atomic<bool>& cancel,
                         const Options& options = {});

}  // namespace quorvane::ocr

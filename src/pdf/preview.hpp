#pragma once

#include "base/errors.hpp"
#include "pdf/marking.hpp"
#include "pdf/pdf.hpp"

#include <filesystem>
#include <functional>
#include <string>

// The bytes of a document on disk for the interface, as they are or with a stamp drawn on.
namespace quorvane::preview {

namespace fs = std::filesystem;
using errors::Result;

inline constexpr std::uint64_t LIMIT = 50'000'000;

// Streams the file in chunks to `consume`, refused ("PREVIEW_TOO_LARGE") above the limit,
// even if it grows meanwhile; a pipe or device named like a document never blocks the read.
errors::Status read_bounded(const fs::path& path,
                            const std::function<errors::Status(std::string_view)>& consume);

// The whole file, under the same limit.
Result<std::string> bounded_read(const fs::path& path);

// How the file is inspected before its bytes are given out.
using Inspect = std::function<Result<pdf::PdfInfo>(const fs::path&)>;

// Base64 of the file, or of a copy marked as `request` asks (the copy is never kept).
Result<std::string> render_source(const pdf::Engine& engine, const fs::path& path,
                                  const marking::MarkRequest* request);
// The same, with the caller's inspection (one that may answer from an earlier look at the
// same unchanged file).
Result<std::string> render_source(const pdf::Engine& engine, const fs::path& path,
                                  const marking::MarkRequest* request, const Inspect& inspect);

}  // namespace quorvane::preview

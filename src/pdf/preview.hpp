#pragma once

#include "pdf/errors.hpp"
#include "pdf/marking.hpp"
#include "pdf/pdf.hpp"

#include <filesystem>
#include <string>

// The bytes of a document on disk for the interface, as they are or with a stamp drawn on.
namespace quorvane::preview {

namespace fs = std::filesystem;
using errors::Result;

inline constexpr std::uint64_t LIMIT = 50'000'000;

// The whole file, refused ("PREVIEW_TOO_LARGE") above the limit, even if it grows meanwhile.
Result<std::string> bounded_read(const fs::path& path);

// Base64 of the file, or of a copy marked as `request` asks (the copy is never kept).
Result<std::string> render_source(const pdf::Engine& engine, const fs::path& path,
                                  const marking::MarkRequest* request);

}  // namespace quorvane::preview

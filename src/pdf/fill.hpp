#pragma once

#include "base/errors.hpp"
#include "base/filesystem.hpp"
#include "pdf/pdf.hpp"

#include <filesystem>
#include <string>
#include <string_view>

// Saving what the form-fill editor made of a document it loaded through the preview.
namespace quorvane::fill {

namespace fs = std::filesystem;
using errors::Result;
using errors::Status;

inline constexpr std::size_t LIMIT = 100'000'000;

// SHA-256 of the file's content, 64 lower-case hexadecimal digits; streamed, not loaded.
Result<std::string> source_digest(const fs::path& path);

// Writes `bytes` to the destination when the source still has the digest the editor saw,
// and the result is an unprotected PDF with the source's page count.
Status save(const pdf::Engine& engine, const fs::path& source, const fs::path& destination,
            std::string_view bytes, std::string_view digest, filesystem::Overwrite overwrite);

}  // namespace quorvane::fill

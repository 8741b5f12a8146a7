#pragma once

#include "base/errors.hpp"
#include "pdf/bounded.hpp"
#include "pdf/pdf.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>

class QPDF;

// Documents read in process, each set of bytes counted once in a command or a run: a file is
// counted before qpdf builds anything of it, and a copy this program wrote from counted bytes is
// not counted again. Such a copy costs what its source cost; counted anew it could be refused
// for what the program itself added (a stamp's text on every page) after its source passed.
namespace quorvane::reading {

// Reads the document at `path` into `doc` once it is counted ("PDF_TOO_LARGE" past the count's
// budget; `damaged` when qpdf cannot read it).
errors::Status counted(QPDF& doc, const std::filesystem::path& path, errors::Code damaged,
                       const std::atomic<bool>& cancel = bounded::uncancelled());

// The same, but a file of `engine`'s working folder that a step of the same run counted, or
// wrote from bytes it had counted, is read without counting while it stays as it was; a file
// counted here is known so from then on.
errors::Status open(const pdf::Engine& engine, QPDF& doc, const std::filesystem::path& path,
                    errors::Code damaged, const std::atomic<bool>& cancel = bounded::uncancelled());

// Reads a copy the caller has just written from bytes it counted, without counting it again.
errors::Status own_copy(QPDF& doc, const std::filesystem::path& path, errors::Code damaged);

// Keeps, for `engine`'s working folder, that the file at `path` was written from counted bytes,
// when it lies in that folder.
void written_from_counted(const pdf::Engine& engine, const std::filesystem::path& path);

// How many counts this process has made here, for the tests and the benchmarks.
std::uint64_t counts();

}  // namespace quorvane::reading

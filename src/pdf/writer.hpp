#pragma once

#include "base/errors.hpp"
#include "base/filesystem.hpp"

class QPDF;

// Writing a document of the object model into a temporary file of the safe-write helpers.
namespace quorvane::writer {

// Pages drawn here are written compressed as PDF 1.7; a document that was only added to
// keeps every existing stream as it is and leaves new ones unfiltered.
enum class Streams { composed, copied };

// Object-model failures are "WRITE"; a failed write of the file maps through io_error.
errors::Status write(QPDF& doc, const filesystem::Temporary& temp, Streams streams);

}  // namespace quorvane::writer

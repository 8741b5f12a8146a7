#pragma once

#include "base/errors.hpp"

#include <cstddef>
#include <string_view>

class QPDF;

// What a redacted document may hold: the proof that a copy holds page images only. Needs
// qpdf alone.
namespace quorvane::dossier {

// Whether a PDF holds page images and nothing else, as a redacted copy of `pages` pages
// must: "INVALID_PDF" when it cannot be loaded, "VERIFY" for anything else it holds.
errors::Status images_only(std::string_view pdf, std::size_t pages);

}  // namespace quorvane::dossier

#pragma once

#include "base/errors.hpp"

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

class QPDF;

// What a redacted document may hold: the proof that a copy holds page images only. Needs
// qpdf alone.
namespace quorvane::dossier {

// Whether a PDF holds page images and nothing else, as a redacted copy of `pages` pages
// must: the shape the interface writes, one image of 8 bits a sample a page, painted once by a
// matrix that maps it onto the page's media box, no other box that differs, and of a JPEG a
// frame of the image's size whose scans code no row past it. If so, a new document written
// from what was proved: per page its boxes, rotation,
// content as read (save, restore, matrix, paint an image) and the images painted with their
// drawing keys alone, a JPEG's data as its decoder reads it and any other image's as its
// decoded pixels alone, deflated anew; nothing else of the copy. "INVALID_PDF" when it cannot be
// loaded, "PDF_TOO_LARGE" when the proof, or the copy it would write, would cost more than its
// budget for the whole document, "CANCELLED" soon after `cancel` is set, "VERIFY" for anything else
// it holds or anything that cannot be written so.
errors::Result<std::string> images_only(std::string_view pdf, std::size_t pages,
                                        const std::atomic<bool>& cancel);

}  // namespace quorvane::dossier

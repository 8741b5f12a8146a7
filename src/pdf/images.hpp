#pragma once

#include "base/errors.hpp"
#include "base/filesystem.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Photographs and scans (Base64 JPEG files) turned into a PDF: one A4 page per image.
namespace quorvane::images {

using errors::Result;
using errors::Status;

// The built document, held as its pages until it is saved.
class Document {
  public:
    std::size_t pages() const { return pages_.size(); }
    // The whole file; any failure is "WRITE".
    Status save(filesystem::Temporary& file) const;
    std::string bytes() const;

  private:
    friend Result<Document> document(const std::vector<std::string>& images);
    struct Page {
        std::string jpeg;
        int width = 0;
        int height = 0;
        std::string drawing;
    };
    template <class Sink>
    bool serialize(Sink&& put) const;
    std::vector<Page> pages_;
};

// An image as 8-bit RGB samples, rows from the top.
struct Pixels {
    std::vector<unsigned char> rgb;
    int width = 0;
    int height = 0;
};
// A JPEG within the per-image limits (sides up to 8000 pixels, bounded decoding memory);
// "INVALID_PDF" for anything else.
Result<Pixels> decode(std::string_view jpeg);
// An RGB JPEG at the given quality; "PROCESS" when it cannot be made.
Result<std::string> encode(const Pixels& image, int quality);

// 1 to 50 images, at most 130,000,000 characters of Base64 in all; each re-encoded as an
// RGB JPEG, scaled to fit a 20-point margin and centred.
Result<Document> document(const std::vector<std::string>& images);

}  // namespace quorvane::images

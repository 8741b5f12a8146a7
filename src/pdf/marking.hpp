#pragma once

#include "base/errors.hpp"
#include "base/filesystem.hpp"
#include "base/json.hpp"
#include "pdf/pdf.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Watermarks, page numbers and metadata removal on the PDF object model.
namespace quorvane::marking {

namespace fs = std::filesystem;
using errors::Result;
using errors::Status;

struct MarkRequest {
    std::string path;
    std::string mode;  // "watermark", "page_numbers" or "metadata"
    std::string text;
    std::string pages;
    std::string position;  // "top", "center" or "bottom"
    float size = 0;
    std::string font = "Helvetica";
    float rotation = 0;
    float opacity = 0;
    std::uint32_t start = 0;
};
// An object (every key but "font" required) or an array of the ten values in order.
json::Read<MarkRequest> read_mark_request(const json::Value& v);

bool valid_font(std::string_view font);
std::string_view default_font();

// Writes the stamped or cleaned copy of the request's path to the destination.
Status transform(const pdf::Engine& engine, const MarkRequest& request, const fs::path& destination,
                 filesystem::Overwrite overwrite);

// A page attribute, looked up through the page-tree ancestors; a copy of the value, or
// nullopt when any step of the walk fails (missing, not a dictionary, a loop).
std::optional<QPDFObjectHandle> inherited(QPDF& doc, QPDFObjGen page, std::string_view key);
// A private copy of the page's effective resources, or a new empty dictionary.
Result<QPDFObjectHandle> resource(QPDF& doc, QPDFObjGen page);
// The object a reference points to, or the object itself; "DAMAGED_PDF" for a dangling one.
Result<QPDFObjectHandle> resolve(QPDF& doc, QPDFObjectHandle object);

struct Metadata {
    std::map<std::string, std::string> info;  // ordered by the keys' bytes
    std::uint64_t xmp_streams = 0;
    bool operator==(const Metadata&) const = default;
};
// Exactly {"info": {...}, "xmp_streams": n}.
void to_json(nlohmann::ordered_json& out, const Metadata& m);

// The document information entries as text and the number of XMP streams. Reads only.
Result<Metadata> metadata(const fs::path& path);

}  // namespace quorvane::marking

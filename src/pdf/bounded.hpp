#pragma once

#include "base/errors.hpp"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

class InputSource;
class QPDF;
class QPDFObjectHandle;

// What a document costs in process, counted from its bytes before qpdf builds anything of it:
// qpdf parses every object it reaches in full (and every object of an object stream at once),
// so a small valid file can ask for gigabytes. Needs qpdf alone.
namespace quorvane::bounded {

struct Limits {
    // Cross-reference entries, and objects found by reading the file as a damaged one is read.
    std::size_t objects;
    // Tokens of the objects that are not streams, of streams' dictionaries and of trailers,
    // which qpdf builds at a hundred bytes or more each.
    std::size_t tokens;
    // Object streams and cross-reference streams, decoded to count what they hold.
    std::size_t stream_data;
};

// A user's document. The largest real one measured, 1,365 pages made of 366 real files, holds
// 15,300 objects, 830,000 tokens and 2.7 MB of object streams: these leave it ten, three and
// twenty times that, while an array of 20 million numbers, a dictionary of 2 million keys or
// 200,000 objects is refused before qpdf spends gigabytes on it. What passes costs qpdf under
// 400 MB (an array just within the tokens, read in full: 380 MB).
inline constexpr Limits DOCUMENT{150'000, 3'000'000, 64'000'000};

// Whether the predictor that `parms` (a stream's /DecodeParms: a dictionary, an array of them
// or null) declares keeps its rows within `most` bytes: qpdf sizes a predictor's state from the
// parameters alone, before any data arrives, and its own product of them wraps.
bool modest_predictor(QPDFObjectHandle parms, std::size_t most);

// Counts what qpdf would build of the document `input` holds: "PDF_TOO_LARGE" past `limits`
// or for a cross-reference stream whose keys ask for more than its data holds, "CANCELLED"
// soon after `cancel` is set, "DAMAGED_PDF" when the bytes cannot be read, success otherwise
// (bytes that are no PDF are for qpdf to refuse).
// Object streams of an encrypted document cannot be read before qpdf has its key: they are
// counted by `within(QPDF&, ...)` once it is open.
errors::Status within(InputSource& input, const Limits& limits, const std::atomic<bool>& cancel);

// The object streams of an open document, decoded by qpdf, against `limits`.
errors::Status within(QPDF& doc, const Limits& limits, const std::atomic<bool>& cancel);

// A flag never set, for reads nobody cancels.
const std::atomic<bool>& uncancelled();

// Reads the document at `path` into `doc` once it is counted, from the same open file;
// `damaged` when qpdf cannot read it.
errors::Status open(QPDF& doc, const std::filesystem::path& path, errors::Code damaged,
                    const std::atomic<bool>& cancel = uncancelled(),
                    const Limits& limits = DOCUMENT);

// The same into a new QPDF.
errors::Result<std::shared_ptr<QPDF>> open(const std::filesystem::path& path, errors::Code damaged);

// Reads `bytes`, which must outlive `doc`, into `doc` once they are counted.
errors::Status open(QPDF& doc, std::string_view bytes, const char* description,
                    errors::Code damaged, const Limits& limits, const std::atomic<bool>& cancel);

}  // namespace quorvane::bounded

#pragma once

#include "base/errors.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
    // Cross-reference entries and objects, at what an indirect object costs qpdf each.
    std::size_t objects = 0;
    // Values of the objects that are not streams, of streams' dictionaries and of trailers,
    // at what a dictionary key costs qpdf each (the least a value costs but a reference).
    std::size_t tokens = 0;
    // Object streams and cross-reference streams, decoded to count what they hold, byte for
    // byte.
    std::size_t stream_data = 0;
};

// A user's document: all zero, the budget `memory_budget` gives for the file's size.
inline constexpr Limits DOCUMENT{};

// What qpdf may spend building a document of `file_bytes` bytes whose object streams decode to
// `decoded_bytes`: the larger of 512 MB and 32 times its size, the decoded object streams
// counted in it up to 8 times the file's size (the densest ordinary documents measured,
// tagged office exports, cost qpdf about 15 times their size with their object streams
// decoded, and object streams hold about 6 times what they take), never more than half the
// machine's memory.
std::uint64_t memory_budget(std::uint64_t file_bytes, std::uint64_t decoded_bytes);
// The most the count accepts for any document of `file_bytes` bytes: the limit for children
// that run qpdf over a user's file.
std::uint64_t memory_budget(std::uint64_t file_bytes);

// What the count found: the memory qpdf would spend building every object of the document,
// in bytes, against the budget. A count stopped over its budget has `bytes` past `budget`
// (what it had found by then, not all).
struct Estimate {
    std::uint64_t bytes = 0;
    std::uint64_t budget = 0;
    std::uint64_t objects = 0;  // objects qpdf builds, each object number once
    std::uint64_t decoded = 0;  // bytes of object streams decoded
    bool within() const { return bytes <= budget; }
};

// The detail of a refusal by the count, in `AppError::reason`: the document is not too large
// for the operation but too costly to build for its size.
inline constexpr std::string_view TOO_COMPLEX = "complex";

// Whether the predictor that `parms` (a stream's /DecodeParms: a dictionary, an array of them
// or null) declares keeps its rows within `most` bytes: qpdf sizes a predictor's state from the
// parameters alone, before any data arrives, and its own product of them wraps.
bool modest_predictor(QPDFObjectHandle parms, std::size_t most);

// A flag never set, for reads nobody cancels.
const std::atomic<bool>& uncancelled();

// Counts what qpdf would build of the document `input` holds: "PDF_TOO_LARGE" (with the
// reason `TOO_COMPLEX`) past `limits`
// or for a cross-reference stream whose keys ask for more than its data holds, "CANCELLED"
// soon after `cancel` is set, "DAMAGED_PDF" when the bytes cannot be read, success otherwise
// (bytes that are no PDF are for qpdf to refuse).
// An encrypted document's object streams are decrypted to be counted (without a password, as
// the back end opens documents).
errors::Status within(InputSource& input, const Limits& limits, const std::atomic<bool>& cancel);

// The count itself: its estimate, over budget or not; "CANCELLED" or "DAMAGED_PDF" as above.
// An encrypted document's object streams are decrypted to be counted when its key can be
// found without a password, as qpdf opens it; else qpdf cannot open it either.
errors::Result<Estimate> estimate(InputSource& input, const Limits& limits,
                                  const std::atomic<bool>& cancel);
errors::Result<Estimate> estimate(const std::filesystem::path& path,
                                  const Limits& limits = DOCUMENT,
                                  const std::atomic<bool>& cancel = uncancelled());

// The object streams of an open document, decoded by qpdf, against `limits` (a second look,
// for documents opened some other way).
errors::Status within(QPDF& doc, const Limits& limits, const std::atomic<bool>& cancel);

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

// Called before each read of a file the count reads, with the offset read; for tests that
// change the file while it is counted. Empty by default.
void on_count_read(std::function<void(std::uint64_t offset)> hook);

}  // namespace quorvane::bounded

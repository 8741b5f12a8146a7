/*
 * Loads documents into qpdf in process and uses the engine's remembered answers to avoid counting
 * the same bytes twice. open picks the road: own_copy for a file already known as counted, counted
 * for the rest, whose state it then records. written_from_counted records the same for a file just
 * written, so it must be called once the write is complete.
 */
#include "pdf/reading.hpp"

#include <qpdf/QPDF.hh>

#include <exception>

namespace quorvane::reading {

using errors::fail;

namespace {
std::atomic<std::uint64_t> made{0};
}  // namespace

std::uint64_t counts() {
    return made.load(std::memory_order_relaxed);
}

errors::Status own_copy(QPDF& doc, const std::filesystem::path& path, errors::Code damaged) {
    try {
        doc.setSuppressWarnings(true);
        doc.processFile(path.c_str());
    } catch (const std::exception&) {
        return fail(damaged);
    }
    return {};
}

errors::Status counted(QPDF& doc, const std::filesystem::path& path, errors::Code damaged,
                       const std::atomic<bool>& cancel) {
    // Raised before the read, so a failed or cancelled attempt is included in counts().
    made.fetch_add(1, std::memory_order_relaxed);
    return bounded::open(doc, path, damaged, cancel);
}

errors::Status open(const pdf::Engine& engine, QPDF& doc, const std::filesystem::path& path,
                    errors::Code damaged, const std::atomic<bool>& cancel) {
    // Taken before the read: a file that changes while it is read is not known as counted.
    const auto before = engine.watched(path);
    if (before && engine.answers()->find(*before).counted) return own_copy(doc, path, damaged);
    QVN_TRY(counted(doc, path, damaged, cancel));
    // When the state moved during the read nothing is kept, and the next open counts again.
    if (before && engine.watched(path) == before) engine.keep_counted(*before);
    return {};
}

void written_from_counted(const pdf::Engine& engine, const std::filesystem::path& path) {
    if (auto state = engine.watched(path)) engine.keep_counted(*state);
}

}  // namespace quorvane::reading

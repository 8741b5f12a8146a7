/*
 * Saves edited PDF bytes to a destination, provided the source still has the digest the caller
 * holds. save checks the paths, the size, the digest and the source's protection, writes a
 * temporary file, and inspects that file from disk. The commit comes last, so a failed check
 * returns before the destination is replaced.
 */
#include "pdf/fill.hpp"

#include "base/digest.hpp"
#include "base/filesystem.hpp"
#include "pdf/preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quorvane::fill {

using errors::Code;
using errors::fail;

Result<std::string> source_digest(const fs::path& path) {
    digest::Sha256 sha;
    QVN_TRY(preview::read_bounded(path, [&](std::string_view part) { return sha.update(part); }));
    return sha.hex();
}

static Status same_source(const fs::path& source, std::string_view digest) {
    auto now = source_digest(source);
    if (!now) return fail(now.error());
    if (*now != digest) return fail(Code::CHANGED);
    return {};
}

Status save(const pdf::Engine& engine, const fs::path& source, const fs::path& destination,
            std::string_view bytes, std::string_view digest, filesystem::Overwrite overwrite) {
    QVN_TRY(filesystem::ensure_destination(source, destination));
    if (bytes.size() > LIMIT) return fail(Code::PDF_TOO_LARGE);
    QVN_TRY(same_source(source, digest));
    auto info = engine.inspect(source);
    if (!info) return fail(info.error());
    if (info->is_protected) return fail(Code::ALREADY_PROTECTED);

    // The ".pdf" ending lets the written file pass the same inspection as any input.
    auto temp = filesystem::temporary_named(destination, ".quorvane-fill-", ".pdf");
    if (!temp) return fail(temp.error());
    QVN_TRY(temp->write(bytes));
    // Writing has to be finished before the engine opens the file by its path, or it could inspect
    // incomplete content.
    auto closed = filesystem::finish_writing(std::move(*temp));
    if (!closed) return fail(closed.error());

    auto result = engine.inspect(closed->path());
    if (!result) return fail(result.error());
    if (result->is_protected) return fail(Code::VERIFY);
    if (result->pages != info->pages) return fail(Code::FILL_PAGES_CHANGED);

    // Writing and inspecting take time, in which the source or the destination may have changed,
    // so both checks are repeated right before the commit.
    QVN_TRY(same_source(source, digest));
    QVN_TRY(filesystem::ensure_destination(source, destination));
    return filesystem::commit_closed(std::move(*closed), destination, overwrite);
}

}  // namespace quorvane::fill

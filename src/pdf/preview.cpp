/*
 * Gives out a document's bytes as base64, refusing files above LIMIT and protected ones, and can
 * draw a mark on a temporary copy first. render_source looks at the size and the protection before
 * it loads the bytes; these then go through bounded_read, which gathers the chunks that
 * read_bounded hands it. The limit is counted again during that read, since the earlier size check
 * says nothing about a file that grows afterwards.
 */
#include "pdf/preview.hpp"

#include "base/base64.hpp"
#include "base/filesystem.hpp"
#include "base/memory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quorvane::preview {

using errors::Code;
using errors::fail;

errors::Status read_bounded(const fs::path& path,
                            const std::function<errors::Status(std::string_view)>& consume) {
    // O_NONBLOCK lets the open of a pipe with no writer return at once instead of waiting for one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(errors::last_io_error());
    filesystem::Descriptor closer(fd);

    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errors::last_io_error());
    if (static_cast<std::uint64_t>(st.st_size) > LIMIT) return fail(Code::PREVIEW_TOO_LARGE);

    std::vector<char> chunk(65536);
    std::uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;  // a pipe without a writer: nothing more comes
        if (n < 0) return fail(errors::last_io_error());
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Tested before the chunk is handed on, so consume never gets a byte past LIMIT. A pipe
        // reports no size to the check above and is held to the limit only here.
        if (total > LIMIT) return fail(Code::PREVIEW_TOO_LARGE);
        QVN_TRY(consume(std::string_view(chunk.data(), static_cast<std::size_t>(n))));
    }
    return {};
}

Result<std::string> bounded_read(const fs::path& path) {
    std::string bytes;
    std::error_code ec;
    // The size only saves reallocations: when it cannot be had or is too large, the reserve is
    // skipped and read_bounded decides the outcome.
    if (auto size = fs::file_size(path, ec); !ec && size <= LIMIT) {
        bytes.reserve(size);
        memory::prefer_huge_pages(bytes.data(), bytes.capacity());
    }
    QVN_TRY(read_bounded(path, [&](std::string_view part) -> errors::Status {
        bytes.append(part);
        return {};
    }));
    return bytes;
}

Result<std::string> render_source(const pdf::Engine& engine, const fs::path& path,
                                  const marking::MarkRequest* request) {
    return render_source(engine, path, request,
                         [&](const fs::path& p) { return engine.inspect(p); });
}

Result<std::string> render_source(const pdf::Engine& engine, const fs::path& path,
                                  const marking::MarkRequest* request, const Inspect& inspect) {
    if (!path.is_absolute()) return fail(Code::PATH);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(errors::last_io_error());
    if (static_cast<std::uint64_t>(st.st_size) > LIMIT) return fail(Code::PREVIEW_TOO_LARGE);
    auto info = inspect(path);
    if (!info) return fail(info.error());
    if (info->is_protected) return fail(Code::ALREADY_PROTECTED);

    if (!request) {
        auto bytes = bounded_read(path);
        if (!bytes) return fail(bytes.error());
        return base64::encode(*bytes);
    }
    // Owner-only and removed with its content: the marked copy is as confidential as its source.
    auto folder = filesystem::system_temporary_folder("quorvane-preview-");
    if (!folder) return fail(folder.error());
    const fs::path marked = folder->path() / "preview.pdf";
    QVN_TRY(marking::transform(engine, *request, marked, filesystem::Overwrite::refuse));
    // Read under LIMIT again, as the mark can make the copy larger than the source that passed
    // above.
    auto bytes = bounded_read(marked);
    if (!bytes) return fail(bytes.error());
    return base64::encode(*bytes);
}

}  // namespace quorvane::preview

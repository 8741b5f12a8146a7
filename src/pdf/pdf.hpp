#pragma once

#include "base/errors.hpp"
#include "base/filesystem.hpp"
#include "base/secure.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::pdf {

namespace fs = std::filesystem;
using errors::Result;
using errors::Status;

// qpdf's argument list, built straight into the payload it reads on standard input, so an
// argument holding a password exists in one wiped buffer and nowhere else.
class Args {
  public:
    Args() = default;
    Args(std::initializer_list<std::string_view> args);
    Args& add(std::string_view arg);
    Args& add(std::string_view prefix, std::string_view value);  // "--password=" + value
    const secure::Buffer& payload() const { return payload_; }
    bool has_control() const { return unsafe_; }
    // The arguments that are absolute paths: the files the run may read.
    const std::vector<std::string>& files() const { return files_; }

  private:
    secure::Buffer payload_;
    bool unsafe_ = false;
    std::vector<std::string> files_;
};

struct RunResult {
    secure::Buffer out;
    secure::Buffer err;
    int code = -1;  // -1 when killed or ended by a signal
};

struct PdfInfo {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    bool is_protected = false;
    std::optional<std::uint32_t> pages;

    bool operator==(const PdfInfo&) const = default;
};
// Keys in the order path, name, size, protected, pages ("pages" null when protected).
void to_json(nlohmann::ordered_json& out, const PdfInfo& info);

struct Permissions {
    bool print = true;
    bool copy = true;
    bool modify = true;
    bool annotate = true;
    bool operator==(const Permissions&) const = default;
};

// Whether a transformation puts a password on the document or takes it off.
enum class Protection { add, remove };

// How the qpdf runs of one operation that do not need each other's results are made: side by
// side, or one after another in the order of the steps (what a batch asks for). The results
// and the reported failure are the same either way.
enum class Runs { concurrent, serial };

struct ToolRequest;
struct ToolResult;
struct TargetResult;

// What qpdf said, without a password, of the files in one owner-only working folder, each
// answer kept for the exact state (device, inode, size, times) of the file it was given for:
// a file in any other state is asked again.
class Answers {
  public:
    struct Known {
        bool checked = false;  // the structure check passed
        std::optional<std::uint32_t> pages;
        // Counted before an in-process read, or written by us from bytes that were: it is not
        // counted again.
        bool counted = false;
    };

    explicit Answers(std::string folder) : folder_(std::move(folder)) {}
    // Whether the file lies in the folder (or a folder below it).
    bool covers(std::string_view path) const;
    Known find(const filesystem::FileState& state) const;
    void keep(const filesystem::FileState& state, const Known& learned);
    // Our own rename of a file already answered for: the inode, its size and modification time
    // are the same, only the change time moved.
    void moved(const filesystem::FileState& from, const filesystem::FileState& to);

  private:
    std::string folder_;
    mutable std::mutex mutex_;
    std::vector<std::pair<filesystem::FileState, Known>> entries_;
};

// How many qpdf runs this process has started, for the benchmarks and the tests.
std::uint64_t runs_started();

class Engine {
  public:
    explicit Engine(fs::path qpdf, std::chrono::milliseconds deadline = std::chrono::seconds(600))
        : qpdf_(std::move(qpdf)), deadline_(deadline) {}

    const fs::path& program() const { return qpdf_; }

    // The same engine, reusing what qpdf said of a file in `folder` (owner-only, written by
    // the caller) while that file stays in the state it was asked in. An engine already
    // remembering for a folder that holds `folder` is returned as it is.
    Engine remembering(const fs::path& folder) const;
    // The same engine asking qpdf every time.
    Engine fresh() const {
        Engine engine(qpdf_, deadline_);
        engine.cancel_ = cancel_;
        return engine;
    }
    // The same engine, whose runs (and those of the engines made from it) are killed as soon as
    // `flag` is set and end in "CANCELLED": the flag must outlive every copy.
    Engine cancelled_by(const std::atomic<bool>& flag) const {
        Engine engine = *this;
        engine.cancel_ = &flag;
        return engine;
    }

    // One qpdf run; a non-zero exit code is not a failure here. "CANCELLED" once the engine's
    // flag is set, the run killed.
    Result<RunResult> run(const Args& args, int out_fd = -1) const;
    // Exit 0 or 3 succeeds; anything else becomes a code read from standard error.
    Result<RunResult> checked(const Args& args, int out_fd, errors::Code failure) const;

    Status check(const fs::path& path, std::string_view password) const;
    Result<std::uint32_t> pages(const fs::path& path, std::string_view password) const;
    // The structure check and the page count in one run: the check's failure, else the count.
    Result<std::uint32_t> verify(const fs::path& path, std::string_view password) const;
    Result<PdfInfo> inspect(const fs::path& path, Runs runs = Runs::concurrent) const;
    // Moves a finished file into place; what was learned of it stays known under its new name.
    Status commit(filesystem::ClosedTemporary file, const fs::path& destination,
                  filesystem::Overwrite overwrite) const;

    // Adds or removes protection through the safe-write protocol.
    Status transform_with_permissions(const fs::path& source, const fs::path& destination,
                                      std::string_view password, Protection mode,
                                      filesystem::Overwrite overwrite,
                                      const Permissions& permissions,
                                      Runs runs = Runs::concurrent) const;

    // Page tools and size targets (tools.hpp).
    Result<ToolResult> organize(const ToolRequest& request, const fs::path& destination,
                                filesystem::Overwrite overwrite) const;
    Result<TargetResult> compress_to_target(const fs::path& source, const fs::path& destination,
                                            std::uint64_t target, std::string_view quality,
                                            filesystem::Overwrite overwrite) const;

    // Keeps, for a file of the working folder in `state` (taken before it was read, or once it
    // was written), that it was counted before an in-process read, or written from bytes that
    // were.
    void keep_counted(const filesystem::FileState& state) const;

    // The file's state when its answers may be kept: a remembering engine, a file it covers.
    std::optional<filesystem::FileState> watched(const fs::path& path) const;
    const std::shared_ptr<Answers>& answers() const { return answers_; }

  private:
    fs::path qpdf_;
    std::chrono::milliseconds deadline_;
    std::shared_ptr<Answers> answers_;
    const std::atomic<bool>* cancel_ = nullptr;
};

// The password guard shared by every road to qpdf.
Status password_format(std::string_view password);

// Parses qpdf's page-count output: decimal, optional "+", trimmed.
Result<std::uint32_t> parse_page_count(std::string_view text);

}  // namespace quorvane::pdf

#pragma once

#include "base/errors.hpp"
#include "pdf/pdf.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::testing {

namespace fs = std::filesystem;

// The qpdf program the tests run: the bundled one.
fs::path qpdf_program();
// An engine on that program.
pdf::Engine engine();

// The code of a failed result, nothing for a success: compares in one EXPECT_EQ.
template <class Result>
std::optional<errors::Code> code_of(const Result& result) {
    if (result) return std::nullopt;
    return result.error().code;
}

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // Names in the folder, sorted; hidden ones included.
    std::vector<std::string> names() const;

  private:
    fs::path path_;
};

// A tmpfs of `bytes` mounted on a fresh folder, unmounted at the end of the test; `mounted()`
// is false where mounting is not permitted (tests then skip).
class SmallDisk {
  public:
    // `inodes` 0 leaves tmpfs's own count of files.
    explicit SmallDisk(std::size_t bytes, std::size_t inodes = 0);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const fs::path& path() const { return dir_.path(); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    // Fills what is left with one file, "filler".
    void fill() const;
    // The same, then gives `bytes` (whole pages) back.
    void leave_free(std::size_t bytes) const;
    // Takes every inode left with empty files "inode-N".
    void use_all_inodes() const;

  private:
    TempDir dir_;
    bool mounted_ = false;
};

// A PDF of `pages` A4 pages, each showing "Page N" in Helvetica.
void make_pdf(const fs::path& path, int pages);

struct Encryption {
    std::string user;
    std::string owner;
};
// The same document encrypted with AES-256 by the object model.
void make_encrypted_pdf(const fs::path& path, int pages, const Encryption& e);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);
// Moves the file's modification time `seconds` back, its bytes untouched.
void age(const fs::path& path, long seconds);
// Spoils the document from its cross-reference on, keeping its size and modification time:
// only its change time shows it.
void spoil_in_place(const fs::path& path);

struct Output {
    int code = -1;
    std::string out;
};
// Runs an argument vector without a shell and collects standard output.
Output run(const std::vector<std::string>& argv);

// An executable shell script, for stand-ins of qpdf.
void write_script(const fs::path& path, const std::string& body);

// Runs `body` on a thread of its own and tells whether it returned within `limit`. When it did
// not, the named pipe is opened for writing again and again until it does, so a body stuck
// opening or reading that pipe ends (and the test goes on) either way.
bool returns_despite_pipe(const fs::path& pipe, const std::function<void()>& body,
                          std::chrono::seconds limit = std::chrono::seconds(20));

}  // namespace quorvane::testing

#pragma once

#include "base/errors.hpp"
#include "base/secure.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// What the back end needs of the desktop it runs on. The Qt shell implements it; tests use a
// scripted fake. Every call blocks the calling worker thread and must never be made from the
// main thread, which the implementation uses to show dialogs and touch the clipboard.
namespace quorvane::platform {

namespace fs = std::filesystem;
using errors::Result;
using errors::Status;

struct FileFilter {
    std::string name;                     // display name
    std::vector<std::string> extensions;  // without dot
};

enum class Answer { yes, no, cancel };

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual std::optional<fs::path> open_file(const std::string& title,
                                              const std::vector<FileFilter>& filters) = 0;
    virtual std::vector<fs::path> open_files(const std::string& title,
                                             const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<fs::path> choose_folder(const std::string& title) = 0;
    // The platform's own overwrite confirmation is off: callers ask the replace question.
    virtual std::optional<fs::path> save_file(const std::string& title,
                                              const std::string& suggested_name,
                                              const FileFilter& filter) = 0;
    // A Yes/No/Cancel question at warning level.
    virtual Answer ask(const std::string& title, const std::string& message) = 0;
    // An OK/Cancel message; true for OK.
    virtual bool confirm(const std::string& title, const std::string& message) = 0;
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Marks the text as a secret for clipboard managers. "CLIPBOARD" when it cannot be written.
    virtual Status set_secret_text(std::string_view text) = 0;
    // Nothing when the clipboard holds no text or cannot be read.
    virtual std::optional<secure::Buffer> text() = 0;
    virtual Status clear() = 0;
};

class Keychain {
  public:
    virtual ~Keychain() = default;
    // A generic password by service and account; nothing when there is no such entry.
    // "SECURE_STORAGE" when the store cannot be read.
    virtual Result<std::optional<secure::Buffer>> get(const std::string& service,
                                                      const std::string& account) = 0;
    // Creates or replaces the entry; "SECURE_STORAGE" on failure.
    virtual Status set(const std::string& service, const std::string& account,
                       std::string_view secret) = 0;
};

// A replaceable clock so that tests can move time without sleeping.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual std::time_t wall_now() = 0;
    // Sleeps until `deadline` of this clock or until woken by a move of a fake clock.
    virtual void sleep_until(std::chrono::steady_clock::time_point deadline) = 0;
};

// The real clock: the steady clock for deadlines, the system clock for dates.
class SystemClock final : public Clock {
  public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }
    std::time_t wall_now() override { return std::time(nullptr); }
    void sleep_until(std::chrono::steady_clock::time_point deadline) override {
        std::this_thread::sleep_until(deadline);
    }
};

class Services {
  public:
    virtual ~Services() = default;
    virtual Dialogs& dialogs() = 0;
    virtual Clipboard& clipboard() = 0;
    virtual Keychain& keychain() = 0;
    virtual Clock& clock() = 0;
    // Shows the file selected in the file manager; "ACCESS" when that cannot be done.
    virtual Status reveal(const fs::path& path) = 0;
    // The application's data folder (created when missing) and cache folder.
    virtual Result<fs::path> data_dir() = 0;
    virtual Result<fs::path> cache_dir() = 0;
    // A named event with a JSON payload for the web interface.
    virtual void emit(const std::string& event, const std::string& json_payload) = 0;
};

// The application identifier: Keychain service, data folder name.
inline constexpr std::string_view APP_ID = "com.quorvane.app";

}  // namespace quorvane::platform

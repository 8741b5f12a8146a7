#pragma once

#include "platform/platform.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A scripted desktop for tests: dialogs answer from a queue the test fills and check what
// they were asked to show; clipboard and Keychain live in memory and fail on demand; the
// clock only moves when the test moves it.
namespace quorvane::testing {

namespace fs = std::filesystem;

enum class DialogKind { open_file, open_files, choose_folder, save_file, ask, confirm };

// One expected dialog and the user's answer.
class DialogStep {
  public:
    // Keeps the dialog open until release(), so a test can act while a body waits in it.
    DialogStep& hold();
    // Waits (up to 10 s) until a body has opened this dialog; false on time-out.
    bool wait_shown();
    void release();

  private:
    friend class FakeDialogs;
    void shown_and_wait();

    DialogKind kind_{};
    std::string title_;
    std::string suggestion_;
    std::string message_;
    std::vector<platform::FileFilter> filters_;
    std::vector<fs::path> paths_;  // open and save answers; empty for cancel
    platform::Answer answer_ = platform::Answer::cancel;
    bool ok_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool shown_ = false;
};

class FakeDialogs final : public platform::Dialogs {
  public:
    using Step = std::shared_ptr<DialogStep>;
    // Fails the test for every expected dialog that never opened.
    ~FakeDialogs() override;

    Step expect_open_file(std::string title, std::vector<platform::FileFilter> filters,
                          std::optional<fs::path> answer);
    Step expect_open_files(std::string title, std::vector<platform::FileFilter> filters,
                           std::vector<fs::path> answer);
    Step expect_folder(std::string title, std::optional<fs::path> answer);
    Step expect_save(std::string title, std::string suggestion, platform::FileFilter filter,
                     std::optional<fs::path> answer);
    Step expect_ask(std::string title, std::string message, platform::Answer answer);
    Step expect_confirm(std::string title, std::string message, bool ok);
    std::size_t remaining() const;

    std::optional<fs::path> open_file(const std::string& title,
                                      const std::vector<platform::FileFilter>& filters) override;
    std::vector<fs::path> open_files(const std::string& title,
                                     const std::vector<platform::FileFilter>& filters) override;
    std::optional<fs::path> choose_folder(const std::string& title) override;
    std::optional<fs::path> save_file(const std::string& title, const std::string& suggested_name,
                                      const platform::FileFilter& filter) override;
    platform::Answer ask(const std::string& title, const std::string& message) override;
    bool confirm(const std::string& title, const std::string& message) override;

  private:
    Step push(Step step);
    // The next step when it is of this kind and shows these texts; a failure otherwise.
    Step next(DialogKind kind, const std::string& title, const std::string& suggestion,
              const std::string& message, const std::vector<platform::FileFilter>& filters);

    mutable std::mutex mutex_;
    std::deque<Step> steps_;
    std::vector<Step> opened_;
};

class FakeClipboard final : public platform::Clipboard {
  public:
    std::atomic<bool> fail_write{false};
    std::atomic<bool> fail_read{false};

    errors::Status set_secret_text(std::string_view text) override;
    std::optional<secure::Buffer> text() override;
    errors::Status clear() override;

    std::optional<std::string> content() const;
    // What the user copies by hand.
    void put(std::string text);
    std::size_t clears() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> content_;
    std::size_t clears_ = 0;
};

class FakeKeychain final : public platform::Keychain {
  public:
    std::atomic<bool> fail{false};

    errors::Result<std::optional<secure::Buffer>> get(const std::string& service,
                                                      const std::string& account) override;
    errors::Status set(const std::string& service, const std::string& account,
                       std::string_view secret) override;

  private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};

class ManualClock final : public platform::Clock {
  public:
    ManualClock();
    // Wakes every sleeper, so no thread stays parked on a clock that is gone.
    ~ManualClock() override;

    std::chrono::steady_clock::time_point now() override;
    std::time_t wall_now() override;
    void sleep_until(std::chrono::steady_clock::time_point deadline) override;

    void advance(std::chrono::steady_clock::duration by);
    // Waits (up to 10 s) until `count` threads sleep toward a moment after now.
    bool wait_for_sleepers(std::size_t count = 1);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::duration offset_{};
    std::time_t wall_start_;
    std::multiset<std::chrono::steady_clock::time_point> sleepers_;
    bool stopped_ = false;
};

class FakePlatform final : public platform::Services {
  public:
    FakeDialogs script;
    FakeClipboard board;
    FakeKeychain keys;
    ManualClock manual;
    std::atomic<bool> reveal_fails{false};
    std::optional<fs::path> data_folder;
    std::optional<fs::path> cache_folder;

    platform::Dialogs& dialogs() override { return script; }
    platform::Clipboard& clipboard() override { return board; }
    platform::Keychain& keychain() override { return keys; }
    platform::Clock& clock() override { return manual; }
    errors::Status reveal(const fs::path& path) override;
    errors::Result<fs::path> data_dir() override;
    errors::Result<fs::path> cache_dir() override;
    void emit(const std::string& event, const std::string& json_payload) override;

    std::vector<fs::path> revealed() const;
    std::vector<std::pair<std::string, std::string>> events() const;

  private:
    mutable std::mutex mutex_;
    std::vector<fs::path> revealed_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace quorvane::testing

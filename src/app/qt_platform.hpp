#pragma once

#include "platform/platform.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>

class QThread;
class QWidget;

namespace quorvane::app {

namespace fs = std::filesystem;

class Bridge;

// Runs `work` on the application's main thread and waits for it; runs it at once when already
// there. Dialogs and the clipboard belong to the main thread.
void on_main_thread(const std::function<void()>& work);

// Installs Qt's own translations ("fr", or none for "en") so the buttons of every native
// dialog speak the interface's language. Main thread only.
void use_qt_language(const std::string& language);

class QtDialogs final : public platform::Dialogs {
  public:
    explicit QtDialogs(std::function<QWidget*()> parent) : parent_(std::move(parent)) {}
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
    std::function<QWidget*()> parent_;
};

class QtClipboard final : public platform::Clipboard {
  public:
    errors::Status set_secret_text(std::string_view text) override;
    std::optional<secure::Buffer> text() override;
    errors::Status clear() override;
};

// QtKeychain jobs run on a thread of their own with its own event loop, never on the main
// thread, and never with the library's insecure plain-file fallback. The library keeps its
// job queue on the thread where it is first used, so a process has one store.
class QtKeychainStore final : public platform::Keychain {
  public:
    QtKeychainStore();
    ~QtKeychainStore() override;
    errors::Result<std::optional<secure::Buffer>> get(const std::string& service,
                                                      const std::string& account) override;
    errors::Status set(const std::string& service, const std::string& account,
                       std::string_view secret) override;

  private:
    std::unique_ptr<QThread> thread_;
    QObject* context_ = nullptr;  // lives on thread_
    std::mutex one_at_a_time_;    // a job waits in an event loop of its own on thread_
};

class SystemClock final : public platform::Clock {
  public:
    std::chrono::steady_clock::time_point now() override;
    std::time_t wall_now() override;
    void sleep_until(std::chrono::steady_clock::time_point deadline) override;
};

class QtServices final : public platform::Services {
  public:
    QtServices(std::unique_ptr<platform::Dialogs> dialogs, std::function<QWidget*()> parent);
    platform::Dialogs& dialogs() override { return *dialogs_; }
    platform::Clipboard& clipboard() override { return clipboard_; }
    platform::Keychain& keychain() override { return keychain_; }
    platform::Clock& clock() override { return clock_; }
    errors::Status reveal(const fs::path& path) override;
    errors::Result<fs::path> data_dir() override;
    errors::Result<fs::path> cache_dir() override;
    void emit(const std::string& event, const std::string& json_payload) override;

    void set_bridge(Bridge* bridge);

  private:
    std::unique_ptr<platform::Dialogs> dialogs_;
    QtClipboard clipboard_;
    QtKeychainStore keychain_;
    SystemClock clock_;
    QPointer<Bridge> bridge_;
};

}  // namespace quorvane::app

#pragma once

#include "platform/platform.hpp"

#include <atomic>
#include <filesystem>

namespace quorvane::app {

namespace fs = std::filesystem;

class Window;

// Marks the page as driven by a test (the page then offers its command function to the test)
// and accepts simulated file drops on the socket named by QVN_E2E_DROP: one line per drag
// event, "enter", "over", "leave" or "drop", then tab-separated paths; "close" closes the
// window as its close button does.
void install_hooks(Window& window);

// Dialogs answered by an end-to-end test, built only into the test build of the program.
// Each request n is appended to <folder>/requests.jsonl; the answer is read from
// <folder>/answer-n.json ({"path"}, {"paths"}, {"answer": "yes"|"no"|"cancel"}, {"ok"}, or
// {"cancel": true}); no answer within 30 seconds counts as cancel.
class ScriptedDialogs final : public platform::Dialogs {
  public:
    explicit ScriptedDialogs(std::filesystem::path folder) : folder_(std::move(folder)) {}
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
    std::filesystem::path folder_;
    std::atomic<int> count_{0};
};

}  // namespace quorvane::app

#pragma once

#include "platform/platform.hpp"

#include <QEvent>
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>

namespace quorvane::commands {
class Core;
}

namespace quorvane::app {

class Window;

// What only the test build of the program adds: scripted dialogs and hooks on the window.
struct TestBuild {
    std::unique_ptr<platform::Dialogs> dialogs;
    std::function<void(Window&)> on_window;
};

// The program: builds the application, runs its setup and its one window's event loop.
int run(int argc, char** argv, TestBuild test = {});

// Locates the qpdf program in the resource folder beside the executable's folder and creates
// the shared state with its expiry thread.
errors::Result<std::shared_ptr<commands::Core>> setup_application(
    const std::filesystem::path& executable_dir, std::shared_ptr<platform::Services> services);

// Queues the files of the operating system's opened events; every other event passes.
class RunEvents final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace quorvane::app

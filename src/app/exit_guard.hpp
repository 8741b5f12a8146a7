#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace quorvane::commands {
class Core;
}

namespace quorvane::app {

// Holds the program's end back while a command writes (a folder run into a client folder, a
// tool beside its destination): the command is cancelled as the folder run's Cancel button
// does, and the program ends only once it has removed its working folder, temporary files and
// any partial output, so no copy of a document is left beside the outputs.
class ExitGuard final : public QObject {
  public:
    // Gives the user's answer to "end the command and quit?" once it is known.
    using Ask = std::function<void(std::function<void(bool)> answer)>;

    ExitGuard(std::function<bool()> running, std::function<void()> cancel,
              QObject* parent = nullptr);
    // Over the back end's document commands: any of them at work holds the end back, and is
    // cancelled as the folder run's Cancel button cancels a run.
    explicit ExitGuard(std::shared_ptr<commands::Core> core, QObject* parent = nullptr);

    // True when nothing runs: the caller may end at once. Otherwise `ask` is put to the user;
    // on yes the run is cancelled and `proceed` called once it has ended. Asked again while a
    // question or an ending is under way, nothing more happens.
    bool may_end(const Ask& ask, std::function<void()> proceed);
    // The same without asking: the end was asked for outside the window (a signal).
    void end(std::function<void()> proceed);

    static constexpr int POLL_MS = 20;

  private:
    std::function<bool()> running_;
    std::function<void()> cancel_;
    std::function<void()> then_;
    QTimer poll_;
    bool asking_ = false;
    bool ending_ = false;
};

}  // namespace quorvane::app

/*
 * Holds back an ending until the running work has stopped: may_end has the question put, end
 * cancels the run, and a timer then polls until the stored continuation can be called. The flags
 * asking_ and ending_ admit one question and one ending at a time. The polling needs a turning
 * event loop.
 */
#include "app/exit_guard.hpp"

#include "commands/core.hpp"
#include "commands/workflow.hpp"

#include <QPointer>

#include <utility>

namespace quorvane::app {

ExitGuard::ExitGuard(std::function<bool()> running, std::function<void()> cancel, QObject* parent)
    : QObject(parent), running_(std::move(running)), cancel_(std::move(cancel)) {
    poll_.setInterval(POLL_MS);
    // The run replies through the event loop, so the wait must keep it turning.
    QObject::connect(&poll_, &QTimer::timeout, this, [this] {
        if (running_()) return;
        poll_.stop();
        ending_ = false;
        // then_ is emptied before the call, so a continuation that begins another ending does not
        // have its own one overwritten.
        std::exchange(then_, {})();
    });
}

ExitGuard::ExitGuard(std::shared_ptr<commands::Core> core, QObject* parent)
    : ExitGuard([core] { return core->working(); }, [core] { commands::cancel_workflow(*core); },
                parent) {}

bool ExitGuard::may_end(const Ask& ask, std::function<void()> proceed) {
    if (ending_ || asking_) return false;
    if (!running_()) return true;
    asking_ = true;
    // The answer may come after the guard is gone; it is then ignored.
    QPointer<ExitGuard> self(this);
    ask([self, proceed = std::move(proceed)](bool yes) mutable {
        if (!self) return;
        self->asking_ = false;
        if (yes) self->end(std::move(proceed));
    });
    return false;
}

void ExitGuard::end(std::function<void()> proceed) {
    if (ending_) return;
    // The run may have finished while the question was open: there is nothing left to cancel.
    if (!running_()) {
        proceed();
        return;
    }
    ending_ = true;
    then_ = std::move(proceed);
    cancel_();
    poll_.start();
}

}  // namespace quorvane::app

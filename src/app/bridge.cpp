#include "app/bridge.hpp"

#include "base/secure.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include <chrono>

namespace quorvane::app {

// A held text that could not get its token (no random bytes): the work's result is lost.
static const QString LOST = QStringLiteral("{\"code\":\"PROCESS\"}");

Bridge::Bridge(Handler handler, QString origin, std::shared_ptr<HeldReplies> held, QObject* parent)
    : QObject(parent),
      handler_(std::move(handler)),
      origin_(std::move(origin)),
      held_(std::move(held)) {}

bool Bridge::from_own_origin() const {
    if (!page_) return false;
    const QUrl url = page_->url();
    return url.scheme() + QStringLiteral("://") + url.host() == origin_;
}

void Bridge::expire_later() {
    QTimer::singleShot(HeldReplies::LIFETIME + std::chrono::seconds(1), this,
                       [held = held_] { held->drop_expired(); });
}

// A command's arguments carry passwords. Their one UTF-8 copy goes to the dispatcher, which
// wipes it once read; the conversion's own buffer is wiped here rather than freed as it is.
static std::string utf8_arguments(const QString& args) {
    QByteArray bytes = args.toUtf8();
    std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    secure::wipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return text;
}

void Bridge::invoke(int id, const QString& name, const QString& args) {
    if (!from_own_origin()) {
        Q_EMIT reply(id, false, QStringLiteral("\"refused: not the application's own page\""));
        return;
    }
    QPointer<Bridge> self(this);
    // A reply is for the document that made the call only.
    const std::uint64_t caller = document_;
    auto current = [caller](const QPointer<Bridge>& bridge) {
        return bridge && bridge->document_ == caller;
    };
    handler_(name.toStdString(), utf8_arguments(args),
             [self, id, held = held_, current](bool ok, std::string& json) {
                 QCoreApplication* app = QCoreApplication::instance();
                 if (!app) return;  // the program is ending
                 if (json.size() <= HeldReplies::THRESHOLD) {
                     QString text =
                         QString::fromUtf8(json.data(), static_cast<qsizetype>(json.size()));
                     QMetaObject::invokeMethod(
                         app,
                         [self, id, ok, text, current] {
                             if (current(self)) Q_EMIT self->reply(id, ok, text);
                         },
                         Qt::QueuedConnection);
                     return;
                 }
                 // Held right here, on whichever thread replies: the reply's own text, not a
                 // copy, wiped when done.
                 std::optional<std::string> token = held->hold_sliced(std::move(json));
                 QMetaObject::invokeMethod(
                     app,
                     [self, id, ok, token, current] {
                         if (!self) return;
                         if (!current(self)) {
                             // Nobody will fetch it: it goes once its lifetime is over.
                             if (token) self->expire_later();
                             return;
                         }
                         if (!token) {
                             Q_EMIT self->reply(id, false, LOST);
                             return;
                         }
                         Q_EMIT self->replyHeld(id, ok, QString::fromStdString(*token));
                         self->expire_later();
                     },
                     Qt::QueuedConnection);
             });
}

void Bridge::send_event(const QString& name, const QString& json) {
    if (!from_own_origin()) return;
    // Three bytes of UTF-8 at most for each UTF-16 unit: most events need no conversion here.
    if (static_cast<std::size_t>(json.size()) * 3 <= HeldReplies::THRESHOLD) {
        Q_EMIT event(name, json);
        return;
    }
    QByteArray text = json.toUtf8();
    if (static_cast<std::size_t>(text.size()) <= HeldReplies::THRESHOLD) {
        Q_EMIT event(name, json);
        return;
    }
    std::optional<std::string> token =
        held_->hold(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    text.fill('\0');
    if (!token) return;  // an event is not answered: one that cannot be held is dropped
    Q_EMIT eventHeld(name, QString::fromStdString(*token));
    expire_later();
}

}  // namespace quorvane::app

#include "app/bridge.hpp"

#include <QCoreApplication>
#include <QUrl>
#include <QWebEnginePage>

namespace quorvane::app {

Bridge::Bridge(Handler handler, QString origin, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), origin_(std::move(origin)) {}

bool Bridge::from_own_origin() const {
    if (!page_) return false;
    const QUrl url = page_->url();
    return url.scheme() + QStringLiteral("://") + url.host() == origin_;
}

void Bridge::invoke(int id, const QString& name, const QString& args) {
    if (!from_own_origin()) {
        Q_EMIT reply(id, false, QStringLiteral("\"refused: not the application's own page\""));
        return;
    }
    QPointer<Bridge> self(this);
    handler_(name.toStdString(), args.toStdString(), [self, id](bool ok, std::string json) {
        QString text = QString::fromStdString(json);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;  // the program is ending
        QMetaObject::invokeMethod(
            app,
            [self, id, ok, text] {
                if (self) Q_EMIT self->reply(id, ok, text);
            },
            Qt::QueuedConnection);
    });
}

void Bridge::send_event(const QString& name, const QString& json) {
    if (from_own_origin()) Q_EMIT event(name, json);
}

}  // namespace quorvane::app

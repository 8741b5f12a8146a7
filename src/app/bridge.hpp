#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>

#include <functional>
#include <string>

namespace quorvane::app {

// The one object the page reaches over QWebChannel, as "bridge". Arguments and replies stay
// JSON text end to end so that integer checks and key orders survive the crossing.
class Bridge : public QObject {
    Q_OBJECT
  public:
    using Reply = std::function<void(bool ok, std::string json)>;
    // Hands a command to the back end; `reply` may be called from any thread, once.
    using Handler = std::function<void(std::string name, std::string args, Reply reply)>;

    Bridge(Handler handler, QString origin, QObject* parent = nullptr);
    void attach(QWebEnginePage* page) { page_ = page; }

    // Main thread only.
    void send_event(const QString& name, const QString& json);

  public Q_SLOTS:
    void invoke(int id, const QString& name, const QString& args);

  Q_SIGNALS:
    void reply(int id, bool ok, const QString& json);
    void event(const QString& name, const QString& json);

  private:
    bool from_own_origin() const;

    Handler handler_;
    QString origin_;
    QPointer<QWebEnginePage> page_;
};

}  // namespace quorvane::app

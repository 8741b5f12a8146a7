#pragma once

#include "app/held_replies.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::app {

// The one object the page reaches over QWebChannel, as "bridge". Arguments and replies stay
// JSON text end to end so that integer checks and key orders survive the crossing. A reply
// or an event larger than HeldReplies::THRESHOLD crosses as a token instead, and the page
// fetches its text from the application's scheme.
class Bridge : public QObject {
    Q_OBJECT
  public:
    // The JSON text is only valid during the call; a long one is taken rather than copied.
    using Reply = std::function<void(bool ok, std::string& json)>;
    // Hands a command to the back end; `reply` may be called from any thread, once.
    using Handler = std::function<void(std::string name, std::string args, Reply reply)>;

    Bridge(Handler handler, QString origin, std::shared_ptr<HeldReplies> held,
           QObject* parent = nullptr);
    void attach(QWebEnginePage* page) { page_ = page; }
    // A new document starts in the page (a reload, a page process that ended): answers to the
    // calls of the one before go nowhere, since the new one numbers its calls afresh. Main thread.
    void page_replaced() { ++document_; }

    // Main thread only.
    void send_event(const QString& name, const QString& json);

  public Q_SLOTS:
    void invoke(int id, const QString& name, const QString& args);

  Q_SIGNALS:
    void reply(int id, bool ok, const QString& json);
    void event(const QString& name, const QString& json);
    // The same, for a text the page fetches by its tokens: one a slice, joined by commas in
    // the slices' order. The page fetches them side by side and joins the texts.
    void replyHeld(int id, bool ok, const QString& tokens);
    void eventHeld(const QString& name, const QString& tokens);

  private:
    bool from_own_origin() const;
    // Drops the held text if the page has not fetched it within its lifetime.
    void expire_later();

    Handler handler_;
    QString origin_;
    std::shared_ptr<HeldReplies> held_;
    QPointer<QWebEnginePage> page_;
    // Counts the documents the page has loaded; read and written on the main thread only.
    std::uint64_t document_ = 0;
};

}  // namespace quorvane::app

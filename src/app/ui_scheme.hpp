#pragma once

#include "app/held_replies.hpp"

#include <QWebEngineUrlSchemeHandler>

#include <memory>

namespace quorvane::app {

inline constexpr char SCHEME[] = "quorvane";
inline constexpr char HOST[] = "app";
// The page's one origin: every asset, the bridge check and the content security policy use it.
inline const QString ORIGIN = QStringLiteral("quorvane://app");
// The page's origin as a request's initiator: the origin itself or, because the scheme is
// local as file: is, the opaque origin ("null") that Qt WebEngine 6.4 gives such a page.
// Nothing else can load in the page's profile (see LockedPage).
inline const QStringList PAGE_INITIATORS = {ORIGIN, QStringLiteral("null")};

// Registers the scheme; must run before the application object exists.
void register_scheme();

// Serves the embedded interface (":/ui/..."), Qt's own qwebchannel.js and the bridge's held
// replies (HeldReplies::PATH followed by the token).
class UiSchemeHandler final : public QWebEngineUrlSchemeHandler {
  public:
    UiSchemeHandler(std::shared_ptr<HeldReplies> held, QObject* parent = nullptr)
        : QWebEngineUrlSchemeHandler(parent), held_(std::move(held)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    void serve_held(QWebEngineUrlRequestJob* job, const QString& token);

    std::shared_ptr<HeldReplies> held_;
};

}  // namespace quorvane::app

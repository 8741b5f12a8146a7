#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace quorvane::app {

inline constexpr char SCHEME[] = "quorvane";
inline constexpr char HOST[] = "app";
// The page's one origin: every asset, the bridge check and the content security policy use it.
inline const QString ORIGIN = QStringLiteral("quorvane://app");

// Registers the scheme; must run before the application object exists.
void register_scheme();

// Serves the embedded interface (":/ui/...") and Qt's own qwebchannel.js.
class UiSchemeHandler final : public QWebEngineUrlSchemeHandler {
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace quorvane::app

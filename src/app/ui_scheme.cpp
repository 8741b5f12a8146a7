/*
 * Serves the interface's pages to the web engine from resources built into the program, under a
 * scheme of its own. The scheme is registered once at start; after that each request enters
 * through requestStarted, which checks the host, then either hands the path to serve_held for a
 * reply kept in memory or opens a resource file. Every path through it ends in one reply or one
 * fail on the job.
 */
#include "app/ui_scheme.hpp"

#include <QFile>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <cstring>

namespace quorvane::app {

// Must run before the QApplication is built, since the web engine fixes its list of schemes as it
// starts.
void register_scheme() {
    QWebEngineUrlScheme scheme(SCHEME);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

static QByteArray mime_type(const QString& path) {
    static const std::pair<const char*, const char*> known[] = {
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".bcmap", "application/octet-stream"},
        {".pfb", "application/octet-stream"},
    };
    // The match is case-sensitive and includes the dot, so "/a.json" does not match ".js" and
    // "/A.PNG" falls through to the generic type.
    for (auto [suffix, type] : known)
        if (path.endsWith(QLatin1String(suffix))) return type;
    return "application/octet-stream";
}

// This Qt has no call for response headers; the engine writes the content type as a header
// line of its own, so the caching rule travels as a second line after it.
static QByteArray uncached(const QByteArray& type) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    return type;
#else
    return type + "\nCache-Control: no-store";
#endif
}

void UiSchemeHandler::serve_held(QWebEngineUrlRequestJob* job, const QString& token) {
    // The method is tested first, so a request other than GET never reaches take.
    std::optional<HeldText> text = job->requestMethod() == "GET" && held_
                                       ? held_->take(token.toStdString(), job->initiator())
                                       : std::nullopt;
    if (!text) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    QMultiMap<QByteArray, QByteArray> headers;
    headers.insert("Cache-Control", "no-store");
    job->setAdditionalResponseHeaders(headers);
#endif
    // The job is the body's parent, so the text lives as long as the request that reads it.
    job->reply(uncached("application/json; charset=utf-8"), new HeldBody(std::move(*text), job));
}

void UiSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(HOST)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QString path = url.path();
    if (path.startsWith(QLatin1String(HeldReplies::PATH))) {
        serve_held(job, path.mid(static_cast<qsizetype>(std::strlen(HeldReplies::PATH))));
        return;
    }
    // Rewritten before the type is chosen, so "/" is sent as text/html.
    if (path.isEmpty() || path == QLatin1String("/")) path = QStringLiteral("/index.html");
    // Refuses two dots anywhere, even inside a name such as "/a..b.js".
    if (path.contains(QLatin1String(".."))) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    // The path keeps its leading slash: "/index.html" becomes ":/ui/index.html".
    const QString resource = path == QLatin1String("/qwebchannel.js")
                                 ? QStringLiteral(":/qtwebchannel/qwebchannel.js")
                                 : QStringLiteral(":/ui") + path;
    auto* file = new QFile(resource, job);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    job->reply(mime_type(path), file);
}

}  // namespace quorvane::app

#include "app/opened.hpp"

#include "commands/library.hpp"

#include <QDir>

namespace quorvane::app {

namespace fs = std::filesystem;

static std::optional<fs::path> local_path(const QUrl& url) {
    if (!url.isValid()) return std::nullopt;
    const QString host = url.host(QUrl::FullyEncoded);
    if (!host.isEmpty() && host != QLatin1String("localhost")) return std::nullopt;
    const QByteArray encoded = url.path(QUrl::FullyEncoded).toUtf8();
    if (!encoded.startsWith('/')) return std::nullopt;

    std::string out;
    for (const QByteArray& segment : encoded.mid(1).split('/')) {
        const QByteArray bytes = QByteArray::fromPercentEncoding(segment);
        if (bytes.contains('\0') || bytes.contains('/')) return std::nullopt;
        out.push_back('/');
        out.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    return fs::path(out);
}

std::vector<fs::path> opened_paths(const QList<QUrl>& urls) {
    std::vector<fs::path> paths;
    for (const QUrl& url : urls)
        if (auto p = local_path(url)) paths.push_back(std::move(*p));
    return paths;
}

std::vector<fs::path> argument_paths(const QStringList& arguments, const QString& cwd) {
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
        if (argument.isEmpty()) continue;
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            urls.push_back(QUrl(argument, QUrl::StrictMode));
        } else if (!argument.startsWith(QLatin1Char('-'))) {
            const QString absolute = QDir(cwd).absoluteFilePath(argument);
            urls.push_back(QUrl::fromLocalFile(QDir::cleanPath(absolute)));
        }
    }
    return opened_paths(urls);
}

static std::function<void()>& handed_over_listener() {
    static std::function<void()> listener;
    return listener;
}

void hand_over(std::vector<fs::path> paths) {
    // A start without files still brings the running window forward.
    if (!paths.empty()) commands::queue_opened(std::move(paths));
    if (auto& listener = handed_over_listener()) listener();
}

void on_handed_over(std::function<void()> listener) {
    handed_over_listener() = std::move(listener);
}

}  // namespace quorvane::app

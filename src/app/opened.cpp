/*
 * Turns URLs and command-line arguments into local paths, and lets one instance run per lock file.
 * A start calls claim_instance: it either gets the lock or sends its paths through offer to the
 * instance that listens. That one reads them in listen_for_later_starts with the same opened_paths
 * that arguments go through, and answers with one line. hand_over queues files and then calls the
 * one listener set by on_handed_over.
 */
#include "app/opened.hpp"

#include "commands/library.hpp"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

namespace quorvane::app {

namespace fs = std::filesystem;

// Splits the path while it is still encoded, so an escaped slash can be told from a separator:
// /a%20b becomes "/a b", while /a%2Fb is refused. The decoded bytes are kept as they are, so a
// file name that is not valid UTF-8 survives.
static std::optional<fs::path> local_path(const QUrl& url) {
    if (!url.isValid()) return std::nullopt;
    const QString host = url.host(QUrl::FullyEncoded);
    if (!host.isEmpty() && host != QLatin1String("localhost")) return std::nullopt;
    const QByteArray encoded = url.path(QUrl::FullyEncoded).toUtf8();
    if (!encoded.startsWith('/')) return std::nullopt;

    std::string out;
    // The leading slash is skipped because the loop puts one before each segment.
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
            // Strict parsing makes a URL with a broken escape invalid, and local_path then drops
            // it.
            urls.push_back(QUrl(argument, QUrl::StrictMode));
        } else if (!argument.startsWith(QLatin1Char('-'))) {
            // With the working folder /home/u, "../b.pdf" becomes /home/b.pdf. A file whose name
            // starts with a dash has to be given as "./-name", since a leading dash marks an
            // option, which is skipped.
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
    // Before a listener is set the files simply stay in the queue.
    if (auto& listener = handed_over_listener()) listener();
}

void on_handed_over(std::function<void()> listener) {
    handed_over_listener() = std::move(listener);
}

// ---- one instance ------------------------------------------------------------------------

// A later start's message: one encoded file: URL a line, then an empty line. The answer is one
// line once the files are queued.
static constexpr char ACKNOWLEDGED[] = "queued\n";

// Encoded URLs hold no raw line break, so a line break can end each one. A start without files
// sends a single line break.
static QByteArray offer_message(const std::vector<fs::path>& paths) {
    QByteArray message;
    for (const fs::path& p : paths)
        message += QUrl::fromLocalFile(QString::fromStdString(p.string())).toEncoded() + '\n';
    return message + '\n';
}

// True once the running instance has acknowledged the files.
static bool offer(const QString& socket_name, const QByteArray& message,
                  std::chrono::steady_clock::time_point until) {
    // The time for one wait, from 1 ms to 1 second: with 5 seconds left it is 1000, past the
    // deadline it is 1. It never gets negative, as Qt takes -1 for a wait without end.
    auto left = [until] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      until - std::chrono::steady_clock::now())
                      .count();
        return static_cast<int>(std::clamp<long long>(ms, 1, 1000));
    };
    QLocalSocket socket;
    socket.connectToServer(socket_name);
    if (!socket.waitForConnected(left())) return false;
    socket.write(message);
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (socket.bytesToWrite() > 0) socket.waitForBytesWritten(left());
        // A wait that runs out is not yet a refusal: the holder may be connected but busy, so the
        // loop goes on until the deadline or until the connection is lost.
        if (!socket.waitForReadyRead(left())) {
            if (socket.state() != QLocalSocket::ConnectedState) break;  // it is ending
            if (std::chrono::steady_clock::now() >= until) break;
            continue;
        }
        answer += socket.readAll();
    }
    socket.abort();
    return answer == ACKNOWLEDGED;
}

Claim claim_instance(const fs::path& lock_file, const QString& socket,
                     const std::vector<fs::path>& paths, std::chrono::milliseconds patience) {
    Claim claim;
    // O_CLOEXEC keeps programs started from this one from holding the lock on, and O_NOFOLLOW
    // makes the open fail when the name is a symbolic link.
    claim.lock.reset(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // Without a lock file the socket alone decides, as it would for any start.
    if (claim.lock.get() < 0) {
        claim.start = offer(socket, offer_message(paths),
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(500))
                          ? Start::handed_over
                          : Start::first;
        return claim;
    }
    const auto until = std::chrono::steady_clock::now() + patience;
    const QByteArray message = offer_message(paths);
    for (;;) {
        // The lock lasts as long as the descriptor, which the caller gets inside the claim:
        // dropping the claim lets another start in. The start value is already Start::first.
        if (::flock(claim.lock.get(), LOCK_EX | LOCK_NB) == 0) return claim;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return claim;
        // Held: by a running instance, by one still starting, or by the last children of one
        // killed a moment ago; the lock or the socket answers soon.
        if (offer(socket, message, until)) {
            claim.start = Start::handed_over;
            return claim;
        }
        // Checked after the attempts, so even a patience of zero tries the lock and the socket
        // once.
        if (std::chrono::steady_clock::now() >= until) {
            claim.start = Start::unanswered;
            return claim;
        }
        // A refused connection returns at once; without the pause the loop would spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void listen_for_later_starts(QLocalServer& server, const QString& socket,
                             std::function<void(std::vector<fs::path>)> receive) {
    // Set before listening, because the option applies when the socket is created.
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(socket)) {
        QLocalServer::removeServer(socket);
        server.listen(socket);
    }
    auto deliver = std::make_shared<std::function<void(std::vector<fs::path>)>>(std::move(receive));
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, deliver] {
        while (QLocalSocket* later = server.nextPendingConnection()) {
            struct Offer {
                QByteArray bytes;
                bool answered = false;
            };
            // A message may arrive in several pieces, so its bytes are gathered here; the slot's
            // captured pointer keeps them between calls.
            auto received = std::make_shared<Offer>();
            auto read = [later, received, deliver] {
                if (received->answered) return;
                received->bytes += later->readAll();
                const QByteArray& bytes = received->bytes;
                // Complete when it is a lone line break (no files) or once an empty line has
                // followed the URLs.
                if (bytes != "\n" && !bytes.contains("\n\n")) return;
                // Set before the delivery, so that data arriving while the receiver works cannot
                // deliver the files twice.
                received->answered = true;
                QList<QUrl> urls;
                for (const QByteArray& line : bytes.split('\n')) {
                    if (line.isEmpty()) break;
                    urls.push_back(QUrl::fromEncoded(line, QUrl::StrictMode));
                }
                (*deliver)(opened_paths(urls));
                later->write(ACKNOWLEDGED);
                later->flush();
            };
            QObject::connect(later, &QLocalSocket::disconnected, later, &QObject::deleteLater);
            QObject::connect(later, &QLocalSocket::readyRead, later, read);
            // Bytes that came before the slot was connected raise no further signal, so they are
            // read here.
            if (later->bytesAvailable() > 0) read();
        }
    });
}

}  // namespace quorvane::app

/*
 * Lets an outside process stand in for the person at the window. The dialog methods append a
 * numbered JSON request to a log in a folder, then block until the answer file with the same
 * number can be read, and turn it into a path, a list or a choice. Separately, install_hooks marks
 * the page's documents and, when an environment variable names a local socket, turns lines
 * received there into drag, drop and close actions on the window.
 */
#include "app/e2e_hooks.hpp"

#include "app/window.hpp"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMimeData>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace quorvane::app {

using Json = nlohmann::json;

namespace {
// Keeps request lines from mixing when dialogs are opened on several threads. The number is drawn
// before the lock is taken, so lines may land out of order; the index field tells them apart.
std::mutex log_lock;

Json filters_json(const std::vector<platform::FileFilter>& filters) {
    // Starting from an explicit array makes an empty filter list come out as [] rather than null.
    Json out = Json::array();
    for (const auto& f : filters) out.push_back({{"name", f.name}, {"extensions", f.extensions}});
    return out;
}

// If the counter stands at 0, the request gets index 1 and the answer is expected in
// answer-1.json. The calling thread is blocked meanwhile, for about 30 seconds at most.
Json exchange(const fs::path& folder, std::atomic<int>& count, Json request) {
    int n = ++count;
    request["index"] = n;
    {
        // The inner scope closes the log before the wait begins, so the other side can read the
        // request it has to answer. dump() escapes line feeds inside strings, which keeps each
        // request on one line.
        std::lock_guard guard(log_lock);
        std::ofstream log(folder / "requests.jsonl", std::ios::app);
        log << request.dump() << "\n";
    }
    const fs::path answer = folder / ("answer-" + std::to_string(n) + ".json");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(answer);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            // Parsing without exceptions yields a discarded value for a half-written file, which
            // is then read again 5 ms later.
            Json parsed = Json::parse(text.str(), nullptr, false);
            if (!parsed.is_discarded()) return parsed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Holds none of the keys the callers look for, so a timeout gives their defaults: no path, an
    // empty list, cancel or false.
    return Json{{"cancel", true}};
}

std::optional<fs::path> path_of(const Json& answer) {
    // The key is tested first because operator[] on a const object requires it to exist.
    if (answer.contains("path") && answer["path"].is_string())
        return fs::path(answer["path"].get<std::string>());
    return std::nullopt;
}
}  // namespace

void install_hooks(Window& window) {
    QWebEngineScript marker;
    marker.setName(QStringLiteral("e2e-marker"));
    // Runs before the page's own scripts, and in their world, so they can already see the variable
    // when they start.
    marker.setInjectionPoint(QWebEngineScript::DocumentCreation);
    marker.setWorldId(QWebEngineScript::MainWorld);
    marker.setSourceCode(QStringLiteral("window.__QUORVANE_E2E__ = true;"));
    window.page()->scripts().insert(marker);

    const char* name = std::getenv("QVN_E2E_DROP");
    if (!name || !*name) return;
    auto* server = new QLocalServer(&window);
    // A socket file left by a run that ended abruptly would make listen fail on Unix.
    QLocalServer::removeServer(QString::fromUtf8(name));
    server->listen(QString::fromUtf8(name));
    QObject::connect(server, &QLocalServer::newConnection, server, [server, &window] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, &window] {
                // An incomplete line stays buffered until more data arrives, and several complete
                // ones are handled in turn.
                while (socket->canReadLine()) {
                    // A line is an action followed by local paths, separated by tabs: "drop",
                    // "/tmp/a.pdf" and "/tmp/b.pdf" give the type "drop" and two URLs.
                    const QStringList parts =
                        QString::fromUtf8(socket->readLine()).trimmed().split(QLatin1Char('\t'));
                    auto* data = new QMimeData;
                    QList<QUrl> urls;
                    for (qsizetype i = 1; i < parts.size(); ++i)
                        urls.push_back(QUrl::fromLocalFile(parts[i]));
                    data->setUrls(urls);
                    QWidget* target = window.centralWidget();
                    // A widget with a focus proxy leaves input to that inner widget, so the events
                    // are sent there, and the centre point is taken in its coordinates.
                    if (QWidget* proxy = target->focusProxy()) target = proxy;
                    const QPoint at = target->rect().center();
                    const QString& type = parts.value(0);
                    if (type == QLatin1String("enter")) {
                        QDragEnterEvent e(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
                        QCoreApplication::sendEvent(target, &e);
                    } else if (type == QLatin1String("over")) {
                        QDragMoveEvent e(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
                        QCoreApplication::sendEvent(target, &e);
                    } else if (type == QLatin1String("leave")) {
                        QDragLeaveEvent e;
                        QCoreApplication::sendEvent(target, &e);
                    } else if (type == QLatin1String("drop")) {
                        QDropEvent e(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
                        QCoreApplication::sendEvent(target, &e);
                    } else if (type == QLatin1String("close")) {
                        window.close();  // as the window manager's close button does
                    }
                    // The events do not own the data, and sendEvent returns only after delivery,
                    // so it can be freed here. The "ok" that follows therefore tells the sender
                    // that the line has been dealt with.
                    delete data;
                    socket->write("ok\n");
                }
            });
            // Deferred deletion, since the socket is still emitting its own signal at this point.
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

std::optional<fs::path> ScriptedDialogs::open_file(const std::string& title,
                                                   const std::vector<platform::FileFilter>& f) {
    return path_of(exchange(
        folder_, count_, {{"kind", "open_file"}, {"title", title}, {"filters", filters_json(f)}}));
}

std::vector<fs::path> ScriptedDialogs::open_files(const std::string& title,
                                                  const std::vector<platform::FileFilter>& f) {
    Json a = exchange(folder_, count_,
                      {{"kind", "open_files"}, {"title", title}, {"filters", filters_json(f)}});
    std::vector<fs::path> out;
    // A missing or mistyped list gives an empty result, and entries that are not strings are
    // skipped.
    if (a.contains("paths") && a["paths"].is_array())
        for (auto& p : a["paths"])
            if (p.is_string()) out.emplace_back(p.get<std::string>());
    return out;
}

std::optional<fs::path> ScriptedDialogs::choose_folder(const std::string& title) {
    return path_of(exchange(folder_, count_, {{"kind", "choose_folder"}, {"title", title}}));
}

std::optional<fs::path> ScriptedDialogs::save_file(const std::string& title,
                                                   const std::string& suggested,
                                                   const platform::FileFilter& filter) {
    // The single filter is wrapped in a list, so "filters" has the same shape as in the open
    // requests.
    return path_of(exchange(folder_, count_,
                            {{"kind", "save_file"},
                             {"title", title},
                             {"suggested", suggested},
                             {"filters", filters_json({filter})}}));
}

platform::Answer ScriptedDialogs::ask(const std::string& title, const std::string& message) {
    Json a = exchange(folder_, count_, {{"kind", "ask"}, {"title", title}, {"message", message}});
    // Anything but "yes" or "no", including a missing key, counts as cancel.
    std::string answer = a.value("answer", "cancel");
    if (answer == "yes") return platform::Answer::yes;
    if (answer == "no") return platform::Answer::no;
    return platform::Answer::cancel;
}

bool ScriptedDialogs::confirm(const std::string& title, const std::string& message) {
    Json a =
        exchange(folder_, count_, {{"kind", "confirm"}, {"title", title}, {"message", message}});
    return a.value("ok", false);
}

}  // namespace quorvane::app

#pragma once

#include "base/filesystem.hpp"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

class QLocalServer;

namespace quorvane::app {

// Local paths of the URLs of one opened event, in order. A URL without a path, with a host
// other than "localhost", or whose escapes decode to a NUL or a "/" inside a segment is
// dropped: those would name another file than the one the user chose.
std::vector<std::filesystem::path> opened_paths(const QList<QUrl>& urls);

// Command-line arguments of a start: paths (made absolute against `cwd`) or file: URLs.
std::vector<std::filesystem::path> argument_paths(const QStringList& arguments, const QString& cwd);

// Files handed over while the program runs (a later start, the system's open request): they
// join the opened-files queue, then the listener (the window) is told at once. Main thread.
void hand_over(std::vector<std::filesystem::path> paths);
void on_handed_over(std::function<void()> listener);

// One running instance per data folder, decided by a lock file there: the start that takes it
// runs and listens on the local socket; a start that finds it held hands its files over and
// ends, retrying the socket while the holder is still starting.
enum class Start { first, handed_over, unanswered };
struct Claim {
    Start start = Start::first;
    filesystem::Descriptor lock;  // held for the whole run by the first
};
inline constexpr std::chrono::milliseconds HAND_OVER_PATIENCE{10000};
Claim claim_instance(const std::filesystem::path& lock_file, const QString& socket,
                     const std::vector<std::filesystem::path>& paths,
                     std::chrono::milliseconds patience = HAND_OVER_PATIENCE);

// Taken by the holder of the instance lock only: a socket found under the name can then only
// be one that a crashed instance left. Each later start's files reach `receive` (main thread)
// and are acknowledged, so that start ends only once they are here.
void listen_for_later_starts(QLocalServer& server, const QString& socket,
                             std::function<void(std::vector<std::filesystem::path>)> receive);

}  // namespace quorvane::app

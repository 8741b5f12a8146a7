#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <vector>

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

}  // namespace quorvane::app

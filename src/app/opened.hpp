#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <vector>

namespace quorvane::app {

// Local paths of the URLs of one opened event, in order. A URL without a path, with a host
// other than "localhost", or whose escapes decode to a NUL or a "/" inside a segment is
// dropped: those would name another file than the one the user chose.
std::vector<std::filesystem::path> opened_paths(const QList<QUrl>& urls);

// Command-line arguments of a start: paths (made absolute against `cwd`) or file: URLs.
std::vector<std::filesystem::path> argument_paths(const QStringList& arguments, const QString& cwd);

}  // namespace quorvane::app

// A start of the program cut down to who runs: data folder, socket, record file, then the
// files of the start. The one that runs records every file it gets, its own first, and holds
// the journal as the program does after listening.
#include "app/opened.hpp"
#include "base/filesystem.hpp"

#include <QCoreApplication>
#include <QLocalServer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using namespace quorvane;

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    QCoreApplication app(argc, argv);
    const fs::path data = argv[1];
    const QString socket = QString::fromLocal8Bit(argv[2]);
    std::vector<fs::path> paths(argv + 4, argv + argc);

    auto claim = app::claim_instance(data / "instance.lock", socket, paths);
    if (claim.start == app::Start::handed_over) std::_Exit(0);
    if (claim.start == app::Start::unanswered) std::_Exit(3);

    std::FILE* record = std::fopen(argv[3], "a");
    if (!record) std::_Exit(4);
    auto keep = [record](const std::vector<fs::path>& files) {
        for (const auto& file : files) std::fprintf(record, "%s\n", file.c_str());
        std::fflush(record);
    };
    keep(paths);
    QLocalServer server;
    app::listen_for_later_starts(server, socket, keep);
    filesystem::open_journal(data / "temporaries.journal");
    std::_Exit(app.exec());
}

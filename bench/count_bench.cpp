// The count before a read in process, against qpdf's own read of the same files: for each
// file named, the count's time, peak memory and estimate, then qpdf's time, heap and peak
// when it reads the file and resolves every object. Each runs in a child of its own so that
// its peak is its own.
//   count_bench FILE...
#include "pdf/bounded.hpp"

#include <qpdf/QPDF.hh>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace quorvane;

namespace {

struct Run {
    double seconds = 0;
    long peak_kb = 0;
    std::string out;
};

// Runs this program as `mode path` and reads what it prints.
Run child(const char* self, const char* mode, const char* path) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        execl(self, self, mode, path, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    Run run;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        run.out.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_kb = usage.ru_maxrss;
    if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
    return run;
}

double mb(std::uint64_t bytes) {
    return static_cast<double>(bytes) / 1e6;
}

std::size_t heap() {
    auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--count") == 0) {
        auto found = bounded::estimate(std::filesystem::path(argv[2]));
        if (!found) {
            std::printf("error %s", std::string(errors::name(found.error().code)).c_str());
            return 0;
        }
        std::printf("%s estimate %.1f MB of %.0f MB, %llu objects, %.1f MB decoded",
                    found->within() ? "accepted" : "refused", mb(found->bytes), mb(found->budget),
                    static_cast<unsigned long long>(found->objects), mb(found->decoded));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--qpdf") == 0) {
        malloc_trim(0);
        auto before = heap();
        try {
            QPDF doc;
            doc.setSuppressWarnings(true);
            doc.processFile(argv[2]);
            auto all = doc.getAllObjects();
            std::printf("heap %.1f MB, %zu objects", static_cast<double>(heap() - before) / 1e6,
                        all.size());
        } catch (const std::exception& e) {
            std::printf("qpdf failed: %s", e.what());
        }
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        auto count = child(argv[0], "--count", argv[i]);
        auto read = child(argv[0], "--qpdf", argv[i]);
        std::printf(
            "%s (%.1f MB)\n  count: %.2f s, peak %.0f MB: %s\n  qpdf:  %.2f s, peak %.0f MB: %s\n",
            argv[i], static_cast<double>(std::filesystem::file_size(argv[i])) / 1e6, count.seconds,
            mb(static_cast<std::uint64_t>(count.peak_kb) << 10), count.out.c_str(), read.seconds,
            mb(static_cast<std::uint64_t>(read.peak_kb) << 10), read.out.c_str());
    }
}

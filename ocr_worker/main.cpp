#include "runner.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Tesseract's OpenMP teams would multiply our two recognition threads; the limit is read
    // only when the OpenMP runtime loads, so it has to be in place before this process starts.
    const char* limit = std::getenv("OMP_THREAD_LIMIT");
    if (!limit || std::strcmp(limit, "1") != 0) {
        ::setenv("OMP_THREAD_LIMIT", "1", 1);
        // By its real path, so the process keeps its own name.
        char self[4096];
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = '\0';
            ::execv(self, argv);
        }
        // Without a new image the run is merely slower.
    }
    return quorvane::runner::main(std::vector<std::string>(argv + 1, argv + argc));
}

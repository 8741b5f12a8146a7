// A client batch of 200 one-page PDFs, each for its own client, against a plain loop of bare
// qpdf encryptions of the same files, in one run.
// Usage: client_batch_bench [qpdf]   (defaults to the bundled engine beside this build)
#include "base/locale.hpp"
#include "commands/clients.hpp"
#include "commands/core.hpp"
#include "pdf/security.hpp"

#include "support/fake_platform.hpp"
#include "support/fixtures.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int FILES = 200;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A password the batch accepts, as a client table would hold it.
std::string client_password() {
    for (;;) {
        auto p = security::generate(20);
        if (p && security::validate_password(p->view())) return p->str();
    }
}
}  // namespace

int main(int argc, char** argv) {
    fs::path qpdf = argc > 1 ? fs::path(argv[1]) : fs::path(QUORVANE_BENCH_QPDF);
    testing::TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "bare");

    std::vector<commands::Assignment> assignments;
    std::vector<std::string> passwords;
    {
        auto session = client_passwords::SESSION.lock();
        if (!session) return 1;
        for (int i = 0; i < FILES; ++i) {
            auto source = dir / "in" / ("doc-" + std::to_string(i) + ".pdf");
            testing::make_pdf(source, 1);
            std::string client = "Client " + std::to_string(i);
            passwords.push_back(client_password());
            client_passwords::Entry entry;
            entry.client = client;
            entry.password = secure::Buffer(passwords.back());
            (*session)->entries.push_back(std::move(entry));
            assignments.push_back({source.string(), client});
        }
    }

    auto platform = std::make_shared<testing::FakePlatform>();
    commands::Core core(pdf::Engine(qpdf), platform);
    platform->script.expect_folder(locale::dialogs().batch_folder_title, dir / "out");
    auto t = Clock::now();
    auto written = commands::batch_protect_clients(core, assignments, false, true);
    double batch = seconds_since(t);
    if (!written || written->size() != FILES) {
        std::fprintf(stderr, "client batch failed\n");
        return 1;
    }

    t = Clock::now();
    for (std::size_t i = 0; i < FILES; ++i) {
        auto o = testing::run(
            {qpdf.string(), "--suppress-recovery", "--encrypt", "--user-password=" + passwords[i],
             "--owner-password=Owner-Password-For-Benchmark-Only-48chars!!", "--bits=256",
             "--print=full", "--extract=y", "--modify=all", "--annotate=y", "--",
             assignments[i].path, (dir / "bare" / ("doc-" + std::to_string(i) + ".pdf")).string()});
        if (o.code != 0) return 1;
    }
    double bare = seconds_since(t);

    std::printf("%-26s %10s %10s\n", "200 one-page PDFs", "total (s)", "per file (ms)");
    std::printf("%-26s %10.2f %10.1f\n", "batch_protect_clients", batch, batch * 1000 / FILES);
    std::printf("%-26s %10.2f %10.1f\n", "bare qpdf encryption loop", bare, bare * 1000 / FILES);
    std::printf("ratio %.2f\n", batch / bare);
    return 0;
}

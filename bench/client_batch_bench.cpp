// A client batch of 200 one-page PDFs, each for its own client, against the same sequence of
// qpdf runs that the batch makes (every file inspected, then every file protected and its output
// read back), run bare one after another on the same files; and, for scale, a plain loop of bare
// qpdf encryptions. All in one run.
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
#include <thread>
#include <vector>

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int FILES = 200;

using Argv = std::vector<std::string>;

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

    // The batch's runs, bare: the inspection of every file, then for each file the runs of its
    // protection (state, check, page count, page count, encryption, and the four read-backs).
    const std::string q = qpdf.string();
    const std::string owner = "--owner-password=Owner-Password-For-Benchmark-Only-48chars!!";
    auto inspection = [&](const std::string& f) {
        return std::vector<Argv>{{q, "--requires-password", f},
                                 {q, "--suppress-recovery", "--password=", "--check", f},
                                 {q, "--password=", "--show-npages", f}};
    };
    auto bare_run = [](const Argv& a) {
        int code = testing::run(a).code;
        return code == 0 || code == 2 || code == 3;
    };
    t = Clock::now();
    for (std::size_t i = 0; i < FILES; ++i)
        for (const auto& a : inspection(assignments[i].path))
            if (!bare_run(a)) return 1;
    for (std::size_t i = 0; i < FILES; ++i) {
        const std::string& f = assignments[i].path;
        std::string out = (dir / "bare" / ("doc-" + std::to_string(i) + ".pdf")).string();
        std::string pw = "--password=" + passwords[i];
        auto runs = inspection(f);
        runs.push_back({q, "--password=", "--show-npages", f});
        runs.push_back({q, "--suppress-recovery", "--encrypt", "--user-password=" + passwords[i],
                        owner, "--bits=256", "--print=full", "--extract=y", "--modify=all",
                        "--annotate=y", "--", f, out});
        runs.push_back({q, "--requires-password", out});
        runs.push_back({q, "--suppress-recovery", pw, "--check", out});
        runs.push_back({q, pw, "--show-npages", out});
        runs.push_back({q, pw, "--json", "--json-key=encrypt", out});
        for (const auto& a : runs)
            if (!bare_run(a)) return 1;
    }
    double sequence = seconds_since(t);
    fs::remove_all(dir / "bare");
    fs::create_directories(dir / "bare");

    t = Clock::now();
    for (std::size_t i = 0; i < FILES; ++i) {
        auto o = testing::run(
            {q, "--suppress-recovery", "--encrypt", "--user-password=" + passwords[i], owner,
             "--bits=256", "--print=full", "--extract=y", "--modify=all", "--annotate=y", "--",
             assignments[i].path, (dir / "bare" / ("doc-" + std::to_string(i) + ".pdf")).string()});
        if (o.code != 0) return 1;
    }
    double bare = seconds_since(t);

    std::printf("%u cores\n", std::thread::hardware_concurrency());
    std::printf("%-30s %10s %14s\n", "200 one-page PDFs", "total (s)", "per file (ms)");
    std::printf("%-30s %10.2f %14.1f\n", "batch_protect_clients", batch, batch * 1000 / FILES);
    std::printf("%-30s %10.2f %14.1f\n", "its qpdf runs, bare, in order", sequence,
                sequence * 1000 / FILES);
    std::printf("%-30s %10.2f %14.1f\n", "bare qpdf encryption loop", bare, bare * 1000 / FILES);
    std::printf("ratio to its runs %.2f (target at most 1.15)\n", batch / sequence);
    std::printf("ratio to the encryption loop %.2f\n", batch / bare);
    return 0;
}

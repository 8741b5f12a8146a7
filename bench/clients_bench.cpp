// Reading the largest client table and matching the largest batch of files against it.
// Usage: clients_bench
#include "clients/client_passwords.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

// Takes its own copy of the times, in seconds, so sorting leaves the caller's order alone. Needs
// at least one time; of nine it picks index 4, the true middle.
double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2] * 1000.0;
}

template <class F>
double time_runs(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        f();
        t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return median_ms(std::move(t));
}

}  // namespace

int main() {
    // 1000 clients with accented names and long passwords, padded to just under 1 MiB.
    std::string table = "Client;Mot de passe;Fichier\n";
    // Each row is 1,032 to 1,034 bytes, each é counting as two, so the table comes to about 1.03
    // million bytes. The resize below can therefore only cut the text at the limit, never lengthen
    // it.
    for (int i = 0; i < 1000; ++i)
        table += "Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale " + std::to_string(i) + " Dupont;" +
                 std::string(1000, 'p') + ";\n";
    table.resize(std::min(table.size(), client_passwords::MAX_TABLE_BYTES));
    auto entries = client_passwords::parse_table(table);
    if (!entries) {
        std::fprintf(stderr, "table refused\n");
        return 1;
    }

    std::vector<std::string> files;
    // The numbers run 0, 5 up to 995, all among the clients' 0 to 999, while the capitals,
    // underscores and missing accents differ from the table's spelling.
    for (int i = 0; i < 200; ++i)
        files.push_back("Contrat SOCIETE_GENERALE " + std::to_string(i * 5) + " dupont.pdf");

    double read_ms = time_runs(9, [&] { (void)client_passwords::parse_table(table); });
    std::size_t found = 0;
    double match_ms = time_runs(5, [&] {
        // Reset in each run, so the count printed is that of one pass and not of five.
        found = 0;
        for (const auto& f : files)
            found += client_passwords::match_file(f, *entries).status ==
                     client_passwords::MatchStatus::found;
    });
    std::printf("table of %zu bytes, %zu clients: read %.1f ms\n", table.size(), entries->size(),
                read_ms);
    std::printf("200 files matched (%zu found): %.1f ms\n", found, match_ms);
    return 0;
}

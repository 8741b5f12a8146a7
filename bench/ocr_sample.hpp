// What both OCR benchmarks share: the text typeset on their scans, and a program found on PATH.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::bench {

// Both benchmarks index these lists modulo their size, so neither list may be empty. Accented
// words put letters beyond ASCII into the English pages too.
inline const std::vector<std::string> english = {
    "The quarterly statement lists every payment received since January.",
    "Please review the enclosed figures before our meeting on Thursday.",
    "Our café now offers crème brûlée, a naïve touch for a résumé lunch.",
    "Invoices are payable within thirty days of the date of receipt.",
    "A late payment fee of two percent applies to overdue balances.",
    "Questions about this document may be sent to the accounts office.",
};
inline const std::vector<std::string> french = {
    "Le relevé trimestriel indique chaque paiement reçu depuis janvier.",
    "Merci de vérifier les chiffres ci-joints avant la réunion de jeudi.",
    "Où êtes-vous allés après la fête ? Ça coûte très cher à Noël.",
    "Les factures sont payables à trente jours à compter de la réception.",
    "Le cœur du dossier réside dans l'accord signé par les deux parties.",
    "Une pénalité de retard de deux pour cent s'applique aux soldes dus.",
};

// An empty path when no executable of that name is on PATH.
inline std::filesystem::path on_path(const std::string& name) {
    // An unset PATH is treated as one empty entry, which leaves the bare name to be looked up in
    // the current directory.
    const char* env = std::getenv("PATH");
    std::string list = env ? env : "";
    std::size_t start = 0;
    for (;;) {
        auto end = list.find(':', start);
        // For the last entry `end` is npos, and substr cuts the oversized length at the end of the
        // list. With "/usr/bin:/bin" the candidates are /usr/bin/name, then /bin/name.
        std::filesystem::path candidate =
            std::filesystem::path(list.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        // Tested after the candidate, so that the last entry is tried before giving up.
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

}  // namespace quorvane::bench

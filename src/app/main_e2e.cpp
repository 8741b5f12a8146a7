#include "app/e2e_hooks.hpp"
#include "app/shell.hpp"

#include <cstdio>
#include <cstdlib>

// The test build of the program: the same shell, with dialogs answered by the test.
int main(int argc, char** argv) {
    const char* folder = std::getenv("QVN_E2E_DIALOGS");
    if (!folder || !*folder) {
        std::fprintf(stderr, "QVN_E2E_DIALOGS must name the folder of scripted dialog answers\n");
        return 2;
    }
    quorvane::app::TestBuild test;
    test.dialogs = std::make_unique<quorvane::app::ScriptedDialogs>(folder);
    test.on_window = quorvane::app::install_hooks;
    return quorvane::app::run(argc, argv, std::move(test));
}

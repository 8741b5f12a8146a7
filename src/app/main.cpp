/*
 * Starts the program's shell without any of the test hooks.
 */
#include "app/shell.hpp"

int main(int argc, char** argv) {
    return quorvane::app::run(argc, argv);
}

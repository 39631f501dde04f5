/*
 * Passes the command line to run_program, whose result becomes the exit status.
 */
#include "run/run.hpp"

int main(int argc, char** argv) {
    return m3snap::run_program(argc, argv);
}

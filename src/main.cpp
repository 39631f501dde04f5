/*
 * Prepares the process, then returns the result of run() as the exit status.
 */
#include "run/process.hpp"
#include "run/run.hpp"

int main(int argc, char** argv) {
    m3snap::prepare_process();
    return m3snap::run(argc, argv);
}

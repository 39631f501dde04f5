#include "driver/cli.hpp"
#include "driver/process.hpp"

int main(int argc, char** argv) {
    m3snap::prepare_process();
    return m3snap::run(argc, argv);
}

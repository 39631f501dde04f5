#include "driver/cli.hpp"

int main(int argc, char** argv) {
    return m3snap::run(argc, argv);
}

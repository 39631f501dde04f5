#include <string>
#include <vector>

#include "io/host.hpp"
#include "run/process.hpp"
#include "run/run.hpp"

int main(int argc, char** argv) {
    m3snap::prepare_process();
    std::vector<std::string> args = m3snap::program_arguments(argc, argv);
    std::vector<char*> words;
    for (std::string& a : args)
        words.push_back(a.data());
    words.push_back(nullptr);
    return m3snap::run(static_cast<int>(args.size()), words.data());
}

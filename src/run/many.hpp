// What every run over many files shares.
#pragma once

#include <cstdio>
#include <new>
#include <string_view>

#include "errors/errors.hpp"
#include "run/printer.hpp"

namespace m3snap {

// Runs `step` for one file; its failure is printed as its one line and counts the file as
// left out. Returns true when the step succeeded.
template <class Step> bool for_one_file(std::string_view progname, Step&& step) {
    try {
        step();
        return true;
    } catch (const failure& e) {
        std::fflush(stdout);
        print(e, progname);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        print_out_of_memory();
    }
    return false;
}

} // namespace m3snap

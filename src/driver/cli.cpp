/*
 * Parses the command line into a job and a conversion, runs it, and turns failures into an exit
 * status. The switch in the first argument selects a row of the dispatch table, and later
 * arguments are checked against the chosen routine. Parsing reports faults by throwing, and run is
 * the one place here that catches them.
 */
#include "driver/cli.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <new>

#include "driver/errors.hpp"
#include "driver/job_files.hpp"
#include "driver/show_info.hpp"
#include "m3/zcm3.hpp"
#include "sna/sna.hpp"
#include "z80/z80.hpp"

namespace m3snap {

namespace {

struct dispatch_row {
    char second;
    char third;
    conversion routine;
};

constexpr std::array<dispatch_row, 4> dispatch = {{
    {'m', 's', m3csna},
    {'s', 'm', snacm3},
    {'m', 'z', m3cz80},
    {'z', 'm', zcm3},
}};

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Reads one argument from argument 4 on into the job for `routine`; one without a leading
// "-" is ignored.
void read_option(const char* arg, conversion routine, job& j) {
    if (arg[0] != '-') return;
    switch (lower(arg[1])) {
    case 'l':
        j.lock = lock_bit;
        return;
    case 'c':
        // Also taken when the switch matched no conversion, since `routine` is then null.
        if (routine != zcm3) invalid_option(j.progname, arg);
        j.compress = true;
        return;
    case 'b':
        // A bare "-b" ends here too, as its terminating zero is below '0'. Characters after the
        // digit are ignored, so "-b75" means 7.
        if (arg[2] < '0' || arg[2] > '7') invalid_colour(j.progname, arg + 2);
        // The low three bits of an ASCII digit 0-7 are its value: '5' is 0x35, which gives 5.
        j.border = static_cast<std::uint8_t>(arg[2] & 7);
        return;
    default:
        invalid_option(j.progname, arg);
    }
}

conversion choose(const char* sw) {
    // With a lone "-" the string ends at sw[1], and sw[2] would lie beyond it.
    if (sw[1] != '\0') {
        for (const dispatch_row& row : dispatch)
            if (lower(sw[1]) == row.second && lower(sw[2]) == row.third) return row.routine;
    }
    return nullptr;
}

// "-i" or "-I", and nothing more.
bool is_info(const char* sw) {
    return lower(sw[1]) == 'i' && sw[2] == '\0';
}

} // namespace

command parse_command_line(int argc, char** argv) {
    command c;
    job& j = c.task;
    j.progname = argc > 0 ? argv[0] : "m3snap";
    if (argc < 2) invalid_usage(j.progname);
    const char* sw = argv[1];
    if (sw[0] != '-') invalid_syntax(j.progname);
    // Only the first letter counts, so "-help" works as well.
    if (sw[1] == 'h' || sw[1] == 'H' || sw[1] == '?') {
        print_help(j.progname);
        return c;
    }
    // With no file after it, "-i" falls through to the argument count check and is a syntax error.
    if (is_info(sw) && argc >= 3) {
        c.info = true;
        j.files.assign(argv + 2, argv + argc);
        return c;
    }
    if (argc < 4) invalid_syntax(j.progname);
    // A null result is not reported until the options have been read, so a bad option is named
    // before an unknown switch.
    c.routine = choose(sw);
    for (int i = 4; i < argc; ++i)
        read_option(argv[i], c.routine, j);
    j.source = argv[2];
    j.destination = argv[3];
    if (!c.routine) invalid_syntax(j.progname);
    return c;
}

int run(int argc, char** argv) {
    try {
        const command c = parse_command_line(argc, argv);
        if (c.info) return show_info(c.task);
        // No routine and no -i means that the help has already been printed, which counts as
        // success.
        if (c.routine) run_conversion(c.routine, c.task);
        return 0;
    } catch (const fatal& e) {
        std::fputs(e.what(), stderr);
    } catch (const std::bad_alloc&) {
        std::fputs(out_of_memory_line, stderr);
    }
    return 1;
}

} // namespace m3snap

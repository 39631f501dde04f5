#include "driver/cli.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <new>

#include "driver/errors.hpp"
#include "driver/settings.hpp"
#include "sna/sna.hpp"
#include "z80/z80.hpp"

namespace m3snap {

namespace {

struct dispatch_row {
    char second;
    char third;
    conversion routine;
};

constexpr std::array<dispatch_row, 3> dispatch = {{
    {'m', 's', m3csna},
    {'s', 'm', snacm3},
    {'m', 'z', m3cz80},
}};

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

[[noreturn]] void syntax_error() {
    throw fatal(message({progname, ": Invalid syntax. Type \"", progname, " -h\" for help.\n"}));
}

void print_help() {
    const char* p = progname;
    std::fprintf(stderr,
                 "%s v2.00 - memory snapshot converter for two-file M3 snapshots\n"
                 "              Converts M3 to .SNA and .Z80, and .SNA back to M3\n\n",
                 p);
    std::fprintf(stderr, "Syntax: %s -ms m3gamec game.sna {-Bn}\n", p);
    std::fprintf(stderr, "        %s -sm game.sna m3game  {-L}\n\n", p);
    std::fprintf(stderr, "        %s -mz m3gamec game.z80 {-Bn}\n\n", p);
    std::fputs("-Bn: Set border colour 0-7. Default is 0.\n", stderr);
    std::fputs("-L:  Lock resulting M3 snapshot.\n", stderr);
}

void read_option(const char* arg) {
    if (arg[0] != '-') return;
    switch (lower(arg[1])) {
    case 'l':
        lock = lock_bit;
        return;
    case 'b':
        if (arg[2] < '0' || arg[2] > '7')
            throw fatal(message({progname, ": Invalid colour: ", arg + 2, "\n"}));
        border = static_cast<std::uint8_t>(arg[2] & 7);
        return;
    default:
        throw fatal(message({progname, ": Invalid option: ", arg, "\n"}));
    }
}

} // namespace

conversion parse_command_line(int argc, char** argv) {
    progname = argc > 0 ? argv[0] : "m3snap";
    border = 0;
    lock = 0;
    if (argc < 2)
        throw fatal(
            message({progname, ": Invalid usage. Specify options, source and destination.\n"}));
    const char* sw = argv[1];
    if (sw[0] != '-') syntax_error();
    if (sw[1] == 'h' || sw[1] == 'H' || sw[1] == '?') {
        print_help();
        return nullptr;
    }
    if (argc < 4) syntax_error();
    for (int i = 4; i < argc; ++i)
        read_option(argv[i]);
    infile = argv[2];
    outfile = argv[3];
    if (sw[1] != '\0') {
        for (const dispatch_row& row : dispatch)
            if (lower(sw[1]) == row.second && lower(sw[2]) == row.third) return row.routine;
    }
    syntax_error();
}

int run(int argc, char** argv) {
    try {
        const conversion convert = parse_command_line(argc, argv);
        if (convert) convert();
        return 0;
    } catch (const fatal& e) {
        std::fputs(e.what(), stderr);
    } catch (const std::bad_alloc&) {
        std::fputs(out_of_memory_line, stderr);
    }
    return 1;
}

} // namespace m3snap

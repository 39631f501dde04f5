#include "run/cli.hpp"

#include <array>
#include <optional>

#include "bytes/text.hpp"
#include "errors/errors.hpp"

namespace m3snap {

namespace {

struct dispatch_row {
    char second;
    char third;
    conversion routine;
};

constexpr std::array<dispatch_row, 4> dispatch = {{
    {'m', 's', conversion::ms},
    {'s', 'm', conversion::sm},
    {'m', 'z', conversion::mz},
    {'z', 'm', conversion::zm},
}};

// Reads one argument from argument 4 on into the job for `routine`; one without a leading
// "-" is ignored.
void read_option(const char* arg, std::optional<conversion> routine, job& j) {
    if (arg[0] != '-') return;
    switch (ascii_lower(arg[1])) {
    case 'l':
        j.options.lock = true;
        return;
    case 'c':
        if (routine != conversion::zm) invalid_option(arg);
        j.options.compress = true;
        return;
    case 'b':
        if (arg[2] < '0' || arg[2] > '7') invalid_colour(arg + 2);
        j.options.border = static_cast<std::uint8_t>(arg[2] & 7);
        return;
    default:
        invalid_option(arg);
    }
}

std::optional<conversion> choose(const char* sw) {
    if (sw[1] != '\0') {
        for (const dispatch_row& row : dispatch)
            if (ascii_lower(sw[1]) == row.second && ascii_lower(sw[2]) == row.third)
                return row.routine;
    }
    return std::nullopt;
}

// "-i" or "-I", and nothing more.
bool is_info(const char* sw) {
    return ascii_lower(sw[1]) == 'i' && sw[2] == '\0';
}

} // namespace

command parse_command_line(int argc, char** argv) {
    command c;
    job& j = c.task;
    if (argc < 2) invalid_usage();
    const char* sw = argv[1];
    if (sw[0] != '-') invalid_syntax();
    if (sw[1] == 'h' || sw[1] == 'H' || sw[1] == '?') return c;
    if (is_info(sw) && argc >= 3) {
        c.what = command::action::info;
        j.files.assign(argv + 2, argv + argc);
        return c;
    }
    if (argc < 4) invalid_syntax();
    const std::optional<conversion> routine = choose(sw);
    for (int i = 4; i < argc; ++i)
        read_option(argv[i], routine, j);
    j.source = argv[2];
    j.destination = argv[3];
    if (!routine) invalid_syntax();
    c.what = command::action::convert;
    c.routine = *routine;
    return c;
}

} // namespace m3snap

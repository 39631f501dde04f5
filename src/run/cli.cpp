#include "run/cli.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes/text.hpp"
#include "dsk/name.hpp"
#include "errors/errors.hpp"
#include "io/host.hpp"

namespace m3snap {

namespace {

struct dispatch_row {
    char second;
    char third;
    conversion routine;
};

struct many_files_row {
    char second;
    char third; // '\0' for a switch of one letter
    command::action action;
    bool options; // -L and -C
};

constexpr std::array<many_files_row, 3> many_files = {{
    {'z', 'd', command::action::to_disks, true},
    {'d', 'z', command::action::from_disks, false},
    {'p', '\0', command::action::picture, false},
}};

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

// "-i" or "-I", and nothing more; the same for "-p".
bool is_switch(const char* sw, char letter) {
    return ascii_lower(sw[1]) == letter && sw[2] == '\0';
}

bool is_two_letters(const char* sw, char second, char third) {
    return ascii_lower(sw[1]) == second && ascii_lower(sw[2]) == third && sw[3] == '\0';
}

// The names, each with a wildcard in its place replaced by the files it matches, where the
// command line leaves * and ? to the program (Windows); one that matches nothing stays.
std::vector<std::string> with_matches(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& n : names) {
        const std::vector<std::string> found = matching_files(n);
        if (found.empty())
            out.push_back(n);
        else
            out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

// The switches that take many files: their names, and anywhere after the switch -q and,
// for -zd, the options -L, -C and --layout=NAME. The last name is the destination; the others are
// sources, with their wildcards matched.
void read_many(int argc, char** argv, bool options, job& j) {
    std::vector<std::string> names;
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') {
            names.emplace_back(arg);
            continue;
        }
        constexpr std::string_view layout = "--layout=";
        if (options && std::string_view(arg).starts_with(layout)) {
            j.layout = std::string(arg + layout.size());
            continue;
        }
        const char o = ascii_lower(arg[1]);
        if (o == 'q' && arg[2] == '\0') {
            j.quiet = true;
            continue;
        }
        if (!options || (o != 'l' && o != 'c')) invalid_option(arg);
        (o == 'l' ? j.options.lock : j.options.compress) = true;
    }
    if (names.size() < 2) invalid_syntax();
    j.destination = names.back();
    names.pop_back();
    j.files = with_matches(names);
}

} // namespace

command parse_command_line(int argc, char** argv) {
    command c;
    job& j = c.task;
    if (argc < 2) invalid_usage();
    const char* sw = argv[1];
    if (argc == 2 && std::string_view(sw) == "--help") c.what = command::action::help_out;
    if (argc == 2 && std::string_view(sw) == "--version") c.what = command::action::version;
    if (c.what != command::action::help) return c;
    if (sw[0] != '-') invalid_syntax();
    if (sw[1] == 'h' || sw[1] == 'H' || sw[1] == '?') return c;
    if (is_switch(sw, 'i') && argc >= 3) {
        c.what = command::action::info;
        j.files = with_matches(std::vector<std::string>(argv + 2, argv + argc));
        return c;
    }
    for (const auto& [second, third, action, options] : many_files) {
        if (third == '\0' ? !is_switch(sw, second) : !is_two_letters(sw, second, third)) continue;
        c.what = action;
        read_many(argc, argv, options, j);
        if (action == command::action::to_disks && !has_disk_image_name(j.destination))
            invalid_syntax();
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

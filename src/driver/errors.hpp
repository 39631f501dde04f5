// Every line the program shows the user: the fatal errors, the help, the one warning and
// the one notice. A fatal error ends the run with its one line on standard error and
// status 1: its reporter throws `fatal` carrying the line, and the entry point prints it.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace m3snap {

class fatal : public std::runtime_error {
  public:
    explicit fatal(const std::string& line) : std::runtime_error(line) {}
};

// The pieces of a message, joined.
std::string message(std::initializer_list<std::string_view> parts);

// A faulty command line; each line begins with the program name.
[[noreturn]] void invalid_usage(std::string_view progname);
[[noreturn]] void invalid_syntax(std::string_view progname);
[[noreturn]] void invalid_colour(std::string_view progname, std::string_view text);
[[noreturn]] void invalid_option(std::string_view progname, std::string_view option);

// The three reporters: a bad M3 data file, a bad .SNA file, a failed write.
[[noreturn]] void notm3(std::string_view name);
[[noreturn]] void notsna(std::string_view name);
[[noreturn]] void wrerr(std::string_view name);

// "<progname>: Cannot open <name>" and "<progname>: Cannot create <name>".
[[noreturn]] void cannot_open(std::string_view progname, std::string_view name);
[[noreturn]] void cannot_create(std::string_view progname, std::string_view name);

// A snapshot file that cannot be read as the snapshot it claims to be:
// "Bad snapshot file <name>: <reason>".
[[noreturn]] void bad_snapshot(std::string_view name, std::string_view reason);
// A machine state that an M3 snapshot cannot hold:
// "Cannot store <name> as an M3 snapshot: <reason>".
[[noreturn]] void cannot_store(std::string_view name, std::string_view reason);
// A disk image that cannot be read or written: "Bad disk image <name>: <reason>".
[[noreturn]] void bad_image(std::string_view name, std::string_view reason);
// A name that a file inside a disk image cannot have:
// "Bad file name <name> in <image>: <reason>".
[[noreturn]] void bad_name(std::string_view name, std::string_view image, std::string_view reason);

// One line on standard error for state a conversion cannot keep; the run goes on.
// `what` is a full sentence without the "Warning: " in front or the newline after it.
void warn(std::string_view what);

inline constexpr const char* out_of_memory_line = "Out of memory\n";

// The help text, on standard error.
void print_help(std::string_view progname);
// On standard error: the .SNA stack pointer lies below 0x4000 (the run goes on).
void warn_stack_in_rom();
// On standard output: no sound registers from the loader file (the run goes on).
void notice_no_sound_registers();

// From hold_messages on, the warnings and notices above wait instead of being printed:
// a conversion into a disk image says them only once the image is written, so that a
// failure is its one line. release_messages prints them in order, drop_messages forgets
// them; both end the holding.
void hold_messages();
void release_messages();
void drop_messages();

} // namespace m3snap

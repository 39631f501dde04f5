// Fatal errors. Every failure ends the run with one line on standard error and status 1;
// the reporters throw `fatal` carrying that line, and the entry point prints it.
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

// The three reporters: a bad M3 data file, a bad .SNA file, a failed write.
[[noreturn]] void notm3(const char* name);
[[noreturn]] void notsna(const char* name);
[[noreturn]] void wrerr(const char* name);

// "<progname>: Cannot open <name>" and "<progname>: Cannot create <name>".
[[noreturn]] void cannot_open(const char* name);
[[noreturn]] void cannot_create(const char* name);

inline constexpr const char* out_of_memory_line = "Out of memory\n";

} // namespace m3snap

// What goes wrong, as values: a `failure` is the one line that ends a file's part of a run,
// and a `message` is a warning or a notice that a run says and goes on. Both are made at
// the bottom, where the fault is found, and printed only at the top, which knows the
// program's name and where each line goes.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace m3snap {

// A fatal error: one line with its newline, in which the program's name stands at each of
// the offsets `name_at` (in order), filled in by `line_for`.
class failure : public std::runtime_error {
  public:
    explicit failure(const std::string& line, std::vector<std::size_t> name_at = {})
        : std::runtime_error(line), name_at_(std::move(name_at)) {}
    std::string line_for(std::string_view progname) const;
    // What the system said of the fault, where that is known and the line does not say it
    // (a run over many files adds it to the line); empty otherwise.
    const std::string& cause() const { return cause_; }
    failure& with_cause(std::string cause) {
        cause_ = std::move(cause);
        return *this;
    }

  private:
    std::vector<std::size_t> name_at_;
    std::string cause_;
};

// A line that is not fatal: a warning or a notice, for standard error or standard output.
struct message {
    enum class channel { out, err };
    channel to;
    std::string text; // with its newline
    bool operator==(const message&) const = default;
};

// The pieces of a message, joined.
std::string joined(std::initializer_list<std::string_view> parts);

// A faulty command line; each line begins with the program name.
[[noreturn]] void invalid_usage();
[[noreturn]] void invalid_syntax();
[[noreturn]] void invalid_colour(std::string_view text);
[[noreturn]] void invalid_option(std::string_view option);

// The three reporters: a bad M3 data file, a bad .SNA file, a failed write.
[[noreturn]] void not_m3_file(std::string_view name);
[[noreturn]] void not_sna_file(std::string_view name);
[[noreturn]] void write_error(std::string_view name);
// "Write error: <name>", with `cause` what the system said of it.
[[noreturn]] void write_error_caused(std::string_view name, std::string cause);
// "Write error: <name>: <reason>", the reason the system gives.
[[noreturn]] void write_error(std::string_view name, std::string_view reason);

// "<progname>: Cannot open <name>" and "<progname>: Cannot create <name>".
[[noreturn]] void cannot_open(std::string_view name);
[[noreturn]] void cannot_create(std::string_view name);
// "<progname>: No snapshot to draw in <name>".
[[noreturn]] void nothing_to_draw(std::string_view name);
// "<progname>: Cannot open <name>: <reason>".
[[noreturn]] void cannot_open(std::string_view name, std::string_view reason);
// "<progname>: Cannot create <name>: <reason>".
[[noreturn]] void cannot_create(std::string_view name, std::string_view reason);

// A snapshot file that cannot be read as the snapshot it claims to be:
// "Bad snapshot file <name>: <reason>".
[[noreturn]] void bad_snapshot(std::string_view name, std::string_view reason);
// A machine state that an M3 snapshot cannot hold:
// "Cannot store <name> as an M3 snapshot: <reason>".
[[noreturn]] void cannot_store(std::string_view name, std::string_view reason);
// A disk image that cannot be read or written: "Bad disk image <name>: <reason>".
[[noreturn]] void bad_image(std::string_view name, std::string_view reason);
// A ZIP or gzip archive, or a member of one, that cannot be read:
// "Bad archive <name>: <reason>".
[[noreturn]] void bad_archive(std::string_view name, std::string_view reason);
// A name that a file inside a disk image cannot have:
// "Bad file name <name> in <image>: <reason>".
[[noreturn]] void bad_name(std::string_view name, std::string_view image, std::string_view reason);

inline constexpr const char* out_of_memory_line = "Out of memory\n";
// The failure of one part of a run over many files that found no memory for it, said for
// that part while the run goes on. Made at the first call, which run_program makes before
// anything else: a copy of it takes no memory.
const failure& out_of_memory();
// A copy of `f`, or out_of_memory() where the copy finds no memory.
failure copy_or_out_of_memory(const failure& f) noexcept;

// "Warning: <what>" on standard error; `what` is a full sentence without the newline.
message warning(std::string_view what);
// On standard error: the .SNA stack pointer lies below 0x4000.
message stack_in_rom();
// On standard output: no sound registers from the loader file.
message no_sound_registers();

} // namespace m3snap

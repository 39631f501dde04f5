/*
 * Composes the wording of each fatal error, warning and notice. Fatal functions join fixed words
 * with the name and reason they are given and throw the result as a failure, so control does not
 * come back to the caller; warnings and notices come back as message values instead. Lines that
 * start with the program's name go through program_says or list their own offsets, and line_for
 * puts the name in later. The out-of-memory failure is one shared object, kept ready for when a
 * new one could not be built.
 */
#include "errors/errors.hpp"

#include <new>

namespace m3snap {

namespace {

// A line that begins with the program's name and ": ".
[[noreturn]] void program_says(std::string_view text) {
    // Offset 0 puts the name in front of the colon: the text "Cannot open x" becomes "prog: Cannot
    // open x" once line_for is given "prog".
    throw failure(joined({": ", text, "\n"}), {0});
}

} // namespace

// The offsets count in the stored line, not in the growing output, so a name inserted earlier does
// not shift later ones. They must ascend and stay within the line, because at - from is unsigned.
std::string failure::line_for(std::string_view progname) const {
    const std::string line = what();
    std::string out;
    std::size_t from = 0;
    for (const std::size_t at : name_at_) {
        out.append(line, from, at - from).append(progname);
        from = at;
    }
    // Adds what follows the last offset, which is the whole line when there are no offsets.
    return out.append(line, from);
}

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string line;
    for (std::string_view p : parts)
        line.append(p);
    return line;
}

void invalid_usage() {
    program_says("Invalid usage. Specify options, source and destination.");
}

void invalid_syntax() {
    const std::string head = ": Invalid syntax. Type \"";
    // The head is 24 characters long, so the second name lands right after the opening quote:
    // prog: Invalid syntax. Type "prog -h" for help.
    throw failure(head + " -h\" for help.\n", {0, head.size()});
}

void invalid_colour(std::string_view text) {
    program_says(joined({"Invalid colour: ", text}));
}

void invalid_option(std::string_view option) {
    program_says(joined({"Invalid option: ", option}));
}

void not_m3_file(std::string_view name) {
    throw failure(joined({"Read error or not a 48k M3 datafile: ", name, "\n"}));
}

void not_sna_file(std::string_view name) {
    throw failure(joined({"Read error or not a .SNA file: ", name, "\n"}));
}

void write_error(std::string_view name) {
    throw failure(joined({"Write error: ", name, "\n"}));
}

const failure& out_of_memory() {
    // With no offsets and no cause there is nothing in it to allocate when it is copied.
    static const failure none_left(out_of_memory_line);
    return none_left;
}

// Copying the offsets or the cause can throw inside the try. The fallback must already have been
// built by an earlier call, since an exception while first building it here would end the program
// through noexcept.
failure copy_or_out_of_memory(const failure& f) noexcept {
    try {
        return f;
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

void write_error_caused(std::string_view name, std::string cause) {
    // The cause travels beside the line and is not part of what line_for returns.
    throw failure(joined({"Write error: ", name, "\n"})).with_cause(std::move(cause));
}

void write_error(std::string_view name, std::string_view reason) {
    throw failure(joined({"Write error: ", name, ": ", reason, "\n"}));
}

void cannot_open(std::string_view name) {
    program_says(joined({"Cannot open ", name}));
}

void cannot_open(std::string_view name, std::string_view reason) {
    program_says(joined({"Cannot open ", name, ": ", reason}));
}

void cannot_create(std::string_view name) {
    program_says(joined({"Cannot create ", name}));
}

void cannot_create(std::string_view name, std::string_view reason) {
    program_says(joined({"Cannot create ", name, ": ", reason}));
}

void nothing_to_draw(std::string_view name) {
    program_says(joined({"No snapshot to draw in ", name}));
}

void bad_snapshot(std::string_view name, std::string_view reason) {
    throw failure(joined({"Bad snapshot file ", name, ": ", reason, "\n"}));
}

void cannot_store(std::string_view name, std::string_view reason) {
    throw failure(joined({"Cannot store ", name, " as an M3 snapshot: ", reason, "\n"}));
}

void bad_image(std::string_view name, std::string_view reason) {
    throw failure(joined({"Bad disk image ", name, ": ", reason, "\n"}));
}

void bad_archive(std::string_view name, std::string_view reason) {
    throw failure(joined({"Bad archive ", name, ": ", reason, "\n"}));
}

void bad_name(std::string_view name, std::string_view image, std::string_view reason) {
    throw failure(joined({"Bad file name ", name, " in ", image, ": ", reason, "\n"}));
}

message warning(std::string_view what) {
    return {message::channel::err, joined({"Warning: ", what, "\n"})};
}

message stack_in_rom() {
    return {message::channel::err, "Warning: Stack pointer is in the ROM.\n"};
}

message no_sound_registers() {
    // Unlike the warnings, this goes to the output channel.
    return {message::channel::out,
            "128K snapshot sound registers not initialised from loader file\n"};
}

} // namespace m3snap

/*
 * Formats the program's messages and sends them out in one of two ways. Fatal errors are thrown as
 * `fatal` and printed by whoever catches them, so they bypass the holding below. Warnings and
 * notices go through say, which prints at once or, between hold_messages and a release or drop,
 * queues them in state shared by the whole process.
 */
#include "driver/errors.hpp"

#include <cstdio>
#include <utility>
#include <vector>

namespace m3snap {

std::string message(std::initializer_list<std::string_view> parts) {
    std::string line;
    // Each piece is appended by its length, so the views need not end in a zero byte.
    for (std::string_view p : parts)
        line.append(p);
    return line;
}

void invalid_usage(std::string_view progname) {
    throw fatal(message({progname, ": Invalid usage. Specify options, source and destination.\n"}));
}

void invalid_syntax(std::string_view progname) {
    throw fatal(message({progname, ": Invalid syntax. Type \"", progname, " -h\" for help.\n"}));
}

void invalid_colour(std::string_view progname, std::string_view text) {
    throw fatal(message({progname, ": Invalid colour: ", text, "\n"}));
}

void invalid_option(std::string_view progname, std::string_view option) {
    throw fatal(message({progname, ": Invalid option: ", option, "\n"}));
}

void notm3(std::string_view name) {
    // Unlike the command line errors, this line carries no program name; the same goes for the
    // other errors about a file's contents.
    throw fatal(message({"Read error or not a 48k M3 datafile: ", name, "\n"}));
}

void notsna(std::string_view name) {
    throw fatal(message({"Read error or not a .SNA file: ", name, "\n"}));
}

void wrerr(std::string_view name) {
    throw fatal(message({"Write error: ", name, "\n"}));
}

void cannot_open(std::string_view progname, std::string_view name) {
    throw fatal(message({progname, ": Cannot open ", name, "\n"}));
}

void cannot_create(std::string_view progname, std::string_view name) {
    throw fatal(message({progname, ": Cannot create ", name, "\n"}));
}

void print_help(std::string_view progname) {
    // The copy supplies the terminating zero that %s needs and a string_view does not promise.
    const std::string name(progname);
    const char* p = name.c_str();
    std::fprintf(stderr,
                 "%s v2.00 - memory snapshot converter for two-file M3 snapshots\n"
                 "              Converts M3 to .SNA and .Z80, and .SNA back to M3\n\n",
                 p);
    std::fprintf(stderr, "Syntax: %s -ms m3gamec game.sna {-Bn}\n", p);
    std::fprintf(stderr, "        %s -sm game.sna m3game  {-L}\n\n", p);
    std::fprintf(stderr, "        %s -mz m3gamec game.z80 {-Bn}\n\n", p);
    std::fputs("-Bn: Set border colour 0-7. Default is 0.\n", stderr);
    std::fputs("-L:  Lock resulting M3 snapshot.\n", stderr);
    std::fprintf(stderr,
                 "\nAlso:   %s -zm game.z80 m3game  {-L} {-C}  (.Z80 or .SNA, 48K or 128K)\n", p);
    std::fprintf(stderr, "        %s -i  file...  (what files and disk images hold)\n", p);
    std::fputs("-C:  Compress resulting M3 snapshot (-zm only).\n", stderr);
    std::fputs("Names image.dsk:NAME are files inside +3 disk images.\n", stderr);
}

namespace {

// The stream is kept with the text because warnings go to standard error and the sound notice to
// standard output; on release each line still reaches its own stream.
struct held_line {
    std::FILE* stream;
    std::string text;
};

// The warnings and notices said while messages are held, in order.
struct held_messages {
    bool holding = false;
    std::vector<held_line> lines;
};

// The single queue, created on first use and kept until the program ends. hold_messages, say,
// release_messages and drop_messages all work on this one object.
held_messages& held() {
    static held_messages h;
    return h;
}

// `text` must bring its own newline, since fputs adds none.
void say(std::FILE* stream, std::string text) {
    if (held().holding)
        held().lines.push_back({stream, std::move(text)});
    else
        std::fputs(text.c_str(), stream);
}

} // namespace

// Sets only the flag, so calling it again while holding keeps the lines already queued.
void hold_messages() {
    held().holding = true;
}

void release_messages() {
    for (const held_line& l : held().lines)
        std::fputs(l.text.c_str(), l.stream);
    // Empties the queue so that a later release does not print the same lines twice, and ends the
    // holding so that say prints directly again.
    drop_messages();
}

void drop_messages() {
    // A fresh object resets both parts at once: the flag to false and the list to empty.
    held() = held_messages{};
}

void warn_stack_in_rom() {
    say(stderr, "Warning: Stack pointer is in the ROM.\n");
}

// Goes to standard output, so redirecting standard error does not catch it.
void notice_no_sound_registers() {
    say(stdout, "128K snapshot sound registers not initialised from loader file\n");
}

void bad_snapshot(std::string_view name, std::string_view reason) {
    throw fatal(message({"Bad snapshot file ", name, ": ", reason, "\n"}));
}

void cannot_store(std::string_view name, std::string_view reason) {
    throw fatal(message({"Cannot store ", name, " as an M3 snapshot: ", reason, "\n"}));
}

void bad_image(std::string_view name, std::string_view reason) {
    throw fatal(message({"Bad disk image ", name, ": ", reason, "\n"}));
}

void bad_name(std::string_view name, std::string_view image, std::string_view reason) {
    throw fatal(message({"Bad file name ", name, " in ", image, ": ", reason, "\n"}));
}

// The text is joined into a string of its own before it is queued, so `what` need not outlive the
// call.
void warn(std::string_view what) {
    say(stderr, message({"Warning: ", what, "\n"}));
}

} // namespace m3snap

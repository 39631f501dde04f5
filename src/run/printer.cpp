/*
 * Writes ready text to the C streams: help to the stream its caller picks, a message to the
 * channel it names, failures to standard error, the rest to standard output. The writing functions
 * ignore what fputs and fprintf return. A run that wrote to standard output therefore ends with
 * finish_standard_output, which finds a write that failed anywhere before it.
 */
#include "run/printer.hpp"

#include <cstdio>
#include <string>

namespace m3snap {

void print_help(std::string_view progname, std::FILE* to) {
    // A string_view need not end in a null character, which %s relies on, so the name is copied. p
    // points into that copy.
    const std::string name(progname);
    const char* p = name.c_str();
    std::fprintf(to,
                 "%s v2.00 - memory snapshot converter for two-file M3 snapshots\n"
                 "              Converts M3 to .SNA and .Z80, and .SNA back to M3\n\n",
                 p);
    std::fprintf(to, "Syntax: %s -ms m3gamec game.sna {-Bn}\n", p);
    std::fprintf(to, "        %s -sm game.sna m3game  {-L}\n\n", p);
    std::fprintf(to, "        %s -mz m3gamec game.z80 {-Bn}\n\n", p);
    std::fputs("-Bn: Set border colour 0-7. Default is 0.\n", to);
    std::fputs("-L:  Lock resulting M3 snapshot.\n", to);
    std::fprintf(to, "\nAlso:   %s -zm game.z80 m3game  {-L} {-C}  (.Z80 .SNA .SZX M3, 48K or 128K)\n", p);
    std::fprintf(to, "        %s -i  file...  (what files and disk images hold)\n", p);
    std::fprintf(to, "        %s -zd file... games.dsk {-L} {-C} {-q}  (onto disks with menus)\n",
                 p);
    std::fprintf(to, "        %s -dz image.dsk... folder {-q}  (every M3 snapshot out as .Z80)\n", p);
    std::fprintf(to, "        %s -p  file... picture.png {-q}  (a screen, or sheets)\n", p);
    std::fputs("-C:  Compress resulting M3 snapshot (-zm and -zd only).\n", to);
    std::fputs("-q:  Say only what failed, and the summary (-zd, -dz and -p).\n", to);
    std::fputs("--layout=L: disks of a new -zd series: plus3 plus3-720k cpc-system cpc-data.\n",
               to);
    std::fputs("Sources may be .gz, archive.zip (each snapshot in it) or archive.zip:NAME.\n",
               to);
    std::fputs("Names image.dsk:NAME are files inside +3 disk images (image.dsk:N:NAME in user\n"
               "area N).\n",
               to);
}

void print_version() {
    std::fputs("m3snap 2.00\n", stdout);
}

// The text goes out as it stands, so it has to bring its own newline, unlike the line given to
// print_line.
void print(const message& m) {
    std::fputs(m.text.c_str(), m.to == message::channel::out ? stdout : stderr);
}

void print_line(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
}

void finish_standard_output() {
    // The error mark of a stream stays set, so ferror still tells of an earlier failed write when
    // this last flush succeeds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) write_error("standard output");
}

void print(const failure& f, std::string_view progname) {
    std::fputs(f.line_for(progname).c_str(), stderr);
}

// Hands a ready line to fputs and builds no string, as there may be no memory for one.
void print_out_of_memory() {
    std::fputs(out_of_memory_line, stderr);
}

} // namespace m3snap

// What -i says of any bytes, under each kind of name: lines that each name the file and
// hold no line break, or the one line of a file that cannot be read, never anything else.
#include <string>

#include "errors/errors.hpp"
#include "harness.hpp"
#include "convert/info.hpp"

namespace {

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

void check_lines(const std::vector<std::string>& lines, const std::string& name) {
    hz::require(!lines.empty(), "every file gets a line");
    for (const std::string& line : lines) {
        hz::require(starts_with(line, name + ":"), "a line names its file: " + line);
        hz::require(line.find('\n') == std::string::npos, "a line is one line: " + line);
    }
}

void check_refusal(const std::string& line, const std::string& name) {
    hz::require(starts_with(line, "Bad snapshot file " + name + ": ") ||
                    starts_with(line, "Cannot store " + name + " as an M3 snapshot: ") ||
                    starts_with(line, "Bad disk image " + name + ": "),
                "a refusal names the file and says why: " + line);
    hz::require(line.size() > 1 && line.back() == '\n' && line.find('\n') == line.size() - 1,
                "a refusal is one line: " + line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::span<const std::uint8_t> file(bytes, size);
    for (const std::string name : {"game", "game.z80", "game.sna", "games.dsk"}) {
        try {
            check_lines(m3snap::describe_file(file, name), name);
        } catch (const m3snap::failure& e) {
            check_refusal(e.what(), name);
        }
    }
    return 0;
}

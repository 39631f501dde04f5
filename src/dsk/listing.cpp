/*
 * Builds the text line for one file of a disk image: name and size first, then the header's
 * details, the fault and the doubt, each only when present.
 */
#include "dsk/listing.hpp"

#include <array>

namespace m3snap {

namespace {

constexpr unsigned last_line = 9999; // an autostart line above it means none
constexpr std::array<const char*, 4> type_names = {"BASIC program", "number array",
                                                   "character array", "CODE"};

std::string header_text(const plus3dos_header& h) {
    std::string text = ", +3DOS ";
    // Returning here keeps the index below inside type_names; a type of 7 reads "type 7".
    if (h.type >= type_names.size()) return text.append("type ").append(std::to_string(h.type));
    text.append(type_names[h.type]);
    if (h.type == 0 && h.param2 <= last_line)
        text.append(", LINE ").append(std::to_string(h.param2));
    // The load address goes before the length: param1 6912 and param2 32768 give "CODE
    // 32768,6912".
    if (h.type == 3)
        text.append(" ")
            .append(std::to_string(h.param2))
            .append(",")
            .append(std::to_string(h.param1));
    return text;
}

} // namespace

std::string file_line(const disk_file& f) {
    std::string line = f.user == 0 ? "" : std::to_string(f.user) + ":";
    line += plus3_text(f.name) + ": " + std::to_string(f.size) + " bytes";
    if (f.header) line += header_text(*f.header);
    if (!f.fault.empty()) line += ", unreadable: " + f.fault;
    if (!f.doubt.empty()) line += ", doubtful: " + f.doubt;
    return line;
}

} // namespace m3snap

// Every line the program may show the user, as the tests and fuzz targets expect it,
// written out here once rather than taken from the program's own reporters.
#pragma once

#include <string>

namespace msg {

inline const std::string rom_stack_warning = "Warning: Stack pointer is in the ROM.\n";
inline const std::string sound_notice =
    "128K snapshot sound registers not initialised from loader file\n";
inline const std::string out_of_memory = "Out of memory\n";

inline std::string not_m3_file(const std::string& name) {
    return "Read error or not a 48k M3 datafile: " + name + "\n";
}
inline std::string not_sna_file(const std::string& name) {
    return "Read error or not a .SNA file: " + name + "\n";
}
inline std::string write_error(const std::string& name) {
    return "Write error: " + name + "\n";
}

// The lines that begin with the program name, argument 0.
inline std::string cannot_open(const std::string& prog, const std::string& name) {
    return prog + ": Cannot open " + name + "\n";
}
inline std::string cannot_create(const std::string& prog, const std::string& name) {
    return prog + ": Cannot create " + name + "\n";
}
inline std::string invalid_usage(const std::string& prog) {
    return prog + ": Invalid usage. Specify options, source and destination.\n";
}
inline std::string invalid_syntax(const std::string& prog) {
    return prog + ": Invalid syntax. Type \"" + prog + " -h\" for help.\n";
}
inline std::string invalid_colour(const std::string& prog, const std::string& text) {
    return prog + ": Invalid colour: " + text + "\n";
}
inline std::string invalid_option(const std::string& prog, const std::string& option) {
    return prog + ": Invalid option: " + option + "\n";
}

} // namespace msg

#include "driver/errors.hpp"

#include "driver/settings.hpp"

namespace m3snap {

std::string message(std::initializer_list<std::string_view> parts) {
    std::string line;
    for (std::string_view p : parts)
        line.append(p);
    return line;
}

void notm3(const char* name) {
    throw fatal(message({"Read error or not a 48k M3 datafile: ", name, "\n"}));
}

void notsna(const char* name) {
    throw fatal(message({"Read error or not a .SNA file: ", name, "\n"}));
}

void wrerr(const char* name) {
    throw fatal(message({"Write error: ", name, "\n"}));
}

void cannot_open(const char* name) {
    throw fatal(message({progname, ": Cannot open ", name, "\n"}));
}

void cannot_create(const char* name) {
    throw fatal(message({progname, ": Cannot create ", name, "\n"}));
}

} // namespace m3snap

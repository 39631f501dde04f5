/*
 * Defines the run's shared settings and file names with their start values.
 */
#include "driver/settings.hpp"

namespace m3snap {

std::uint8_t border = 0;
std::uint8_t lock = 0;
const char* infile = "";
const char* outfile = "";
const char* progname = "m3snap";

} // namespace m3snap

// The two files of an M3 snapshot are found by each other's names. The data file is named
// after its loader file: the name part (after the last "/", "\" or ":") gets a "c" added,
// or its eighth character replaced by "c" when it has eight or more. The way back drops a
// final "c" or "C" from the data file's whole name.
#pragma once

#include <string>
#include <string_view>

#include "m3/loader.hpp"

namespace m3snap {

// The data file name for the loader file `name`.
std::string data_file_name(std::string_view name);
// Writes the name part of `data_name`, 0xFF filled, into the name field of `loader`.
void set_name_field(loader_image& loader, std::string_view data_name);
// The loader file name for the data file `data_name`: without a final "c" or "C".
std::string loader_name(std::string_view data_name);

} // namespace m3snap

// What the top of the program asks of the host system beyond opening files: its command
// line, the files a wildcard names, and folders. Names are UTF-8 text on every system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace m3snap {

// The program's arguments as UTF-8 text, the program's name first. On POSIX they are
// `argv` as given; on Windows they are read from the wide-character command line, so a
// name in any script arrives whole.
std::vector<std::string> program_arguments(int argc, char** argv);

// On a system whose command line leaves * and ? to the program (Windows), the names of the
// files (not folders) that `pattern` matches, with * and ? in its last part, in order and
// with its folder as typed. Nothing when it has no wildcard in its last part, when it
// matches nothing, and on a system whose shell expands wildcards (POSIX).
std::vector<std::string> matching_files(const std::string& pattern);

// The names of the entries of the folder `folder` (files and folders, not . and ..), in
// the order the system gives them; as many as can be read, none when it cannot be read.
std::vector<std::string> names_in_folder(const std::string& folder);

// How many files the program may have open at once: its soft limit, or a large number
// where the system sets none that a run comes near.
std::size_t open_files_allowed();
// How many bytes of memory the program may map: its soft limit of address space, or a large
// number where the system sets none.
std::size_t address_space_allowed();

// Makes the folder `folder` and those above it when missing; a failure is left for the
// creation of a file in it to tell.
void make_folders(const std::string& folder);
// The file `name` in `folder`, joined as the folder is written: "/", or on Windows a
// backslash where the folder has its last one (and nothing after a drive's colon).
std::string path_in(const std::string& folder, const std::string& name);
// Makes the folder that the file `file` is to be in, and those above it, when missing.
void make_folder_of(const std::string& file);
// True when `name` leads to a folder.
bool is_folder(const std::string& name);
// True when `name` leads to something that is not a folder.
bool file_not_folder(const std::string& name);
// True when a file of any kind has the name `name`: a symbolic link leading nowhere too.
bool name_taken(const std::string& name);
// True when `name` leads to a file of any kind through its links.
bool file_there(const std::string& name);

// True when Windows takes the file name `file_name` (no folder) for a device rather than a
// file: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (also with the digits ¹ ² ³), in
// any case, alone or before an extension, with spaces before it. Such a file is never
// made on Windows.
bool is_reserved_device_name(std::string_view file_name);

} // namespace m3snap

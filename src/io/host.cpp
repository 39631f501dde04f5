/*
 * Makes folders, joins paths and answers what a name leads to. Filesystem calls take an error
 * code, so a failed lookup gives a plain answer and not a filesystem exception. Joining paths and
 * testing for device names work on the text alone and never touch the disk.
 */
#include "io/host.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "bytes/text.hpp"
#include "io/platform.hpp"

namespace m3snap {

namespace fs = std::filesystem;

void make_folders(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(host::path_of(folder), ec);
}

std::string path_in(const std::string& folder, const std::string& name) {
    // Without this a bare name would gain a leading separator and point at the root.
    if (folder.empty()) return name;
    if (host::folder_ends.find(folder.back()) != std::string_view::npos) return folder + name;
    const std::size_t sep = folder.find_last_of("/\\");
    // The last separator decides: where backslash counts, "a\b" gives "a\b\x", but "a\b/c" gives
    // "a\b/c/x", and a folder without a separator gets "/".
    const bool backslash = host::folder_ends.size() > 1 && sep != std::string::npos && folder[sep] == '\\';
    return folder + (backslash ? '\\' : '/') + name;
}

void make_folder_of(const std::string& file) {
    std::error_code ec;
    fs::create_directories(host::path_of(file).parent_path(), ec);
}

bool is_folder(const std::string& name) {
    std::error_code ec;
    return fs::is_directory(fs::status(host::path_of(name), ec));
}

bool file_not_folder(const std::string& name) {
    std::error_code ec;
    const fs::file_status there = fs::status(host::path_of(name), ec);
    // A missing name is not a directory either, so existence has to be tested too.
    return fs::exists(there) && !fs::is_directory(there);
}

bool name_taken(const std::string& name) {
    std::error_code ec;
    // Looks at the link itself, where file_there follows it.
    return fs::exists(fs::symlink_status(host::path_of(name), ec));
}

bool file_there(const std::string& name) {
    std::error_code ec;
    return fs::exists(fs::status(host::path_of(name), ec));
}

bool is_reserved_device_name(std::string_view file_name) {
    constexpr std::array<std::string_view, 4> alone = {"con", "prn", "aux", "nul"};
    constexpr std::array<std::string_view, 2> numbered = {"com", "lpt"};
    // The superscript digits one, two and three in UTF-8, which Windows takes as digits here.
    constexpr std::array<std::string_view, 3> superscripts = {"\xc2\xb9", "\xc2\xb2", "\xc2\xb3"};
    // Cuts at the first dot, so "nul.tar.gz" is tested as "nul"; a name without a dot is taken
    // whole.
    std::string_view stem = file_name.substr(0, file_name.find('.'));
    while (stem.ends_with(' '))
        stem.remove_suffix(1);
    std::string lower;
    for (const char c : stem)
        lower += ascii_lower(c);
    for (const std::string_view d : alone)
        if (lower == d) return true;
    // A bare "com" is not reserved, and the check keeps substr(3) within the string.
    if (lower.size() < 4) return false;
    const std::string_view rest = std::string_view(lower).substr(3);
    for (const std::string_view d : numbered) {
        if (!lower.starts_with(d)) continue;
        // "COM7.txt" leaves "7" and matches; "com0" and "com10" do not.
        if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
        // A superscript digit takes two bytes in UTF-8, so it is compared as a string and not as
        // one character.
        for (const std::string_view s : superscripts)
            if (rest == s) return true;
    }
    return false;
}

} // namespace m3snap

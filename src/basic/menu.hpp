// The DISK file that m3snap writes onto a +3 disk of M3 snapshots: the BASIC program the
// +3 runs when "Loader" is picked from its menu. It lists the snapshots, numbered, and
// loads the loader file whose number is typed; the loader starts itself.
//
// The menu with titles shows the image's name and its place in its series, then the
// snapshots' titles a page at a time, twenty to a screen so that nothing scrolls away; a
// number loads that snapshot, ENTER alone shows the next page. It keeps each loader's name
// and title in a DATA line, which it READs, and which menu_entries reads back when a later
// run lists more snapshots on the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace m3snap {

// The +3DOS name of the menu file: the +3 menu's "Loader" runs the program of this name.
inline constexpr std::string_view disk_menu_name = "DISK";

// The most loaders one menu lists: the menu without titles keeps its lines, ten apart,
// within line 9999.
inline constexpr std::size_t menu_capacity = 498;

// The titles one page of the menu lists, and how many characters of a title it keeps: a
// screen line of 32 less the number's four columns.
inline constexpr std::size_t menu_page_size = 20;
inline constexpr std::size_t menu_title_width = 28;

// One snapshot of the menu: its loader's +3DOS file name, such as "MANICMI" (printable
// characters, at most 12, no quote), and its title in UTF-8, such as "Manic Miner".
struct menu_entry {
    std::string loader;
    std::string title;
    bool operator==(const menu_entry&) const = default;
};

// What the menu of one image lists.
struct menu_info {
    std::vector<menu_entry> entries; // at most menu_capacity, listed in this order
    std::string image;               // the image's name as shown, such as "games-2.dsk"
    unsigned disk = 1;               // its place in the series, from 1
    unsigned disks = 0;              // the images of the series; 0 when not known
};

// The whole DISK file, +3DOS header included, of the menu of `info`. A title is shown in
// the Spectrum's characters (spectrum_text) and cut to menu_title_width; the image's name
// and place are cut to one line.
std::vector<std::uint8_t> disk_menu(const menu_info& info);

// The bytes of one snapshot's line in the menu with titles.
std::size_t menu_entry_size(const menu_entry& e);

// What the menu of `count` snapshots takes beyond their lines depends on the count's digits
// and on the pages alone: counts of one form give menus of one size but for those lines.
struct menu_form {
    std::size_t digits;
    std::size_t pages;
    bool operator==(const menu_form&) const = default;
};
menu_form menu_form_of(std::size_t count);
// The bytes the heading of the image `info` names takes in its menu with titles: menus of
// counts of one form whose headings take as many bytes take the same beside their lines.
std::size_t menu_heading_size(const menu_info& info);

// The size of the DISK file that disk_menu makes for the image `info` names when it lists
// `count` snapshots whose menu_entry_size add up to `entries_size` (its entries are not
// looked at): what a listing takes, without making it.
std::size_t disk_menu_size(const menu_info& info, std::size_t count, std::size_t entries_size);

// The whole DISK file of the menu without titles that lists `loaders`, +3DOS file names
// as in menu_entry, by name alone, all on one screen.
std::vector<std::uint8_t> disk_menu(const std::vector<std::string>& loaders);

// True when `file` is a DISK file that disk_menu wrote, either form: a +3DOS BASIC program
// whose first line is the menu's own REM line.
bool is_own_menu(std::span<const std::uint8_t> file);

// The snapshots that `file`, a DISK file of disk_menu's, lists, in its order: each loader
// with its title as the menu keeps it (in UTF-8; the loader's name for a menu without
// titles). Nothing for a file that is not such a menu; a line it cannot read is passed over.
std::vector<menu_entry> menu_entries(std::span<const std::uint8_t> file);

} // namespace m3snap

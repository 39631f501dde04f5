// The titles of snapshot files and the +3DOS names a -zd run gives them: a title is the
// file's name as the user sees it, and a name keeps titles apart on a disk, the same on
// every run whatever order the sources come in.
//
// The name of a title: its letters, accents folded to the plain letter (spectrum_text),
// and its digits, in capitals, at most seven, so that the data file (the name and C) has
// at most eight. A number that ends the title, its last digits or a roman numeral II to
// XX written in capitals as its last word, ends the name too, after as many of the first
// letters as fit: "Boulder Dash III" is BOULDE3, "Rick Dangerous 2" RICKDA2, "Tiny Demo
// Number 10" TINYD10. A title without letters or digits is SNAP.
//
// Names for one run: the titles in order of title, then source, the first of a name keeps
// it; then each other, in the same order, ends its name with the least collision number
// from 2 that makes a name no other title has as its own and no file of the images uses
// (GAME, GAME2, ...; "Game 2" keeps GAME2 and a second "Game" is GAME3).
#pragma once

#include <functional>
#include <set>

#include "basic/menu.hpp"
#include <string>
#include <string_view>
#include <vector>

namespace m3snap {

// The title of the snapshot file `source`: its name without the folders before it (or
// the disk image or archive it is in, "games.zip:Manic Miner.z80") and without its
// extension: "Manic Miner".
std::string title_of(std::string_view source);

// The name a snapshot titled `title` (UTF-8) has on a disk when no other takes it.
std::string disk_stem(std::string_view title);

// The longest +3DOS name a loader has: its data file is its name and C.
inline constexpr std::size_t disk_stem_length = 7;

// The loader names of the snapshot files `sources` of one run, in their order: distinct,
// each with its data file (the name and C) free of every other's, neither of them "DISK"
// (the menu) nor a name for which `taken` is true (a file of the images, or a data file
// that a loader on them names). At most seven characters: letters and digits in capitals.
std::vector<std::string> disk_names(const std::vector<std::string>& sources,
                                    const std::function<bool(const std::string&)>& taken);

// The names of one run's sources given one at a time, as each is stored, with the rule of
// disk_names: a source keeps its own name when it is free, and a collision number never
// gives one the own name of another source of the run. Given in the order of
// in_title_order, they are the same whatever order the sources came in; a source found on
// the series already takes no name.
class run_names {
  public:
    // Tells the title and the own name of each of `sources` once, on a few threads.
    explicit run_names(const std::vector<std::string>& sources);
    // The name for `source`, none for which `taken` is true.
    std::string name_for(const std::string& source,
                         const std::function<bool(const std::string&)>& taken) const;
    // The sources told at the start in the order of their titles, then of their names.
    std::vector<std::string> in_title_order() const;
    // The title of `source`: as told at the start for a source told then.
    std::string title(const std::string& source) const;

  private:
    struct titled_source {
        std::string title;
        std::string source;
        std::string own; // disk_stem of the title
    };
    // The own name of `source`: as told at the start for a source told then.
    std::string own_name(const std::string& source) const;
    // Where `source` was told at the start, if it was.
    const titled_source* told(const std::string& source) const;

    std::vector<titled_source> told_; // in the order of their titles, then of their names
    std::vector<std::string> own_;    // of every source of the run, in order
    // Where the last source asked for was told: the run asks in the order of told_, so
    // the next one is most often there or just after.
    mutable std::size_t last_ = 0;
};

// The entries of an image's menu: each of `loaders`, the +3DOS names of the image's M3
// loaders in the order the menu lists them, with its title: the one `added` gives it (the
// snapshots this run stores, title_of their sources), else the one `kept` gives it (the
// menu_entries of the image's menu before the run), else its name.
std::vector<menu_entry> menu_listing(const std::vector<std::string>& loaders,
                                     const std::vector<menu_entry>& kept,
                                     const std::vector<menu_entry>& added);

} // namespace m3snap

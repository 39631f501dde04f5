// A +3DOS disk in a .DSK image: its layout, its CP/M directory and the files on it.
// Every change is made in the image's own bytes, so the serialised image keeps its form
// (standard or extended) and every track, sector and unused byte as they were read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dsk/container.hpp"
#include "dsk/name.hpp"

namespace m3snap {

// How the disk's tracks hold the file system.
struct plus3_layout {
    unsigned tracks;  // per side
    unsigned sides;   // two sides alternate track by track
    unsigned sectors; // per track, numbered from first_id
    std::uint8_t first_id;
    std::size_t sector_size;
    unsigned reserved; // tracks before the first block
    std::size_t block_size;
    unsigned directory_blocks;
    std::size_t blocks; // on the disk, the directory's included
    unsigned directory_entries;
    bool wide_blocks; // block numbers of 16 bits
};

// The header that starts a +3DOS file.
struct plus3dos_header {
    std::uint32_t length; // of the whole file, header included
    std::uint8_t type;    // 0 BASIC program, 1 number array, 2 character array, 3 CODE
    std::uint16_t param1; // BASIC: program length; CODE: length
    std::uint16_t param2; // BASIC: autostart line; CODE: load address
    std::uint16_t param3; // BASIC: offset of the variables
};

inline constexpr std::size_t plus3dos_header_size = 128;

// The +3DOS header that `contents` begin with: its signature and checksum are right.
std::optional<plus3dos_header> plus3dos_header_of(std::span<const std::uint8_t> contents);

// A file of the directory.
struct disk_file {
    unsigned user;
    plus3_name name;
    std::size_t size; // of what read() gives
    std::optional<plus3dos_header> header;
};

class disk_image {
  public:
    // Reads the layout and checks the whole directory; a damaged image ends the run via
    // bad_image(name, ...).
    disk_image(std::vector<std::uint8_t> bytes, std::string name);
    // A blank standard +3 disk.
    static disk_image blank(std::string name);

    const plus3_layout& layout() const { return layout_; }
    // The files of every user area, in directory order of their first entries.
    std::vector<disk_file> files() const;
    // The contents of the file of user area 0: the length its +3DOS header gives, else
    // its records up to the byte count of the last one where the directory keeps one (as
    // CP/M 3 does), else all its records; nothing when there is no such file.
    std::optional<std::vector<std::uint8_t>> read(const plus3_name& name) const;
    // Stores `contents` as the file of user area 0, in place of any file of that name,
    // padded to whole records with 0x1A. When the disk or the directory is full the run
    // ends via bad_image and the image is unchanged.
    void write(const plus3_name& name, std::span<const std::uint8_t> contents);
    // Deletes the file of user area 0; false when there is none.
    bool remove(const plus3_name& name);
    // Blocks and directory entries that a write may use.
    std::size_t free_blocks() const;
    std::size_t free_entries() const;

    // The image file's bytes, with every change made so far.
    const std::vector<std::uint8_t>& serialised() const { return disk_.bytes(); }
    const std::string& name() const { return disk_.name(); }

  private:
    struct file_entries {
        unsigned user;
        plus3_name name;
        std::vector<std::size_t> entries; // by extent group, each one present
        std::size_t records;
        std::size_t last_bytes; // used in the last record; 0: all of it
    };
    struct directory_state {
        std::vector<file_entries> files;
        std::vector<bool> used_blocks;
        std::vector<std::size_t> free_entries;
    };
    directory_state directory() const;
    const file_entries* find(const directory_state& d, const plus3_name& name) const;
    std::uint8_t* entry(std::size_t e);
    const std::uint8_t* entry(std::size_t e) const;
    std::size_t pointers_per_entry() const;
    std::size_t records_per_entry() const;
    // The records the entry `e` holds by its extent number and record count.
    std::size_t records_in(const std::uint8_t* e) const;
    std::size_t block_number(const std::uint8_t* e, std::size_t k) const;
    void set_block_number(std::uint8_t* e, std::size_t k, std::size_t block);
    std::vector<std::uint8_t> contents(const file_entries& f) const;
    void erase(const file_entries& f);
    void copy_out(std::size_t at, std::span<std::uint8_t> to) const;
    void copy_in(std::size_t at, std::span<const std::uint8_t> from);

    dsk_container disk_;
    plus3_layout layout_;
    std::vector<std::size_t> sector_at_; // file offset of each sector from the first block
};

} // namespace m3snap

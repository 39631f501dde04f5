// A +3DOS disk in a .DSK image: its layout, its CP/M directory and the files on it.
// Every change is made in the image's own bytes, so the serialised image keeps its form
// (standard or extended) and every track, sector and unused byte as they were read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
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
    bool wide_blocks;      // block numbers of 16 bits
    std::string_view kind; // "+3", "CPC system", "CPC data", or a format record's type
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

// The 128 bytes of the +3DOS header `h`: the signature, issue 1, version 0, the fields and
// the checksum, the rest zero.
std::array<std::uint8_t, plus3dos_header_size> plus3dos_header_bytes(const plus3dos_header& h);

// The +3DOS header that `contents` begin with: its signature and checksum are right.
std::optional<plus3dos_header> plus3dos_header_of(std::span<const std::uint8_t> contents);

// A file of the directory.
struct disk_file {
    unsigned user;
    plus3_name name;
    std::size_t size; // of what read() gives; of its records when it cannot be read
    std::optional<plus3dos_header> header;
    std::string fault; // why read() fails, e.g. "track 5 side 0 is missing"; empty if not
};

// A +3DOS file system parsed once: the directory is read and the allocation map built when
// the image is opened, and kept up to date by every write and removal.
//
// Reading is lenient where the file system does not depend on what is damaged: a track of
// the data area that cannot be read (missing, unformatted, with other sectors than the
// layout's) and a directory entry that +3DOS passes over are noted in passed_over(); only
// a file with a block on such a track fails, when it is read. Writes never touch what was
// passed over: no block on such a track is allocated.
class disk_image {
  public:
    // Reads the layout and the whole directory; a damaged image whose files cannot be told
    // ends the run via bad_image(name, ...).
    disk_image(std::vector<std::uint8_t> bytes, std::string name);
    // A blank standard +3 disk.
    static disk_image blank(std::string name);

    const plus3_layout& layout() const { return layout_; }
    // What the layout is: "+3", "CPC system", "CPC data", or what a format record gives,
    // e.g. "PCW 80-track two-sided".
    std::string layout_name() const;
    // "standard" or "extended": the form of the image file.
    std::string form_name() const;
    // What reading passed over, one plain sentence each, e.g. "track 39 side 0 is missing".
    const std::vector<std::string>& passed_over() const { return notes_; }

    // The files of every user area, in directory order of their first entries.
    std::vector<disk_file> files() const;
    // True when a file of any user area is named `name`.
    bool has_name(const plus3_name& name) const;
    // The contents of the file `name` of user area `user` (0 to 15): the length its +3DOS
    // header gives, else its records up to the byte count of the last one where the
    // directory keeps one (as CP/M 3 does), else all its records; nothing when there is no
    // such file. A file with a block on a track that cannot be read ends the run via
    // bad_image, naming the file and the track.
    std::optional<std::vector<std::uint8_t>> read(unsigned user, const plus3_name& name) const;
    // Stores `contents` as the file `name` of user area `user` (0 to 15), in place of any
    // file of that name there, padded to whole records with 0x1A. When the disk or the
    // directory is full the run ends via bad_image, saying what the file needs, and the
    // image is unchanged.
    void write(unsigned user, const plus3_name& name, std::span<const std::uint8_t> contents);
    // Deletes the file; false when there is none.
    bool remove(unsigned user, const plus3_name& name);
    // Blocks and directory entries that a write may use.
    std::size_t free_blocks() const;
    // The blocks and directory entries a file of `size` bytes takes.
    struct file_space {
        std::size_t blocks;
        std::size_t entries;
    };
    file_space space_for(std::size_t size) const;
    std::size_t free_entries() const { return free_entries_.size(); }

    // The image file's bytes, with every change made so far.
    const std::vector<std::uint8_t>& serialised() const { return disk_.bytes(); }
    const std::string& name() const { return disk_.name(); }

  private:
    struct file_key {
        unsigned user;
        plus3_name name;
        auto operator<=>(const file_key&) const = default;
    };
    struct file_entries {
        std::vector<std::size_t> entries; // by extent group, each one present
        std::size_t records;
        std::size_t last_bytes;  // used in the last record; 0: all of it
        std::size_t first_entry; // the lowest of the entries
    };
    using file_map = std::map<file_key, file_entries>;

    void check_tracks();
    void read_directory();
    void add_entry(std::size_t e, const std::uint8_t* p);
    void check_file(const file_key& key, file_entries& f) const;
    std::uint8_t* entry(std::size_t e);
    const std::uint8_t* entry(std::size_t e) const;
    std::size_t pointers_per_entry() const;
    std::size_t records_per_entry() const;
    // The records the entry `e` holds by its extent number and record count.
    std::size_t records_in(const std::uint8_t* e) const;
    std::size_t block_number(const std::uint8_t* e, std::size_t k) const;
    void set_block_number(std::uint8_t* e, std::size_t k, std::size_t block);
    // The blocks the file uses, in order.
    std::vector<std::size_t> blocks_of(const file_entries& f) const;
    // Why the block cannot be read or written, as a sentence about its track; empty when
    // it can.
    const std::string& block_fault(std::size_t block) const;
    std::string file_fault(const file_entries& f) const;
    std::vector<std::uint8_t> contents(const file_key& key, const file_entries& f) const;
    std::optional<plus3dos_header> header_of(const file_entries& f) const;
    std::size_t size_of(const file_entries& f, const std::optional<plus3dos_header>& header) const;
    void erase(file_map::iterator f);
    void copy_out(std::size_t at, std::span<std::uint8_t> to) const;
    void copy_in(std::size_t at, std::span<const std::uint8_t> from);

    dsk_container disk_;
    plus3_layout layout_;
    std::vector<std::size_t> sector_at_;    // file offset of each sector from the first block
    std::vector<std::string> track_faults_; // by track from the first block's; "" if none
    std::vector<std::string> notes_;
    file_map files_;
    std::vector<bool> used_blocks_;
    std::vector<bool> bad_blocks_; // on a track that cannot be read or written
    std::size_t free_count_ = 0;   // blocks neither used nor bad
    std::set<std::size_t> free_entries_;
};

} // namespace m3snap

// A +3DOS disk in a .DSK image: its layout, its CP/M directory and the files on it.
// Every change is made in the image's own bytes, so the serialised image keeps its form
// (standard or extended) and every track, sector and unused byte as they were read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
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

// A file takes whole records of the disk: a CP/M record of 128 bytes, the rest of its last
// one filled with record_fill after its bytes.
inline constexpr std::size_t record_size = 128;
inline constexpr std::uint8_t record_fill = 0x1A;

// The format record that track 0 sector 1 of a +3 disk begins with: type, sides, tracks,
// sectors, sector size code, reserved tracks, block shift, directory blocks, gaps.
using format_record = std::array<std::uint8_t, 16>;

// The layouts a new image can be given, by the name an option gives them: a +3 disk,
// 40 tracks, one side, 173K ("plus3", what a missing image is made as); an 80-track
// two-sided disk of 2K blocks, the format of the PCW's 720K drives and of a +3 second
// drive, 706K ("plus3-720k"); the CPC system and data disks, 169K and 178K ("cpc-system",
// "cpc-data").
struct blank_layout {
    std::string_view name;
    std::string_view what; // e.g. "40 tracks, one side, 173K"
    dsk_geometry geometry;
    std::optional<format_record> record; // in track 0 sector 1, where +3DOS reads it
};
extern const std::array<blank_layout, 4> blank_layouts;
// The layout of that name, or nothing.
const blank_layout* find_blank_layout(std::string_view name);
// The image file of a freshly formatted disk of the layout `l`, in the extended form or
// the standard one.
std::vector<std::uint8_t> blank_image(const blank_layout& l, bool extended);
// The image file of a freshly formatted standard +3 disk: standard form, 40 tracks of nine
// 512-byte sectors numbered 1 to 9, every byte 0xE5 but the format record in track 0
// sector 1. 194,816 bytes.
std::vector<std::uint8_t> blank_plus3_image();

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
    std::string doubt; // why what read() gives may not be the file's own, e.g. "shares
                       // block 3 with file B"; empty if nothing says so
};

// A +3DOS file system parsed once: the directory is read and the allocation map built when
// the image is opened, and kept up to date by every write and removal.
//
// Reading is lenient where the file system does not depend on what is damaged, and notes
// in passed_over() what it passed over: a track of the data area that cannot be read
// (missing, unformatted, with other sectors than the layout's), a directory entry that
// +3DOS passes over, and a directory entry that names a block outside the data area or
// an extent of its file that another entry holds. A file with a block on such a track
// or with such an entry fails, when it is read; a file whose entries share a block with
// another file reads, with a doubt. Writes never touch what was passed over: no block on
// such a track, named by such an entry or shared is allocated, and such entries stay.
class disk_image {
  public:
    // Reads the layout and the whole directory; a damaged image whose files cannot be told
    // ends the run via bad_image(name, ...).
    disk_image(std::vector<std::uint8_t> bytes, std::string name);
    // A blank standard +3 disk.
    static disk_image blank(std::string name);
    // A blank disk of the layout `l`, in the standard form.
    static disk_image blank(const blank_layout& l, std::string name);
    // A blank disk of the layout of `first` (tracks, sides, sectors, format record), in
    // its form (standard or extended).
    static disk_image blank_like(const disk_image& first, std::string name);
    // This image under another name.
    disk_image copy_named(std::string name) const;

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
    // Where the file `name` of user area `user` is in the order of files(): its lowest
    // directory entry; nothing when there is no such file.
    std::optional<std::size_t> first_entry(unsigned user, const plus3_name& name) const;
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
    // Blocks and directory entries that a write may use.
    std::size_t free_blocks() const;
    // The blocks and directory entries a file of `size` bytes takes.
    struct file_space {
        std::size_t blocks;
        std::size_t entries;
    };
    file_space space_for(std::size_t size) const;
    std::size_t free_entries() const { return free_entry_count_; }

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
        std::vector<std::size_t> repeats; // entries of an extent group another entry holds
        std::size_t records;
        std::size_t last_bytes;  // used in the last record; 0: all of it
        std::size_t first_entry; // the lowest of the entries
        std::string fault;       // a directory entry that keeps the file from being read
        std::string doubt;       // a block it shares with a file
    };
    using file_map = std::map<file_key, file_entries>;
    // The directory entry that names each block first, while the directory is read.
    using block_owners = std::vector<std::size_t>;

    void check_tracks();
    void read_directory();
    void add_entry(std::size_t e, const std::uint8_t* p, block_owners& owners);
    // Puts the entry `e` in the place of its extent group in the file.
    void place_extent(std::size_t e, const std::uint8_t* p, const file_key& key, file_entries& f);
    // Marks the blocks the entry `e` names as used, noting what it names that no file may.
    void claim_blocks(std::size_t e, const std::uint8_t* p, const file_key& key,
                      file_entries& f, block_owners& owners);
    void note_shared(std::size_t e, const file_key& key, const std::vector<std::size_t>& blocks,
                     const file_key& other);
    void check_file(const file_key& key, file_entries& f) const;
    std::uint8_t* entry(std::size_t e);
    const std::uint8_t* entry(std::size_t e) const;
    file_key key_of(std::size_t e) const;
    std::size_t pointers_per_entry() const;
    std::size_t records_per_entry() const;
    // The records the entry `e` holds by its extent number and record count.
    std::size_t records_in(const std::uint8_t* e) const;
    std::size_t block_number(const std::uint8_t* e, std::size_t k) const;
    void set_block_number(std::uint8_t* e, std::size_t k, std::size_t block);
    // The blocks the file uses, in order; for a file without a fault.
    std::vector<std::size_t> blocks_of(const file_entries& f) const;
    // The blocks that removing the file makes free: none of a file with a fault, none
    // that another file shares.
    std::vector<std::size_t> releasable_blocks(const file_entries& f) const;
    // Why the block cannot be read or written, as a sentence about its track; empty when
    // it can.
    const std::string& block_fault(std::size_t block) const;
    std::string file_fault(const file_entries& f) const;
    std::vector<std::uint8_t> contents(const file_key& key, const file_entries& f) const;
    std::optional<plus3dos_header> header_of(const file_entries& f) const;
    std::size_t size_of(const file_entries& f, const std::optional<plus3dos_header>& header) const;
    std::optional<format_record> record() const;

    // The steps of write(): what the file needs is there (else the run ends, saying what
    // is missing), the old file goes, blocks are given out, the contents copied in and
    // the entries written.
    void check_room(const file_space& needed, file_map::const_iterator old) const;
    void erase(file_map::iterator f);
    // Counts directory entry `e` free, once.
    void free_entry(std::size_t e);
    std::vector<std::size_t> allocate(std::size_t blocks);
    void copy_file_in(const std::vector<std::size_t>& blocks, std::span<const std::uint8_t> contents);
    void write_entries(unsigned user, const plus3_name& name, const std::vector<std::size_t>& blocks,
                       std::size_t records, std::size_t entries);

    void copy_out(std::size_t at, std::span<std::uint8_t> to) const;
    void copy_in(std::size_t at, std::span<const std::uint8_t> from);

    dsk_container disk_;
    plus3_layout layout_;
    std::vector<std::size_t> sector_at_;    // file offset of each sector from the first block
    std::vector<std::string> track_faults_; // by track from the first block's; "" if none
    std::vector<std::string> notes_;
    file_map files_;
    // Of each block, a byte each: looked at for every block a file is given.
    std::vector<std::uint8_t> used_blocks_;
    std::vector<std::uint8_t> bad_blocks_; // on a track that cannot be read or written
    std::vector<bool> shared_blocks_; // named by two files or twice: never free again
    std::size_t free_count_ = 0;      // blocks neither used nor bad
    std::size_t first_free_ = 0;      // no block before it is free
    std::vector<std::uint8_t> entry_free_; // of each directory entry, whether it is free
    std::size_t free_entry_count_ = 0;
};

} // namespace m3snap

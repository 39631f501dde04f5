// The .DSK disk image file, standard ("MV - CPC") or extended ("EXTENDED"): a Disk-Info
// block, then one Track-Info block per track and side, each followed by its sectors' data.
// The container finds a sector by its ID on a track; every byte of the file stays as read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace m3snap {

// Where a sector's data lie in the image file.
struct sector_place {
    std::size_t offset;
    std::size_t size;
};

class dsk_container {
  public:
    // Reads the Disk-Info block of `bytes`; a bad signature or a short block ends the run
    // via bad_image(name, ...). The tracks are checked when a sector on them is looked up.
    dsk_container(std::vector<std::uint8_t> bytes, std::string name);

    // Where the sector with ID `id` on cylinder `cyl`, head `head` lies, or what keeps it
    // from being read, said of the track: "is missing", "is cut short", "has no Track-Info
    // block", "lists too many sectors", "is unformatted", "has no sector 4", "has sector 4
    // cut short".
    struct sector_lookup {
        sector_place place;
        std::string fault; // empty when the sector is there
    };
    sector_lookup find_sector(unsigned cyl, unsigned head, std::uint8_t id) const;
    // The same, where a sector that cannot be read ends the run via bad_image.
    sector_place sector(unsigned cyl, unsigned head, std::uint8_t id) const;
    // The ID of the first sector the track lists, nothing when it lists none.
    std::optional<std::uint8_t> first_sector_id(unsigned cyl, unsigned head) const;

    bool extended() const { return extended_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    const std::string& name() const { return name_; }
    void rename(std::string name) { name_ = std::move(name); }

  private:
    struct track_block {
        std::size_t offset;
        std::size_t size; // 0: the track is not in the image
    };
    // What keeps the Track-Info block of a track from being read; empty when nothing does.
    std::string track_fault(unsigned cyl, unsigned head) const;
    // The checked Track-Info block of a track.
    std::size_t track_info(unsigned cyl, unsigned head) const;
    // The bytes stored for the sector listed at `entry` of an extended image's track.
    std::size_t extended_sector_size(std::size_t entry) const;
    [[noreturn]] void damaged(unsigned cyl, unsigned head, const std::string& what) const;

    std::vector<std::uint8_t> bytes_;
    std::string name_;
    bool extended_ = false;
    unsigned cylinders_ = 0;
    unsigned heads_ = 0;
    std::vector<track_block> tracks_;
};

// True when `bytes` begin with the signature of a standard or an extended .DSK image.
bool has_dsk_signature(std::span<const std::uint8_t> bytes);

// How a disk's tracks are formatted: every track alike.
struct dsk_geometry {
    unsigned cylinders;
    unsigned heads;
    unsigned sectors; // per track, numbered from first_id
    std::uint8_t first_id;
    unsigned size_code; // sectors of 128 << size_code bytes
};

// The most tracks (of all sides) the Disk-Info block of an extended image lists.
inline constexpr std::size_t max_extended_tracks = 204;

// The image file of a freshly formatted disk of geometry `g`, in the extended form or the
// standard one: every track listed in order of cylinder and head, its sectors in order of
// ID, every byte of them 0xE5. A track takes a multiple of 256 bytes in the extended form,
// which holds up to max_extended_tracks of them.
std::vector<std::uint8_t> blank_dsk(const dsk_geometry& g, bool extended);

} // namespace m3snap

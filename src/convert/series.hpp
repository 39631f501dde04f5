// Where -zd puts each snapshot of a collection: on the first image of a series
// (games.dsk, games-2.dsk, ...) with room for it and for the grown menu, under a name free
// there, or nowhere when it is on the series already. The placement decides; the run
// opens, locks, reads and writes the images, through `series_images`, so that the
// placement runs as well over images held in memory.
//
// Calling order: make a `series_placement` (it looks at every image of the series that is
// there, once, and keeps of each only its room and the fingerprints of its snapshots),
// `place` each snapshot, then `finish`. An image is taken (the run's turn at it, read as it
// then is) when a snapshot is first placed on it and set aside when the placement is done
// with it for now: when more than `open_images` are taken, the fullest of them, and every
// one at `finish`. Images set aside are stored (their files written, the turns given up)
// `images_written_together` at a time, so that the waits for the disk overlap, and the rest
// at `finish`; one that is placed on again before that is taken back as it is. A store goes
// on while the placement places the next snapshots, a few at once (`stores_under_way`), and
// the placement waits for a store to end before it looks at one of its images again. So a
// run holds a few images at a time, whatever the length of the series, and the lines that
// say where a snapshot went are said only once its image is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "convert/collection.hpp"
#include "convert/pairs.hpp"
#include "basic/menu.hpp"
#include "convert/result.hpp"
#include "convert/room_index.hpp"
#include "convert/titles.hpp"
#include "dsk/disk.hpp"

namespace m3snap {

// The menu that an image of a series is to list its snapshots in.
struct menu_to_make {
    std::vector<m3_loader_entry> loaders; // the image's, in directory order
    std::vector<menu_entry> kept;         // the titles its menu gave before the run
    std::vector<menu_entry> added;        // the titles of the snapshots the run adds
    unsigned disk = 1;                    // the image's place in the series, from 1
};

// What to write into one image of a series, and what it says once written.
struct image_plan {
    std::string image;             // the image's name
    conversion_result edits;       // its files, IMAGE:NAME, and the lines to say once stored
    std::vector<std::string> sources; // the sources it stores, which a failure leaves out
    // A new image: the blank disk the files go onto (the layout of the series' first),
    // shared with the placement, so that it lasts as long as any plan or store of it.
    std::shared_ptr<const std::vector<std::uint8_t>> made_from = nullptr;
    // Its menu, when it gets one, made by make_menu as the plan is stored: the placement
    // knows the menu's size without making it.
    std::optional<menu_to_make> menu = std::nullopt;
};

// Makes the menu of `plan`, if it has one to make, the last of its files.
void make_menu(image_plan& plan);

// An image of the series to write, and what to write into it.
struct image_to_store {
    std::size_t k;
    image_plan plan;
};

// An image of a store that has ended.
struct image_stored {
    std::size_t k;
    bool failed; // it is as it was
};

// The images of a series, as the run gives them.
class series_images {
  public:
    virtual ~series_images() = default;
    // Image k (from 0) as it is now, read without a turn at it; nothing when there is none.
    virtual std::optional<disk_image> look(std::size_t k) = 0;
    // Image k to change, read once the run has its turn at it; nothing when there is none.
    virtual std::optional<disk_image> take(std::size_t k) = 0;
    // Starts writing each plan into its image, taken before: the images are written
    // together, each on its own, while the placement goes on. The stores end in the order
    // they were started, each giving up the turns at its images; once an image is in place
    // and its folder forced its plan's lines are said, and when it cannot be stored, why
    // and which of the plan's sources that leaves out.
    // Without the memory to start, it throws std::bad_alloc and leaves `images` as they were.
    virtual void start_storing(std::vector<image_to_store>&& images) = 0;
    // Waits until at most `under_way` of the stores started have not ended, and returns the
    // images of the stores that ended since it was last asked, in the order started.
    virtual std::vector<image_stored> stores_ended(std::size_t under_way) = 0;
    // Gives up the turn at image k, taken before, leaving it as it is.
    virtual void give_back(std::size_t k) = 0;
};

// The name of the k-th image of the series that `first` starts (k from 0): games.dsk,
// games-2.dsk, games-3.dsk, ...
std::string series_image(const std::string& first, std::size_t k);

// The names of the layouts a new series may be given, and what each is, in a sentence.
std::string layout_names();

class series_placement {
  public:
    // The images the placement places snapshots on at a time, and those it is done with
    // that it writes together.
    static constexpr std::size_t open_images = 4;
    static constexpr std::size_t images_written_together = 8;
    // The stores that go on at once while the placement goes on: one written, the next
    // made ready.
    static constexpr std::size_t stores_under_way = 2;

    // What is free on an image.
    struct room {
        std::size_t bytes = 0; // in free blocks
        std::size_t entries = 0;
    };

    // `layout` names the layout of the series' first image when there is none yet
    // (blank_layouts); a name that is none is a failure.
    // Images set aside are written `written_together` at a time, `under_way` stores at once.
    series_placement(series_images& images, std::string first,
                     const std::optional<std::string>& layout = std::nullopt,
                     std::size_t written_together = images_written_together,
                     std::size_t under_way = stores_under_way);
    series_placement(const series_placement&) = delete;
    series_placement& operator=(const series_placement&) = delete;

    // True when the +3DOS name `name` is taken on the series: by a file of an image, a data
    // file that a loader there names, the menu, or a snapshot this run placed.
    bool name_taken(const std::string& name) const;

    // Places the snapshot `s` of the file `source`, under the name `names` gives it: one
    // free on the series and on the image it goes on. Returns the line to say now when it
    // is on the series already ("already on games.dsk:MANICMI"); otherwise its line is said
    // when its image is stored. A snapshot no empty disk holds is a failure.
    std::optional<std::string> place(snapshot_for_disk s, const std::string& source,
                                     const run_names& names);

    // Stores every image still taken, in the order of the series.
    void finish();

  private:
    // An image this run has its turn at, as the placement changes it.
    struct taken_image {
        disk_image disk;
        std::vector<m3_loader_entry> loaders;
        std::vector<std::uint64_t> prints; // of the loaders' data files
        bool foreign_menu = false;         // a DISK that m3snap did not write
        std::vector<menu_entry> kept;      // the titles its menu gave before the run
        std::vector<menu_entry> added;     // the titles of the snapshots the run adds
        std::optional<std::size_t> menu_size; // of the DISK file on it
        image_plan plan;
        std::size_t listed = 0;       // the snapshots its menu lists now
        std::size_t listed_size = 0;  // their lines' bytes (menu_entry_size)
        menu_form head_for{0, 0};     // the form of the count head_size was told for
        std::optional<std::size_t> head_size = std::nullopt; // the menu's size without them
        };

    void look_at_series();
    void index(std::size_t k, const disk_image& disk, const std::vector<m3_loader_entry>& loaders);
    // Knows image k to have `r` free, or to take nothing more; `menu_to_come` when it has
    // no menu yet, which takes an entry of its own.
    void set_room(std::size_t k, room r, bool menu_to_come);
    void close(std::size_t k);
    std::optional<std::string> found(const snapshot_for_disk& s);
    struct looked_image {
        std::size_t k;
        disk_image disk;
        std::vector<m3_loader_entry> loaders;
        std::vector<std::uint64_t> prints;
    };
    const looked_image* look_at(std::size_t k);
    taken_image& take(std::size_t k);
    // Writes `n`, named from `s`, onto image k, its menu listing it as `listed`; the data
    // file is moved out of `s`.
    // `listed_size` is menu_entry_size(listed).
    void add(std::size_t k, taken_image& t, named_snapshot n, snapshot_for_disk& s,
             const std::string& source, const menu_entry& listed, std::size_t listed_size);
    void set_aside(std::size_t k);
    void set_aside_fullest();
    void write_set_aside();
    void take_back(std::vector<image_to_store>& batch, const std::vector<std::size_t>& entered);
    // Waits until at most `under_way` stores have not ended, and knows what became of the
    // images of those that ended.
    void end_stores(std::size_t under_way);
    void finish_storing() { end_stores(0); }
    std::string name_of(std::size_t k) const { return series_image(first_, k); }
    // The name `names` gives `source` that is free on the series.
    std::string free_name(const std::string& source, const run_names& names) const;
    // Counts what the menu of `t` lists now.
    void tell_listing(taken_image& t) const;
    // What the menu of image k takes more when it also lists a line of `added_size` bytes.
    disk_image::file_space menu_growth(std::size_t k, taken_image& t, std::size_t added_size);
    // The size of image k's menu beside its lines when it lists `count` snapshots.
    std::size_t menu_head_size(std::size_t k, std::size_t count);

    series_images& images_;
    std::string first_;
    std::size_t written_together_;
    std::size_t under_way_;
    std::optional<disk_image> blank_; // a new image of the series: as its first one is
    std::shared_ptr<const std::vector<std::uint8_t>> blank_bytes_; // its bytes, once made
    std::vector<room> rooms_;         // of each image of the series, as last known
    room_index open_; // of the images that may yet take a snapshot, by their room
    std::map<std::size_t, taken_image> taken_;
    // Images done with for now, their turns still held, until they are written together;
    // one that is placed on again is taken back from here.
    std::map<std::size_t, taken_image> set_aside_;
    std::set<std::size_t> storing_; // the images of the stores not known to have ended
    std::optional<looked_image> looked_; // the image last looked at for a snapshot there
    std::unordered_multimap<std::uint64_t, std::size_t> prints_; // data print -> image
    std::vector<std::vector<std::uint64_t>> image_prints_;      // of each image
    std::set<plus3_name> names_; // on the series, or given to a snapshot in this run
    // The size of a menu beside its lines, by the form of its count and the size of its
    // heading, which images of the series share.
    std::map<std::tuple<std::size_t, std::size_t, std::size_t>, std::size_t> head_sizes_;
    std::vector<std::uint8_t> menu_room_; // as many bytes as a menu: what a menu takes
};

} // namespace m3snap

// The files of one run on the host, the only part of the program that opens, creates,
// writes and replaces them. A name IMAGE:NAME (dsk/name.hpp) is the file NAME inside the
// +3 disk image IMAGE. Each image is read and its directory parsed once in a run; every
// change to it is made in memory, and it is written once, when the run is done with it,
// through one file beside it that is renamed over it.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/result.hpp"
#include "dsk/disk.hpp"
#include "dsk/name.hpp"
#include "io/file.hpp"
#include "io/image_file.hpp"
#include "io/image_update.hpp"
#include "io/parallel.hpp"

namespace m3snap {

// The run's own thread and the steps beside it (the stores of -zd) may call it at once:
// each call that reads or changes what it holds takes its turn.
class run_files {
  public:
    run_files() = default;
    run_files(const run_files&) = delete;
    run_files& operator=(const run_files&) = delete;

    // Reads the file `name` whole and closes it; "Cannot open" when it cannot be read.
    source_file open_source(const std::string& name);
    // The same for a switch beyond the three first conversions, which names a folder given
    // for a file as a folder.
    source_file open_file(const std::string& name);
    // Which loose files were read as sources, once each was read.
    const std::vector<std::optional<file_id>>& sources_read() const { return sources_; }
    // Takes `sources`, loose files read for sources of this run elsewhere, as its own.
    void remember_sources(const std::vector<std::optional<file_id>>& sources);
    // Reads the first `limit` bytes of the file `name`, one that may be missing: opening a
    // FIFO does not wait for a writer. Nothing when it is not there.
    std::optional<source_file> open_companion(const std::string& name, std::size_t limit);

    // The first `limit` bytes of the loose file `name` that may be about to be written
    // over, read without waiting for a FIFO's writer and not taken for a source; nothing
    // when it is not there or cannot be read.
    std::optional<std::vector<std::uint8_t>> first_bytes(const std::string& name, std::size_t limit);
    // The disk image `path` as this run reads it, parsed once; nothing when there is no
    // such file.
    const disk_image* disk_at(const std::string& path);
    // The image that the name IMAGE:NAME is inside, as this run reads it; nothing for a
    // loose file or an image that is not there.
    const disk_image* disk_holding(const std::string& name);
    // The bytes of `name` for -i, at most one more than largest_file; "Cannot open" when it
    // cannot be read.
    std::vector<std::uint8_t> read_whole(const std::string& name);

    // Creates the destination `name`: "Cannot create" when it cannot be created or is one
    // of the run's sources or destinations under any name. Returns the index to write it by.
    std::size_t create(const std::string& name);
    // Stores `bytes` as a new file `name` in the folder `folder` (made when missing),
    // never in place of one that is there: as "NAME-2.EXT", "NAME-3.EXT", ... when the name
    // is taken by another file; none when a file of one of those names already holds just
    // these bytes. The file is written whole under another name and then given its own.
    // Returns its name, and whether it was there already.
    struct fresh_file {
        std::string path;
        bool already_there;
    };
    fresh_file store_fresh(const std::string& folder, const std::string& name,
                           std::span<const std::uint8_t> bytes);
    // The disk image `path` as it is now, read and parsed without a turn at it and not
    // kept; nothing when there is no such file.
    std::optional<disk_image> look_at(const std::string& path);
    // The disk image `path` to change, read once this run has its turn at it, which it
    // keeps until the image is committed or released; nothing when there is no such file.
    std::optional<disk_image> take_image(const std::string& path);
    // Takes the turns at the images `paths` and reads them, on a thread of its own while the
    // run goes on, so that take_image finds them taken. A turn another run holds is not
    // waited for there: take_image waits for it in its turn. The turns that the run takes
    // no image by are given up with the run's files.
    void take_turns_ahead(std::vector<std::string> paths);
    // Makes `blank` the image `path`, taken before, which was not there: the disk its files
    // go onto.
    void begin_image(const std::string& path, std::shared_ptr<const std::vector<std::uint8_t>> blank);
    // Forgets the image `path`: gives up the turn at it, if held, what was read of it and
    // what was to be written into it.
    void release(const std::string& path);

    // True when a destination is inside a disk image.
    bool any_in_image() const;
    // True when a destination is the file standard output writes to.
    bool writes_standard_output() const;
    // Writes the bytes of the destination `index`. When `complete`, a write or close that
    // fails is a write error; otherwise the file is left as far as it got. A file inside an
    // image is stored into it at the commit (or start_each), from `file`'s bytes, which
    // stay as they are until then.
    void write(std::size_t index, const made_file& file);
    // The same, taking the bytes of a complete file inside an image, which the run lets go
    // on the thread that writes the image (start_each) once that is written.
    void write_taking(std::size_t index, made_file& file);
    // Stores the files written inside images into them, writes each such image once and
    // gives up the turn at it. A failure leaves every image as it was. Returns the
    // warnings about the images written.
    std::vector<message> commit();
    // The same in two steps, each image on its own: `start_each` starts writing the new
    // images beside the old ones and lets the run go on; `finish_each` puts each in place
    // once it is written, one that cannot be written left as it was, gives up the turns at
    // them, forgets them (an image taken again is read again) and says what became of each
    // image written into. In between, the run writes into none of those images, and
    // releasing one leaves it; files may be created and written for the next start_each.
    // The folders of the images put in place are forced by `force_folders_left`, once for
    // as many finish_each as came before it.
    struct image_outcome {
        std::string path;
        std::optional<failure> failed; // why it is as it was; nothing when it is written
        std::vector<message> warnings;
    };
    void start_each();
    std::vector<image_outcome> finish_each();
    void force_folders_left();

  private:
    struct held_image {
        std::string path;
        std::optional<disk_image> disk;     // nothing: there was no such file to read
        // The blank its files go onto when there was no such file; a +3 disk when nothing.
        std::shared_ptr<const std::vector<std::uint8_t>> made_from;
        std::optional<image_update> update; // this run's turn at it, once it writes into it
        std::optional<image_key> key;       // which file it is, once it writes into it
        bool not_a_source = false;          // told not to be a loose source of the run
        struct member {
            unsigned user;
            plus3_name name;
            std::span<const std::uint8_t> contents; // the bytes of the file written, kept
                                                    // by its writer until the commit
            std::vector<std::uint8_t> taken = {};   // or by the run (write_taking)
        };
        std::vector<member> members;
    };
    struct destination {
        stream loose;
        held_image* image = nullptr;
        unsigned user = 0;
        plus3_name name{};
    };

    // The images the run wrote files into.
    std::vector<held_image*> images_written_into();
    // The steps of disk_at, write and release, the turn taken.
    const disk_image* disk_read(const std::string& path);
    void write_to(destination& d, const made_file& file);
    void forget(const std::string& path);
    // The disk of image `h` with the files written into it stored.
    static disk_image with_members(const held_image& h);
    // The change to commit of image `h` when `disk` is its new disk; nothing when it stays
    // as it was.
    static std::optional<image_change> change_to(held_image& h, const disk_image& disk);
    // Gives up the turns at the images `written` into, their files stored.
    static void let_go(const std::vector<held_image*>& written);
    // The same on a thread of its own, while the run goes on.
    void let_go_beside(const std::vector<held_image*>& written);
    // What became of an image finish_each put in place, or did not.
    static void tell_outcome(const image_commit& done, image_outcome& o);
    // Waits until the turns given up beside are given up.
    void settle_turns_given_up();
    held_image& image_to_read(const std::string& path);
    // The image `path` that the run has its turn at, found by this name; none when none is.
    held_image* held_to_write(const std::string& path);
    // Keeps `update`, the run's turn at the image `path`, which `key` tells.
    held_image& hold(const std::string& path, const image_key& key, image_update update);
    // Makes the turns taken ahead the run's, once they are taken.
    void settle_turns_ahead();
    held_image& image_to_write(const std::string& path, const std::string& shown);
    std::optional<std::vector<std::uint8_t>> read_member(const image_member& m,
                                                         const std::optional<plus3_name>& name);
    bool in_use(const std::string& image, unsigned user, const plus3_name& name) const;
    // Which file the image `path` is: as told when the run took it to write, or now.
    image_key key_of(const std::string& path) const;
    // The loose files the run reads and those it is writing, which no destination may be.
    std::vector<std::optional<file_id>> files_to_keep() const;
    // True when the file `path` is one of the loose files the run reads.
    bool is_loose_source(const std::string& path) const;

    // The images that start_each started writing.
    struct images_writing {
        explicit images_writing(std::vector<held_image*> written)
            : images(std::move(written)), made(images.size()),
              writing(
                  images.size(),
                  [this](std::size_t k) {
                      made[k].emplace(with_members(*images[k]));
                      images[k]->members.clear();
                      return change_to(*images[k], *made[k]);
                  },
                  [this](std::size_t k) { made[k].reset(); }) {}
        std::vector<held_image*> images;
        // The new disk of each, made on its writing thread and let go there once written,
        // as the bytes the run took for it are once it is made: freeing them takes the
        // locks of the heaps of the threads that made them, which the run's own thread need
        // not wait for.
        std::vector<std::optional<disk_image>> made;
        images_being_written writing; // makes each image's change on its own thread
    };

    // The turns that take_turns_ahead is taking.
    struct turns_ahead {
        explicit turns_ahead(std::vector<std::string> names);
        std::vector<std::string> paths;
        std::vector<std::optional<image_key>> keys;
        std::vector<std::optional<image_update>> updates; // nothing: not taken
        steps_beside taking;
    };

    // The turns that let_go_beside is giving up.
    struct turns_given_up {
        explicit turns_given_up(std::vector<std::optional<image_update>> given);
        std::vector<std::optional<image_update>> updates;
        steps_beside giving_up;
    };

    shared_turn turn_;
    std::list<held_image> images_;
    std::optional<images_writing> writing_;
    std::vector<std::string> folders_left_; // to force, of the images finish_each put in place
    std::optional<turns_ahead> ahead_;
    std::optional<turns_given_up> given_up_;
    // The members the run reads or writes: the image each is in, as named, by its user
    // area and name.
    using member_uses = std::multimap<std::pair<unsigned, plus3_name>, std::string>;
    member_uses used_;
    // The same by the image, as named, so that an image is forgotten at once.
    std::map<std::string, std::vector<member_uses::iterator>> used_in_;
    // Tells that the run reads or writes the member `name` of user area `user` of `image`.
    void use(unsigned user, const plus3_name& name, const std::string& image);
    // Which files the loose sources are, each closed once it is read; nothing for one whose
    // identity could not be told.
    std::vector<std::optional<file_id>> sources_;
    std::vector<destination> destinations_;
};

} // namespace m3snap

#include "io/image_update.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "errors/errors.hpp"
#include "io/cleanup.hpp"
#include "io/file.hpp"
#include "io/host.hpp"
#include "io/own_names.hpp"
#include "io/parallel.hpp"
#include "io/platform.hpp"
#include "io/spin_turn.hpp"

namespace m3snap {

namespace fs = std::filesystem;

namespace {

// A file of the program's own, removed when this goes unless it was kept.
class own_file {
  public:
    own_file(std::string name, cleanup_entry entry)
        : name_(std::move(name)), entry_(std::move(entry)) {}
    own_file(own_file&& other) noexcept
        : name_(std::move(other.name_)), entry_(std::exchange(other.entry_, std::nullopt)) {}
    own_file& operator=(own_file&& other) noexcept {
        if (this != &other) {
            remove();
            name_ = std::move(other.name_);
            entry_ = std::exchange(other.entry_, std::nullopt);
        }
        return *this;
    }
    own_file(const own_file&) = delete;
    own_file& operator=(const own_file&) = delete;
    ~own_file() { remove(); }
    const std::string& name() const { return name_; }
    // The file has gone under another name: nothing to remove.
    void keep() { entry_.reset(); }

  private:
    void remove() {
        if (entry_) host::remove_file(name_.c_str());
        entry_.reset();
    }
    std::string name_;
    std::optional<cleanup_entry> entry_;
};

// The whole of a file, read by `read(buf, n)`, which gives the bytes it read, 0 at the
// end, or nothing on a read error. Ends the run via bad_image past the largest image.
template <class Read>
std::optional<std::vector<std::uint8_t>> read_whole(const std::string& path, Read read) {
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t chunk = 65536;
    for (std::size_t got = chunk; got > 0;) {
        if (bytes.size() > largest_file) bad_image(path, "larger than any disk image");
        const std::size_t at = bytes.size();
        bytes.resize(at + chunk);
        const std::optional<std::size_t> n = read(bytes.data() + at, chunk);
        if (!n) return std::nullopt;
        got = *n;
        bytes.resize(at + got);
    }
    return bytes;
}

// The names in `folder`, as the run first found them there. A temporary file of an image
// is left behind only by a run that ended while it held the image's lock; one left after
// this look is left for a later run, and one that went since is not missed. So a run that
// changes many images in one folder reads the folder once. Updates opened on several
// threads take turns at the list.
const std::vector<std::string>& names_in(const fs::path& folder) {
    static std::map<fs::path, std::vector<std::string>> listed;
    static std::atomic_flag listing = ATOMIC_FLAG_INIT;
    const spin_turn turn(listing);
    if (const auto at = listed.find(folder); at != listed.end()) return at->second;
    // Listed whole before it is kept: a listing cut short by a lack of memory is not.
    std::vector<std::string> names = names_in_folder(host::name_of(folder));
    return listed.emplace(folder, std::move(names)).first->second;
}

// How many new images are written and forced to the disk at once, each an open file.
constexpr std::size_t images_at_once = 64;

} // namespace

struct image_update::state {
    image_place place;
    image_lock lock;
    std::optional<host::file_facts> old;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::optional<own_file> temporary; // the new image while it is not in place
    host::handle temporary_file;

    // A new image not put in place goes, closed first as Windows wants, before the lock.
    ~state() {
        temporary_file = host::handle();
        temporary.reset();
    }
    const std::string& path() const { return place.path; }
    std::string target() const { return host::name_of(place.target); }
    // Temporary files that no run is using while this one holds the lock.
    void remove_left_behind() const {
        std::error_code ec;
        for (const std::string& name : names_in(place.folder))
            if (place.is_temporary(name)) fs::remove(place.folder / host::path_of(name), ec);
    }
    // Reads the image; false when this run may not write it.
    bool read() {
        host::handle image;
        const host::open_result opened = host::open_for_update(target(), image);
        if (opened != host::open_result::opened) return opened == host::open_result::missing;
        old = host::facts_of(image);
        if (!old) return false;
        if (!old->regular) bad_image(path(), "not a regular file");
        bytes = read_whole(path(), [&](std::uint8_t* buf, std::size_t n) {
            return host::read_some(image, buf, n);
        });
        return bytes.has_value();
    }
    // Writes `contents` to a new file beside the image and starts their way to the disk.
    void write_beside(std::span<const std::uint8_t> contents) {
        temporary = create_beside();
        if (!temporary || !host::write_all(temporary_file, contents))
            write_error_caused(path(), host::last_error_text());
        host::start_writeback(temporary_file);
    }
    // Waits until the new file is on the disk, and closes it.
    void force_beside() {
        const bool forced = host::force_to_disk(temporary_file);
        if (!temporary_file.close() || !forced) write_error_caused(path(), host::last_error_text());
    }
    // Renames the new file over the image.
    void put_in_place() {
        if (!host::rename_over(temporary->name(), target()))
            write_error_caused(path(), host::last_error_text());
        temporary->keep();
        temporary.reset();
    }
    // A new file beside the image, with the old one's owner, group and bits. Its name is
    // in the clean-up list before the file is made, and interrupts wait meanwhile.
    std::optional<own_file> create_beside() {
        for (;;) {
            const interrupts_held held_back;
            std::string name = place.new_temporary_name();
            cleanup_entry entry(name);
            switch (host::create_exclusive(name, old, temporary_file)) {
            case host::creation::made:
                return own_file(std::move(name), std::move(entry));
            case host::creation::failed:
                return std::nullopt;
            case host::creation::name_taken:
                break;
            }
        }
    }
};

image_update::image_update(std::unique_ptr<state> s) : s_(std::move(s)) {}
image_update::image_update(image_update&&) noexcept = default;
image_update& image_update::operator=(image_update&&) noexcept = default;
image_update::~image_update() = default;

std::optional<image_update> image_update::open(const std::string& path,
                                               std::chrono::milliseconds wait) {
    std::optional<image_lock> lock = image_lock::take(path, wait);
    if (!lock) return std::nullopt;
    return open(std::move(*lock));
}

std::optional<image_update> image_update::open(image_lock lock) {
    if (!lock.held()) return std::nullopt;
    auto s = std::unique_ptr<state>(
        new state{image_place::of(lock.path()), std::move(lock), {}, {}, {}, {}});
    s->remove_left_behind();
    if (!s->read()) return std::nullopt;
    return image_update(std::move(s));
}

const std::optional<std::vector<std::uint8_t>>& image_update::bytes() const {
    return s_->bytes;
}

const std::string& image_update::path() const {
    return s_->path();
}

// The steps of committing images, each over all the changes at once.
struct image_commits {
    const std::vector<image_change>& changes;
    std::vector<std::exception_ptr> failed = std::vector<std::exception_ptr>(changes.size());
    std::vector<std::string> folders = {}; // of the renames, each once

    image_update::state& state(std::size_t k) const { return *changes[k].update->s_; }

    // Writes each new image beside its old one and forces it to the disk, a few at a time:
    // the writes of a few are made before the first waits for the disk, so that the waits
    // overlap, and each new file is closed once it is on the disk. A change that failed is
    // not tried further.
    void write_and_force() {
        for (std::size_t from = 0; from < changes.size(); from += images_at_once) {
            const std::size_t n = std::min(images_at_once, changes.size() - from);
            const auto each = [&](auto step) {
                const std::vector<std::exception_ptr> thrown = on_each(n, [&](std::size_t k) {
                    if (!failed[from + k]) step(from + k);
                });
                for (std::size_t k = 0; k < n; ++k)
                    if (thrown[k]) failed[from + k] = thrown[k];
            };
            each([&](std::size_t k) { state(k).write_beside(changes[k].bytes); });
            each([&](std::size_t k) { state(k).force_beside(); });
        }
    }
    // Renames the new image of change k over its old one; a warning when it has other names.
    std::optional<std::string> put_in_place(std::size_t k) {
        image_update::state& s = state(k);
        std::string folder = host::name_of(s.place.folder);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
        // Made before the rename, after which nothing here fails.
        std::optional<std::string> warning;
        if (s.old && s.old->links > 1)
            warning = s.path() + " has other names (hard links), which keep the old image";
        s.put_in_place();
        return warning;
    }
    // Forces each folder of a rename, also of those before one that failed.
    void force_folders() const {
        for (const std::string& folder : folders)
            host::force_folder(folder);
    }
    // The same, left to `force_folders`: each folder not in `left` yet is added to it.
    // Once the renames are made this takes no memory, as `left` has room for them.
    void leave_folders(std::vector<std::string>& left) {
        for (std::string& folder : folders)
            if (std::find(left.begin(), left.end(), folder) == left.end())
                left.push_back(std::move(folder));
    }
};

void force_folders(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
        host::force_folder(folder);
}

std::vector<std::string> commit_images(const std::vector<image_change>& changes) {
    image_commits c{changes};
    c.write_and_force();
    rethrow_first(c.failed);
    std::vector<std::string> warnings;
    try {
        for (std::size_t k = 0; k < changes.size(); ++k)
            if (std::optional<std::string> w = c.put_in_place(k)) warnings.push_back(std::move(*w));
    } catch (...) {
        c.force_folders();
        throw;
    }
    c.force_folders();
    return warnings;
}

struct images_being_written::writing {
    writing(std::size_t images, image_change_of c, image_written w)
        : change_of(std::move(c)), written(std::move(w)), made(images) {}
    image_change_of change_of;
    image_written written;
    std::vector<std::optional<image_change>> made; // of each image; its bytes go once written
    std::optional<steps_beside> beside = std::nullopt;

    // Makes the change of image k, writes it beside the image and forces it to the disk.
    // What it was made of goes as soon as it is in the file, before the wait for the disk.
    void write(std::size_t k) {
        struct told {
            const writing& w;
            std::size_t k;
            bool done = false;
            void now() {
                if (!std::exchange(done, true) && w.written) w.written(k);
            }
            ~told() { now(); }
        } once_written{*this, k};
        made[k] = change_of(k);
        if (!made[k]) return;
        image_update::state& s = *made[k]->update->s_;
        s.write_beside(made[k]->bytes);
        made[k]->bytes = {};
        once_written.now();
        s.force_beside();
    }
};

// Each image is made, written and forced on a thread of its own, so that the waits for the
// disk overlap.
images_being_written::images_being_written(std::size_t images, image_change_of change_of,
                                           image_written written)
    : writing_(std::make_unique<writing>(images, std::move(change_of), std::move(written))) {
    writing_->beside.emplace(images, [w = writing_.get()](std::size_t k) { w->write(k); });
}

images_being_written::~images_being_written() = default;

std::vector<image_commit> images_being_written::put_in_place(std::vector<std::string>* folders_left) {
    const std::vector<std::exception_ptr> failed = writing_->beside->wait();
    writing_->beside.reset();
    std::vector<image_commit> done(failed.size());
    std::vector<image_change> changes;
    std::vector<std::size_t> image_of; // the image of each change
    for (std::size_t k = 0; k < done.size(); ++k) {
        done[k].failed = failed[k];
        if (!failed[k] && writing_->made[k]) {
            changes.push_back(*writing_->made[k]);
            image_of.push_back(k);
        }
    }
    image_commits c{changes};
    c.folders.reserve(changes.size());
    if (folders_left) folders_left->reserve(folders_left->size() + changes.size());
    for (std::size_t j = 0; j < changes.size(); ++j) {
        image_commit& d = done[image_of[j]];
        try {
            d.warning = c.put_in_place(j);
        } catch (...) {
            d.failed = std::current_exception();
        }
    }
    if (folders_left)
        c.leave_folders(*folders_left);
    else
        c.force_folders();
    return done;
}

} // namespace m3snap

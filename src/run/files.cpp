/*
 * Keeps a run's state about its files: images held in memory, members in use, loose sources read
 * and destinations opened. A name either splits into IMAGE:NAME and goes through a held image, or
 * is a loose file opened as a stream. Files for an image are queued as members by write, then
 * stored and written either by commit or by start_each and finish_each, which work beside the run.
 * Helpers that touch the shared state take no turn of their own and lean on the one their caller
 * holds.
 */
#include "run/files.hpp"

#include <algorithm>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include "errors/errors.hpp"
#include "io/host.hpp"
#include "io/new_file.hpp"

namespace m3snap {

namespace {

// True when the file `path` is a regular file that holds just `bytes`.
bool holds(const std::string& path, std::span<const std::uint8_t> bytes) {
    stream in = stream::open_read_at_once(path.c_str());
    // The size is compared first, so a file of another length is turned down without being read.
    if (!in || in.regular_size() != static_cast<std::int64_t>(bytes.size())) return false;
    // One byte more than expected is asked for, so a file that grew after the size was told
    // compares unequal.
    const file_bytes got = read_up_to(in, bytes.size() + 1);
    return !got.failed && std::equal(got.bytes.begin(), got.bytes.end(), bytes.begin(), bytes.end());
}

} // namespace

// An image read under this very name: its messages name it as it was typed.
run_files::held_image& run_files::image_to_read(const std::string& path) {
    for (held_image& h : images_)
        if (h.path == path) return h;
    // A missing image is kept too, with no disk, so later reads under this name do not look for it
    // again. The entries live in a list, whose references stay good as others are added.
    std::optional<std::vector<std::uint8_t>> bytes = read_image_file(path);
    std::optional<disk_image> disk;
    if (bytes) disk.emplace(std::move(*bytes), path);
    return images_.emplace_back(held_image{path, std::move(disk), nullptr, std::nullopt, std::nullopt, false, {}});
}

// The image to write into, read again once this run has its turn at it: as it is, or no
// disk when there is no such file (its files go onto a blank one at the commit).
run_files::held_image& run_files::image_to_write(const std::string& path,
                                                 const std::string& shown) {
    if (held_image* w = held_to_write(path)) return *w;
    // A turn taken ahead may be this one, or this image's under another name; one being
    // given up is given up before it is taken again.
    settle_turns_ahead();
    settle_turns_given_up();
    // Looked for again because settling may just have made a turn taken ahead into a held one.
    if (held_image* w = held_to_write(path)) return *w;
    // The same file may be held under another name. Both names must share one held image, or each
    // would gather its own changes and the run would seek a second turn at a file it already has.
    const image_key key = image_key::of(path);
    for (held_image& w : images_)
        if (w.update && w.key->same(key)) return w;
    std::optional<image_update> update = image_update::open(path);
    if (!update) cannot_create(shown);
    return hold(path, key, std::move(*update));
}

run_files::held_image* run_files::held_to_write(const std::string& path) {
    for (held_image& w : images_)
        if (w.update && w.path == path) return &w;
    return nullptr;
}

run_files::held_image& run_files::hold(const std::string& path, const image_key& key,
                                       image_update update) {
    const std::optional<std::vector<std::uint8_t>>& bytes = update.bytes();
    std::optional<disk_image> disk;
    // The bytes are copied, not moved: change_to later compares the new disk with those the update
    // still holds.
    if (bytes) disk.emplace(*bytes, path);
    // An image already read under this name is refreshed in place, not added a second time, so
    // what was read before the turn was had gives way to the bytes read under it.
    for (held_image& h : images_)
        if (h.path == path) {
            h.disk = std::move(disk);
            h.update.emplace(std::move(update));
            h.key = key;
            return h;
        }
    return images_.emplace_back(held_image{path, std::move(disk), nullptr, std::move(update), key, false, {}});
}

// A turn is taken ahead only when no other run holds it: a wait there would hold the run
// up where it may not need the image at all.
run_files::turns_ahead::turns_ahead(std::vector<std::string> names)
    : paths(std::move(names)), keys(paths.size()), updates(paths.size()),
      taking(paths.size(), [this](std::size_t k) {
          // Each step writes just its own slot k of keys and updates, which were sized beforehand;
          // settle_turns_ahead reads them after the wait.
          keys[k] = image_key::of(paths[k]);
          updates[k] = image_update::open(paths[k], std::chrono::milliseconds{0});
      }, 1) {}

void run_files::take_turns_ahead(std::vector<std::string> paths) {
    const shared_turn::held turn(turn_);
    // An earlier batch is taken in first, since emplacing a new one over it would throw its turns
    // away.
    settle_turns_ahead();
    std::erase_if(paths, [&](const std::string& p) { return held_to_write(p) != nullptr; });
    if (!paths.empty()) ahead_.emplace(std::move(paths));
}

// A turn that could not be taken ahead (another run's, or a failure) is taken again in its
// turn, which says why it cannot be had.
void run_files::settle_turns_ahead() {
    if (!ahead_) return;
    // The turns not held go with the others, whatever a hold throws.
    const struct settled {
        std::optional<turns_ahead>& ahead;
        ~settled() { ahead.reset(); }
    } settled{ahead_};
    // The wait gives one exception slot for each path. A failed step is passed over here, and
    // image_to_write then opens that image itself.
    const std::vector<std::exception_ptr> failed = ahead_->taking.wait();
    for (std::size_t k = 0; k < ahead_->paths.size(); ++k)
        if (!failed[k] && ahead_->updates[k])
            hold(ahead_->paths[k], *ahead_->keys[k], std::move(*ahead_->updates[k]));
}

std::optional<std::vector<std::uint8_t>>
run_files::read_member(const image_member& m, const std::optional<plus3_name>& name) {
    if (!name) return std::nullopt;
    held_image& h = image_to_read(m.image);
    if (!h.disk) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> contents = h.disk->read(m.user, *name);
    // Only a member that was found counts as in use, so a missing one can still be created later.
    if (contents) use(m.user, *name, m.image);
    return contents;
}

bool run_files::in_use(const std::string& image, unsigned user, const plus3_name& name) const {
    std::optional<image_key> key; // of `image`, told once it is needed
    // Only uses with the same user area and name are looked at. The image names are compared as
    // text first; the file's key, which may have to be asked of the host, is worked out at most
    // once for the image sought.
    for (auto [at, end] = used_.equal_range({user, name}); at != end; ++at) {
        if (at->second == image) return true;
        if (!key) key = key_of(image);
        if (key_of(at->second).same(*key)) return true;
    }
    return false;
}

image_key run_files::key_of(const std::string& path) const {
    // The key kept when the image was taken is preferred over asking the host again.
    for (const held_image& h : images_)
        if (h.path == path && h.key) return *h.key;
    return image_key::of(path);
}

bool run_files::is_loose_source(const std::string& path) const {
    const stream image = stream::open_read_at_once(path.c_str());
    // Compared by file identity and not by name, so another path to the same file is recognised
    // too. A file that cannot be opened or identified counts as no source.
    const std::optional<file_id> id = image ? image.identity() : std::nullopt;
    if (!id) return false;
    for (const std::optional<file_id>& s : sources_)
        if (s && s->same(*id)) return true;
    return false;
}

std::vector<std::optional<file_id>> run_files::files_to_keep() const {
    std::vector<std::optional<file_id>> keep = sources_;
    // Loose destinations still open are included, so two destinations cannot be the same file
    // under different names. Those inside images have an empty stream and are passed over.
    for (const destination& d : destinations_)
        if (d.loose) keep.push_back(d.loose.identity());
    return keep;
}

source_file run_files::open_source(const std::string& name) {
    const shared_turn::held turn(turn_);
    if (const std::optional<image_member> m = split_image_name(name)) {
        std::optional<std::vector<std::uint8_t>> bytes =
            read_member(*m, plus3_name_of(m->name, m->image));
        if (!bytes) cannot_open(name);
        return {name, std::move(*bytes), true, false};
    }
    stream in = stream::open_read(name.c_str());
    if (!in) cannot_open(name);
    const bool positionable = in.positionable();
    // Reading one byte past largest_file lets a caller tell a file that is too large from one of
    // exactly that size.
    file_bytes got = read_up_to(in, largest_file + 1);
    sources_.push_back(in.identity());
    return {name, std::move(got.bytes), positionable, got.failed};
}

void run_files::remember_sources(const std::vector<std::optional<file_id>>& sources) {
    const shared_turn::held turn(turn_);
    sources_.insert(sources_.end(), sources.begin(), sources.end());
}

std::optional<source_file> run_files::open_companion(const std::string& name, std::size_t limit) {
    const shared_turn::held turn(turn_);
    if (const std::optional<image_member> m = split_image_name(name)) {
        // A name that gives no +3 name reaches read_member as nothing and comes back as a missing
        // companion.
        std::optional<std::vector<std::uint8_t>> bytes = read_member(*m, to_plus3_name(m->name));
        if (!bytes) return std::nullopt;
        // The smaller of the two sizes is taken because resize would otherwise pad a short member
        // with zeros up to limit.
        bytes->resize(std::min(bytes->size(), limit));
        return source_file{name, std::move(*bytes), true, false};
    }
    stream in = stream::open_read_at_once(name.c_str());
    if (!in) return std::nullopt;
    file_bytes got = read_up_to(in, limit);
    sources_.push_back(in.identity());
    return source_file{name, std::move(got.bytes), true, got.failed};
}

std::optional<std::vector<std::uint8_t>> run_files::first_bytes(const std::string& name,
                                                               std::size_t limit) {
    stream in = stream::open_read_at_once(name.c_str());
    if (!in) return std::nullopt;
    file_bytes got = read_up_to(in, limit);
    if (got.failed) return std::nullopt;
    return std::move(got.bytes);
}

// The pointer leads into the image the run holds, so it must not be used after that image is
// released or finish_each has forgotten it.
const disk_image* run_files::disk_at(const std::string& path) {
    const shared_turn::held turn(turn_);
    return disk_read(path);
}

const disk_image* run_files::disk_holding(const std::string& name) {
    const shared_turn::held turn(turn_);
    const std::optional<image_member> m = split_image_name(name);
    return m ? disk_read(m->image) : nullptr;
}

const disk_image* run_files::disk_read(const std::string& path) {
    held_image& h = image_to_read(path);
    return h.disk ? &*h.disk : nullptr;
}

source_file run_files::open_file(const std::string& name) {
    // A name that splits as IMAGE:NAME is not tested as a folder.
    if (!split_image_name(name) && is_folder(name))
        cannot_open(name, "a folder: give its files, for instance " + name + "/*");
    return open_source(name);
}

std::vector<std::uint8_t> run_files::read_whole(const std::string& name) {
    source_file s = open_file(name);
    if (s.read_failed) cannot_open(name);
    return std::move(s.bytes);
}

std::size_t run_files::create(const std::string& name) {
    const shared_turn::held turn(turn_);
    if (const std::optional<image_member> m = split_image_name(name)) {
        const plus3_name file = plus3_name_of(m->name, m->image);
        // Checked before the image is taken, so a member already read or created in this run is
        // refused without seeking a turn. The use recorded below is what makes a second create of
        // the same member fail.
        if (in_use(m->image, m->user, file)) cannot_create(name);
        held_image& h = image_to_write(m->image, name);
        // Told once for the files a delivery writes into the image: no source is read
        // between them.
        if (!h.not_a_source) {
            if (is_loose_source(m->image)) cannot_create(name);
            h.not_a_source = true;
        }
        use(m->user, file, m->image);
        destinations_.push_back({stream(), &h, m->user, file});
        return destinations_.size() - 1;
    }
    // A loose destination may not be an image whose members the run reads or writes: writing it
    // would replace the very image they are in.
    for (const auto& [member, image] : used_)
        if (same_image_file(image, name)) cannot_create(name);
    stream s = stream::create(name.c_str(), files_to_keep());
    if (!s) cannot_create(name);
    destinations_.push_back({std::move(s), nullptr, 0, {}});
    // The index holds until destinations_ is next cleared or shortened: commit and start_each
    // empty it, and release may shift the later entries down.
    return destinations_.size() - 1;
}

run_files::fresh_file run_files::store_fresh(const std::string& folder, const std::string& name,
                                             std::span<const std::uint8_t> bytes) {
    make_folders(folder);
    // The name has no folder: its extension is after its last dot but a first one.
    const std::size_t dot = name.find_last_of('.');
    // For "game.z80" the dot is at 4, giving "game" and ".z80", so the second try is "game-2.z80".
    // For ".z80" the dot is at 0 and there is no extension, so the second try is ".z80-2".
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : "";
    for (unsigned n = 1;;) {
        std::string tried = path_in(folder, n == 1 ? name : stem + "-" + std::to_string(n) + ext);
        if (name_taken(tried)) {
            if (holds(tried, bytes)) return {std::move(tried), true};
            ++n;
            continue;
        }
        // Taken between the look and the naming: that name is looked at again.
        if (publish_new_file(tried, bytes) == new_file::made) return {std::move(tried), false};
    }
}

std::optional<disk_image> run_files::look_at(const std::string& path) {
    std::optional<std::vector<std::uint8_t>> bytes = read_image_file(path);
    if (!bytes) return std::nullopt;
    return disk_image(std::move(*bytes), path);
}

std::optional<disk_image> run_files::take_image(const std::string& path) {
    const shared_turn::held turn(turn_);
    held_image& h = image_to_write(path, path);
    // An update without bytes means the turn is held but there is no such file; the turn stays
    // held, so begin_image can follow.
    if (!h.update->bytes()) return std::nullopt;
    // The caller gets a copy. Changes to it do not reach the held image; files get there through
    // create and write.
    return *h.disk;
}

void run_files::begin_image(const std::string& path, std::shared_ptr<const std::vector<std::uint8_t>> blank) {
    const shared_turn::held turn(turn_);
    held_image& h = image_to_write(path, path);
    // The blank is ignored when the image file exists, so it cannot displace a disk already there.
    if (!h.update->bytes()) h.made_from = std::move(blank);
}

void run_files::release(const std::string& path) {
    const shared_turn::held turn(turn_);
    forget(path);
}

void run_files::forget(const std::string& path) {
    // An image being written stays until it is in place or as it was.
    if (writing_ && std::any_of(writing_->images.begin(), writing_->images.end(),
                                [&](const held_image* h) { return h->path == path; }))
        return;
    // Destinations go before the image: they point at it, and the test reads its path through that
    // pointer.
    std::erase_if(destinations_, [&](const destination& d) { return d.image && d.image->path == path; });
    images_.remove_if([&](const held_image& h) { return h.path == path; });
    // The iterators kept for this image let its uses be erased without searching used_. Erasing
    // one multimap entry leaves the iterators to the others good.
    if (const auto uses = used_in_.extract(path))
        for (const member_uses::iterator& at : uses.mapped())
            used_.erase(at);
}

void run_files::use(unsigned user, const plus3_name& name, const std::string& image) {
    used_in_[image].push_back(used_.emplace(std::pair(user, name), image));
}

bool run_files::any_in_image() const {
    for (const destination& d : destinations_)
        if (d.image) return true;
    return false;
}

bool run_files::writes_standard_output() const {
    for (const destination& d : destinations_)
        if (d.loose && d.loose.is_standard_output()) return true;
    return false;
}

void run_files::write(std::size_t index, const made_file& file) {
    const shared_turn::held turn(turn_);
    write_to(destinations_[index], file);
}

void run_files::write_to(destination& d, const made_file& file) {
    if (d.image) {
        // An incomplete file is not queued, so the image never receives part of a member. A loose
        // one is written as far as it goes, and a failure to write it goes unreported.
        if (file.complete) d.image->members.push_back({d.user, d.name, file.bytes});
        return;
    }
    const bool written = d.loose.write(file.bytes.data(), file.bytes.size()) == file.bytes.size();
    // Closed even when the write fell short, and its result kept, since a close can report a
    // failure the write did not.
    const bool closed = d.loose.close();
    if (file.complete && !(written && closed)) write_error(file.name);
}

void run_files::write_taking(std::size_t index, made_file& file) {
    const shared_turn::held turn(turn_);
    destination& d = destinations_[index];
    // Loose and incomplete files have nothing to hand to a writing thread, so they go the ordinary
    // way and keep their bytes.
    if (!d.image || !file.complete) {
        write_to(d, file);
        return;
    }
    held_image::member& m = d.image->members.emplace_back(
        held_image::member{d.user, d.name, {}, std::exchange(file.bytes, {})});
    // Set once the bytes are in their final vector: the span points at that vector's buffer, which
    // moves along with it when members grows.
    m.contents = m.taken;
}

std::vector<run_files::held_image*> run_files::images_written_into() {
    std::vector<held_image*> written;
    // An image taken but given no files is not among them, so commit neither writes it nor gives
    // up its turn.
    for (held_image& h : images_)
        if (!h.members.empty()) written.push_back(&h);
    return written;
}

disk_image run_files::with_members(const held_image& h) {
    // Works on a copy, leaving the held disk as it was. The starting point is the disk read, else
    // the blank given to begin_image, else a blank +3 disk.
    std::optional<disk_image> disk = h.disk;
    if (!disk && h.made_from)
        disk.emplace(std::vector<std::uint8_t>(*h.made_from), h.path);
    if (!disk) disk.emplace(disk_image::blank(h.path));
    for (const held_image::member& m : h.members)
        disk->write(m.user, m.name, m.contents);
    return std::move(*disk);
}

std::optional<image_change> run_files::change_to(held_image& h, const disk_image& disk) {
    // An image the run leaves as it was is not written again.
    if (h.update->bytes() == disk.serialised()) return std::nullopt;
    // The change points at the held update, so the turn must not be let go before the image is
    // committed.
    return image_change{&*h.update, disk.serialised()};
}

void run_files::let_go(const std::vector<held_image*>& written) {
    for (held_image* h : written) {
        // The disk stays, so after a commit the run reads the image as it was written without
        // opening it again.
        h->update.reset();
        h->made_from.reset();
        h->members.clear();
    }
}

run_files::turns_given_up::turns_given_up(std::vector<std::optional<image_update>> given)
    : updates(std::move(given)),
      giving_up(updates.size(), [this](std::size_t k) { updates[k].reset(); }, 1) {}

void run_files::let_go_beside(const std::vector<held_image*>& written) {
    // One batch is given up at a time: the earlier one is waited for before given_up_ is replaced.
    settle_turns_given_up();
    std::vector<std::optional<image_update>> given;
    // The room is reserved before any update is moved. If memory runs out here, the turns are
    // still in their images, and finish_each can let them go itself.
    given.reserve(written.size());
    for (held_image* h : written) given.push_back(std::move(h->update));
    let_go(written);
    given_up_.emplace(std::move(given));
}

void run_files::settle_turns_given_up() {
    if (given_up_) given_up_->giving_up.wait();
    given_up_.reset();
}

std::vector<message> run_files::commit() {
    const shared_turn::held turn(turn_);
    const std::vector<held_image*> written = images_written_into();
    std::vector<image_change> changes;
    for (held_image* h : written) {
        // The new disk is stored in the held image first, and the change is made from that lasting
        // copy and not from a temporary.
        h->disk = with_members(*h);
        if (std::optional<image_change> c = change_to(*h, *h->disk)) changes.push_back(*c);
    }
    std::vector<message> warnings;
    for (const std::string& w : commit_images(changes))
        warnings.push_back(warning(w));
    // Reached once commit_images has returned, as the changes point at the updates that are reset
    // here.
    let_go(written);
    destinations_.clear();
    return warnings;
}

void run_files::start_each() {
    const shared_turn::held turn(turn_);
    // The queued members are in the held images by now, so the destinations can go, and the next
    // files created count from 0 again.
    destinations_.clear();
    // Any earlier start_each must have been finished by finish_each, since emplacing replaces what
    // writing_ holds.
    writing_.emplace(images_written_into());
}

void run_files::force_folders_left() {
    force_folders(folders_left_);
    // Reached only when the forcing did not throw; otherwise the list is kept.
    folders_left_.clear();
}

std::vector<run_files::image_outcome> run_files::finish_each() {
    images_writing* w = nullptr;
    std::vector<image_outcome> outcomes;
    {
        const shared_turn::held turn(turn_);
        // A start_each must have come before: writing_ is used without being tested.
        w = &*writing_;
        // Made before the images are put in place, so that telling what became of each
        // takes as little memory as can be.
        outcomes.reserve(w->images.size());
        for (const held_image* h : w->images)
            outcomes.push_back({h->path, std::nullopt, {}});
    }
    // Waiting for the images and putting them in place take no turn: the run changes none
    // of them meanwhile, and no other of its steps finishes them.
    const std::vector<image_commit> done = w->writing.put_in_place(&folders_left_);
    const shared_turn::held turn(turn_);
    // The outcomes were made in the order of w->images, so index k is the same image in both
    // lists.
    for (std::size_t k = 0; k < done.size(); ++k)
        tell_outcome(done[k], outcomes[k]);
    try {
        let_go_beside(w->images);
    } catch (const std::bad_alloc&) {
        // No memory to give the turns up beside: they go now.
        let_go(w->images);
    }
    // Reset before forgetting, because forget leaves alone an image that writing_ still lists.
    writing_.reset();
    for (const image_outcome& o : outcomes)
        forget(o.path);
    return outcomes;
}

void run_files::tell_outcome(const image_commit& done, image_outcome& o) {
    try {
        if (done.warning) o.warnings.push_back(warning(*done.warning));
        // Rethrown to sort it by type: a failure keeps its own message, while running out of
        // memory ends in the second handler.
        if (done.failed) std::rethrow_exception(done.failed);
    } catch (const failure& e) {
        o.failed = copy_or_out_of_memory(e);
    } catch (const std::bad_alloc&) {
        // A warning not said; an image not in place is still told.
        if (done.failed) o.failed = out_of_memory();
    }
}

} // namespace m3snap

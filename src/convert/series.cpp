#include "convert/series.hpp"

#include <algorithm>

#include "basic/menu.hpp"
#include "convert/pairs.hpp"
#include "convert/titles.hpp"

namespace m3snap {

namespace {

const plus3_name& menu_name() {
    static const plus3_name name = *to_plus3_name(disk_menu_name);
    return name;
}

bool is_menu(const disk_file& f) {
    return f.user == 0 && f.name == menu_name() && f.fault.empty();
}

std::optional<std::vector<std::uint8_t>> menu_file(const disk_image& disk) {
    for (const disk_file& f : disk.files())
        if (is_menu(f)) return disk.read(0, f.name);
    return std::nullopt;
}

bool has_menu(const disk_image& disk) {
    const std::vector<disk_file> files = disk.files();
    return std::any_of(files.begin(), files.end(), is_menu);
}

// The loaders the menu lists: those of user area 0, which the +3's LOAD finds.
std::vector<std::string> loader_names(const std::vector<m3_loader_entry>& loaders) {
    std::vector<std::string> names;
    for (const m3_loader_entry& l : loaders)
        if (l.user == 0) names.push_back(plus3_text(l.loader));
    return names;
}

series_placement::room room_of(const disk_image& disk) {
    return {disk.free_blocks() * disk.layout().block_size, disk.free_entries()};
}

// The least room the two files of `n` can take on any disk: their bytes.
std::size_t least_bytes(const named_snapshot& n) {
    return n.loader_file.size() + n.data_file->size();
}

} // namespace

std::string layout_names() {
    std::string names = "the layouts are";
    for (const blank_layout& l : blank_layouts)
        names += std::string(&l == &blank_layouts.front() ? " " : ", ") + std::string(l.name) +
                 " (" + std::string(l.what) + ")";
    return names;
}

void make_menu(image_plan& plan) {
    if (!plan.menu) return;
    const menu_to_make& m = *plan.menu;
    plan.edits.files.push_back(
        {plan.image + ":" + std::string(disk_menu_name),
         disk_menu({menu_listing(loader_names(m.loaders), m.kept, m.added), plan.image, m.disk, 0}),
         true});
    plan.menu.reset();
}

std::string series_image(const std::string& first, std::size_t k) {
    if (k == 0) return first;
    const std::size_t dot = first.size() - 4; // the name ends in ".dsk", in any case
    return first.substr(0, dot) + "-" + std::to_string(k + 1) + first.substr(dot);
}

series_placement::series_placement(series_images& images, std::string first,
                                   const std::optional<std::string>& layout,
                                   std::size_t written_together, std::size_t under_way)
    : images_(images), first_(std::move(first)), written_together_(written_together),
      under_way_(under_way) {
    look_at_series();
    if (blank_) return;
    // A new series: its first image of the layout asked for, else a +3 disk.
    if (!layout) {
        blank_.emplace(disk_image::blank(name_of(0)));
        return;
    }
    const blank_layout* l = find_blank_layout(*layout);
    if (!l) cannot_create(first_, "there is no layout " + *layout + "; " + layout_names());
    blank_.emplace(disk_image::blank(*l, name_of(0)));
}

// Every image of the series that is there is read before anything is written, so that a
// damaged one stops the run with every image as it was.
void series_placement::look_at_series() {
    for (std::size_t k = 0;; ++k) {
        std::optional<disk_image> disk = images_.look(k);
        if (!disk) break;
        index(k, *disk, m3_loaders(*disk));
        // Every new image of the series is made as its first one is.
        if (!blank_) blank_.emplace(disk_image::blank_like(*disk, name_of(0)));
    }
}

// Keeps what the placement needs of image k as it is now: its room and the prints of its
// snapshots' data files.
void series_placement::index(std::size_t k, const disk_image& disk,
                             const std::vector<m3_loader_entry>& loaders) {
    if (image_prints_.size() <= k) image_prints_.resize(k + 1);
    for (const std::uint64_t p : image_prints_[k]) {
        auto [at, end] = prints_.equal_range(p);
        for (; at != end; ++at)
            if (at->second == k) {
                prints_.erase(at);
                break;
            }
    }
    image_prints_[k] = state_prints(disk, loaders);
    for (const disk_file& f : disk.files())
        names_.insert(f.name);
    for (const m3_loader_entry& l : loaders)
        if (l.data) names_.insert(*l.data);
    for (const std::uint64_t p : image_prints_[k])
        if (p != 0) prints_.emplace(p, k);
    set_room(k, room_of(disk), !has_menu(disk));
}

void series_placement::set_room(std::size_t k, room r, bool menu_to_come) {
    if (rooms_.size() <= k) rooms_.resize(k + 1);
    rooms_[k] = r;
    // Two files take two entries at least, and a first menu one more.
    open_.set(k, r.entries >= 2 + std::size_t{menu_to_come} ? r.bytes : 0);
}

void series_placement::close(std::size_t k) {
    open_.set(k, 0);
}

std::optional<std::string> series_placement::found(const snapshot_for_disk& s) {
    auto [at, end] = prints_.equal_range(s.print);
    std::set<std::size_t> images;
    for (; at != end; ++at)
        images.insert(at->second);
    // A snapshot is on an image being stored only once the image is.
    if (std::any_of(images.begin(), images.end(), [&](std::size_t k) { return storing_.count(k) > 0; }))
        finish_storing();
    for (const std::size_t k : images) {
        std::optional<std::string> on;
        const auto t = taken_.find(k);
        const auto aside = set_aside_.find(k);
        if (t != taken_.end() || aside != set_aside_.end()) {
            const taken_image& held = t != taken_.end() ? t->second : aside->second;
            on = already_on(held.disk, held.loaders, held.prints, s);
        } else if (const looked_image* l = look_at(k)) {
            on = already_on(l->disk, l->loaders, l->prints, s);
        }
        if (on) return "already on " + name_of(k) + ":" + *on;
    }
    return std::nullopt;
}

// Image k as it is now, with its loaders and their prints; the last one looked at is kept,
// as the sources that are there already mostly come in the order they were placed in.
const series_placement::looked_image* series_placement::look_at(std::size_t k) {
    if (looked_ && looked_->k == k) return &*looked_;
    looked_.reset();
    std::optional<disk_image> disk = images_.look(k);
    if (!disk) return nullptr;
    std::vector<m3_loader_entry> loaders = m3_loaders(*disk);
    std::vector<std::uint64_t> prints = state_prints(*disk, loaders);
    return &looked_.emplace(looked_image{k, std::move(*disk), std::move(loaders), std::move(prints)});
}

series_placement::taken_image& series_placement::take(std::size_t k) {
    if (const auto t = taken_.find(k); t != taken_.end()) return t->second;
    // What was looked at is looked at again once the run changes the series.
    looked_.reset();
    if (auto back = set_aside_.extract(k)) {
        if (taken_.size() >= open_images) set_aside_fullest();
        return taken_.insert(std::move(back)).position->second;
    }
    if (taken_.size() >= open_images) set_aside_fullest();
    std::optional<disk_image> disk = images_.take(k);
    std::shared_ptr<const std::vector<std::uint8_t>> made_from;
    if (!disk) {
        disk.emplace(blank_->copy_named(name_of(k)));
        if (!blank_bytes_) blank_bytes_ = std::make_shared<const std::vector<std::uint8_t>>(blank_->serialised());
        made_from = blank_bytes_;
    }
    std::vector<m3_loader_entry> loaders = m3_loaders(*disk);
    index(k, *disk, loaders);
    std::vector<std::uint64_t> prints = image_prints_[k];
    const std::optional<std::vector<std::uint8_t>> menu = menu_file(*disk);
    const bool foreign = menu && !is_own_menu(*menu);
    std::vector<menu_entry> kept = menu && !foreign ? menu_entries(*menu) : std::vector<menu_entry>{};
    const std::optional<std::size_t> menu_size =
        menu ? std::optional<std::size_t>(menu->size()) : std::nullopt;
    taken_image t{std::move(*disk), std::move(loaders), std::move(prints), foreign,
                  std::move(kept),  {}, menu_size, image_plan{name_of(k), {}, {}, std::move(made_from)}};
    tell_listing(t);
    return taken_.emplace(k, std::move(t)).first->second;
}

bool series_placement::name_taken(const std::string& name) const {
    const std::optional<plus3_name> n = to_plus3_name(name);
    return !n || names_.count(*n) > 0;
}

std::string series_placement::free_name(const std::string& source, const run_names& names) const {
    // The names on the series hold those of every file of the image it goes on and of the
    // data files its loaders name.
    return names.name_for(source, [&](const std::string& tried) { return name_taken(tried); });
}

void series_placement::tell_listing(taken_image& t) const {
    const std::vector<menu_entry> listing = menu_listing(loader_names(t.loaders), t.kept, t.added);
    t.listed = listing.size();
    t.listed_size = 0;
    for (const menu_entry& e : listing)
        t.listed_size += menu_entry_size(e);
}

// What writing the menu that also lists a line of `added_size` bytes takes on image k beyond
// the menu there now.
disk_image::file_space series_placement::menu_growth(std::size_t k, taken_image& t,
                                                     std::size_t added_size) {
    if (t.foreign_menu) return {0, 0};
    // The part of the menu that does not list the snapshots is told once for each form of
    // the count, and for images whose headings take as many bytes once for all of them.
    const menu_form form = menu_form_of(t.listed + 1);
    if (!t.head_size || !(t.head_for == form)) {
        t.head_for = form;
        t.head_size = menu_head_size(k, t.listed + 1);
    }
    const disk_image::file_space after =
        t.disk.space_for(*t.head_size + t.listed_size + added_size);
    const disk_image::file_space before =
        t.menu_size ? t.disk.space_for(*t.menu_size) : disk_image::file_space{0, 0};
    return {after.blocks > before.blocks ? after.blocks - before.blocks : 0,
            after.entries > before.entries ? after.entries - before.entries : 0};
}

std::optional<std::string> series_placement::place(snapshot_for_disk s,
                                                   const std::string& source,
                                                   const run_names& names) {
    if (std::optional<std::string> at = found(s)) return at;
    // Its files take as much room under any name.
    named_snapshot n = unnamed(s);
    if (!has_room(*blank_, n, {1, 1}))
        cannot_store(source, "its two files do not fit on an empty disk");
    const std::string title = names.title(source);
    for (std::size_t from = 0;;) {
        // An image is taken only when what is known of it leaves room for the two files.
        const std::optional<std::size_t> next = open_.first_from(from, least_bytes(n));
        const bool fresh = !next;
        const std::size_t k = fresh ? rooms_.size() : *next;
        // An image being stored is known again once it is: in place, or as it was.
        if (storing_.count(k) > 0) {
            finish_storing();
            continue;
        }
        taken_image& t = take(k);
        const menu_entry listed{free_name(source, names), title};
        const std::size_t listed_size = menu_entry_size(listed);
        give_name(n, listed.loader);
        if (has_room(t.disk, n, menu_growth(k, t, listed_size))) {
            add(k, t, std::move(n), s, source, listed, listed_size);
            return std::nullopt;
        }
        if (fresh) cannot_store(source, "its two files do not fit on an empty disk");
        from = k + 1;
    }
}

std::size_t series_placement::menu_head_size(std::size_t k, std::size_t count) {
    const menu_info head{{}, name_of(k), static_cast<unsigned>(k + 1), 0};
    const menu_form form = menu_form_of(count);
    const auto key = std::tuple(form.digits, form.pages, menu_heading_size(head));
    if (const auto known = head_sizes_.find(key); known != head_sizes_.end()) return known->second;
    return head_sizes_[key] = disk_menu_size(head, count, 0);
}

// Writes the snapshot into the image this run holds and into its plan, whole or not at all
// as the plan goes: what can fail (the room taken, the names, the memory the plan's lists
// need) comes first, and a failure there leaves the plan as it was. The image here only
// tells the room left, so a snapshot it holds and the plan does not costs room alone.
void series_placement::add(std::size_t k, taken_image& t, named_snapshot n, snapshot_for_disk& s,
                           const std::string& source, const menu_entry& listed,
                           std::size_t listed_size) {
    const std::size_t kilobytes = space_taken(t.disk, n);
    t.disk.write(0, n.loader, n.loader_file);
    t.disk.write(0, n.data, *n.data_file);
    set_room(k, room_of(t.disk), !t.menu_size);
    names_.insert(n.loader);
    names_.insert(n.data);
    const std::string image = t.plan.image + ":";
    const std::string& loader = listed.loader;
    made_file loader_file{image + loader, {}, true};
    made_file data_file{image + plus3_text(n.data), {}, true};
    said line{{message::channel::out, source + ": " + image + loader + ", " + s.machine_name +
                                          ", " + std::to_string(kilobytes) + "K\n"},
              0};
    std::string source_name = source;
    menu_entry added = listed;
    // The new loader among the others, which are in directory order, with its print. The
    // run keeps a copy of its bytes; those of the plan go to the store, made where the
    // snapshot was read, and are let go where they are made.
    std::string named = data_name_in(n.loader_file);
    std::optional<plus3_name> data = to_plus3_name(named);
    m3_loader_entry entry{n.loader, n.loader_file, std::move(named), data, 0};
    const std::size_t first = *t.disk.first_entry(0, n.loader);
    const auto later = std::partition_point(t.loaders.begin(), t.loaders.end(), [&](const m3_loader_entry& l) {
        return *t.disk.first_entry(l.user, l.loader) < first;
    });
    const std::size_t at = static_cast<std::size_t>(later - t.loaders.begin());
    t.plan.edits.files.reserve(t.plan.edits.files.size() + 2);
    t.plan.edits.messages.reserve(t.plan.edits.messages.size() + 1);
    t.plan.sources.reserve(t.plan.sources.size() + 1);
    t.added.reserve(t.added.size() + 1);
    t.prints.reserve(t.prints.size() + 1);
    t.loaders.reserve(t.loaders.size() + 1);
    image_prints_[k].reserve(image_prints_[k].size() + 1);
    prints_.emplace(s.print, k);
    // Nothing from here on takes memory.
    loader_file.bytes = std::move(n.loader_file);
    data_file.bytes = std::move(s.files.data);
    t.plan.edits.files.push_back(std::move(loader_file));
    t.plan.edits.files.push_back(std::move(data_file));
    t.plan.sources.push_back(std::move(source_name));
    t.added.push_back(std::move(added));
    t.plan.edits.messages.push_back(std::move(line));
    t.prints.insert(t.prints.begin() + static_cast<std::ptrdiff_t>(at), s.print);
    t.loaders.insert(t.loaders.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    // The menu lists one more, under the title just added.
    ++t.listed;
    t.listed_size += listed_size;
    image_prints_[k].push_back(s.print);
}

// Done with image k for now: its menu goes on it, and it waits to be written with others.
void series_placement::set_aside(std::size_t k) {
    taken_image& t = taken_.at(k);
    if (t.plan.sources.empty()) {
        taken_.erase(k);
        images_.give_back(k);
        return;
    }
    if (!t.foreign_menu) {
        // The room left is known with the menu on the image, as a later take would find it.
        // The menu is made once the image is stored: as long as it is, it takes as much.
        const std::size_t size = menu_head_size(k, t.listed) + t.listed_size;
        if (menu_room_.size() < size) menu_room_.resize(size);
        t.disk.write(0, menu_name(), std::span(menu_room_).first(size));
        t.menu_size = size;
        set_room(k, room_of(t.disk), false);
    }
    // Moved whole, once nothing of it can fail.
    set_aside_.insert(taken_.extract(k));
    if (set_aside_.size() >= written_together_) write_set_aside();
}

void series_placement::set_aside_fullest() {
    const auto fullest = std::min_element(taken_.begin(), taken_.end(), [&](const auto& a, const auto& b) {
        return rooms_[a.first].bytes < rooms_[b.first].bytes;
    });
    set_aside(fullest->first);
}

void series_placement::write_set_aside() {
    // The stores under way make room for this one.
    end_stores(under_way_ - 1);
    if (set_aside_.empty()) return;
    // What can fail comes before the plans are moved: the batch's room, each image among
    // those being stored, and a line for a menu kept.
    std::vector<image_to_store> batch;
    batch.reserve(set_aside_.size());
    std::vector<std::size_t> entered;
    entered.reserve(set_aside_.size());
    std::vector<std::optional<said>> kept_lines;
    kept_lines.reserve(set_aside_.size());
    try {
        for (auto& [k, t] : set_aside_) {
            if (storing_.insert(k).second) entered.push_back(k);
            std::optional<said> line;
            if (t.foreign_menu) {
                t.plan.edits.messages.reserve(t.plan.edits.messages.size() + 1);
                line = said{{message::channel::out,
                             name_of(k) + ": DISK is not a menu of m3snap's and is kept as it is\n"},
                            0};
            }
            kept_lines.push_back(std::move(line));
        }
    } catch (...) {
        for (const std::size_t k : entered)
            storing_.erase(k);
        throw;
    }
    std::size_t i = 0;
    for (auto& [k, t] : set_aside_) {
        if (kept_lines[i])
            t.plan.edits.messages.push_back(std::move(*kept_lines[i]));
        else
            t.plan.menu = menu_to_make{std::move(t.loaders), std::move(t.kept), std::move(t.added),
                                       static_cast<unsigned>(k + 1)};
        batch.push_back({k, std::move(t.plan)});
        ++i;
    }
    try {
        images_.start_storing(std::move(batch));
    } catch (...) {
        take_back(batch, entered);
        throw;
    }
    set_aside_.clear();
}

// A batch that could not be stored goes back to the images set aside, as they were.
void series_placement::take_back(std::vector<image_to_store>& batch, const std::vector<std::size_t>& entered) {
    for (image_to_store& i : batch) {
        taken_image& t = set_aside_.at(i.k);
        t.plan = std::move(i.plan);
        if (t.plan.menu) {
            t.loaders = std::move(t.plan.menu->loaders);
            t.kept = std::move(t.plan.menu->kept);
            t.added = std::move(t.plan.menu->added);
            t.plan.menu.reset();
        } else {
            t.plan.edits.messages.pop_back();
        }
    }
    for (const std::size_t k : entered)
        storing_.erase(k);
}

void series_placement::end_stores(std::size_t under_way) {
    // At the end the stores are asked once more, also when the placement knows of none
    // under way (a store that could not be written ends at once): the lines left are said.
    if (storing_.empty() && under_way > 0) return;
    looked_.reset();
    for (const image_stored& i : images_.stores_ended(under_way)) {
        // The run tries an image that failed no more; a later run finds it as it was.
        if (i.failed) close(i.k);
        storing_.erase(i.k);
    }
    if (under_way > 0) return;
    // Every store has ended: an image no store told of (its store ended by what it threw
    // before) was not stored either.
    for (const std::size_t k : storing_)
        close(k);
    storing_.clear();
}

void series_placement::finish() {
    while (!taken_.empty())
        set_aside(taken_.begin()->first);
    write_set_aside();
    finish_storing();
}

} // namespace m3snap

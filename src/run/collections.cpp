#include "run/collections.hpp"

#include <algorithm>
#include <new>
#include <map>
#include <set>

#include "basic/menu.hpp"
#include "bytes/text.hpp"
#include "convert/collection.hpp"
#include "convert/pairs.hpp"
#include "io/host.hpp"
#include "run/files.hpp"
#include "run/many.hpp"
#include "run/printer.hpp"
#include "run/process.hpp"

namespace m3snap {

namespace {

const plus3_name& menu_name() {
    static const plus3_name name = *to_plus3_name("DISK");
    return name;
}

// One image of a -zd series, with what it holds as the run goes.
struct series_disk {
    std::string name;
    disk_image* disk;
    std::vector<m3_loader_entry> loaders;
    std::vector<std::uint64_t> prints; // of the loaders' data files
    bool foreign_menu = false; // a DISK that m3snap did not write
    bool changed = false;      // a snapshot was added to it
};

std::optional<std::vector<std::uint8_t>> menu_file(const disk_image& disk) {
    for (const disk_file& f : disk.files())
        if (f.user == 0 && f.name == menu_name() && f.fault.empty()) return disk.read(0, f.name);
    return std::nullopt;
}

std::vector<std::string> loader_names(const std::vector<m3_loader_entry>& loaders) {
    std::vector<std::string> names;
    for (const m3_loader_entry& l : loaders)
        names.push_back(plus3_text(l.loader));
    return names;
}

// What writing the menu that also lists `added` takes beyond the menu there now.
disk_image::file_space menu_growth(const series_disk& d, const plus3_name& added) {
    if (d.foreign_menu) return {0, 0};
    std::vector<std::string> names = loader_names(d.loaders);
    names.push_back(plus3_text(added));
    const disk_image::file_space after = d.disk->space_for(disk_menu(names).size());
    const std::optional<std::vector<std::uint8_t>> old = menu_file(*d.disk);
    const disk_image::file_space before =
        old ? d.disk->space_for(old->size()) : disk_image::file_space{0, 0};
    return {after.blocks > before.blocks ? after.blocks - before.blocks : 0,
            after.entries > before.entries ? after.entries - before.entries : 0};
}

class disk_series {
  public:
    disk_series(run_files& files, std::string first) : files_(files), first_(std::move(first)) {
        // Every image of the series that is there is read before anything is written, so
        // that a damaged one stops the run with every image as it was.
        while (disks_.empty() || file_there(series_image(first_, disks_.size())))
            open_next();
    }

    // Stores `s`, the snapshot of the file `source`, on the first image with room, or finds
    // it where it is already; says where, with the machine and the space it takes.
    std::string place(const snapshot_for_disk& s, const std::string& source) {
        for (series_disk& d : disks_)
            if (const std::optional<plus3_name> at = already_on(*d.disk, d.loaders, d.prints, s))
                return "already on " + d.name + ":" + plus3_text(*at);
        const std::string stem = snapshot_stem(source);
        if (!has_room(blank_, named(s, stem), {1, 1}))
            cannot_store(source, "its two files do not fit on an empty disk");
        const named_snapshot plain = named(s, stem);
        for (std::size_t k = 0;; ++k) {
            if (k == disks_.size()) open_next();
            series_disk& d = disks_[k];
            // A disk without room for the two files alone is passed over at once.
            if (!has_room(*d.disk, plain, {0, 0})) continue;
            const std::optional<named_snapshot> n = free_name(d, s, stem);
            if (n && has_room(*d.disk, *n, menu_growth(d, n->loader)))
                return store(d, *n) + ", " + s.machine + ", " +
                       std::to_string(space_taken(*d.disk, *n)) + "K";
        }
    }

    // Writes the menu of each image the run added to, then every image.
    std::vector<message> finish() {
        for (series_disk& d : disks_) {
            if (!d.changed) continue;
            if (d.foreign_menu)
                print_line(d.name + ": DISK is not a menu of m3snap's and is kept as it is");
            else
                d.disk->write(0, menu_name(), disk_menu(loader_names(d.loaders)));
        }
        return files_.commit();
    }

  private:
    void open_next() {
        const std::string name = series_image(first_, disks_.size());
        disk_image& disk = files_.disk_to_write(name);
        series_disk d{name, &disk, m3_loaders(disk), {}};
        d.prints = data_prints(disk, d.loaders);
        const std::optional<std::vector<std::uint8_t>> menu = menu_file(disk);
        d.foreign_menu = menu && !is_own_menu(*menu);
        disks_.push_back(std::move(d));
    }

    std::optional<named_snapshot> free_name(const series_disk& d, const snapshot_for_disk& s,
                                            const std::string& stem) {
        for (unsigned i = 1; i < 100000; ++i) {
            const std::string tried = numbered_stem(stem, i);
            named_snapshot n = named(s, tried);
            if (taken_.count(n.loader) || taken_.count(n.data)) continue;
            if (name_free(*d.disk, d.loaders, n.loader) && name_free(*d.disk, d.loaders, n.data))
                return n;
        }
        return std::nullopt;
    }

    std::string store(series_disk& d, const named_snapshot& n) {
        d.disk->write(0, n.loader, n.loader_file);
        d.disk->write(0, n.data, *n.data_file);
        taken_.insert(n.loader);
        taken_.insert(n.data);
        // The loaders in directory order again, each keeping its print; the new one's is known.
        std::map<plus3_name, std::uint64_t> known;
        for (std::size_t k = 0; k < d.loaders.size(); ++k)
            known[d.loaders[k].loader] = d.prints[k];
        known[n.loader] = data_print(*n.data_file);
        d.loaders = m3_loaders(*d.disk);
        d.prints.clear();
        for (const m3_loader_entry& l : d.loaders)
            d.prints.push_back(known[l.loader]);
        d.changed = true;
        return d.name + ":" + plus3_text(n.loader);
    }

    run_files& files_;
    std::string first_;
    const disk_image blank_ = disk_image::blank("blank.dsk");
    std::vector<series_disk> disks_;
    std::set<plus3_name> taken_;
};

} // namespace

std::string series_image(const std::string& first, std::size_t k) {
    if (k == 0) return first;
    const std::size_t dot = first.size() - 4; // the name ends in ".dsk", in any case
    return first.substr(0, dot) + "-" + std::to_string(k + 1) + first.substr(dot);
}

int put_on_disks(const job& j, std::string_view progname) {
    keep_freed_memory();
    run_files files;
    disk_series series(files, j.destination);
    bool all_stored = true;
    for (const std::string& name : j.files) {
        all_stored = for_one_file(progname, [&] {
            const snapshot_for_disk s = prepare_for_disk(files.open_source(name), j.options);
            print_line(name + ": " + series.place(s, name));
            for (const std::string& w : s.lost)
                print(message{message::channel::err, name + ": Warning: " + w + "\n"});
        }) && all_stored;
    }
    for (const message& m : series.finish())
        print(m);
    finish_standard_output();
    return all_stored ? 0 : 1;
}

int take_off_disks(const job& j, std::string_view progname) {
    keep_freed_memory();
    run_files files;
    bool all_taken = true;
    for (const std::string& image : j.files) {
        const disk_image* disk = nullptr;
        if (!for_one_file(progname, [&] {
                disk = files.disk_at(image);
                if (!disk) cannot_open(image);
            })) {
            all_taken = false;
            continue;
        }
        for (const m3_loader_entry& l : m3_loaders(*disk)) {
            const std::string shown = image + ":" + plus3_text(l.loader);
            all_taken = for_one_file(progname, [&] {
                const std::optional<std::vector<std::uint8_t>> z80 = take_out(*disk, l, shown);
                if (!z80) return;
                const auto [index, path] = files.create_fresh(j.destination, z80_name_of(l.loader));
                files.write(index, {path, *z80, true});
                print_line(shown + ": " + path);
            }) && all_taken;
        }
    }
    finish_standard_output();
    return all_taken ? 0 : 1;
}

} // namespace m3snap

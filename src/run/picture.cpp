/*
 * Gathers a captioned screen from each snapshot it can read, then writes them all as one PNG.
 * add_screens appends to a list that make_picture owns and reports back through two flags, one for
 * a failure and one for a sheet. Each reading step runs in for_one_file, so a bad file or disk
 * entry does not stop the rest. The destination is created only after all the reading, and only
 * when there is a screen to draw.
 */
#include "run/picture.hpp"

#include <cstdio>

#include "convert/info.hpp"
#include "convert/pictures.hpp"
#include "dsk/name.hpp"
#include "run/files.hpp"
#include "run/many.hpp"
#include "run/printer.hpp"

namespace m3snap {

namespace {

// The screens of one file: of every M3 snapshot on a disk image, or of the snapshot file.
void add_screens(run_files& files, const std::string& name, std::string_view progname,
                 std::vector<captioned_screen>& screens, bool& all_drawn, bool& sheet) {
    std::vector<std::uint8_t> bytes;
    if (!for_one_file(progname, [&] { bytes = files.read_whole(name); })) {
        all_drawn = false;
        return;
    }
    if (!is_disk_image_file(bytes, name)) {
        // The step stands before && all_drawn so that it still runs after an earlier failure, and
        // a success cannot set the flag back to true.
        all_drawn = for_one_file(progname, [&] {
            screens.push_back({caption_of(name), screen_of_file({name, bytes, true, false})});
        }) && all_drawn;
        return;
    }
    // A disk image makes a sheet even when it is the one file given and holds a single snapshot.
    sheet = true;
    const disk_image* disk = nullptr;
    if (!for_one_file(progname, [&] { disk = &files.disk_for_info(name, std::move(bytes)); })) {
        all_drawn = false;
        return;
    }
    for (const m3_loader_entry& l : m3_loaders(*disk))
        all_drawn = for_one_file(progname, [&] {
            const std::string shown = name + ":" + (l.data ? plus3_text(*l.data) : l.named);
            // An entry that yields no picture is skipped without counting as a failure.
            if (std::optional<picture> p = screen_on_disk(*disk, l, shown))
                screens.push_back({plus3_text(l.loader), std::move(*p)});
        }) && all_drawn;
}

} // namespace

int make_picture(const job& j, std::string_view progname) {
    run_files files;
    std::vector<captioned_screen> screens;
    bool all_drawn = true;
    bool sheet = j.files.size() > 1;
    for (const std::string& name : j.files)
        add_screens(files, name, progname, screens, all_drawn, sheet);
    if (screens.empty()) {
        // With all_drawn still true no failure line has been printed yet, so this one tells why
        // there is no PNG. j.files must not be empty here.
        if (all_drawn) for_one_file(progname, [&] { nothing_to_draw(j.files.front()); });
        return 1;
    }
    const made_file png{j.destination, picture_file(screens, sheet), true};
    files.write(files.create(png.name), png);
    for (const message& m : files.commit())
        print(m);
    return all_drawn ? 0 : 1;
}

} // namespace m3snap

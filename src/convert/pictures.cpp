/*
 * Gets the screen picture out of snapshots, screen files, disk images and archives, and hands out
 * PNG files. screen_of_file() chooses the reader for one file, while screens_on_image() and
 * screens_in_archive() go through a container and keep a failure with its entry, so the rest still
 * comes out. sheet_files gathers screens into numbered pages: add() may give back a page that is
 * full, and finish() must come last to get the one still open.
 */
#include "convert/pictures.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "bytes/text.hpp"
#include "convert/identify.hpp"
#include "convert/sources.hpp"
#include "m3/reader.hpp"
#include "picture/png.hpp"
#include "picture/screen.hpp"

namespace m3snap {

picture screen_of_file(const source_file& source) {
    const source_file file = unpacked(source);
    // Asked first because identify() has no kind for a bare screen and would leave it to the .Z80
    // reader.
    if (identify_other(file.bytes, file.name) == other_kind::screen) return screen_of_scr(file.bytes);
    switch (identify(file.bytes)) {
    case file_kind::m3_data:
        // No loader is passed: it would give only sound registers, which a picture does not need.
        return screen_of(read_m3(file.bytes, std::nullopt, file.name));
    case file_kind::m3_loader:
        // bad_snapshot() ends in a failure, so control does not run on into the next case.
        bad_snapshot(file.name, "an M3 loader file holds no screen; its data file does");
    case file_kind::disk_image:
        bad_snapshot(file.name, "a disk image inside a disk image is not read");
    default:
        return screen_of(read_snapshot_file(file).state);
    }
}

// The size is not checked here, so `scr` must fit in one bank; screen_of_file() calls this only
// for a file known as a screen.
picture screen_of_scr(std::span<const std::uint8_t> scr) {
    machine m;
    std::copy(scr.begin(), scr.end(), m.ram[low_banks[0]].begin()); // bank 5, at 0x4000
    return screen_of(m);
}

std::optional<picture> screen_on_disk(const disk_image& disk, const m3_loader_entry& loader,
                                      const std::string& shown) {
    // Nothing is returned when there is no M3 data file to draw; one that is there but damaged
    // raises a failure instead.
    if (!loader.data) return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> data = disk.read(loader.user, *loader.data);
    if (!data || identify(*data) != file_kind::m3_data) return std::nullopt;
    return screen_of(read_m3(*data, std::nullopt, shown));
}

std::string caption_of(const std::string& name) {
    const std::size_t sep = name.find_last_of("/\\");
    return sep == std::string::npos ? name : name.substr(sep + 1);
}

std::string sheet_page_name(const std::string& destination, std::size_t page) {
    if (page == 1) return destination;
    const std::size_t dot = destination.find_last_of('.');
    const std::size_t sep = destination.find_last_of("/\\");
    // The number goes before the suffix: page 2 of "out/a.png" is "out/a-2.png". A dot in a folder
    // name, or one that begins the file name, starts no suffix, so "x.y/a" becomes "x.y/a-2".
    // Without a separator, sep + 1 wraps to 0, which makes the test hold for a leading dot too.
    const std::size_t at =
        dot == std::string::npos || (sep != std::string::npos && dot < sep) || dot == sep + 1
            ? destination.size()
            : dot;
    return destination.substr(0, at) + "-" + std::to_string(page) + destination.substr(at);
}

sheet_files::sheet_files(std::string destination) : destination_(std::move(destination)) {}

void sheet_files::begin_image(std::string name) {
    writer_.begin_group(std::move(name));
}

std::optional<made_file> sheet_files::add(std::string caption, picture screen) {
    // The writer returns bytes only when this call ended a page; otherwise there is nothing to
    // write yet.
    std::optional<std::vector<std::uint8_t>> ended =
        writer_.add({std::move(caption), std::move(screen)});
    if (!ended) return std::nullopt;
    return page(std::move(*ended));
}

std::optional<made_file> sheet_files::finish() {
    std::optional<std::vector<std::uint8_t>> last = writer_.finish();
    if (!last) return std::nullopt;
    return page(std::move(*last));
}

made_file sheet_files::page(std::vector<std::uint8_t> png) {
    // The count goes up before it is used, so pages must be made in the order they are ended.
    return {sheet_page_name(destination_, ++pages_), std::move(png), true};
}

std::vector<screen_on_image> screens_on_image(std::vector<std::uint8_t> bytes,
                                              const std::string& image) {
    const disk_image disk(std::move(bytes), image);
    std::vector<screen_on_image> screens;
    for (const m3_loader_entry& l : m3_loaders(disk)) {
        screen_on_image s{image + ":" + (l.data ? member_text(l.user, *l.data) : l.named),
                          member_text(l.user, l.loader), std::nullopt, std::nullopt};
        try {
            s.screen = screen_on_disk(disk, l, s.shown);
            // A loader without a usable data file is left out, while one whose data file is
            // damaged stays in the list with its error.
            if (!s.screen) continue;
        } catch (const failure& e) {
            s.error = e;
        }
        screens.push_back(std::move(s));
    }
    return screens;
}

std::vector<screen_on_image> screens_in_archive(std::span<const std::uint8_t> bytes,
                                                const std::string& archive) {
    std::vector<screen_on_image> screens;
    for (const archive_entry& e : archive_entries(bytes, archive)) {
        // Entry names begin with the archive's name and a separator, which are cut off before the
        // caption is taken: for "a.zip" that is 6 characters.
        screen_on_image s{e.name, caption_of(e.name.substr(archive.size() + 1)), std::nullopt,
                          std::nullopt, e.passed_over};
        // An entry that is passed over keeps its place in the list with the reason, but is not
        // unpacked.
        if (s.passed_over.empty()) {
            try {
                s.screen = screen_of_file(archive_member_file(bytes, *archive_place_of(e.name)));
            } catch (const failure& f) {
                s.error = f;
            }
        }
        screens.push_back(std::move(s));
    }
    return screens;
}

made_file single_picture(const std::string& destination, const picture& screen) {
    return {destination, png_of(screen), true};
}

void refuse_as_picture(const std::string& destination,
                       const std::optional<std::vector<std::uint8_t>>& there) {
    constexpr std::string_view extension = ".png";
    constexpr std::array<std::uint8_t, png_signature_size> png_signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The name must be longer than the suffix, so ".png" alone is refused. Only the destination's
    // letters are lowered, as the suffix is lower case already.
    const bool named = destination.size() > extension.size() &&
                       std::equal(extension.begin(), extension.end(),
                                  destination.end() - static_cast<std::ptrdiff_t>(extension.size()),
                                  [](char a, char b) { return a == ascii_lower(b); });
    if (!named) cannot_create(destination, "a picture's name ends in .png");
    // With no file there, or an empty one, nothing can be lost; otherwise only a file with the PNG
    // signature may be replaced.
    if (!there || there->empty()) return;
    if (there->size() >= png_signature.size() &&
        std::equal(png_signature.begin(), png_signature.end(), there->begin()))
        return;
    cannot_create(destination, identify(*there) == file_kind::disk_image
                                   ? "it is a disk image, not a PNG picture"
                                   : "it is not a PNG picture");
}

} // namespace m3snap

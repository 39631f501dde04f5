/*
 * Turns snapshot files into pictures, choosing the reader by what identify finds in the bytes and
 * not by the file name. A loose file that holds no screen is an error, while a loader on a disk
 * whose data file is absent or of another kind just gives no picture.
 */
#include "convert/pictures.hpp"

#include "convert/identify.hpp"
#include "m3/reader.hpp"
#include "picture/png.hpp"
#include "picture/screen.hpp"

namespace m3snap {

// bad_snapshot throws, so its cases do not fall through. Kinds not listed, unrecognised ones
// included, go to read_snapshot_file.
picture screen_of_file(const source_file& file) {
    switch (identify(file.bytes)) {
    case file_kind::m3_data:
        return screen_of(read_m3(file.bytes, std::nullopt, file.name));
    case file_kind::m3_loader:
        bad_snapshot(file.name, "an M3 loader file holds no screen; its data file does");
    case file_kind::disk_image:
        bad_snapshot(file.name, "a disk image inside a disk image is not read");
    default:
        return screen_of(read_snapshot_file(file).state);
    }
}

std::optional<picture> screen_on_disk(const disk_image& disk, const m3_loader_entry& loader,
                                      const std::string& shown) {
    if (!loader.data) return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> data = disk.read(0, *loader.data);
    if (!data || identify(*data) != file_kind::m3_data) return std::nullopt;
    return screen_of(read_m3(*data, std::nullopt, shown));
}

std::string caption_of(const std::string& name) {
    // Both separators count on every platform: "a/b\game.sna" gives "game.sna".
    const std::size_t sep = name.find_last_of("/\\");
    return sep == std::string::npos ? name : name.substr(sep + 1);
}

// `screens` must not be empty when `sheet` is false, because front() needs an element; any screens
// after the first are then ignored.
std::vector<std::uint8_t> picture_file(std::span<const captioned_screen> screens, bool sheet) {
    return png_of(sheet ? contact_sheet(screens) : screens.front().screen);
}

} // namespace m3snap

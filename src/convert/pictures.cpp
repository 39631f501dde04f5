#include "convert/pictures.hpp"

#include <cstdint>

#include "convert/identify.hpp"
#include "m3/reader.hpp"
#include "picture/png.hpp"
#include "picture/screen.hpp"

namespace m3snap {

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
    const std::size_t sep = name.find_last_of("/\\");
    return sep == std::string::npos ? name : name.substr(sep + 1);
}

std::string sheet_page_name(const std::string& destination, std::size_t page) {
    if (page == 1) return destination;
    const std::size_t dot = destination.find_last_of('.');
    const std::size_t sep = destination.find_last_of("/\\");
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
    return {sheet_page_name(destination_, ++pages_), std::move(png), true};
}

std::vector<std::uint8_t> picture_file(std::span<const captioned_screen> screens, bool sheet) {
    if (!sheet) return png_of(screens.front().screen);
    sheet_writer one_page(SIZE_MAX);
    for (const captioned_screen& s : screens)
        one_page.add(s);
    return *one_page.finish();
}

} // namespace m3snap

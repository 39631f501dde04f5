// A contact sheet made the way the program's -p makes one from the pictures layer, page by
// page: reads each snapshot file or disk image named, adds its screens (a disk image's
// under its name) and writes each page as it is finished. Its time and peak memory are
// those of the sheet itself; bench/picture.sh measures them.
//
//   m3snap_sheet SHEET.png FILE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "convert/info.hpp"
#include "convert/pairs.hpp"
#include "convert/pictures.hpp"
#include "dsk/disk.hpp"
#include "dsk/name.hpp"

namespace {

std::vector<std::uint8_t> read_whole(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const std::optional<m3snap::made_file>& page) {
    if (!page) return;
    std::ofstream out(page->name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(page->bytes.data()),
              static_cast<std::streamsize>(page->bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: m3snap_sheet SHEET.png FILE...\n", stderr);
        return 2;
    }
    m3snap::sheet_files sheet(argv[1]);
    bool loose = false;
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        std::vector<std::uint8_t> bytes = read_whole(name);
        if (!m3snap::is_disk_image_file(bytes, name)) {
            if (!loose) sheet.begin_image("");
            loose = true;
            write(sheet.add(m3snap::caption_of(name),
                            m3snap::screen_of_file({name, std::move(bytes), true, false})));
            continue;
        }
        loose = false;
        const m3snap::disk_image disk(std::move(bytes), name);
        sheet.begin_image(m3snap::caption_of(name));
        for (const m3snap::m3_loader_entry& l : m3snap::m3_loaders(disk))
            if (std::optional<m3snap::picture> p = m3snap::screen_on_disk(disk, l, name))
                write(sheet.add(m3snap::plus3_text(l.loader), std::move(*p)));
    }
    write(sheet.finish());
    return 0;
}

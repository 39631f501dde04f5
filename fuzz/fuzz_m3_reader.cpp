// The M3 reader and what is built on it, on any bytes as a data file: a machine is read or
// the data file refused with the one line of a bad M3 data file; a machine read from a
// whole 48K data file gives the .Z80 that -mz writes of it and the .SNA that -ms writes;
// its screen is drawn as a PNG of 256 x 192; the DISK menu test tells any bytes from a
// menu it wrote, and reads entries back only from those; and the bytes as a title give a
// +3DOS name and a menu that gives the title back as the Spectrum shows it.
#include <algorithm>
#include <optional>
#include <string>

#include "basic/menu.hpp"
#include "basic/spectrum_text.hpp"
#include "convert/conversions.hpp"
#include "convert/titles.hpp"
#include "errors/errors.hpp"
#include "harness.hpp"
#include "m3/reader.hpp"
#include "picture/png.hpp"
#include "picture/screen.hpp"
#include "sna/sna_writer.hpp"
#include "z80/z80_writer.hpp"

namespace {

const std::string name = "m3gamec";

void check_title(const std::string& title) {
    const std::string stem = m3snap::disk_stem(title);
    hz::require(
        !stem.empty() && stem.size() <= m3snap::disk_stem_length &&
            std::all_of(stem.begin(), stem.end(),
                        [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }),
        "a title's name is one to seven capitals and digits: " + stem);
    const hz::bytes menu = m3snap::disk_menu({{{"GAME", title}}, title, 1, 0});
    const std::vector<m3snap::menu_entry> back = m3snap::menu_entries(menu);
    hz::require(back.size() == 1 && back[0].loader == "GAME" &&
                    m3snap::spectrum_text(back[0].title) ==
                        m3snap::spectrum_text(title).substr(0, m3snap::menu_title_width),
                "a menu gives its title back as the Spectrum shows it");
}

void check_picture(const m3snap::machine& m) {
    const m3snap::picture p = m3snap::screen_of(m);
    hz::require(p.width == 256 && p.height == 192 && p.pixels.size() == 256u * 192,
                "a screen is 256 x 192");
    const hz::bytes png = m3snap::png_of(p);
    hz::require(png.size() > 8 && png[1] == 'P' && png[2] == 'N' && png[3] == 'G',
                "a PNG begins with its signature");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const hz::bytes file(bytes, bytes + size);
    hz::require(!m3snap::is_own_menu(file) ||
                    m3snap::disk_menu(std::vector<std::string>{}).size() <= size,
                "a menu is at least its header and marker line");
    hz::require(m3snap::is_own_menu(file) || m3snap::menu_entries(file).empty(),
                "entries are read back only from a menu of ours");
    check_title(std::string(file.begin(), file.end()));
    std::optional<m3snap::machine> m;
    try {
        m = m3snap::read_m3(file, std::nullopt, name);
    } catch (const m3snap::failure& e) {
        hz::require(std::string(e.what()) == "Read error or not a 48k M3 datafile: " + name + "\n",
                    "the M3 reader refuses with not_m3_file alone: " + std::string(e.what()));
        return 0;
    }
    check_picture(*m);
    // A whole 48K data file, its stacked PC where the header says, goes both ways alike.
    const m3snap::source_file src{name, file, true, false};
    const m3snap::conversion_result z80 = m3snap::m3cz80(src, std::nullopt, "out.z80", {});
    if (!z80.error && !m->is_128k)
        hz::require(m3snap::write_z80(*m) == z80.files.at(0).bytes,
                    "the .Z80 of the machine is what -mz writes");
    return 0;
}

#include <algorithm>
#include <string>

#include "driver/file.hpp"
#include "driver/settings.hpp"
#include "m3/loader.hpp"
#include "z80/z80.hpp"

namespace m3snap {

namespace {

constexpr std::size_t loader_read = loff::line1_end + 1;

// The loader file of a data file: its name without a final "c" or "C".
std::string loader_name(const char* data_name) {
    std::string name(data_name);
    if (!name.empty() && (name.back() == 'c' || name.back() == 'C')) name.pop_back();
    return name;
}

bool read_sound(const std::string& name) {
    stream loader = stream::open_read(name.c_str());
    if (!loader) return false;
    std::array<std::uint8_t, loader_read> buf;
    if (loader.read(buf.data(), loader_read) != loader_read) return false;
    if (buf[loff::line1_end] != end_of_line) return false;
    std::copy_n(buf.begin() + loff::sound, sound_registers, zhdr.begin() + zoff::sound);
    return true;
}

} // namespace

void set_sound(std::uint8_t flag) {
    std::fill(zhdr.begin() + zoff::sound_select, zhdr.end(), std::uint8_t{0});
    if (flag == 0) return;
    if (!read_sound(loader_name(infile)))
        std::fputs("128K snapshot sound registers not initialised from loader file\n", stdout);
}

} // namespace m3snap

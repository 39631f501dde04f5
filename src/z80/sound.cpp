/*
 * Fills the sound fields of the shared zhdr, from the loader file for a 128K machine and with
 * zeros otherwise.
 */
#include <algorithm>

#include "driver/errors.hpp"
#include "driver/file.hpp"
#include "m3/loader.hpp"
#include "z80/z80.hpp"

namespace m3snap {

namespace {

constexpr std::size_t loader_read = loff::line1_end + 1;

bool read_sound(stream& loader) {
    if (!loader) return false;
    std::array<std::uint8_t, loader_read> buf;
    if (loader.read(buf.data(), loader_read) != loader_read) return false;
    if (buf[loff::line1_end] != end_of_line) return false;
    std::copy_n(buf.begin() + loff::sound, sound_registers, zhdr.begin() + zoff::sound);
    return true;
}

} // namespace

void set_sound(bool is_128k, stream& loader) {
    // Clearing comes first so that a failed read, which copies nothing into zhdr, leaves zeros
    // behind.
    std::fill(zhdr.begin() + zoff::sound_select, zhdr.end(), std::uint8_t{0});
    if (!is_128k) return;
    if (!read_sound(loader)) notice_no_sound_registers();
}

} // namespace m3snap

// The machine state of a snapshot file as libspectrum reads it, and a field-by-field
// comparison with the state a test expects.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <libspectrum.h>

#include "fixtures.hpp"

namespace ls {

// libspectrum takes a 128K .SNA file for a Pentagon.
enum class model { other, k48, k128, pentagon };

struct machine_state {
    model machine = model::other;
    std::uint16_t pc = 0, sp = 0;
    std::uint16_t af = 0, bc = 0, de = 0, hl = 0;
    std::uint16_t af_ = 0, bc_ = 0, de_ = 0, hl_ = 0;
    std::uint16_t ix = 0, iy = 0;
    std::uint8_t i = 0, r = 0;
    std::uint8_t iff1 = 0, iff2 = 0; // 0 or 1
    std::uint8_t im = 0;
    std::uint8_t border = 0;
    std::uint8_t paging = 0; // the last byte sent to port 0x7FFD; 128K machines only
    std::array<std::uint8_t, 16> sound{};
    std::map<int, fx::bytes> banks; // RAM bank number to its 16384 bytes
};

// Starts libspectrum once, keeping its complaints for the errors read_snapshot throws.
void start_libspectrum();

// Owns one libspectrum_snap.
struct snap_handle {
    libspectrum_snap* snap = libspectrum_snap_alloc();
    snap_handle() = default;
    snap_handle(const snap_handle&) = delete;
    snap_handle& operator=(const snap_handle&) = delete;
    ~snap_handle() { libspectrum_snap_free(snap); }
};

// Reads a .SNA or .Z80 file with libspectrum, which tells the format from the file's name
// and bytes as an emulator does. Throws std::runtime_error with libspectrum's complaint
// when it refuses the file.
machine_state read_snapshot(const fx::fs::path& file);

// One line per field that differs, naming the field and both values.
std::vector<std::string> differences(const machine_state& want, const machine_state& got);

// The lines of differences() joined, or "" when the states agree.
std::string mismatch(const machine_state& want, const machine_state& got);

} // namespace ls

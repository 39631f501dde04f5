// A Spectrum's state as an emulator snapshot records it: the registers, the RAM banks, the
// paging and sound chip, and the few facts about the machine that a +3 snapshot cannot hold.
// Every reader gives one and every writer takes one: formats meet only here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace m3snap {

inline constexpr std::size_t bank_size = 16384;
inline constexpr std::size_t bank_count = 8;
using bank = std::array<std::uint8_t, bank_size>;

// The banks at 0x4000, 0x8000 and 0xC000 of a 48K machine, and of a 128K machine with
// port 0x7FFD at 0.
inline constexpr std::array<std::size_t, 3> low_banks = {5, 2, 0};
// The first address above the 16K ROM.
inline constexpr std::uint16_t ram_start = 0x4000;

// The names of the two machines every snapshot format here holds.
inline constexpr const char* spectrum_48k = "Spectrum 48K";
inline constexpr const char* spectrum_128k = "Spectrum 128K";
inline constexpr const char* machine_name(bool is_128k) {
    return is_128k ? spectrum_128k : spectrum_48k;
}

// Where each bank lies in a machine's memory: banks 5, 2 and 0 first and in that order, so
// that the memory 0x4000-0xFFFF of a 48K machine is one run of bytes, then the others.
inline constexpr std::array<std::size_t, bank_count> slot_of_bank = {2, 3, 1, 4, 5, 0, 6, 7};
static_assert(slot_of_bank[low_banks[0]] == 0 && slot_of_bank[low_banks[1]] == 1 &&
              slot_of_bank[low_banks[2]] == 2);

// The eight RAM banks, all zero at first. They live on the heap, so that a machine moves
// without copying them, and come from calloc, whose fresh memory is zero without being
// written: the banks a 48K machine never uses cost no memory.
class ram_banks {
  public:
    ram_banks() : banks_(allocate()) {}
    ram_banks(const ram_banks& other) : banks_(allocate()) { *banks_ = *other.banks_; }
    ram_banks& operator=(const ram_banks& other) {
        if (this == &other) return *this;
        if (!banks_) banks_.reset(allocate());
        *banks_ = *other.banks_;
        return *this;
    }
    ram_banks(ram_banks&&) noexcept = default;
    ram_banks& operator=(ram_banks&&) noexcept = default;

    bank& operator[](std::size_t b) { return (*banks_)[slot_of_bank[b]]; }
    const bank& operator[](std::size_t b) const { return (*banks_)[slot_of_bank[b]]; }
    // Banks 5, 2 and 0 in a row: the memory 0x4000-0xFFFF of a 48K machine.
    std::span<const std::uint8_t> low_memory() const {
        return {banks_->front().data(), low_banks.size() * bank_size};
    }
    std::span<std::uint8_t> low_memory() {
        return {banks_->front().data(), low_banks.size() * bank_size};
    }
    auto begin() { return banks_->begin(); }
    auto end() { return banks_->end(); }
    auto begin() const { return banks_->cbegin(); }
    auto end() const { return banks_->cend(); }
    friend bool operator==(const ram_banks& a, const ram_banks& b) {
        return *a.banks_ == *b.banks_;
    }

  private:
    using all_banks = std::array<bank, bank_count>;
    struct release {
        void operator()(all_banks* p) const { std::free(p); }
    };
    // calloc creates the banks, which are arrays of bytes, in the memory it gives.
    static all_banks* allocate() {
        void* p = std::calloc(1, sizeof(all_banks));
        if (!p) throw std::bad_alloc();
        return static_cast<all_banks*>(p);
    }
    std::unique_ptr<all_banks, release> banks_;
};

struct machine {
    // Main and alternate register pairs, high byte first in the name: af holds A in bits 8-15.
    std::uint16_t af = 0, bc = 0, de = 0, hl = 0;
    std::uint16_t af_alt = 0, bc_alt = 0, de_alt = 0, hl_alt = 0;
    std::uint16_t ix = 0, iy = 0, sp = 0, pc = 0;
    std::uint8_t i = 0, r = 0; // r with its bit 7 in place
    bool iff1 = false, iff2 = false;
    std::uint8_t im = 1;     // interrupt mode 0, 1 or 2
    std::uint8_t border = 0; // 0-7

    // A 48K machine keeps its memory 0x4000, 0x8000, 0xC000 in banks 5, 2 and 0, as a 128K
    // machine with port 0x7FFD at 0 does; the other banks are unused.
    bool is_128k = false;
    std::uint8_t port_7ffd = 0;            // last value sent (128K)
    std::optional<std::uint8_t> port_1ffd; // last value sent, where the source records it
    std::uint8_t sound_select = 0;         // selected sound chip register
    std::array<std::uint8_t, 16> sound{};  // sound chip registers 0-15
    bool sound_unknown = false;            // the source holds no sound chip state
    ram_banks ram;

    // True when the PC is already pushed on the stack at SP and `pc` is not known
    // separately (a 48K .SNA): the writer then takes the stack as it is.
    bool pc_on_stack = false;
    bool interface_rom_paged = false; // Interface 1 or another interface's ROM paged in
    // The machine's name when it is neither a plain 48K nor a plain 128K Spectrum
    // ("Spectrum +3", "Spectrum 16K", ...); empty otherwise.
    std::string other_model;
};

// The bank paged in at `address` (0x4000 on).
inline std::size_t bank_at(const machine& m, std::uint16_t address) {
    const std::size_t top = m.is_128k ? (m.port_7ffd & 0x07) : low_banks[2];
    const std::array<std::size_t, 4> paged = {0, low_banks[0], low_banks[1], top};
    return paged[address / bank_size];
}

// The RAM byte at `address` (0x4000 on) as the paging shows it.
inline std::uint8_t& ram_at(machine& m, std::uint16_t address) {
    return m.ram[bank_at(m, address)][address % bank_size];
}
inline std::uint8_t ram_at(const machine& m, std::uint16_t address) {
    return m.ram[bank_at(m, address)][address % bank_size];
}

// True when the word at SP lies in the ROM, in part or whole: SP below 0x4000, or 0xFFFF,
// whose high byte is at 0x0000.
inline bool stack_in_rom(const machine& m) {
    return m.sp < ram_start || m.sp == 0xFFFF;
}

// The word on the stack at SP: the PC of a machine whose PC is pushed there. Nothing when
// the stack is in the ROM.
inline std::optional<std::uint16_t> pc_at_sp(const machine& m) {
    if (stack_in_rom(m)) return std::nullopt;
    return static_cast<std::uint16_t>(ram_at(m, m.sp) |
                                      ram_at(m, static_cast<std::uint16_t>(m.sp + 1)) << 8);
}

// A snapshot file read into a machine state.
struct snapshot_read {
    // ".Z80 version 1", ".Z80 version 2", ".Z80 version 3", ".SNA 48K" or ".SNA 128K"
    std::string format;
    machine state;
    // What the file holds that is doubtful but not fatal, as full sentences without the
    // "Warning: " in front; the caller says them.
    std::vector<std::string> warnings;
};

} // namespace m3snap

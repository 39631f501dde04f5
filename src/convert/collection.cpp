/*
 * Moves snapshots between files and +3 disk images. On the way in, a source is converted to M3
 * files and printed, compared with the snapshots already on the disk, then named and measured
 * against the free space. The comparison has to come before unnamed, which moves away the loader
 * that already_on reads. On the way out, each loader found on an image is paired with its data
 * file and rewritten as .Z80.
 */
#include "convert/collection.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "basic/menu.hpp"
#include "bytes/text.hpp"
#include "convert/identify.hpp"
#include "io/host.hpp"
#include "m3/header.hpp"
#include "m3/loader.hpp"
#include "m3/naming.hpp"
#include "m3/reader.hpp"
#include "z80/z80_writer.hpp"

namespace m3snap {

namespace {


bool is_letter_or_digit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}


// Mixes `bytes` into the print `h`, four words at a time in four lanes, then the bytes
// left, one by one (FNV-1a).
std::uint64_t mixed(std::uint64_t h, std::span<const std::uint8_t> bytes) {
    // Each call starts from the print of the one before, so the order of the calls counts. Of 100
    // bytes, three turns take 96 through the lanes and the last 4 go one by one.
    constexpr std::uint64_t prime = 0x100000001B3u;
    std::array<std::uint64_t, 4> lane = {h ^ 0xCBF29CE484222325u, 0x84222325CBF29CE4u,
                                         0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu};
    std::size_t i = 0;
    for (; i + 32 <= bytes.size(); i += 32)
        for (std::size_t k = 0; k < lane.size(); ++k) {
            std::uint64_t w;
            // memcpy reads a word at any alignment, in the host's byte order, so prints only
            // compare between hosts of the same order.
            std::memcpy(&w, bytes.data() + i + 8 * k, sizeof w);
            lane[k] = ((lane[k] ^ w) * prime) ^ (lane[k] >> 29);
        }
    // The different factors make it matter which lane a value is in.
    std::uint64_t out = lane[0] ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
    for (; i < bytes.size(); ++i)
        out = (out ^ bytes[i]) * prime;
    // The length keeps apart inputs that differ only in how many bytes they have.
    return out ^ bytes.size();
}

// What of a machine an M3 snapshot keeps, but its memory, as bytes; the paging without
// the lock that -L sets, so that a locked snapshot is the one it locks.
std::vector<std::uint8_t> kept_registers(const machine& m) {
    std::vector<std::uint8_t> r;
    // 24 bytes, low byte first; with the six below, a 48K machine gives 30.
    for (const std::uint16_t w : {m.af, m.bc, m.de, m.hl, m.af_alt, m.bc_alt, m.de_alt, m.hl_alt,
                                  m.ix, m.iy, m.sp, m.pc}) {
        r.push_back(static_cast<std::uint8_t>(w));
        r.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    r.insert(r.end(), {m.i, m.r, std::uint8_t{m.iff1}, std::uint8_t{m.iff2}, m.im,
                       std::uint8_t{m.is_128k}});
    // On a 48K machine paging and sound are left out, so differences there do not count.
    if (m.is_128k) {
        r.push_back(static_cast<std::uint8_t>(m.port_7ffd & ~lock_bit));
        r.push_back(m.sound_select);
        r.insert(r.end(), m.sound.begin(), m.sound.end());
    }
    return r;
}

// The memory an M3 snapshot keeps: 0x4000-0xFFFF of a 48K machine, every bank of a 128K one.
std::vector<std::span<const std::uint8_t>> kept_memory(const machine& m) {
    // These are views into `m`, which must outlive them.
    if (!m.is_128k) return {m.ram.low_memory()};
    std::vector<std::span<const std::uint8_t>> banks;
    for (std::size_t b = 0; b < bank_count; ++b)
        banks.emplace_back(m.ram[b]);
    return banks;
}

bool same_state(const machine& a, const machine& b) {
    // The registers include the model, so past this line both machines have the same number of
    // memory blocks and mb[k] exists.
    if (kept_registers(a) != kept_registers(b)) return false;
    const auto ma = kept_memory(a);
    const auto mb = kept_memory(b);
    for (std::size_t k = 0; k < ma.size(); ++k)
        if (!std::equal(ma[k].begin(), ma[k].end(), mb[k].begin(), mb[k].end())) return false;
    return true;
}

// The machine of the M3 snapshot of `l` on `disk`; nothing when its data file is not there
// or cannot be read.
std::optional<machine> state_on(const disk_image& disk, const m3_loader_entry& l) {
    // A failure while reading is also turned into nothing, so one damaged snapshot on a disk does
    // not stop the search through the others.
    if (!l.data) return std::nullopt;
    try {
        const std::optional<std::vector<std::uint8_t>> data = disk.read(l.user, *l.data);
        if (!data || identify(*data) != file_kind::m3_data) return std::nullopt;
        return read_m3(*data, l.contents, plus3_text(*l.data));
    } catch (const failure&) {
        return std::nullopt;
    }
}

} // namespace

// The print is taken from the M3 files read back, not from the source, so that it covers just what
// the format keeps and can equal the print of a snapshot on a disk.
snapshot_for_disk prepare_for_disk(const snapshot_source& source, const conversion_options& options) {
    snapshot_read snap = read_source(source);
    snapshot_for_disk s;
    s.lost = std::move(snap.warnings);
    // lost_state and machine_name need the state before write_m3 takes it by move.
    for (std::string& w : lost_state(snap.state))
        s.lost.push_back(std::move(w));
    s.machine_name = machine_name(snap.state.is_128k);
    s.files =
        write_m3(std::move(snap.state), {options.lock, options.compress}, "SNAPC", source.file.name);
    // The machine is not kept: it is read back again where a print matches.
    s.print = state_print(read_m3(s.files.data, s.files.loader, source.file.name));
    return s;
}

// The result points to the data file inside `s`, so `s` must outlive it and stay where it is.
named_snapshot unnamed(snapshot_for_disk& s) {
    std::vector<std::uint8_t> loader = std::move(s.files.loader);
    // give_name copies exactly this many bytes out of the loader.
    loader.resize(loader_size);
    return {{}, {}, std::move(loader), &s.files.data};
}

// The stem MANIC gives the loader MANIC and the data file MANICC. Both must be valid +3DOS names,
// since the results of to_plus3_name are used unchecked.
void give_name(named_snapshot& n, const std::string& stem) {
    const std::string data = stem + "C";
    loader_image loader;
    std::copy_n(n.loader_file.begin(), loader_size, loader.begin());
    // The loader program opens its data file by this field, so it has to agree with `n.data`.
    set_name_field(loader, data);
    std::copy(loader.begin(), loader.end(), n.loader_file.begin());
    n.loader = *to_plus3_name(stem);
    n.data = *to_plus3_name(data);
}

// Registers first, then each memory block in order, all chained into one print.
std::uint64_t state_print(const machine& m) {
    std::uint64_t h = mixed(0, kept_registers(m));
    for (const std::span<const std::uint8_t> memory : kept_memory(m))
        h = mixed(h, memory);
    return h;
}

std::vector<std::uint64_t> state_prints(const disk_image& disk,
                                        const std::vector<m3_loader_entry>& loaders) {
    std::vector<std::uint64_t> prints;
    for (const m3_loader_entry& l : loaders) {
        const std::optional<machine> m = state_on(disk, l);
        // One print for each loader, in the same order, since already_on pairs them by index. A
        // real print that happens to be 0 does no harm: already_on reads the snapshot again before
        // it trusts a match.
        prints.push_back(m ? state_print(*m) : 0);
    }
    return prints;
}

std::optional<std::string> already_on(const disk_image& disk,
                                     const std::vector<m3_loader_entry>& loaders,
                                     const std::vector<std::uint64_t>& prints,
                                     const snapshot_for_disk& s) {
    std::optional<machine> state; // of `s`, read back once a print matches
    for (std::size_t k = 0; k < loaders.size(); ++k) {
        if (prints[k] != s.print) continue;
        // Read at most once, however many prints match.
        if (!state) state = read_m3(s.files.data, s.files.loader, "SNAPC");
        // Different states can share a print, so only the full comparison decides; the first
        // loader that passes is returned.
        if (const std::optional<machine> m = state_on(disk, loaders[k]); m && same_state(*m, *state))
            return member_text(loaders[k].user, loaders[k].loader);
    }
    return std::nullopt;
}

bool has_room(const disk_image& disk, const named_snapshot& n, disk_image::file_space also) {
    // Each file is measured alone, because it takes whole blocks and directory entries of its own.
    // Both sums must fit, as a disk can run out of entries while blocks are still free.
    const disk_image::file_space loader = disk.space_for(n.loader_file.size());
    const disk_image::file_space data = disk.space_for(n.data_file->size());
    return loader.blocks + data.blocks + also.blocks <= disk.free_blocks() &&
           loader.entries + data.entries + also.entries <= disk.free_entries();
}

std::size_t space_taken(const disk_image& disk, const named_snapshot& n) {
    const std::size_t blocks =
        disk.space_for(n.loader_file.size()).blocks + disk.space_for(n.data_file->size()).blocks;
    // Block sizes are in bytes: 25 blocks of 2048 bytes are 50K.
    return blocks * disk.layout().block_size / 1024;
}

// The text GAME-1.BAS in user area 3 becomes game_1.bas-user3.z80. Different loaders can come out
// alike: A-1 and A_1 both give a_1.z80.
std::string z80_name_of(const plus3_name& loader, unsigned user) {
    std::string name;
    for (const char c : plus3_text(loader))
        name.push_back(is_letter_or_digit(c) || c == '.' ? ascii_lower(c) : '_');
    if (user != 0) name += "-user" + std::to_string(user);
    // A name Windows keeps for a device (NUL, CON, COM1, ...) gets a mark that it does not.
    if (is_reserved_device_name(name + ".z80")) name += "_";
    return name + ".z80";
}

// Nothing means there is no M3 data file to take out; one that is there but cannot be converted
// throws a failure instead.
std::optional<std::vector<std::uint8_t>>
take_out(const disk_image& disk, const m3_loader_entry& loader, const std::string& shown) {
    if (!loader.data) return std::nullopt;
    const std::optional<std::vector<std::uint8_t>> data = disk.read(loader.user, *loader.data);
    if (!data || identify(*data) != file_kind::m3_data) return std::nullopt;
    return write_z80(read_m3(*data, loader.contents, shown));
}

// A failure is kept with its snapshot, whose bytes then stay empty, and the loop goes on to the
// next loader.
std::vector<taken_out> take_all_out(const disk_image& disk, const std::string& image) {
    std::vector<taken_out> out;
    for (const m3_loader_entry& l : m3_loaders(disk)) {
        taken_out t{image + ":" + member_text(l.user, l.loader), z80_name_of(l.loader, l.user), {}, {}};
        try {
            std::optional<std::vector<std::uint8_t>> z80 = take_out(disk, l, t.shown);
            // Leaves before the push_back, so a loader without M3 data gets no entry at all.
            if (!z80) continue;
            t.z80 = std::move(*z80);
        } catch (const failure& e) {
            t.error = e;
        }
        out.push_back(std::move(t));
    }
    return out;
}

} // namespace m3snap

/*
 * Loads snapshot files through libspectrum into plain machine_state values and describes in text
 * how two such values differ. read_snapshot starts the library, parses the file into a temporary
 * snap and copies everything out, settling the model before the hardware because the paging byte
 * depends on it. Error text takes a side path: libspectrum calls keep_complaint, which stores it
 * in the shared last_complaint for the exception. The comparison works on values alone, so either
 * side may come from a file or be built by a test.
 */
#include "libspectrum_state.hpp"

#include <libspectrum.h>

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace ls {

namespace {

// Holds the latest message alone; a new complaint replaces the one before.
std::string last_complaint;

// Formats into a fixed buffer, so a message longer than 511 characters is cut, and hands the error
// code back unchanged.
libspectrum_error keep_complaint(libspectrum_error error, const char* format, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    last_complaint = text;
    return error;
}

std::uint16_t pair(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>(high << 8 | low);
}

// Machine types without a case of their own fold into other, which a test can check for to leave
// such files out.
model model_of(libspectrum_machine m) {
    switch (m) {
    case LIBSPECTRUM_MACHINE_48:
        return model::k48;
    case LIBSPECTRUM_MACHINE_128:
        return model::k128;
    case LIBSPECTRUM_MACHINE_PENT:
        return model::pentagon;
    default:
        return model::other;
    }
}

void take_registers(libspectrum_snap* s, machine_state& st) {
    st.pc = libspectrum_snap_pc(s);
    st.sp = libspectrum_snap_sp(s);
    st.af = pair(libspectrum_snap_a(s), libspectrum_snap_f(s));
    st.bc = libspectrum_snap_bc(s);
    st.de = libspectrum_snap_de(s);
    st.hl = libspectrum_snap_hl(s);
    st.af_ = pair(libspectrum_snap_a_(s), libspectrum_snap_f_(s));
    st.bc_ = libspectrum_snap_bc_(s);
    st.de_ = libspectrum_snap_de_(s);
    st.hl_ = libspectrum_snap_hl_(s);
    st.ix = libspectrum_snap_ix(s);
    st.iy = libspectrum_snap_iy(s);
    st.i = libspectrum_snap_i(s);
    st.r = libspectrum_snap_r(s);
    // Folded to 0 or 1 because the comparison is numeric: a flag held as 0xFF must still equal an
    // expected 1.
    st.iff1 = libspectrum_snap_iff1(s) ? 1 : 0;
    st.iff2 = libspectrum_snap_iff2(s) ? 1 : 0;
    st.im = libspectrum_snap_im(s);
}

// Needs st.machine already set, since it decides whether the paging byte is taken.
void take_hardware(libspectrum_snap* s, machine_state& st) {
    // The border colour is the low three bits of the ULA port, so 0x0F gives 7.
    st.border = libspectrum_snap_out_ula(s) & 0x07;
    // Other models keep paging at 0, which is also what lsf::state_of gives for a 48K machine.
    if (st.machine == model::k128 || st.machine == model::pentagon)
        st.paging = libspectrum_snap_out_128_memoryport(s);
    for (std::size_t k = 0; k < st.sound.size(); ++k)
        st.sound[k] = libspectrum_snap_ay_registers(s, static_cast<int>(k));
    // A null page leaves its bank out of the map, so a missing bank stays distinct from one full
    // of zeros. The bytes are copied and outlive the snap.
    for (int bank = 0; bank < 8; ++bank)
        if (const libspectrum_byte* page = libspectrum_snap_pages(s, bank))
            st.banks[bank] = fx::bytes(page, page + 0x4000);
}

// The width comes from digits: hex(0x1F, 4) gives 0x001F. The buffer fits the prefix, up to five
// digits and the terminator.
std::string hex(unsigned v, int digits = 2) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%0*X", digits, v);
    return text;
}

std::string model_name(model m) {
    switch (m) {
    case model::k48:
        return "48K";
    case model::k128:
        return "128K";
    case model::pentagon:
        return "Pentagon";
    default:
        return "other";
    }
}

// Bytes print as two hex digits, words as four.
template <typename T>
void compare(std::vector<std::string>& out, const std::string& field, T want, T got) {
    constexpr int digits = 2 * sizeof(T);
    if (want != got)
        out.push_back(field + ": want " + hex(want, digits) + ", got " + hex(got, digits));
}

// Sums up a bank in one line instead of one per byte. The loop runs over want, so got must be at
// least as long.
void compare_bank(std::vector<std::string>& out, int bank, const fx::bytes& want,
                  const fx::bytes& got) {
    std::size_t count = 0, first = 0;
    for (std::size_t k = 0; k < want.size(); ++k) {
        if (want[k] == got[k]) continue;
        // The count is still zero only at the first difference, so later ones leave first alone:
        // differences at 0x0010 and 0x0200 report 2 bytes, first at 0x0010.
        if (count++ == 0) first = k;
    }
    if (count != 0)
        out.push_back("bank " + std::to_string(bank) + ": " + std::to_string(count) +
                      " bytes differ, first at " + hex(static_cast<unsigned>(first), 4) +
                      ": want " + hex(want[first]) + ", got " + hex(got[first]));
}

void compare_banks(std::vector<std::string>& out, const machine_state& want,
                   const machine_state& got) {
    for (int bank = 0; bank < 8; ++bank) {
        const auto w = want.banks.find(bank), g = got.banks.find(bank);
        const bool in_want = w != want.banks.end(), in_got = g != got.banks.end();
        // Presence is settled before contents, as bytes can be compared only when both maps hold
        // the bank; one absent from both adds no line.
        if (in_want != in_got)
            out.push_back("bank " + std::to_string(bank) + ": want " +
                          (in_want ? "present" : "absent") + ", got " +
                          (in_got ? "present" : "absent"));
        else if (in_want)
            compare_bank(out, bank, w->second, g->second);
    }
}

} // namespace

void start_libspectrum() {
    // The static runs the lambda once and remembers its result, so after a failed start later
    // calls throw too without trying again. The handler is installed first to catch complaints
    // from libspectrum_init itself.
    static const bool started = [] {
        libspectrum_error_function = keep_complaint;
        return libspectrum_init() == LIBSPECTRUM_ERROR_NONE;
    }();
    if (!started) throw std::runtime_error("libspectrum_init failed");
}

machine_state read_snapshot(const fx::fs::path& file) {
    start_libspectrum();
    const fx::bytes content = fx::read_file(file);
    snap_handle h;
    // Cleared so that a refusal without a message cannot show the complaint about an earlier file.
    last_complaint.clear();
    // The unknown type makes libspectrum identify the format itself. If this throws, the handle
    // still frees the snap.
    if (libspectrum_snap_read(h.snap, content.data(), content.size(), LIBSPECTRUM_ID_UNKNOWN,
                              file.string().c_str()) != LIBSPECTRUM_ERROR_NONE)
        throw std::runtime_error("libspectrum refuses " + file.string() + ": " + last_complaint);
    machine_state st;
    st.machine = model_of(libspectrum_snap_machine(h.snap));
    take_registers(h.snap, st);
    take_hardware(h.snap, st);
    return st;
}

std::vector<std::string> differences(const machine_state& want, const machine_state& got) {
    std::vector<std::string> out;
    if (want.machine != got.machine)
        out.push_back("machine: want " + model_name(want.machine) + ", got " +
                      model_name(got.machine));
    compare(out, "PC", want.pc, got.pc);
    compare(out, "SP", want.sp, got.sp);
    compare(out, "AF", want.af, got.af);
    compare(out, "BC", want.bc, got.bc);
    compare(out, "DE", want.de, got.de);
    compare(out, "HL", want.hl, got.hl);
    compare(out, "AF'", want.af_, got.af_);
    compare(out, "BC'", want.bc_, got.bc_);
    compare(out, "DE'", want.de_, got.de_);
    compare(out, "HL'", want.hl_, got.hl_);
    compare(out, "IX", want.ix, got.ix);
    compare(out, "IY", want.iy, got.iy);
    compare(out, "I", want.i, got.i);
    compare(out, "R", want.r, got.r);
    compare(out, "IFF1", want.iff1, got.iff1);
    compare(out, "IFF2", want.iff2, got.iff2);
    compare(out, "interrupt mode", want.im, got.im);
    compare(out, "border", want.border, got.border);
    compare(out, "paging byte", want.paging, got.paging);
    for (std::size_t k = 0; k < want.sound.size(); ++k)
        compare(out, "sound register " + std::to_string(k), want.sound[k], got.sound[k]);
    compare_banks(out, want, got);
    return out;
}

std::string mismatch(const machine_state& want, const machine_state& got) {
    std::string text;
    // Every line ends in a newline, the last included, so equal states give exactly the empty
    // string that tests compare with.
    for (const std::string& line : differences(want, got))
        text += line + "\n";
    return text;
}

} // namespace ls

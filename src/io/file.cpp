/*
 * Owns C file handles so that each is closed once, and reads input into memory up to a limit. An
 * empty stream stands for a failed open. Closing, destruction and move assignment all end in
 * finish, but only close passes on whether the data was written. A stream from create also carries
 * cut_, which tells finish to shorten the file to what was written.
 */
#include "io/file.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "io/platform.hpp"

namespace m3snap {

stream& stream::operator=(stream&& other) noexcept {
    if (this != &other) {
        // The result of closing the old file is dropped here, so call close first where a failed
        // write matters.
        if (f_) finish();
        f_ = other.f_;
        cut_ = other.cut_;
        other.f_ = nullptr;
    }
    return *this;
}

stream::~stream() {
    if (f_) finish();
}

stream stream::open_read(const char* name) {
    return stream(host::open_read(name));
}

stream stream::open_read_at_once(const char* name) {
    return stream(host::open_read_at_once(name));
}

stream stream::create(const char* name, const std::vector<std::optional<file_id>>& keep) {
    stream s(host::open_untruncated(name));
    if (!s) return s;
    const std::optional<host::stream_identity> id = host::identity_of(s.f_);
    // Until cut_ is set below, an early return closes the file without shortening it, which leaves
    // its old contents intact.
    if (!id) return stream();
    // An unknown identity in the list might be this very file, so it refuses as a match does.
    for (const std::optional<file_id>& kept : keep)
        if (!kept || kept->same(id->id)) return stream();
    s.cut_ = id->truncatable;
    return s;
}

std::optional<file_id> stream::identity() const {
    const std::optional<host::stream_identity> mine = host::identity_of(f_);
    if (!mine) return std::nullopt;
    return mine->id;
}

bool stream::is_standard_output() const {
    const std::optional<host::stream_identity> mine = host::identity_of(f_);
    const std::optional<host::stream_identity> out = host::identity_of(stdout);
    return mine && out && mine->id.same(out->id);
}

bool stream::positionable() const {
    return std::fseek(f_, 0, SEEK_CUR) == 0;
}

std::optional<std::int64_t> stream::regular_size() const {
    return host::size_of_regular(f_);
}

stream stream::create_new(const char* name) {
    return stream(host::open_new(name));
}

bool stream::close() {
    return finish();
}

// Needs an open file. Buffered bytes must be flushed before the cut, or the file would be cut
// short of them. The error flag is read before fclose makes the handle invalid, and fclose stands
// first in the result so that it runs whatever failed earlier.
bool stream::finish() {
    std::FILE* f = f_;
    f_ = nullptr;
    const bool had_error = std::ferror(f) != 0;
    const bool flushed = !cut_ || std::fflush(f) == 0;
    const bool cut = !cut_ || host::cut_here(f);
    return std::fclose(f) == 0 && flushed && cut && !had_error;
}

} // namespace m3snap

namespace m3snap {

file_bytes read_up_to(stream& in, std::size_t limit) {
    file_bytes out;
    // A regular file is read in one piece of its size, and one byte more to see its end;
    // anything else in pieces. Each piece is read straight into the bytes.
    std::size_t piece = 65536;
    // For 100000 bytes the piece is 100001, so the first read comes up short and ends the loop.
    if (const std::optional<std::int64_t> size = in.regular_size())
        piece = std::max(piece, static_cast<std::size_t>(*size) + 1);
    while (out.bytes.size() < limit) {
        const std::size_t have = out.bytes.size();
        const std::size_t want = std::min(piece, limit - have);
        out.bytes.resize(have + want);
        const std::size_t got = in.read(out.bytes.data() + have, want);
        out.bytes.resize(have + got);
        // A short read means the end or an error; the failed flag below tells which, and bytes
        // already read are kept.
        if (got < want) break;
    }
    out.failed = in.failed();
    return out;
}

} // namespace m3snap

/*
 * Wraps one std::FILE* so that it has a single owner: a move empties the source, and the
 * destructor closes what is still held. An empty stream stands for a failed open, so test it
 * before use, since reads, writes and close go to the handle unchecked.
 */
#include "driver/file.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <system_error>

namespace m3snap {

stream& stream::operator=(stream&& other) noexcept {
    if (this != &other) {
        if (f_) std::fclose(f_);
        f_ = other.f_;
        other.f_ = nullptr;
    }
    return *this;
}

stream::~stream() {
    if (f_) std::fclose(f_);
}

stream stream::open_read(const char* name) {
    return stream(std::fopen(name, "rb"));
}

stream stream::create(const char* name, std::initializer_list<std::string_view> keep) {
    for (std::string_view k : keep)
        if (same_file(name, k)) return stream();
    return stream(std::fopen(name, "wb"));
}

void stream::read_padded(std::uint8_t* buf, std::size_t n) {
    // A short count, at the end of the file or after an error, leaves the tail of the buffer to be
    // filled.
    const std::size_t got = read(buf, n);
    std::fill(buf + got, buf + n, std::uint8_t{0xFF});
}

void stream::copy_from(stream& src, std::size_t n) {
    std::array<std::uint8_t, 4096> buf;
    while (n > 0) {
        const std::size_t k = std::min(n, buf.size());
        src.read_padded(buf.data(), k);
        write(buf.data(), k);
        n -= k;
    }
}

bool stream::seek(std::int64_t offset) {
    // fseek takes a long, which on some platforms has 32 bits.
    if (offset < 0 || offset > LONG_MAX) return false;
    return std::fseek(f_, static_cast<long>(offset), SEEK_SET) == 0;
}

std::int64_t stream::tell() const {
    return std::ftell(f_);
}

bool stream::close() {
    // Letting go of the handle first keeps the destructor from closing it twice; the error flag
    // must be read before fclose ends the FILE's life.
    std::FILE* f = f_;
    f_ = nullptr;
    const bool had_error = std::ferror(f) != 0;
    return std::fclose(f) == 0 && !had_error;
}

bool same_file(std::string_view a, std::string_view b) {
    std::error_code ec;
    return std::filesystem::equivalent(std::filesystem::path(a), std::filesystem::path(b), ec);
}

} // namespace m3snap

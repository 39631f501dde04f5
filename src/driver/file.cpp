#include "driver/file.hpp"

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

stream stream::create(const char* name, std::initializer_list<const char*> keep) {
    for (const char* k : keep)
        if (same_file(name, k)) return stream();
    return stream(std::fopen(name, "wb"));
}

void stream::copy_from(stream& src, std::size_t n) {
    for (; n > 0; --n)
        put(src.get());
}

bool stream::seek(std::int64_t offset) {
    if (offset < 0 || offset > LONG_MAX) return false;
    return std::fseek(f_, static_cast<long>(offset), SEEK_SET) == 0;
}

std::int64_t stream::tell() const {
    return std::ftell(f_);
}

bool stream::close() {
    std::FILE* f = f_;
    f_ = nullptr;
    const bool had_error = std::ferror(f) != 0;
    return std::fclose(f) == 0 && !had_error;
}

bool same_file(const char* a, const char* b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

} // namespace m3snap

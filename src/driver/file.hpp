// A binary file stream that owns its std::FILE*. Single bytes go through the unlocked
// stdio calls, as the program has one thread; blocks go through counted reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>

namespace m3snap {

#if defined(_WIN32)
#define M3SNAP_GETC _getc_nolock
#define M3SNAP_PUTC _putc_nolock
#else
#define M3SNAP_GETC getc_unlocked
#define M3SNAP_PUTC putc_unlocked
#endif

class stream {
  public:
    stream() = default;
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;
    stream(stream&& other) noexcept : f_(other.f_) { other.f_ = nullptr; }
    stream& operator=(stream&& other) noexcept;
    ~stream();

    // Opens an existing file for reading ("rb"); an empty stream on failure.
    static stream open_read(const char* name);
    // Opens an existing file for reading, as open_read does, except that opening a FIFO
    // does not wait for a writer: for a file that may only be needed for its identity.
    static stream open_read_at_once(const char* name);
    // Creates or truncates a file for writing ("wb"); an empty stream on failure. The file
    // is opened first without truncating it, and left as it was when it is the same file
    // as one of the open streams in `keep`, or when that cannot be told.
    static stream create(const char* name, std::initializer_list<const stream*> keep);
    // Creates the file `name` for writing, only if no file of that name exists; an empty
    // stream otherwise.
    static stream create_new(const char* name);
    // A new temporary file for writing and reading, removed when it is closed; an empty
    // stream on failure.
    static stream temporary();

    explicit operator bool() const { return f_ != nullptr; }

    // The next byte; 0xFF when there is none.
    std::uint8_t get() {
        const int c = M3SNAP_GETC(f_);
        return c == EOF ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(c);
    }
    void put(std::uint8_t b) { M3SNAP_PUTC(b, f_); }

    std::size_t read(void* buf, std::size_t n) { return std::fread(buf, 1, n, f_); }
    // Reads n bytes, each one missing at the end of the file giving 0xFF.
    void read_padded(std::uint8_t* buf, std::size_t n);
    // An empty write touches nothing: fwrite may not be given a null buffer.
    std::size_t write(const void* buf, std::size_t n) {
        return n == 0 ? 0 : std::fwrite(buf, 1, n, f_);
    }
    // Copies n bytes from `src`, a missing source byte giving 0xFF.
    void copy_from(stream& src, std::size_t n);

    // Positions at `offset` from the start; false when that fails or is out of range.
    bool seek(std::int64_t offset);
    std::int64_t tell() const;
    // The size of a regular file; nothing for a pipe or a device, or when it cannot be told.
    std::optional<std::int64_t> regular_size() const;
    // True when a read or write has failed.
    bool failed() const { return std::ferror(f_) != 0; }
    // Closes the file; false when the close fails or any earlier write had failed.
    bool close();

  private:
    explicit stream(std::FILE* f) : f_(f) {}
    std::FILE* f_ = nullptr;
};

#undef M3SNAP_GETC
#undef M3SNAP_PUTC

} // namespace m3snap

// A binary file that owns its std::FILE*, and the one way the program reads a file whole.
// Only the top layer of the program opens files; everything below it works on bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace m3snap {

// Which file a stream is open on, still known once the stream is closed: the device and
// inode (on Windows the volume serial number and file index).
struct file_id {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    // False for a Windows handle that is not a disk file (NUL, CON, a pipe), which is the
    // same as no other.
    bool comparable = true;

    // True when both are the one file.
    bool same(const file_id& other) const {
        return comparable && other.comparable && volume == other.volume && index == other.index;
    }
};

class stream {
  public:
    stream() = default;
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;
    stream(stream&& other) noexcept : f_(other.f_), cut_(other.cut_) { other.f_ = nullptr; }
    stream& operator=(stream&& other) noexcept;
    ~stream();

    // Opens an existing file for reading ("rb"); an empty stream on failure.
    static stream open_read(const char* name);
    // Opens an existing file for reading, as open_read does, except that opening a FIFO
    // does not wait for a writer: for a file that may only be needed for its identity.
    static stream open_read_at_once(const char* name);
    // Creates or truncates a file for writing ("wb"); an empty stream on failure. The file
    // is opened without truncating it, and left as it was when it is one of the files in
    // `keep`, or when that cannot be told (its identity, or one in `keep`, is nothing). A
    // regular file is written over from its start and cut where the writing ends when it is
    // closed or dropped, so that it holds just what was written: emptying it first would
    // make ext4 force its writeback at the close, which takes longer than the rest of a
    // conversion.
    static stream create(const char* name, const std::vector<std::optional<file_id>>& keep);
    // Creates the file `name` for writing, only if no file of that name exists; an empty
    // stream otherwise.
    static stream create_new(const char* name);

    explicit operator bool() const { return f_ != nullptr; }

    std::size_t read(void* buf, std::size_t n) { return std::fread(buf, 1, n, f_); }
    // An empty write touches nothing: fwrite may not be given a null buffer.
    std::size_t write(const void* buf, std::size_t n) {
        return n == 0 ? 0 : std::fwrite(buf, 1, n, f_);
    }

    // The file this stream is open on; nothing when that cannot be told.
    std::optional<file_id> identity() const;
    // True when this is the very file that standard output writes to.
    bool is_standard_output() const;
    // True when the file can be positioned: a regular file or a device, not a pipe.
    bool positionable() const;
    // The size of a regular file; nothing for a pipe or a device, or when it cannot be told.
    std::optional<std::int64_t> regular_size() const;
    // True when a read or write has failed.
    bool failed() const { return std::ferror(f_) != 0; }
    // Closes the file; false when the close fails or any earlier write had failed.
    bool close();

  private:
    explicit stream(std::FILE* f) : f_(f) {}
    // Flushes and closes the file, cutting it first where it was written to when it was
    // created over an old one; false when any of that fails.
    bool finish();
    std::FILE* f_ = nullptr;
    bool cut_ = false; // cut at the end of what was written when closed
};

// What a read of a file gave: at most the bytes asked for, and whether a read failed.
struct file_bytes {
    std::vector<std::uint8_t> bytes;
    bool failed = false;
};

// Reads `in` from where it stands to its end, or to `limit` bytes when it is longer.
file_bytes read_up_to(stream& in, std::size_t limit);

// No file the program reads whole is larger than the largest .DSK image: a Disk-Info
// block and 2 x 255 tracks of 65535 bytes. A read of one byte more tells a larger file.
inline constexpr std::size_t largest_file = 256 + std::size_t{2} * 255 * 65535;

} // namespace m3snap

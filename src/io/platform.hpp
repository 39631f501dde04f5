// The host system as the rest of io/ sees it: the few calls that differ between POSIX
// (platform_posix.cpp) and Windows (platform_win32.cpp), the build choosing the file by its
// ending. Names are UTF-8 text everywhere; on Windows they are given to the wide-character
// calls, so a name in any script reaches the file system as it was typed.
//
// Nothing here knows a disk image or a snapshot: the files above say what is done with
// these calls and in which order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "io/file.hpp"

namespace m3snap::host {

// ---- Open files ---------------------------------------------------------------------------

// A descriptor on POSIX, a HANDLE on Windows; no_file is also INVALID_HANDLE_VALUE.
using native = std::intptr_t;
inline constexpr native no_file = -1;

// False when closing fails.
bool close_native(native n);

// An open file of the host's, closed when this goes.
class handle {
  public:
    handle() = default;
    explicit handle(native n) : n_(n) {}
    handle(handle&& other) noexcept : n_(std::exchange(other.n_, no_file)) {}
    handle& operator=(handle&& other) noexcept {
        if (this != &other) {
            if (n_ != no_file) close_native(n_);
            n_ = std::exchange(other.n_, no_file);
        }
        return *this;
    }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() {
        if (n_ != no_file) close_native(n_);
    }
    explicit operator bool() const { return n_ != no_file; }
    native get() const { return n_; }
    // False when closing fails.
    bool close() { return close_native(std::exchange(n_, no_file)); }

  private:
    native n_ = no_file;
};

// What the program needs to know of a file.
struct file_facts {
    bool regular = false;
    std::uint64_t volume = 0; // with index: which file it is
    std::uint64_t index = 0;
    std::uint64_t links = 1;
    std::uint32_t mode = 0; // permission bits (POSIX)
    std::int64_t owner = -1;
    std::int64_t group = -1;
};

std::optional<file_facts> facts_of(const handle& h);
// Of the file the name leads to through its links.
std::optional<file_facts> facts_of_name(const std::string& name);

enum class open_result { opened, missing, refused };
// Opens an existing file for reading and writing, without waiting should it be a FIFO.
open_result open_for_update(const std::string& name, handle& out);
// The bytes read, 0 at the end; nothing on a read error.
std::optional<std::size_t> read_some(const handle& h, std::uint8_t* buf, std::size_t n);

enum class creation { made, name_taken, failed };
// Makes the file `name`, only if no file has that name, for writing, with the owner, group
// and permission bits of `like` as far as this run may give them (a new file's without
// `like`). A reserved device name of Windows is never made.
creation create_exclusive(const std::string& name, const std::optional<file_facts>& like,
                          handle& out);
bool write_all(const handle& h, std::span<const std::uint8_t> bytes);
// Sets the file's way to the disk going, so that forcing many files waits for them once.
void start_writeback(const handle& h);
// Waits until the file is on the disk.
bool force_to_disk(const handle& h);
// Renames `from` over `to`, the rename itself as durable as the system makes it.
bool rename_over(const std::string& from, const std::string& to);
// The characters after which a folder's name needs no separator before a file's: "/", and
// on Windows also "\" and a drive's ":".
extern const std::string_view folder_ends;
// What the system said of the last call that failed, as a sentence without its full stop.
std::string last_error_text();
// Forces a folder's entries to the disk, as far as the system can: a rename outlives a crash.
void force_folder(const std::string& folder);
// Removes the file `name`; safe in a signal handler.
void remove_file(const char* name);

void pause_briefly();
unsigned long process_id();

// Runs `work` on up to `threads` threads at once (this one among them), as many as the
// system gives (on Windows this thread alone), and returns when all have returned.
void run_together(std::size_t threads, const std::function<void()>& work);

// Work done on a thread of its own while this one goes on, interrupts held there, so that
// they come to this thread; on Windows, or when the system gives no thread, it is done at
// once, on this thread. The work throws nothing. What goes waits for the work to end.
class work_beside {
  public:
    explicit work_beside(const std::function<void()>& work);
    ~work_beside();
    work_beside(const work_beside&) = delete;
    work_beside& operator=(const work_beside&) = delete;

  private:
    struct thread;
    std::unique_ptr<thread> thread_;
};

// ---- Locks ----------------------------------------------------------------------------------

enum class lock_attempt { taken, busy, refused };
// Opens the lock file `name`, made when missing, and tries once to lock it exclusively.
lock_attempt try_lock(const std::string& name, handle& out);
// True when the locked file `lock` still has the name `name`: a run giving up its lock may
// have removed the name between this run's opening and locking it.
bool lock_still_named(const handle& lock, const std::string& name);
// Unlocks and closes the lock file, its name gone first, so that no run finds a file
// locked by none.
void drop_lock(const std::string& name, handle& lock);

// ---- Interrupts -----------------------------------------------------------------------------

// Makes `clean_up` run when the run is interrupted (SIGINT, SIGTERM, SIGHUP; on Windows
// Ctrl-C, Ctrl-Break, the closing of the console), before the run ends as it would have;
// a signal the program was started ignoring stays ignored. Installed once.
void on_interrupt(void (*clean_up)());
// While held (nested as often as wanted on one thread), interrupts of this thread wait.
void hold_interrupts();
void release_interrupts();
// True when an interrupt came while interrupts were held and waits for them to be let go.
bool interrupt_waiting();

// ---- Streams (file.cpp) ---------------------------------------------------------------------

struct stream_identity {
    file_id id;
    bool truncatable = false; // a regular file, which holds just what is written to it
};

std::FILE* open_read(const char* name);
// As open_read, except that opening a FIFO does not wait for a writer.
std::FILE* open_read_at_once(const char* name);
// Opens or creates `name` for writing, leaving its contents as they are.
std::FILE* open_untruncated(const char* name);
// Creates `name` for writing, only if no file has that name; never a reserved device name
// of Windows.
std::FILE* open_new(const char* name);
std::optional<stream_identity> identity_of(std::FILE* f);
// Ends the file where it stands: after what was written to it.
bool cut_here(std::FILE* f);
std::optional<std::int64_t> size_of_regular(std::FILE* f);

// ---- Names --------------------------------------------------------------------------------

// The path of the UTF-8 name `name`, and back.
std::filesystem::path path_of(const std::string& name);
std::string name_of(const std::filesystem::path& path);

} // namespace m3snap::host

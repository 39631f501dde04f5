// The host calls of io/platform.hpp on a POSIX system.

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <pthread.h>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "io/host.hpp"
#include "io/parallel.hpp"
#include "io/platform.hpp"

namespace m3snap {

namespace host {

namespace {

int fd_of(const handle& h) {
    return static_cast<int>(h.get());
}

file_facts facts_from(const struct stat& st) {
    file_facts f;
    f.regular = S_ISREG(st.st_mode);
    f.volume = static_cast<std::uint64_t>(st.st_dev);
    f.index = static_cast<std::uint64_t>(st.st_ino);
    f.links = static_cast<std::uint64_t>(st.st_nlink);
    f.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    f.owner = st.st_uid;
    f.group = st.st_gid;
    return f;
}

// Wraps an open descriptor in a stream, or closes it when that fails.
std::FILE* wrap(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}

constexpr std::array<int, 3> interrupt_signals = {SIGINT, SIGTERM, SIGHUP};

sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : interrupt_signals)
        sigaddset(&set, sig);
    return set;
}

void (*interrupt_clean_up)() = nullptr;

// The threads that hold interrupts, and how an interrupt that came meanwhile ends the run.
// An interrupt comes to a thread that does not hold them (the program's own, as the others
// keep them blocked); while any thread holds them, it leaves the end to the last of those
// to let go. One state, changed in single atomic steps, so that a hold begun as the
// handler decides to end the run now waits for the end instead of beginning its change.
std::atomic<unsigned> hold_state{0};
constexpr unsigned end_when_let_go = 1u << 30; // an interrupt came while threads held them
constexpr unsigned ending_now = 1u << 31;     // the run is being ended: no hold begins
constexpr unsigned holders = end_when_let_go - 1;
std::atomic<int> interrupt_signal{0};

[[noreturn]] void end_by(int sig) {
    if (interrupt_clean_up) interrupt_clean_up();
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
    for (;;)
        pause();
}

void clean_up_and_end(int sig) {
    // The first interrupt is the one the run ends by.
    int none = 0;
    interrupt_signal.compare_exchange_strong(none, sig);
    for (unsigned state = hold_state.load();;) {
        if (state & (ending_now | end_when_let_go)) return;
        const bool now = (state & holders) == 0;
        if (hold_state.compare_exchange_weak(state, state | (now ? ending_now : end_when_let_go))) {
            if (now) end_by(sig);
            return;
        }
    }
}

void begin_hold() {
    for (unsigned state = hold_state.load();;) {
        // The run is ending: this thread goes with it.
        if (state & ending_now)
            for (;;)
                pause();
        if (hold_state.compare_exchange_weak(state, state + 1)) return;
    }
}

void end_hold() {
    unsigned state = hold_state.fetch_sub(1) - 1;
    while ((state & end_when_let_go) && (state & holders) == 0)
        if (hold_state.compare_exchange_weak(state, state | ending_now)) end_by(interrupt_signal.load());
}

// Interrupts wait on this thread while the depth is above 0; `before` is the mask to go
// back to.
thread_local int held_depth = 0;
thread_local sigset_t before;

} // namespace

bool close_native(native n) {
    return ::close(static_cast<int>(n)) == 0;
}

std::optional<file_facts> facts_of(const handle& h) {
    struct stat st;
    if (fstat(fd_of(h), &st) != 0) return std::nullopt;
    return facts_from(st);
}

std::optional<file_facts> facts_of_name(const std::string& name) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return std::nullopt;
    return facts_from(st);
}

open_result open_for_update(const std::string& name, handle& out) {
    out = handle(::open(name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (out) return open_result::opened;
    return errno == ENOENT ? open_result::missing : open_result::refused;
}

std::optional<std::size_t> read_some(const handle& h, std::uint8_t* buf, std::size_t n) {
    ssize_t r;
    do
        r = ::read(fd_of(h), buf, n);
    while (r < 0 && errno == EINTR);
    if (r < 0) return std::nullopt;
    return static_cast<std::size_t>(r);
}

creation create_exclusive(const std::string& name, const std::optional<file_facts>& like,
                          handle& out) {
    const mode_t mode = like ? static_cast<mode_t>(like->mode) : 0666;
    out = handle(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) return errno == EEXIST ? creation::name_taken : creation::failed;
    if (like) {
        const auto owner = static_cast<uid_t>(like->owner);
        const auto group = static_cast<gid_t>(like->group);
        if (fchown(fd_of(out), owner, group) != 0)
            (void)!fchown(fd_of(out), static_cast<uid_t>(-1), group);
        fchmod(fd_of(out), mode);
    }
    return creation::made;
}

bool write_all(const handle& h, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_of(h), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

void start_writeback(const handle& h) {
#if defined(__linux__)
    sync_file_range(fd_of(h), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)h;
#endif
}

bool force_to_disk(const handle& h) {
    return fsync(fd_of(h)) == 0;
}

bool rename_over(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// A folder that cannot be forced is left as it is: the new file is in place either way.
void force_folder(const std::string& folder) {
    const handle h(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (h) fsync(fd_of(h));
}

void remove_file(const char* name) {
    unlink(name);
}

void pause_briefly() {
    const timespec ten_ms{0, 10'000'000};
    nanosleep(&ten_ms, nullptr);
}

unsigned long process_id() {
    return static_cast<unsigned long>(getpid());
}

namespace {

// The stack of each thread the program starts: its steps read and write files and keep
// their data on the heap, and a run that starts thousands of threads spends less on
// mapping small stacks, which the C library also keeps for the next ones.
constexpr std::size_t thread_stack = std::size_t{1} << 20;

void use_small_stacks() {
    static const bool set = [] {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return false;
        const bool done = pthread_attr_setstacksize(&attr, thread_stack) == 0 &&
                          pthread_setattr_default_np(&attr) == 0;
        pthread_attr_destroy(&attr);
        return done;
    }();
    (void)set;
}

// A thread kept once started, which waits for its next work: starting a thread takes about
// as long as placing a few snapshots, and a run of many sources asks for threads hundreds
// of times. Each work runs under the signal mask it was given with; between works the
// thread holds interrupts. Kept threads last as long as the process.
class kept_thread {
  public:
    // Starts `work` on an idle kept thread, or on a new one; throws std::system_error when
    // the system gives no thread, std::bad_alloc when there is no memory for one.
    static kept_thread& start(const std::function<void()>& work, const sigset_t& mask);
    // Waits until the work has ended; the thread is idle again.
    void wait();

  private:
    kept_thread() = default;
    void serve();

    std::mutex turn_;
    std::condition_variable changed_;
    std::function<void()> work_;
    sigset_t mask_{};
    bool given_ = false; // work_ is to be started
    bool busy_ = false;  // from start to the end of the work
    kept_thread* next_idle_ = nullptr; // in the list of idle threads
    std::thread thread_{[this] { serve(); }};
    friend struct idle_threads;
};

// The kept threads that are idle, linked through themselves, so that a thread is let go
// without taking memory. Neither these nor the threads ever go, so that no thread waits on
// anything that goes at the process's end.
struct idle_threads {
    std::mutex turn;
    kept_thread* first = nullptr;

    kept_thread* take() {
        const std::lock_guard lock(turn);
        kept_thread* t = first;
        if (t) first = t->next_idle_;
        return t;
    }
    void give_back(kept_thread* t) {
        const std::lock_guard lock(turn);
        t->next_idle_ = first;
        first = t;
    }
};

idle_threads*& idle_now() {
    static idle_threads* idle = new idle_threads;
    return idle;
}

// A child of fork has none of its parent's threads, and the list's lock may have been held
// by one of them.
void forget_threads_in_child() {
    idle_now() = new idle_threads;
    // The child's one thread holds interrupts only as far as it did in the parent.
    hold_state.store(held_depth > 0 ? 1 : 0);
}

idle_threads& idle() {
    static const bool forgotten_in_children =
        pthread_atfork(nullptr, nullptr, forget_threads_in_child) == 0;
    (void)forgotten_in_children;
    return *idle_now();
}

kept_thread& kept_thread::start(const std::function<void()>& work, const sigset_t& mask) {
    // Copied before a thread is taken, so that a copy that fails loses none.
    std::function<void()> given = work;
    kept_thread* t = idle().take();
    if (!t) t = new kept_thread;
    {
        const std::lock_guard lock(t->turn_);
        t->work_ = std::move(given);
        t->mask_ = mask;
        t->given_ = true;
        t->busy_ = true;
    }
    t->changed_.notify_all();
    return *t;
}

void kept_thread::wait() {
    {
        std::unique_lock lock(turn_);
        changed_.wait(lock, [this] { return !busy_; });
    }
    idle().give_back(this);
}

void kept_thread::serve() {
    const sigset_t held = interrupt_set();
    std::unique_lock lock(turn_);
    for (;;) {
        pthread_sigmask(SIG_BLOCK, &held, nullptr);
        changed_.wait(lock, [this] { return given_; });
        given_ = false;
        std::function<void()> work = std::move(work_);
        work_ = nullptr;
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        lock.unlock();
        work();
        // What the work holds goes before its caller goes on.
        work = nullptr;
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

sigset_t this_threads_mask() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

} // namespace

void run_together(std::size_t threads, const std::function<void()>& work) {
    use_small_stacks();
    const std::size_t wanted =
        std::min(threads, std::max<std::size_t>(1, std::thread::hardware_concurrency()));
    const sigset_t mask = this_threads_mask();
    std::vector<kept_thread*> started;
    started.reserve(wanted);
    try {
        for (std::size_t t = 1; t < wanted; ++t)
            started.push_back(&kept_thread::start(work, mask));
    } catch (const std::system_error&) {
        // No more threads to be had (a process limit): the ones there do the rest.
    } catch (const std::bad_alloc&) {
        // Nor memory for one: the same.
    }
    // The threads use `work` until they are done, whatever this thread's part does.
    const struct waited {
        const std::vector<kept_thread*>& threads;
        ~waited() {
            for (kept_thread* t : threads)
                t->wait();
        }
    } done{started};
    work();
}

// An flock lock, which goes with the file's last descriptor.
lock_attempt try_lock(const std::string& name, handle& out) {
    handle h(::open(name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!h) return lock_attempt::refused;
    if (flock(fd_of(h), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK || errno == EINTR ? lock_attempt::busy : lock_attempt::refused;
    out = std::move(h);
    return lock_attempt::taken;
}

bool lock_still_named(const handle& lock, const std::string& name) {
    const std::optional<file_facts> held = facts_of(lock);
    const std::optional<file_facts> named = facts_of_name(name);
    return held && named && held->volume == named->volume && held->index == named->index;
}

void drop_lock(const std::string& name, handle& lock) {
    unlink(name.c_str());
    lock = handle();
}

void on_interrupt(void (*clean_up)()) {
    static const bool installed = [clean_up] {
        interrupt_clean_up = clean_up;
        struct sigaction act {};
        act.sa_handler = clean_up_and_end;
        act.sa_mask = interrupt_set();
        for (const int sig : interrupt_signals) {
            struct sigaction old {};
            if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
                sigaction(sig, &act, nullptr);
        }
        return true;
    }();
    (void)installed;
}

struct work_beside::thread {
    kept_thread* running = nullptr;
};

work_beside::work_beside(const std::function<void()>& work) {
    use_small_stacks();
    sigset_t mask = this_threads_mask();
    for (const int sig : interrupt_signals)
        sigaddset(&mask, sig);
    try {
        auto t = std::make_unique<thread>();
        t->running = &kept_thread::start(work, mask);
        thread_ = std::move(t);
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): the work is done now.
        work();
    } catch (const std::bad_alloc&) {
        // Nor memory for one: the same.
        work();
    }
}

work_beside::~work_beside() {
    if (thread_) thread_->running->wait();
}

} // namespace host

struct steps_in_turn::queue {
    std::mutex turn;
    std::condition_variable changed;
    std::deque<std::function<void()>> steps;
    bool busy = false;    // a step is being done
    bool closing = false; // no step comes after those given
    std::exception_ptr thrown = nullptr; // by a step, since the last wait
    host::kept_thread* thread = nullptr;  // none: each step is done as it is given
    std::function<void()> when_idle = nullptr; // done once no step came for idle_for
    std::chrono::milliseconds idle_for{0};

    void run(const std::function<void()>& step) {
        try {
            step();
        } catch (...) {
            const std::lock_guard lock(turn);
            if (!thrown) thrown = std::current_exception();
        }
    }

    void serve() {
        std::unique_lock lock(turn);
        for (;;) {
            const auto given = [this] { return !steps.empty() || closing; };
            std::function<void()> step;
            if (when_idle && !changed.wait_for(lock, idle_for, given)) {
                step = std::exchange(when_idle, nullptr);
            } else {
                changed.wait(lock, given);
                if (steps.empty()) return;
                step = std::move(steps.front());
                steps.pop_front();
            }
            busy = true;
            lock.unlock();
            run(step);
            step = nullptr;
            lock.lock();
            busy = false;
            changed.notify_all();
        }
    }
};

steps_in_turn::steps_in_turn() : queue_(std::make_unique<queue>()) {
    host::use_small_stacks();
    sigset_t mask = host::this_threads_mask();
    for (const int sig : host::interrupt_signals)
        sigaddset(&mask, sig);
    try {
        queue_->thread = &host::kept_thread::start([q = queue_.get()] { q->serve(); }, mask);
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): each step is done as it is given.
    } catch (const std::bad_alloc&) {
        // Nor memory for one: the same.
    }
}

steps_in_turn::~steps_in_turn() {
    if (!queue_->thread) return;
    {
        const std::lock_guard lock(queue_->turn);
        queue_->closing = true;
    }
    queue_->changed.notify_all();
    queue_->thread->wait();
}

void steps_in_turn::add(std::function<void()> step) {
    if (!queue_->thread) {
        queue_->run(step);
        return;
    }
    {
        const std::lock_guard lock(queue_->turn);
        queue_->steps.push_back(std::move(step));
    }
    queue_->changed.notify_all();
}

void steps_in_turn::when_idle(std::chrono::milliseconds after, std::function<void()> step) {
    if (!queue_->thread) {
        queue_->run(step);
        return;
    }
    const std::lock_guard lock(queue_->turn);
    queue_->when_idle = std::move(step);
    queue_->idle_for = after;
}

bool steps_in_turn::done() const {
    const std::lock_guard lock(queue_->turn);
    return queue_->steps.empty() && !queue_->busy;
}

void steps_in_turn::wait() {
    std::unique_lock lock(queue_->turn);
    queue_->changed.wait(lock, [this] { return queue_->steps.empty() && !queue_->busy; });
    if (queue_->thrown) std::rethrow_exception(std::exchange(queue_->thrown, nullptr));
}

struct shared_turn::lock {
    std::mutex turn;
};

shared_turn::shared_turn() : lock_(std::make_unique<lock>()) {}
shared_turn::~shared_turn() = default;

shared_turn::held::held(shared_turn& turn) : turn_(turn) {
    turn_.lock_->turn.lock();
}

shared_turn::held::~held() {
    turn_.lock_->turn.unlock();
}

namespace host {

void hold_interrupts() {
    if (held_depth++ > 0) return;
    const sigset_t held = interrupt_set();
    pthread_sigmask(SIG_BLOCK, &held, &before);
    begin_hold();
}

void release_interrupts() {
    if (--held_depth > 0) return;
    end_hold();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

bool interrupt_waiting() {
    return (hold_state.load() & end_when_let_go) != 0;
}

std::FILE* open_read(const char* name) {
    return std::fopen(name, "rb");
}

// A FIFO is opened without waiting for a writer, then read as any other file.
std::FILE* open_read_at_once(const char* name) {
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    return wrap(fd, "rb");
}

std::FILE* open_untruncated(const char* name) {
    return wrap(open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666), "wb");
}

std::FILE* open_new(const char* name) {
    return wrap(open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666), "wb");
}

std::optional<stream_identity> identity_of(std::FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return std::nullopt;
    return stream_identity{
        {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true},
        S_ISREG(st.st_mode)};
}

bool cut_here(std::FILE* f) {
    const off_t at = lseek(fileno(f), 0, SEEK_CUR);
    return at >= 0 && ftruncate(fileno(f), at) == 0;
}

std::optional<std::int64_t> size_of_regular(std::FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st.st_size;
}

std::filesystem::path path_of(const std::string& name) {
    return name;
}

std::string name_of(const std::filesystem::path& path) {
    return path.string();
}

std::string last_error_text() {
    return std::strerror(errno);
}

const std::string_view folder_ends = "/";

} // namespace host

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

// The shell has expanded them.
std::vector<std::string> matching_files(const std::string&) {
    return {};
}

std::vector<std::string> names_in_folder(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
    std::vector<std::string> names;
    if (!listing) return names;
    while (const dirent* e = readdir(listing.get())) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

namespace {

std::size_t soft_limit(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(limit.rlim_cur);
}

} // namespace

std::size_t open_files_allowed() {
    return soft_limit(RLIMIT_NOFILE);
}

std::size_t address_space_allowed() {
    return soft_limit(RLIMIT_AS);
}

} // namespace m3snap

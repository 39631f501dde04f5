#include "io/image_lock.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "errors/errors.hpp"
#include "io/cleanup.hpp"
#include "io/own_names.hpp"
#include "io/platform.hpp"

namespace m3snap {

namespace fs = std::filesystem;

struct image_lock::state {
    std::string path;
    std::string name; // of the lock file
    host::handle lock;
    std::optional<cleanup_entry> entry;
};

namespace {

enum class turn { taken, busy, refused };

// The lock file may lose its name to a run releasing the lock between this run's opening
// and locking it: then the lock is on a file no other run can find, and this run tries
// again. The lock file is entered in the clean-up list, then made, while interrupts wait,
// and leaves the list again when the lock is not this run's.
turn take_turn(const std::string& name, std::chrono::steady_clock::time_point deadline,
               host::handle& lock, std::optional<cleanup_entry>& entry) {
    for (;;) {
        const interrupts_held held;
        entry.emplace(name);
        host::handle h;
        const host::lock_attempt attempt = host::try_lock(name, h);
        if (attempt == host::lock_attempt::taken && host::lock_still_named(h, name)) {
            lock = std::move(h);
            return turn::taken;
        }
        entry.reset();
        if (attempt == host::lock_attempt::refused) return turn::refused;
        if (attempt == host::lock_attempt::busy) {
            if (std::chrono::steady_clock::now() >= deadline) return turn::busy;
            host::pause_briefly();
        }
    }
}

} // namespace

image_lock::image_lock(std::unique_ptr<state> s) : s_(std::move(s)) {}
image_lock::image_lock(image_lock&&) noexcept = default;
image_lock& image_lock::operator=(image_lock&& other) noexcept {
    if (this != &other) {
        release();
        s_ = std::move(other.s_);
    }
    return *this;
}

image_lock::~image_lock() {
    release();
}

std::optional<image_lock> image_lock::take(const std::string& path,
                                           std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const image_place place = image_place::of(path);
    std::error_code ec;
    const fs::file_status status = fs::status(place.target, ec);
    if (ec && status.type() != fs::file_type::not_found) return std::nullopt;
    if (fs::exists(status) && !fs::is_regular_file(status)) bad_image(path, "not a regular file");
    auto s = std::make_unique<state>();
    s->path = path;
    s->name = place.lock_name();
    switch (take_turn(s->name, deadline, s->lock, s->entry)) {
    case turn::taken:
        return image_lock(std::move(s));
    case turn::busy:
        bad_image(path, "another run is changing it");
    case turn::refused:
        break;
    }
    return std::nullopt;
}

const std::string& image_lock::path() const {
    return s_->path;
}

bool image_lock::held() const {
    return s_ && s_->lock;
}

// The name goes while the lock is held, so the next run finds no file locked by none.
void image_lock::release() {
    if (!held()) return;
    const interrupts_held held_back;
    s_->entry.reset();
    host::drop_lock(s_->name, s_->lock);
}

} // namespace m3snap

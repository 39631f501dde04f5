#include "io/cleanup.hpp"

#include <atomic>
#include <utility>

#include "io/platform.hpp"
#include "io/spin_turn.hpp"

namespace m3snap {

// A live entry, in a doubly linked list. An interrupt walks the list forwards, from any
// thread, without a lock: a node is made whole before it is linked in at the head, and
// each link changes in one atomic step. Threads that change the list take turns by a
// spin lock (the few steps of a change; a mutex is not in every Windows runtime), which
// the interrupt never takes. A node taken out of the list is freed unless an
// interrupt has begun its walk (which may stand on it); the run is then ending anyway.
struct cleanup_node {
    std::string name;
    std::atomic<cleanup_node*> next{nullptr};
    cleanup_node* previous = nullptr; // used only by a thread holding the turn
};

namespace {

std::atomic<cleanup_node*> head{nullptr};
std::atomic<bool> walking{false};
std::atomic_flag changing = ATOMIC_FLAG_INIT; // the turn at changing the list

} // namespace

namespace {

// Removes the file of every live entry; run by an interrupt.
void remove_live_files();

} // namespace

interrupts_held::interrupts_held() {
    host::on_interrupt(remove_live_files);
    host::hold_interrupts();
}

interrupts_held::~interrupts_held() {
    host::release_interrupts();
}

bool interrupts_held::interrupt_waiting() {
    return host::interrupt_waiting();
}

cleanup_entry::cleanup_entry(const std::string& name) : node_(new cleanup_node{name}) {
    host::on_interrupt(remove_live_files);
    const spin_turn turn(changing);
    cleanup_node* first = head.load();
    node_->next.store(first);
    if (first) first->previous = node_;
    head.store(node_);
}

cleanup_entry::cleanup_entry(cleanup_entry&& other) noexcept
    : node_(std::exchange(other.node_, nullptr)) {}

cleanup_entry& cleanup_entry::operator=(cleanup_entry&& other) noexcept {
    if (this != &other) {
        leave();
        node_ = std::exchange(other.node_, nullptr);
    }
    return *this;
}

cleanup_entry::~cleanup_entry() {
    leave();
}

void cleanup_entry::leave() {
    if (!node_) return;
    {
        const spin_turn turn(changing);
        cleanup_node* after = node_->next.load();
        if (node_->previous)
            node_->previous->next.store(after);
        else
            head.store(after);
        if (after) after->previous = node_->previous;
    }
    if (!walking.load()) delete node_;
    node_ = nullptr;
}

namespace {

void remove_live_files() {
    walking.store(true);
    for (cleanup_node* n = head.load(); n; n = n->next.load())
        host::remove_file(n->name.c_str());
}

} // namespace

} // namespace m3snap

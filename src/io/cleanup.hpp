// The files of the program's own that an interrupted run removes before it ends: the
// temporary files and lock files beside the disk images it changes (git's tempfile.c is
// the model).
//
// An entry is in one of two states: live (its name in the list, so that an interrupt
// removes the file) and gone. The calling order for a file of the program's own:
//   1. hold interrupts (interrupts_held) while the file is made and entered, so that no
//      interrupt comes between the two;
//   2. enter its name (cleanup_entry), then make the file;
//   3. when the file is done with, remove it or rename it away, then drop the entry.
// The list holds the live entries only, however many there are: an interrupt walks them
// and removes each file, then ends the run as it would have ended.
#pragma once

#include <string>

namespace m3snap {

struct cleanup_node; // cleanup.cpp

// Interrupts of this thread wait while this lives (on Windows, where the console's
// handler has a thread of its own, there is nothing to hold). Also makes sure an
// interrupt removes the live entries' files.
class interrupts_held {
  public:
    interrupts_held();
    ~interrupts_held();
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;
    // True when an interrupt waits for the holds to be let go: one held from step to step
    // is let go at the next.
    static bool interrupt_waiting();
};

// The name of a file to remove should the run be interrupted, live while this lives.
class cleanup_entry {
  public:
    explicit cleanup_entry(const std::string& name);
    cleanup_entry(cleanup_entry&& other) noexcept;
    cleanup_entry& operator=(cleanup_entry&& other) noexcept;
    cleanup_entry(const cleanup_entry&) = delete;
    cleanup_entry& operator=(const cleanup_entry&) = delete;
    // Leaves the list; the file itself is left as it is.
    ~cleanup_entry();

  private:
    void leave();
    cleanup_node* node_ = nullptr;
};

} // namespace m3snap

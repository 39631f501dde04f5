// What a run over many files says: a line for each file (on standard output), its warnings
// and its failure (on standard error), each beginning with the file it is about, and one
// summary line at the end. The same warning for many files is said in full for the first
// and counted for the others, in one line after the summary. A quiet run says only the
// failures and the summary.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "errors/errors.hpp"

namespace m3snap {

// What says a run's lines in turn with other work, each after what was given before it.
class said_in_turn {
  public:
    virtual ~said_in_turn() = default;
    virtual void say(std::function<void()> saying) = 0;
    // Waits until everything given is said.
    virtual void wait() = 0;
};

class run_report {
  public:
    run_report(std::string_view progname, bool quiet) : progname_(progname), quiet_(quiet) {}

    // A line of what happened to a file, on standard output.
    void line(const std::string& text) const;
    // The warning `what` (a sentence) about `source`.
    void warning(const std::string& source, const std::string& what);
    // The failure that leaves `source` out: its line, with the source in front of it.
    void failed(const std::string& source, const failure& why) const;
    void failed(const std::string& source, std::string_view what) const;
    // The summary line, then the count of each warning said for more than one source;
    // standard output is flushed.
    void finish(const std::string& summary) const;

    bool quiet() const { return quiet_; }

    // From now on, what it says is said through `in_turn`, until the summary (nothing: at
    // once).
    void say_in_turn(said_in_turn* in_turn) { in_turn_ = in_turn; }

  private:
    void say(std::function<void()> saying) const;

    struct seen {
        std::string first; // the source it was said for
        std::size_t more = 0;
    };
    std::string_view progname_;
    bool quiet_;
    std::map<std::string, seen> warnings_;
    said_in_turn* in_turn_ = nullptr;
};

// Runs `step` for the file `source`; its failure is said with the source in front and
// counts the file as left out. Returns true when the step succeeded.
template <class Step> bool for_source(const run_report& report, const std::string& source, Step&& step) {
    try {
        step();
        return true;
    } catch (const failure& e) {
        report.failed(source, e);
    } catch (const std::bad_alloc&) {
        report.failed(source, out_of_memory_line);
    }
    return false;
}

} // namespace m3snap

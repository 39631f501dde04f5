/*
 * Builds each line about a source and passes it to say, which runs it at once or gives it to the
 * in-turn object. What is said may run later, so the lambdas hold copies of their text. finish
 * waits for those lines, then prints directly.
 */
#include "run/report.hpp"

#include <cstdio>

#include "run/printer.hpp"

namespace m3snap {

void run_report::say(std::function<void()> saying) const {
    if (in_turn_)
        in_turn_->say(std::move(saying));
    else
        saying();
}

void run_report::line(const std::string& text) const {
    if (!quiet_) say([text] { print_line(text); });
}

void run_report::warning(const std::string& source, const std::string& what) {
    // An entry already there keeps its first source: the same warning for three sources gives one
    // full line and more == 2.
    const auto [at, first] = warnings_.try_emplace(what, seen{source});
    if (!first) {
        ++at->second.more;
        return;
    }
    if (!quiet_) say([m = message{message::channel::err, source + ": Warning: " + what + "\n"}] { print(m); });
}

void run_report::failed(const std::string& source, const failure& why) const {
    std::string text = why.line_for(progname_);
    // The program's name gives way to the file's.
    const std::string named = std::string(progname_) + ": ";
    if (text.rfind(named, 0) == 0) text.erase(0, named.size());
    // The cause goes in before the closing newline, so the failure stays one line.
    if (!why.cause().empty() && !text.empty() && text.back() == '\n')
        text.insert(text.size() - 1, ": " + why.cause());
    failed(source, text);
}

void run_report::failed(const std::string& source, std::string_view what) const {
    std::string text = source + ": ";
    text.append(what);
    // text holds at least ": ", so back() has a character to look at even when what is empty.
    if (text.back() != '\n') text.push_back('\n');
    say([m = message{message::channel::err, std::move(text)}] {
        std::fflush(stdout);
        print(m);
    });
}

void run_report::finish(const std::string& summary) const {
    if (in_turn_) in_turn_->wait();
    print_line(summary);
    for (const auto& [what, s] : warnings_)
        if (s.more > 0)
            print(message{message::channel::err, s.first + " and " + std::to_string(s.more) + " more: Warning: " + what + "\n"});
    finish_standard_output();
}

} // namespace m3snap

/*
 * Hands computed results to the host through run_files: create the destinations, write the bytes,
 * commit the images, print the messages. deliver does this for one result and throws that result's
 * failure after its files are written. delivery_each spreads the work over several images: the
 * constructor creates and fills, start sets the writing going, put_in_place collects what became
 * of each image, and say prints. Its vectors run in parallel, so index k means the same result in
 * all of them.
 */
#include "run/deliver.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "dsk/name.hpp"
#include "run/printer.hpp"

namespace m3snap {

std::vector<run_files::fresh_file> deliver(const conversion_result& r, run_files& files,
                                           const std::function<void()>& check_created) {
    std::vector<std::size_t> made;
    // A file bound for a folder gets a placeholder 0 to keep the indexes in step; the write loop
    // tests folder first and does not use it.
    for (const made_file& f : r.files)
        made.push_back(f.folder ? 0 : files.create(f.name));
    check_created();
    const bool hold = files.any_in_image();
    const bool out_taken = files.writes_standard_output();
    std::vector<message> held;
    const auto say_after = [&](std::size_t complete) {
        for (const said& s : r.messages) {
            // A message with after_files 1 is said when k reaches 1: after the first file is
            // written and before the second.
            if (s.after_files != complete) continue;
            message m = s.line;
            if (out_taken) m.to = message::channel::err;
            if (hold)
                held.push_back(m);
            else
                print(m);
        }
    };
    std::vector<run_files::fresh_file> placed;
    for (std::size_t k = 0; k < r.files.size(); ++k) {
        say_after(k);
        const made_file& f = r.files[k];
        if (f.folder)
            placed.push_back(files.store_fresh(*f.folder, f.name, f.bytes));
        else
            files.write(made[k], f);
    }
    say_after(r.files.size());
    // Thrown before the commit, so a failed result leaves its images unwritten and its held
    // messages unsaid.
    if (r.error) throw *r.error;
    for (const message& m : files.commit())
        held.push_back(m);
    for (const message& m : held)
        print(m);
    return placed;
}

delivery_each::delivery_each(std::vector<conversion_result*> results, run_files& files,
                             bool say_output, bool start_later)
    : results_(std::move(results)), files_(files), say_output_(say_output),
      failed_(results_.size()), warnings_(results_.size()) {
    for (std::size_t k = 0; k < results_.size(); ++k) {
        // Each result must hold at least one file, and its first name must split as IMAGE:NAME.
        images_.push_back(split_image_name(results_[k]->files.front().name)->image);
        try {
            for (made_file& f : results_[k]->files)
                files_.write_taking(files_.create(f.name), f);
        } catch (const failure& e) {
            // The release below drops the files already queued for this image, so it is not
            // written and has no entry among the outcomes.
            failed_[k] = e;
            files_.release(images_[k]);
        } catch (const std::bad_alloc&) {
            failed_[k] = out_of_memory();
            files_.release(images_[k]);
        }
    }
    if (!start_later) start();
}

void delivery_each::start() {
    files_.start_each();
}

const std::vector<std::optional<failure>>& delivery_each::put_in_place() {
    std::vector<run_files::image_outcome> outcomes = files_.finish_each();
    for (std::size_t k = 0; k < results_.size(); ++k) {
        const auto o = std::find_if(outcomes.begin(), outcomes.end(),
                                    [&](const run_files::image_outcome& i) { return i.path == images_[k]; });
        if (!failed_[k] && o != outcomes.end()) {
            failed_[k] = std::move(o->failed);
            warnings_[k] = std::move(o->warnings);
        }
    }
    return failed_;
}

void delivery_each::say() const {
    for (std::size_t k = 0; k < results_.size(); ++k) {
        if (failed_[k]) continue;
        for (const said& s : results_[k]->messages)
            if (say_output_ || s.line.to != message::channel::out) print(s.line);
        for (const message& m : warnings_[k])
            print(m);
    }
}

} // namespace m3snap

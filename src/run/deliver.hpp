// The one way a switch's files reach the host: whatever it computed, a single conversion,
// the images of a -zd series, a .Z80 of -dz or a picture of -p, comes as a
// conversion_result, and `deliver` (`delivery_each` for several images at once) creates,
// writes and commits its files and prints its messages.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/result.hpp"
#include "run/files.hpp"

namespace m3snap {

// Creates the result's files, writes them, and prints its messages where the conversion
// said them; `check_created` runs once every file is created, before any is written. A
// result whose files are inside disk images says its messages only once the images are
// written, so that a failure there is its one line; one whose destination is standard
// output's own file says there nothing but that file. A new file in a folder (made_file's
// `folder`) is stored whole under a name no other file has. The result's failure, or the
// failure to write, is thrown once every file is as it leaves it. Returns where each new
// file in a folder went, in order.
std::vector<run_files::fresh_file> deliver(const conversion_result& r, run_files& files,
                                           const std::function<void()>& check_created = [] {});

// Results whose files each go into one image of their own (IMAGE:NAME), delivered in
// steps so that the run goes on while the images are written: made, it creates and writes
// the files and starts writing the images; `put_in_place` puts each image in place on its
// own, one that cannot be written left as it was, their folders left for
// run_files::force_folders_left; once they are forced, `say` says the messages of each
// result whose image is in place. Between the first two, the run writes into no other
// image.
class delivery_each {
  public:
    // The results stay as they are until `finish`, but for the bytes of their files, which
    // are taken (run_files::write_taking); their lines for standard output are said only
    // when `say_output`.
    // With `start_later`, the images are started by `start`.
    delivery_each(std::vector<conversion_result*> results, run_files& files, bool say_output,
                  bool start_later = false);
    void start();
    // For each result, the failure that left its image as it was, or nothing.
    const std::vector<std::optional<failure>>& put_in_place();
    void say() const;

  private:
    std::vector<conversion_result*> results_;
    run_files& files_;
    bool say_output_;
    std::vector<std::string> images_;
    std::vector<std::optional<failure>> failed_;
    std::vector<std::vector<message>> warnings_; // about each image put in place
};

} // namespace m3snap

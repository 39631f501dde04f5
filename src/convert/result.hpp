// What a conversion takes and gives. A conversion reads its sources as bytes and returns
// the files it makes, in the order it creates them, with what it says and the failure that
// ended it, if one did. It opens, creates and prints nothing: the run does that with what
// it is given, so that every file and line comes out as if the conversion had written it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/errors.hpp"

namespace m3snap {

// A file a conversion reads, as the run read it.
struct source_file {
    std::string name; // as the user typed it
    std::vector<std::uint8_t> bytes;
    bool positionable = true; // false for a pipe, whose reads cannot be moved about
    bool read_failed = false; // a read of it failed
};

// A file a conversion makes.
struct made_file {
    std::string name; // as the user named it: a loose file or IMAGE:NAME
    std::vector<std::uint8_t> bytes;
    // Written whole: a failed write or close of it is a write error. Otherwise the
    // conversion failed while it was being written, and it holds what was written before.
    bool complete = false;
    // When there is one: a new file `name` in this folder ("" for the current one), which
    // never takes the place of another file (see run_files::store_fresh).
    std::optional<std::string> folder = std::nullopt;
};

// A message, and how many of the files were complete when the conversion said it.
struct said {
    message line;
    std::size_t after_files;
};

struct conversion_result {
    std::vector<made_file> files;
    std::vector<said> messages;
    std::optional<failure> error;
};

// What the options of the command line ask of a conversion.
struct conversion_options {
    std::uint8_t border = 0; // -Bn, 0-7
    bool lock = false;       // -L
    bool compress = false;   // -C
};

// Builds a conversion's result as it goes: `run` calls `steps` with the builder and keeps
// the failure that ends them, as a conversion that writes files as it goes would end.
class conversion_builder {
  public:
    // A new file; the index to reach it by.
    std::size_t create(std::string name) {
        result_.files.push_back({std::move(name), {}, false});
        return result_.files.size() - 1;
    }
    std::vector<std::uint8_t>& bytes(std::size_t file) { return result_.files[file].bytes; }
    void complete(std::size_t file) {
        result_.files[file].complete = true;
        ++completed_;
    }
    void say(message line) { result_.messages.push_back({std::move(line), completed_}); }

    template <class Steps> conversion_result run(Steps&& steps) && {
        try {
            steps(*this);
        } catch (const failure& e) {
            result_.error = e;
        }
        return std::move(result_);
    }

  private:
    conversion_result result_;
    std::size_t completed_ = 0;
};

} // namespace m3snap

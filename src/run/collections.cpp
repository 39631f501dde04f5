#include "run/collections.hpp"

#include <algorithm>
#include <filesystem>
#include <new>
#include <map>
#include <set>

#include "convert/collection.hpp"
#include "convert/series.hpp"
#include "run/deliver.hpp"
#include "run/files.hpp"
#include "run/many.hpp"
#include "run/printer.hpp"
#include "run/process.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace m3snap {

namespace {

// The images of a -zd series on the host: each read and locked through the run's files,
// and stored through the one delivery path, its lines said once it is renamed into place.
class series_on_host : public series_images {
  public:
    series_on_host(run_files& files, std::string first, std::string_view progname)
        : files_(files), first_(std::move(first)), progname_(progname) {}

    std::optional<disk_image> look(std::size_t k) override {
        return files_.look_at(series_image(first_, k));
    }
    std::optional<disk_image> take(std::size_t k) override {
        return files_.take_image(series_image(first_, k));
    }
    void store(std::size_t k, const image_plan& plan) override {
        const std::string path = series_image(first_, k);
        try {
            deliver(plan.edits, files_);
        } catch (...) {
            files_.release(path);
            throw;
        }
        files_.release(path);
    }
    void give_back(std::size_t k) override { files_.release(series_image(first_, k)); }
    void not_stored(const image_plan& plan, const failure& why) override {
        all_stored_ = false;
        std::fflush(stdout);
        print(why, progname_);
        for (const std::string& source : plan.sources)
            print(message{message::channel::err,
                          source + ": not stored: " + plan.image + " was not written\n"});
    }
    bool all_stored() const { return all_stored_; }

  private:
    run_files& files_;
    std::string first_;
    std::string_view progname_;
    bool all_stored_ = true;
};

#if defined(_WIN32)
std::vector<std::string> matches(const std::string& pattern) {
    const std::size_t sep = pattern.find_last_of("/\\:");
    const std::string folder = sep == std::string::npos ? "" : pattern.substr(0, sep + 1);
    std::vector<std::string> found;
    WIN32_FIND_DATAA data;
    const HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            found.push_back(folder + data.cFileName);
    } while (FindNextFileA(h, &data));
    FindClose(h);
    std::sort(found.begin(), found.end());
    return found;
}
#endif

// A folder to write into that is a file of another kind: the one line of the run, before
// anything is written.
void refuse_file_as_folder(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::file_status there = std::filesystem::status(folder, ec);
    if (std::filesystem::exists(there) && !std::filesystem::is_directory(there))
        cannot_create(folder, "it is a file, not a folder");
}

} // namespace

std::vector<std::string> expand_wildcards(const std::vector<std::string>& names) {
#if defined(_WIN32)
    std::vector<std::string> out;
    for (const std::string& n : names) {
        const std::size_t sep = n.find_last_of("/\\:");
        const std::string last = sep == std::string::npos ? n : n.substr(sep + 1);
        const std::vector<std::string> found =
            last.find_first_of("*?") == std::string::npos ? std::vector<std::string>{}
                                                          : matches(n);
        if (found.empty())
            out.push_back(n);
        else
            out.insert(out.end(), found.begin(), found.end());
    }
    return out;
#else
    return names;
#endif
}

int put_on_disks(const job& j, std::string_view progname) {
    keep_freed_memory();
    run_files files;
    series_on_host images(files, j.destination, progname);
    series_placement series(images, j.destination);
    bool all_read = true;
    for (const std::string& name : expand_wildcards(j.files)) {
        all_read = for_one_file(progname, [&] {
            const snapshot_for_disk s = prepare_for_disk(files.open_source(name), j.options);
            // Where it is stored is said once its image is; where it is already, now.
            if (const std::optional<std::string> there = series.place(s, name))
                print_line(name + ": " + *there);
            for (const std::string& w : s.lost)
                print(message{message::channel::err, name + ": Warning: " + w + "\n"});
        }) && all_read;
    }
    series.finish();
    finish_standard_output();
    return all_read && images.all_stored() ? 0 : 1;
}

int take_off_disks(const job& j, std::string_view progname) {
    keep_freed_memory();
    run_files files;
    if (!for_one_file(progname, [&] { refuse_file_as_folder(j.destination); })) return 1;
    bool all_taken = true;
    for (const std::string& image : expand_wildcards(j.files)) {
        std::optional<disk_image> disk;
        if (!for_one_file(progname, [&] {
                disk = files.look_at(image);
                if (!disk) cannot_open(image);
            })) {
            all_taken = false;
            continue;
        }
        for (const taken_out& t : take_all_out(*disk, image)) {
            all_taken = for_one_file(progname, [&] {
                if (t.error) throw *t.error;
                const run_files::fresh_file f = files.store_fresh(j.destination, t.file_name, t.z80);
                print_line(t.shown + ": " + (f.already_there ? "already in " : "") + f.path);
            }) && all_taken;
        }
    }
    finish_standard_output();
    return all_taken ? 0 : 1;
}

} // namespace m3snap

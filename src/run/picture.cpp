#include "run/picture.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "convert/info.hpp"
#include "convert/pictures.hpp"
#include "convert/sources.hpp"
#include "run/deliver.hpp"
#include "run/files.hpp"
#include "run/many.hpp"
#include "run/report.hpp"
#include "run/sources.hpp"

namespace m3snap {

namespace {

// A -p run that draws a contact sheet: loose snapshot files first, then the screens of
// each disk image under its name, each page written once it is full.
class sheet_run {
  public:
    sheet_run(const job& j, run_files& files, run_report& report)
        : files_(files), report_(report), sheet_(j.destination) {}

    // Draws the loose snapshot file `name`; a disk image is kept for later.
    void add_file(const std::string& name, std::vector<std::string>& images) {
        std::optional<source_file> source;
        if (!for_source(report_, name, [&] { source = open_any(name, files_); })) {
            ++left_out;
            return;
        }
        // Disk images and archives come after the loose files, each under its name.
        if (kind_of_source(*source) != source_kind::snapshot) {
            images.push_back(name);
            return;
        }
        left_out += !for_source(report_, name, [&] {
            put(sheet_.add(caption_of(name), screen_of_file(*source)));
            ++drawn;
        });
    }

    // Draws every M3 snapshot's screen of the disk image `name`, or every snapshot's of
    // the ZIP archive `name`.
    void add_image(const std::string& name) {
        std::vector<screen_on_image> screens;
        if (!for_source(report_, name, [&] {
                std::vector<std::uint8_t> bytes = files_.read_whole(name);
                screens = is_disk_image_file(bytes, name) ? screens_on_image(std::move(bytes), name)
                                                          : screens_in_archive(bytes, name);
            })) {
            ++left_out;
            return;
        }
        files_.release(name);
        if (screens.empty()) report_.line(name + ": no snapshot in it");
        sheet_.begin_image(caption_of(name));
        for (screen_on_image& s : screens)
            left_out += !for_source(report_, s.shown, [&] {
                if (!s.passed_over.empty()) {
                    report_.line(s.shown + ": passed over: " + s.passed_over);
                    return;
                }
                if (s.error) throw *s.error;
                put(sheet_.add(s.caption, std::move(*s.screen)));
                ++drawn;
            });
    }

    void finish() { put(sheet_.finish()); }

    std::size_t drawn = 0, left_out = 0, pages = 0;

  private:
    void put(std::optional<made_file> page) {
        if (!page) return;
        refuse_as_picture(page->name, files_.first_bytes(page->name, png_signature_size));
        deliver({{std::move(*page)}, {}, {}}, files_);
        ++pages;
    }

    run_files& files_;
    run_report& report_;
    sheet_files sheet_;
};

std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The screen of the one snapshot file `name` alone; false when it cannot be drawn.
bool draw_one(const job& j, run_files& files, run_report& report, bool& image) {
    return for_source(report, j.files.front(), [&] {
        const source_file source = open_any(j.files.front(), files);
        image = kind_of_source(source) != source_kind::snapshot;
        if (image) return;
        deliver({{single_picture(j.destination, screen_of_file(source))}, {}, {}}, files);
    });
}

} // namespace

int make_picture(const job& j, std::string_view progname) {
    run_files files;
    refuse_as_picture(j.destination, files.first_bytes(j.destination, png_signature_size));
    run_report report(progname, j.quiet);
    bool image = false;
    // One snapshot file alone is one picture, and says nothing more than a conversion.
    if (j.files.size() == 1 && draw_one(j, files, report, image) && !image) return 0;
    if (j.files.size() == 1 && !image) return 1;
    sheet_run run(j, files, report);
    std::vector<std::string> images;
    for (const std::string& name : j.files)
        run.add_file(name, images);
    for (const std::string& name : images)
        run.add_image(name);
    run.finish();
    if (run.drawn == 0 && run.left_out == 0)
        for_one_file(progname, [&] { nothing_to_draw(j.files.front()); });
    report.finish(count_of(j.files.size(), "file", "files") + ": " +
                  count_of(run.drawn, "screen", "screens") + " drawn on " +
                  count_of(run.pages, "page", "pages") + ", " + std::to_string(run.left_out) +
                  " left out");
    return run.drawn > 0 && run.left_out == 0 ? 0 : 1;
}

} // namespace m3snap

#include "run/collections.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <span>
#include <utility>

#include "convert/collection.hpp"
#include "convert/info.hpp"
#include "convert/series.hpp"
#include "convert/titles.hpp"
#include "io/cleanup.hpp"
#include "io/host.hpp"
#include "io/parallel.hpp"
#include "run/deliver.hpp"
#include "run/files.hpp"
#include "run/many.hpp"
#include "run/printer.hpp"
#include "run/report.hpp"
#include "run/sources.hpp"
#include "run/process.hpp"

namespace m3snap {

namespace {

// The images of a -zd series on the host: each read and locked through the run's files,
// and stored through the one delivery path beside the placement, in the order the stores
// are started, its lines said once it is renamed into place and its folder forced. What
// the run says meanwhile is said in turn with the stores (run_report::say_in_turn), so that
// the lines come as if each store ended where the next one is started.
class series_on_host : public series_images, public said_in_turn {
  public:
    // `turns_ahead`: how many images' turns are taken ahead of the run (none: each in its
    // turn). `report` says the stores' lines at once, beside the placement.
    series_on_host(run_files& files, std::string first, const run_report& report,
                   std::size_t turns_ahead)
        : files_(files), first_(std::move(first)), report_(report), turns_ahead_(turns_ahead) {}
    series_on_host(const series_on_host&) = delete;
    series_on_host& operator=(const series_on_host&) = delete;
    // The lines left are said, and the interrupts let go, on the thread that holds them.
    ~series_on_host() override {
        in_turn_.add([this] { say_lines_left(); });
    }

    std::optional<disk_image> look(std::size_t k) override {
        return files_.look_at(series_image(first_, k));
    }
    std::optional<disk_image> take(std::size_t k) override {
        const std::string path = series_image(first_, k);
        // An image in a folder that is not there yet gets it, as -dz's folder does.
        make_folder_of(path);
        std::optional<disk_image> disk = files_.take_image(path);
        if (!disk) take_next_turns(k);
        return disk;
    }
    // Beside the placement, the store is made ready (its menus made, its files created)
    // while the one before it is written; once that one is in place, this one is written.
    // One store is written at a time: a folder forced while the next images are written
    // waits for them too. The lines of the stores in place wait for the next ones', so
    // that their folder is forced once for all of them: at least every `lines_due` and
    // `most_left` stores, when the run says something else, and when no store has come
    // for as long.
    void start_storing(std::vector<image_to_store>&& images) override {
        const auto s = std::make_shared<store>();
        s->failed.resize(images.size());
        s->images = std::move(images);
        // Given back when the step finds no memory to be given.
        struct given_back {
            const std::shared_ptr<store>& s;
            std::vector<image_to_store>& images;
            bool given = false;
            ~given_back() {
                if (!given) images = std::move(s->images);
            }
        } back{s, images};
        in_turn_.add([this, s] {
            if (ending_by_interrupt()) return;
            prepare(*s);
            while (!under_way_.empty())
                end_first();
            if (ending_by_interrupt()) return;
            begin(s);
            if (left_.size() >= most_left ||
                (lines_left_ && std::chrono::steady_clock::now() - left_since_ >= lines_due))
                say_lines_left();
        });
        back.given = true;
    }
    std::vector<image_stored> stores_ended(std::size_t under_way) override {
        if (under_way == 0)
            in_turn_.add([this] {
                while (!under_way_.empty())
                    end_first();
                say_lines_left();
            });
        // Once the steps given are done, one store at most is under way.
        in_turn_.wait();
        // The plans go here, where they were made: freeing them beside would take the turns
        // at this thread's heap.
        std::vector<std::shared_ptr<store>> said;
        {
            const shared_turn::held turn(said_turn_);
            said.swap(said_);
        }
        said.clear();
        // Copied, so that the room begin made in ended_ stays.
        std::vector<image_stored> ended(ended_.begin(), ended_.end());
        ended_.clear();
        return ended;
    }
    void give_back(std::size_t k) override { files_.release(series_image(first_, k)); }

    // What the run says meanwhile comes after the lines of the stores in place. With no
    // step to come before it and no line left to say, it is said at once.
    void say(std::function<void()> saying) override {
        if (in_turn_.done() && !lines_left_) {
            saying();
            return;
        }
        in_turn_.add([this, saying = std::move(saying)] {
            say_lines_left();
            saying();
        });
    }
    void wait() override { in_turn_.wait(); }

    // Told once the stores have ended.
    std::size_t stored = 0, left_out = 0, images_written = 0;

  private:
    static constexpr std::chrono::milliseconds lines_due{100};
    static constexpr std::size_t most_left = 8;

    // A store: the images and plans given, and what became of each once made ready.
    struct store {
        std::vector<image_to_store> images;
        std::vector<std::optional<failure>> failed; // before its files were written
        std::optional<delivery_each> delivery = std::nullopt;
    };

    void prepare(store& s) {
        const interrupts_held held_back;
        std::vector<conversion_result*> results;
        for (std::size_t i = 0; i < s.images.size(); ++i) {
            image_plan& plan = s.images[i].plan;
            try {
                make_menu(plan);
                if (plan.made_from) files_.begin_image(plan.image, plan.made_from);
                results.push_back(&plan.edits);
            } catch (const failure& e) {
                s.failed[i] = e;
            } catch (const std::bad_alloc&) {
                s.failed[i] = out_of_memory();
            }
        }
        try {
            s.delivery.emplace(std::move(results), files_, !report_.quiet(), true);
        } catch (const std::bad_alloc&) {
            // Not written (begin).
        }
    }

    // Room is made first for what end_first tells of the store. A store that finds no
    // memory to start is not written; its lines come in turn.
    void begin(const std::shared_ptr<store>& s) {
        const interrupts_held held_back;
        if (!s->delivery) {
            not_written(s);
            return;
        }
        try {
            ended_.reserve(ended_.size() + s->images.size());
            left_.reserve(left_.size() + 1);
            for (const image_to_store& i : s->images)
                if (written_.size() <= i.k) written_.resize(i.k + 1);
            under_way_.push_back(s);
        } catch (const std::bad_alloc&) {
            not_written(s);
            return;
        }
        try {
            s->delivery->start();
        } catch (const std::bad_alloc&) {
            under_way_.pop_back();
            not_written(s);
        }
    }

    // Every image of the store stays as it was, and is told so with the stores in place.
    void not_written(const std::shared_ptr<store>& s) {
        s->delivery.reset();
        for (std::size_t i = 0; i < s->images.size(); ++i) {
            if (!s->failed[i]) s->failed[i] = out_of_memory();
            files_.release(s->images[i].plan.image);
            ended_.push_back({s->images[i].k, true});
        }
        if (!lines_left_) left_since_ = std::chrono::steady_clock::now();
        left_.push_back(s);
        lines_left_ = true;
    }

    void end_first() {
        // An interrupt waits until the images are in place and their lines are said, so that
        // standard output names exactly the snapshots on the images renamed into place.
        if (!held_back_) held_back_.emplace();
        const std::shared_ptr<store> s = std::move(under_way_.front());
        under_way_.pop_front();
        // Once the images are in place, telling of them takes no memory (begin made room);
        // without the memory to put them there, none is.
        const std::vector<std::optional<failure>>* put = nullptr;
        try {
            put = &s->delivery->put_in_place();
        } catch (const std::bad_alloc&) {
            not_written(s);
            return;
        }
        const std::vector<std::optional<failure>>& written = *put;
        for (std::size_t i = 0, w = 0; i < s->images.size(); ++i) {
            const std::size_t k = s->images[i].k;
            std::optional<failure>& failed = s->failed[i];
            // The images the delivery had it forgets itself; one that failed before it is
            // forgotten here.
            if (failed)
                files_.release(s->images[i].plan.image);
            else if (const std::optional<failure>& why = written[w++])
                failed = copy_or_out_of_memory(*why);
            ended_.push_back({k, failed.has_value()});
            if (failed) continue;
            stored += s->images[i].plan.sources.size();
            // An image written again in the run, to take more, is one image written.
            images_written += !written_[k];
            written_[k] = true;
        }
        if (!lines_left_) left_since_ = std::chrono::steady_clock::now();
        left_.push_back(s);
        lines_left_ = true;
        try {
            in_turn_.when_idle(lines_due, [this] { say_lines_left(); });
        } catch (const std::bad_alloc&) {
            // The lines wait for the next store, or the end.
        }
    }

    // With an interrupt waiting, says the lines left, so that the run ends by it once no
    // thread holds interrupts, and is true: the stores given after it are not written.
    bool ending_by_interrupt() {
        if (!interrupts_held::interrupt_waiting()) return false;
        say_lines_left();
        return true;
    }

    // Forces the folder of the images put in place, then says their lines, in order.
    void say_lines_left() {
        if (!lines_left_) return;
        files_.force_folders_left();
        for (const std::shared_ptr<store>& s : left_) {
            if (s->delivery) s->delivery->say();
            // The run tries an image that failed no more; a later run finds it as it was.
            for (std::size_t i = 0; i < s->images.size(); ++i)
                if (s->failed[i]) not_stored(s->images[i].plan, *s->failed[i]);
        }
        std::fflush(stdout);
        try {
            const shared_turn::held turn(said_turn_);
            said_.insert(said_.end(), left_.begin(), left_.end());
        } catch (const std::bad_alloc&) {
            // Freed here instead.
        }
        left_.clear();
        lines_left_ = false;
        held_back_.reset();
    }

    // Counted first: a line that finds no memory to be said is the one lost.
    void not_stored(const image_plan& plan, const failure& why) {
        left_out += plan.sources.size();
        try {
            report_.failed(plan.image, why);
            for (const std::string& source : plan.sources)
                report_.failed(source, "not stored: " + plan.image + " was not written");
        } catch (const std::bad_alloc&) {
            std::fputs(out_of_memory_line, stderr);
        }
    }

    // The images after a new one are most likely new too. Their turns are taken ahead, so
    // many at a time, each lot as the run takes the first image of the lot before it.
    void take_next_turns(std::size_t k) {
        next_ahead_ = std::max(next_ahead_, k + 1);
        if (turns_ahead_ == 0 || next_ahead_ > k + turns_ahead_) return;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < turns_ahead_; ++i)
            paths.push_back(series_image(first_, next_ahead_ + i));
        next_ahead_ += turns_ahead_;
        files_.take_turns_ahead(std::move(paths));
    }

    run_files& files_;
    std::string first_;
    const run_report& report_;
    std::size_t turns_ahead_;
    std::size_t next_ahead_ = 0; // the first image whose turn is not taken ahead
    // Changed by the steps in turn alone.
    std::vector<bool> written_; // of each image of the series, whether the run wrote it
    std::deque<std::shared_ptr<store>> under_way_; // begun and not ended, in order
    std::vector<std::shared_ptr<store>> left_;     // in place, their lines not said yet
    std::chrono::steady_clock::time_point left_since_{};
    std::optional<interrupts_held> held_back_; // while lines are left
    // Changed by the steps in turn; read where nothing is in turn (say).
    std::atomic<bool> lines_left_ = false;
    // The images of the stores that ended since the placement last asked.
    std::vector<image_stored> ended_;
    // The stores whose lines are said since the placement last asked.
    shared_turn said_turn_;
    std::vector<std::shared_ptr<store>> said_;
    // Goes first, once its steps are done.
    steps_in_turn in_turn_;
};

// A source read and made ready for the disks before its turn, on one of a few threads:
// a loose snapshot file. Any other is left for its turn.
struct source_ahead {
    bool read = false;
    std::vector<std::optional<file_id>> files; // the loose files it read, for the run to know
    std::optional<snapshot_for_disk> ready;
    std::exception_ptr error; // what reading it or making it ready threw
};

void read_ahead(const std::string& name, const conversion_options& options, source_ahead& a) {
    if (split_image_name(name) || archive_place_of(name)) return;
    run_files files;
    try {
        const snapshot_source source = open_snapshot(name, files);
        if (kind_of_source(source.file) != source_kind::snapshot) return;
        a.ready = prepare_for_disk(source, options);
    } catch (const std::bad_alloc&) {
        // Read again in its turn, when the threads have given back their memory.
        return;
    } catch (...) {
        a.error = std::current_exception();
    }
    a.files = files.sources_read();
    a.read = true;
}

// The sources `names` being read ahead, on up to `threads` threads, while the run places
// those before them.
class sources_reading {
  public:
    sources_reading(std::span<const std::string> names, const conversion_options& options,
                    std::size_t threads)
        : ahead_(names.size()),
          reading_(names.size(), [this, names, &options](std::size_t k) {
              read_ahead(names[k], options, ahead_[k]);
          }, threads) {}
    // Waits until all are read; what each gave.
    std::vector<source_ahead> read() {
        reading_.wait();
        return std::move(ahead_);
    }

  private:
    std::vector<source_ahead> ahead_;
    steps_beside reading_;
};

// How many sources are read ahead at once: as many as the files of those read before tell
// would take 3 MB made ready, from 16 (128K snapshots, a few megabytes) to 256 (small ones).
constexpr std::size_t least_ahead = 16;
constexpr std::size_t most_ahead = 256;
constexpr std::size_t bytes_ahead = 3 << 20;

std::size_t sources_to_read_after(const std::vector<source_ahead>& read) {
    std::size_t bytes = 0;
    for (const source_ahead& a : read)
        if (a.ready) bytes += a.ready->files.data.size() + a.ready->files.loader.size();
    if (bytes == 0) return least_ahead;
    return std::clamp(bytes_ahead * read.size() / bytes, least_ahead, most_ahead);
}

// Writing images together and reading sources on several threads hold a few dozen files
// open at once, and each thread's stack takes megabytes. Under lower limits of open files
// or of memory than these, a run writes one image and reads one source at a time.
constexpr std::size_t files_to_overlap = 256;
// The new images of a series whose turns are taken ahead at once when the run overlaps.
constexpr std::size_t turns_taken_ahead = 8;
constexpr std::size_t memory_to_overlap = std::size_t{1} << 30;

std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}


// A folder to write into that is a file of another kind: the one line of the run, before
// anything is written.
void refuse_file_as_folder(const std::string& folder) {
    if (file_not_folder(folder)) cannot_create(folder, "it is a file, not a folder");
}

// The line of a snapshot taken out, once its file is in place; one that finds no memory to
// be made is written piece by piece.
void say_taken_out(const run_report& report, const std::string& shown, const run_files::fresh_file& f) {
    const char* already = f.already_there ? "already in " : "";
    try {
        report.line(shown + ": " + already + f.path);
    } catch (const std::bad_alloc&) {
        if (report.quiet()) return;
        for (const char* part : {shown.c_str(), ": ", already, f.path.c_str(), "\n"})
            std::fputs(part, stdout);
    }
}

// A series named as a file inside an image (IMAGE:NAME), by which no other switch would
// find its images: the one line of the run, before anything is read or written.
void refuse_member_as_series(const std::string& first) {
    if (split_image_name(first))
        cannot_create(first, "a series is named by its first disk image, not by a file inside one");
}

} // namespace

// Puts the sources of a -zd run onto its series, each through `store`; a disk image
// stands for every M3 snapshot on it.
class collection_run {
  public:
    collection_run(const job& j, run_files& files, run_report& report, series_placement& series,
                   const run_names& names)
        : job_(j), files_(files), report_(report), series_(series), names_(names) {}

    void add(const std::string& name) {
        std::vector<std::string> inside;
        ++sources;
        unread += !for_source(report_, name, [&] {
            snapshot_source source = open_snapshot(name, files_);
            switch (kind_of_source(source.file)) {
            case source_kind::disk_image:
                inside = m3_snapshots_in(std::move(source.file.bytes), name);
                if (inside.empty()) report_.line(name + ": no M3 snapshot on it");
                --sources;
                return;
            case source_kind::zip_archive:
                --sources;
                add_members(source.file);
                return;
            case source_kind::snapshot:
                store(name, source);
            }
        });
        for (const std::string& member : inside) {
            ++sources;
            unread += !for_source(report_, member, [&] {
                store(member, open_snapshot(member, files_));
            });
        }
        if (!inside.empty()) files_.release(name);
    }

    // The source `name`, read before its turn into `ahead` (and its files remembered by
    // the run's), or now.
    void add(const std::string& name, source_ahead& ahead) {
        if (!ahead.read) {
            add(name);
            return;
        }
        ++sources;
        unread += !for_source(report_, name, [&] {
            if (ahead.error) std::rethrow_exception(ahead.error);
            place(name, std::move(*ahead.ready));
        });
    }

    std::size_t sources = 0, unread = 0, already = 0;

  private:
    // Every snapshot file in the ZIP archive `archive`; a member that is none gets a line.
    void add_members(const source_file& archive) {
        const std::vector<archive_entry> entries = archive_entries(archive.bytes, archive.name);
        if (entries.empty()) report_.line(archive.name + ": no file in it");
        for (const archive_entry& e : entries) {
            if (!e.passed_over.empty()) {
                report_.line(e.name + ": passed over: " + e.passed_over);
                continue;
            }
            ++sources;
            unread += !for_source(report_, e.name, [&] {
                store(e.name, {archive_member_file(archive.bytes, *archive_place_of(e.name))});
            });
        }
    }

    void store(const std::string& name, const snapshot_source& source) {
        place(name, prepare_for_disk(source, job_.options));
    }

    void place(const std::string& name, snapshot_for_disk s) {
        for (const std::string& w : s.lost)
            report_.warning(name, w);
        // Where it is stored is said once its image is; where it is already, now.
        if (const std::optional<std::string> there = series_.place(std::move(s), name, names_)) {
            report_.line(name + ": " + *there);
            ++already;
        }
    }

    const job& job_;
    run_files& files_;
    run_report& report_;
    series_placement& series_;
    const run_names& names_;
};

int put_on_disks(const job& j, std::string_view progname) {
    if (!for_one_file(progname, [&] { refuse_member_as_series(j.destination); })) return 1;
    keep_freed_memory();
    run_files files;
    run_report report(progname, j.quiet);
    const run_report said_beside(progname, j.quiet);
    const bool overlap = open_files_allowed() >= files_to_overlap &&
                         address_space_allowed() >= memory_to_overlap;
    series_on_host images(files, j.destination, said_beside, overlap ? turns_taken_ahead : 0);
    report.say_in_turn(&images);
    series_placement series(images, j.destination, j.layout,
                            overlap ? series_placement::images_written_together : 1,
                            overlap ? series_placement::stores_under_way : 1);
    const run_names titled(j.files);
    collection_run run(j, files, report, series, titled);
    // In the order of their titles, so that names and images are the same in any order.
    const std::vector<std::string> names = titled.in_title_order();
    const auto some_from = [&](std::size_t from, std::size_t count) {
        return std::span(names).subspan(from, std::min(count, names.size() - from));
    };
    std::optional<sources_reading> next;
    if (!names.empty()) next.emplace(some_from(0, least_ahead), j.options, overlap ? 8 : 1);
    for (std::size_t from = 0; from < names.size();) {
        std::vector<source_ahead> ahead = next->read();
        next.reset();
        const std::size_t after = from + ahead.size();
        // The next sources are read while these are placed.
        if (after < names.size())
            next.emplace(some_from(after, sources_to_read_after(ahead)), j.options, overlap ? 8 : 1);
        // The files read ahead are the run's sources from now on, told all at once.
        std::vector<std::optional<file_id>> read;
        for (const source_ahead& a : ahead)
            read.insert(read.end(), a.files.begin(), a.files.end());
        files.remember_sources(read);
        for (std::size_t k = 0; k < ahead.size(); ++k)
            run.add(names[from + k], ahead[k]);
        from = after;
    }
    series.finish();
    const std::size_t left_out = run.unread + images.left_out;
    report.finish(count_of(run.sources, "source", "sources") + ": " +
                  std::to_string(images.stored) + " stored, " + std::to_string(run.already) +
                  " already there, " + std::to_string(left_out) + " left out; " +
                  count_of(images.images_written, "image", "images") + " written");
    return left_out == 0 ? 0 : 1;
}

int take_off_disks(const job& j, std::string_view progname) {
    keep_freed_memory();
    run_files files;
    if (!for_one_file(progname, [&] { refuse_file_as_folder(j.destination); })) return 1;
    run_report report(progname, j.quiet);
    const std::vector<std::string>& images = j.files;
    std::size_t written = 0, already = 0, left_out = 0, unread = 0;
    for (const std::string& image : images) {
        std::optional<disk_image> disk;
        if (!for_source(report, image, [&] {
                disk = files.look_at(image);
                if (!disk) cannot_open(image);
            })) {
            ++unread;
            continue;
        }
        const std::vector<taken_out> snapshots = take_all_out(*disk, image);
        if (snapshots.empty()) report.line(image + ": no M3 snapshot on it");
        for (const taken_out& t : snapshots) {
            std::optional<run_files::fresh_file> f;
            left_out += !for_source(report, t.shown, [&] {
                if (t.error) throw *t.error;
                f.emplace(files.store_fresh(j.destination, t.file_name, t.z80));
            });
            if (!f) continue;
            ++(f->already_there ? already : written);
            say_taken_out(report, t.shown, *f);
        }
    }
    std::string summary = count_of(images.size(), "image", "images") + ": " +
                          count_of(written, "snapshot", "snapshots") + " written, " +
                          std::to_string(already) + " already there, " +
                          std::to_string(left_out) + " left out";
    if (unread > 0) summary += ", " + std::to_string(unread) + " not read";
    report.finish(summary);
    return left_out + unread == 0 ? 0 : 1;
}

} // namespace m3snap

/*
 * Takes the program from its raw arguments to its exit status. run_program prepares the process
 * and the argument list, and run parses that list and hands the task to one action. A conversion
 * goes through convert, which makes the result from its sources, and then deliver, with one
 * run_files shared by both. A failure thrown on the way is caught in run, printed and turned into
 * status 1, while show_info deals with an unreadable file itself and goes on.
 */
#include "run/run.hpp"

#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "convert/conversions.hpp"
#include "convert/info.hpp"
#include "convert/pairs.hpp"
#include "io/host.hpp"
#include "run/cli.hpp"
#include "run/collections.hpp"
#include "run/deliver.hpp"
#include "run/picture.hpp"
#include "run/files.hpp"
#include "run/many.hpp"
#include "run/printer.hpp"
#include "run/process.hpp"
#include "run/sources.hpp"

namespace m3snap {

namespace {

std::optional<source_file> loader_of(const std::string& data, run_files& files) {
    const loader_place place = loader_place_of(data, files.disk_holding(data));
    return files.open_companion(place.name, place.bytes);
}

conversion_result convert(conversion routine, const job& j, run_files& files) {
    switch (routine) {
    case conversion::ms:
        return m3csna(files.open_source(j.source), j.destination, j.options);
    case conversion::sm:
        return snacm3(files.open_source(j.source), j.destination, j.options);
    case conversion::mz: {
        const source_file data = files.open_source(j.source);
        // The loader file beside the source is opened before the destination is created,
        // so that it is kept like the source: a destination that is the loader would lose
        // the sound registers it holds.
        const std::optional<source_file> loader = loader_of(j.source, files);
        return m3cz80(data, loader, j.destination, j.options);
    }
    case conversion::zm:
        return zcm3(open_snapshot(j.source, files), j.destination, j.options);
    }
    // Every conversion returns from its case, so this is reached only with a value outside the
    // enumeration.
    return {};
}

// The bytes of the file `name` for -i: a member of an archive as well.
std::vector<std::uint8_t> read_for_info(run_files& files, const std::string& name) {
    if (archive_place_of(name)) return open_any(name, files).bytes;
    return files.read_whole(name);
}

// Prints the lines for one file; false when it cannot be read.
bool show_file(run_files& files, const std::string& name, std::string_view progname) {
    return for_one_file(progname, [&] {
        for (const std::string& line : describe(read_for_info(files, name), name))
            print_line(line);
    });
}

} // namespace

void run_conversion(conversion routine, const job& j) {
    run_files files;
    const conversion_result r = convert(routine, j, files);
    // The two conversions that make an M3 snapshot have names to check. The loader check comes
    // before deliver, so a result it refuses is not delivered. The check against a disk image is
    // handed to deliver as a step, and does nothing when the pair has no image or files has no
    // disk for it.
    if (routine == conversion::sm || routine == conversion::zm) {
        refuse_loader_as_data_file(r);
        deliver(r, files, [&] {
            if (const std::optional<std::string> image = pair_image(r))
                if (const disk_image* disk = files.disk_at(*image)) refuse_shared_data_file(r, *disk);
        });
    } else {
        deliver(r, files);
    }
}

int show_info(const job& j, std::string_view progname) {
    run_files files;
    bool all_read = true;
    // show_file stands left of && so that it runs for every file: the other way round, the first
    // failure would skip all the files after it.
    for (const std::string& name : j.files)
        all_read = show_file(files, name, progname) && all_read;
    finish_standard_output();
    return all_read ? 0 : 1;
}

int run(int argc, char** argv) {
    // With argc 0, argv[0] is a null pointer, from which no string_view may be made.
    const std::string_view progname = argc > 0 ? argv[0] : "m3snap";
    try {
        const command c = parse_command_line(argc, argv);
        switch (c.what) {
        case command::action::help:
            // This help goes to standard error, so standard output has nothing to finish. The next
            // two cases do write there, and finish it before they return 0, so that a failed write
            // does not pass as success.
            print_help(progname);
            return 0;
        case command::action::help_out:
            print_help(progname, stdout);
            finish_standard_output();
            return 0;
        case command::action::version:
            print_version();
            finish_standard_output();
            return 0;
        case command::action::to_disks:
            return put_on_disks(c.task, progname);
        case command::action::from_disks:
            return take_off_disks(c.task, progname);
        case command::action::picture:
            return make_picture(c.task, progname);
        case command::action::info:
            return show_info(c.task, progname);
        case command::action::convert:
            run_conversion(c.routine, c.task);
            return 0;
        }
    } catch (const failure& e) {
        print(e, progname);
    } catch (const std::bad_alloc&) {
        print_out_of_memory();
    }
    return 1;
}

int run_program(int argc, char** argv) {
    // Comes before anything that may open a file: were descriptor 2 closed, a file opened first
    // could take its number and receive the failure lines.
    prepare_process();
    try {
        out_of_memory();
        std::vector<std::string> args = program_arguments(argc, argv);
        // The words point into the strings of args, which must stay unchanged while run uses them.
        // The null at the end is not counted, as in the argv of main: two arguments give argc 2
        // and three words.
        std::vector<char*> words;
        for (std::string& a : args)
            words.push_back(a.data());
        words.push_back(nullptr);
        return run(static_cast<int>(args.size()), words.data());
    } catch (const std::bad_alloc&) {
        // run catches its own lack of memory; this one is for memory that runs out while the
        // arguments are gathered.
        print_out_of_memory();
    }
    return 1;
}

} // namespace m3snap

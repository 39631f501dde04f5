// The whole program on any command line: the input is the argument vector, arguments
// separated by zero bytes, argument 0 first. Every "/" in a user argument becomes "_", so
// each file name stays inside the sandbox, which holds a few files of each kind.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "dsk/disk.hpp"
#include "dsk/name.hpp"
#include "fixtures.hpp"
#include "harness.hpp"
#include "m3/loader.hpp"
#include "m3/naming.hpp"
#include "messages.hpp"
#include "snapshot_files.hpp"

namespace {

constexpr std::size_t max_args = 8;

std::map<std::string, hz::bytes> make_files() {
    fx::m3_snapshot m48;
    m48.memory[100] = 0x37;
    m48.compress_main = m48.compress_screen = true;
    fx::m3_snapshot m128 = m48;
    m128.is_128k = true;
    m128.pages[0] = fx::bytes(16384, 0xED);
    m128.pages[4] = fx::bytes(16384, 0);
    m128.compress_page = {true, false, false, false, true};
    fx::bytes sna = fx::random_sna(1);
    sna.resize(100);
    m3snap::disk_image disk = m3snap::disk_image::blank("games.dsk");
    disk.write(0, *m3snap::to_plus3_name("m3game"), fx::m3_loader("M3GAMEC"));
    disk.write(0, *m3snap::to_plus3_name("m3gamec"), m48.data_file());
    return {
        {"games.dsk", disk.serialised()},
        {"m3gamec", m48.data_file()},
        {"m3game", hz::bytes(m3snap::m3loader_template.begin(), m3snap::m3loader_template.end())},
        {"big", m128.data_file()},
        {"game.sna", sna},
        {"game.z80", sf::z80_v23(sf::random_machine(1, true), 54, 4)}};
}

const std::map<std::string, hz::bytes>& files() {
    static const std::map<std::string, hz::bytes> f = make_files();
    return f;
}

// The sandbox as every run starts: the files above, a directory, a symbolic link to the
// 48K data file and a hard link to the .SNA file.
void lay_out_sandbox() {
    const hz::fs::path dir = hz::sandbox() / "cli";
    std::error_code ec;
    hz::fs::remove_all(dir, ec);
    hz::fs::create_directory(dir);
    for (const auto& [name, content] : files())
        hz::put_file(dir / name, content);
    hz::fs::create_directory(dir / "d");
    hz::fs::create_symlink("m3gamec", dir / "l");
    hz::fs::create_hard_link(dir / "game.sna", dir / "h");
    hz::require(chdir(dir.c_str()) == 0, "cannot enter the sandbox");
}

std::vector<std::string> arguments(const std::uint8_t* bytes, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size && args.size() <= max_args; ++i) {
        if (bytes[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(bytes[i] == '/' && args.size() > 1 ? '_' : char(bytes[i]));
    }
    if (args.size() > max_args) args.resize(max_args);
    return args;
}

// The file on the host that holds the file `name`: its disk image for IMAGE:NAME.
std::string on_disk(const std::string& name) {
    const std::optional<m3snap::image_member> m = m3snap::split_image_name(name);
    return m ? m->image : name;
}

// A line about a disk image that the source or destination names.
// A name as a one-line message shows it: control characters as '?'.
std::string shown(std::string name) {
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    return name;
}

// How the error about IMAGE:NAME starts when +3DOS cannot hold NAME.
std::string bad_name_start(const m3snap::image_member& m) {
    return "Bad file name " + shown(m.name) + " in " + shown(m.image) + ": ";
}

bool is_image_error(const std::vector<std::string>& a, const std::string& err) {
    for (std::size_t i = 2; i < 4 && i < a.size(); ++i) {
        const std::optional<m3snap::image_member> m = m3snap::split_image_name(a[i]);
        if (!m) continue;
        if (err.find('\n') != err.size() - 1) continue;
        // The name +3DOS cannot hold may be the one given or the data file's made from it.
        if (err.rfind("Bad disk image " + m->image + ": ", 0) == 0 ||
            (err.rfind("Bad file name ", 0) == 0 &&
             err.find(" in " + shown(m->image) + ": ") != err.npos))
            return true;
    }
    return false;
}

// A loader inside an image whose data file would have its own name (eight characters, the
// last a c) is refused before anything is created.
bool is_loader_as_data_file(const std::vector<std::string>& a, const std::string& err) {
    if (a.size() < 4 || !m3snap::split_image_name(a[3])) return false;
    const std::string end = " would be the loader itself\n";
    if (err.size() < end.size() || err.compare(err.size() - end.size(), end.size(), end) != 0)
        return false;
    for (const std::string& name : {a[3], shown(a[3])})
        if (err.rfind(a[0] + ": Cannot create " + name + ": its data file ", 0) == 0) return true;
    return false;
}

// Every line a failing run may end with, for this command line.
std::vector<std::string> allowed_errors(const std::vector<std::string>& a) {
    const std::string& p = a[0];
    if (a.size() < 2) return {msg::invalid_usage(p)};
    std::vector<std::string> lines = {msg::invalid_syntax(p), msg::out_of_memory};
    for (std::size_t i = 4; i < a.size(); ++i) {
        if (a[i].empty() || a[i][0] != '-') continue;
        if (a[i].size() >= 2 && (a[i][1] == 'b' || a[i][1] == 'B'))
            lines.push_back(msg::invalid_colour(p, a[i].substr(2)));
        lines.push_back(msg::invalid_option(p, a[i]));
    }
    if (a.size() >= 4) {
        const std::string dname = m3snap::data_file_name(a[3].c_str());
        for (const std::string& created : {a[3], dname}) {
            lines.push_back(msg::cannot_create(p, created));
            lines.push_back(msg::write_error(created));
            lines.push_back(msg::write_error(on_disk(created)));
        }
        lines.push_back(msg::cannot_open(p, a[2]));
        // A snapshot in an archive that is not there: the archive cannot be opened.
        for (std::size_t at = a[2].find(':'); at != std::string::npos; at = a[2].find(':', at + 1))
            lines.push_back(msg::cannot_open(p, a[2].substr(0, at)));
        // -zm names a folder as one, and an M3 loader's data file when it is missing.
        lines.push_back(p + ": Cannot open " + a[2] + ": a folder: give its files, for instance " +
                        a[2] + "/*\n");
        lines.push_back(msg::cannot_open(p, m3snap::data_file_name(a[2].c_str())));
        lines.push_back(msg::not_m3_file(a[2]));
        lines.push_back(msg::not_sna_file(a[2]));
    }
    return lines;
}

// -zm, and -sm for a 128K .SNA, read emulator snapshots: they may end in a line naming what
// is wrong with the source, and name on success each part of the state the M3 snapshot
// does not keep.
bool reads_emulator_snapshots(const std::vector<std::string>& a) {
    if (a.size() < 4 || a[1].size() < 3) return false;
    const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    const char x = lower(a[1][1]);
    return (x == 'z' || x == 's') && lower(a[1][2]) == 'm';
}

bool is_source_line(const std::vector<std::string>& a, const std::string& err) {
    const bool one_line = !err.empty() && err.find('\n') == err.size() - 1;
    return one_line && (err.rfind("Bad snapshot file " + a[2] + ": ", 0) == 0 ||
                        err.rfind("Cannot store " + a[2] + " as an M3 snapshot: ", 0) == 0);
}

bool all_warnings(const std::string& err) {
    for (std::size_t at = 0; at < err.size(); at = err.find('\n', at) + 1)
        if (err.compare(at, 9, "Warning: ") != 0 || err.find('\n', at) == std::string::npos)
            return false;
    return true;
}

bool is_info(const std::vector<std::string>& a) {
    return a.size() >= 3 && (a[1] == "-i" || a[1] == "-I");
}

// A line that -i may print: `text` and the rest of a line behind it, or `text` alone when
// it is `whole`.
struct line_pattern {
    std::string text;
    bool whole;
};

// True when `text` is a sequence of lines that each match one of `patterns`. A file name
// may hold a line break, so a line may end at any line break behind its pattern.
bool made_of(const std::string& text, const std::vector<line_pattern>& patterns) {
    std::vector<bool> seen(text.size() + 1, false);
    std::vector<std::size_t> todo = {0};
    while (!todo.empty()) {
        const std::size_t at = todo.back();
        todo.pop_back();
        if (at == text.size()) return true;
        if (seen[at]) continue;
        seen[at] = true;
        for (const line_pattern& p : patterns) {
            if (text.compare(at, p.text.size(), p.text) != 0) continue;
            if (p.whole) {
                if (!p.text.empty() && p.text.back() == '\n') todo.push_back(at + p.text.size());
                continue;
            }
            for (std::size_t e = text.find('\n', at + p.text.size()); e != std::string::npos;
                 e = text.find('\n', e + 1))
                todo.push_back(e + 1);
        }
    }
    return false;
}

// -i: each line on standard output names one of the files; each line on standard error is
// a file that could not be read, and makes the status 1.
std::vector<line_pattern> info_lines(const std::vector<std::string>& a) {
    std::vector<line_pattern> lines;
    for (std::size_t i = 2; i < a.size(); ++i)
        lines.push_back({a[i] + ":", false});
    return lines;
}

std::vector<line_pattern> info_errors(const std::vector<std::string>& a) {
    std::vector<line_pattern> lines = {{msg::out_of_memory, true},
                                       {msg::write_error("standard output"), true}};
    for (std::size_t i = 2; i < a.size(); ++i) {
        lines.push_back({msg::cannot_open(a[0], a[i]), true});
        for (std::size_t at = a[i].find(':'); at != std::string::npos; at = a[i].find(':', at + 1))
            lines.push_back({msg::cannot_open(a[0], a[i].substr(0, at)), true});
        lines.push_back({a[0] + ": Cannot open " + a[i] + ": a folder: give its files, for instance " +
                             a[i] + "/*\n",
                         true});
        for (const std::string& start :
             {"Bad snapshot file " + a[i] + ": ", "Cannot store " + a[i] + " as an M3 snapshot: ",
              "Bad disk image " + a[i] + ": ", "Bad disk image " + on_disk(a[i]) + ": "})
            lines.push_back({start, false});
        if (const std::optional<m3snap::image_member> m = m3snap::split_image_name(a[i]))
            lines.push_back({bad_name_start(*m), false});
    }
    return lines;
}

void check_info(const std::vector<std::string>& a, int status, const hz::outcome& r) {
    hz::require(made_of(r.out, info_lines(a)), "each line names its file: " + r.out);
    hz::require(made_of(r.err, info_errors(a)), "unexpected message: " + r.err);
    hz::require(status == (r.err.empty() ? 0 : 1), "-i fails exactly when a file is unread");
}

bool is_help(const std::vector<std::string>& a) {
    return a.size() >= 2 && a[1].size() >= 2 && a[1][0] == '-' &&
           (a[1][1] == 'h' || a[1][1] == 'H' || a[1][1] == '?');
}

void check_messages(const std::vector<std::string>& a, int status, const hz::outcome& r) {
    if (is_help(a)) {
        hz::require(status == 0 && r.out.empty(), "help ends with status 0");
        hz::require(r.err.rfind(a[0] + " v2.00 - ", 0) == 0, "help starts with the name");
        return;
    }
    if (is_info(a)) return check_info(a, status, r);
    hz::require(r.out.empty() || r.out == msg::sound_notice, "stdout holds the notice at most");
    const std::string w = msg::rom_stack_warning;
    const bool emulator = reads_emulator_snapshots(a);
    if (status == 0) {
        hz::require(r.err.empty() || r.err == w || (emulator && all_warnings(r.err)),
                    "a successful run prints no error");
        return;
    }
    hz::require(status == 1, "a failing run ends with status 1");
    if (emulator && is_source_line(a, r.err)) return;
    for (const std::string& line : allowed_errors(a))
        if (r.err == line || r.err == w + line) return;
    const std::string after_warning = r.err.rfind(w, 0) == 0 ? r.err.substr(w.size()) : "";
    for (const std::string& err : {r.err, after_warning})
        if (!err.empty() && (is_image_error(a, err) || is_loader_as_data_file(a, err))) return;
    hz::broken("unexpected message: " + r.err);
}

ino_t inode(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The disk image that a destination inside an image replaces, by its name.
bool is_destination_image(const std::string& file, const std::vector<std::string>& names) {
    for (const std::string& n : names)
        if (m3snap::split_image_name(n) && on_disk(n) == file) return true;
    return false;
}

// The source is never changed; another file only when it is a destination, and no file
// appears but a destination; a failed run leaves every disk image as it was. -i changes
// and creates nothing.
void check_files(const std::vector<std::string>& a, int status, ino_t out_ino, ino_t data_ino) {
    const bool converts = a.size() >= 4 && !is_info(a);
    const std::string dname = converts ? m3snap::data_file_name(a[3].c_str()) : "";
    const ino_t src_ino = converts ? inode(a[2]) : 0;
    for (const auto& [name, content] : files()) {
        if (hz::get_file(name) == content) continue;
        hz::require(converts, "-i changes nothing: " + name);
        if (status == 0 && is_destination_image(name, {a[3], dname})) continue;
        hz::require(inode(name) != src_ino, "the source is unchanged: " + name);
        hz::require(inode(name) == out_ino || inode(name) == data_ino,
                    "only a destination changes: " + name);
    }
    for (const auto& e : hz::fs::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        const bool known = files().count(name) || name == "d" || name == "l" || name == "h";
        hz::require(known || (converts && (name == on_disk(a[3]) || name == on_disk(dname))),
                    "only destinations are created: " + name);
    }
}

// The switches over many files and the two long arguments, which the checks above do not
// know: -zd, -dz, -p (any case), --help and --version.
std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool is_many(const std::vector<std::string>& a) {
    if (a.size() == 2 && (a[1] == "--help" || a[1] == "--version")) return true;
    if (a.size() < 2) return false;
    const std::string sw = lowered(a[1]);
    return sw == "-zd" || sw == "-dz" || sw == "-p";
}

// The last name of such a command line: the image series, the folder or the picture.
std::string last_name(const std::vector<std::string>& a) {
    std::string last;
    for (std::size_t i = 2; i < a.size(); ++i)
        if (a[i].empty() || a[i][0] != '-' || a[i].size() == 1) last = a[i];
    return last;
}

// What such a run may leave: its status and lines, and a changed or new file only where
// its last name says, or a file that is that name under another (a hard link, whose
// inode was `last_ino` before the run).
void check_many(const std::vector<std::string>& a, int status, const hz::outcome& r,
                ino_t last_ino) {
    hz::require(status == 0 || status == 1, "a run ends with status 0 or 1");
    if (a[1] == "--version") hz::require(r.out == "m3snap 2.00\n", "the version");
    if (a[1] == "--help") hz::require(r.out.rfind(a[0] + " v2.00 - ", 0) == 0, "the help");
    hz::require(r.err.empty() || r.err.back() == '\n', "messages are whole lines");
    const std::string last = last_name(a);
    const std::string target = on_disk(last);
    const std::string stem = target.size() >= 4 ? target.substr(0, target.size() - 4) : target;
    // -dz may be given the sandbox itself as its folder ("." or "d/.."): its .Z80 files.
    const bool takes_out = lowered(a[1]) == "-dz";
    const auto may_change = [&](const std::string& name) {
        return (!last.empty() &&
                (name == target || name == last || name.rfind(stem + "-", 0) == 0)) ||
               (takes_out && name.size() > 4 && name.substr(name.size() - 4) == ".z80");
    };
    for (const auto& [name, content] : files())
        if (hz::get_file(name) != content)
            hz::require(may_change(name) || (last_ino != 0 && inode(name) == last_ino),
                        "only a destination changes: " + name);
    for (const auto& e : hz::fs::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        const bool known = files().count(name) || name == "d" || name == "l" || name == "h";
        hz::require(known || may_change(name), "only destinations are created: " + name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    lay_out_sandbox();
    const std::vector<std::string> args = arguments(bytes, size);
    const ino_t out_ino = args.size() >= 4 ? inode(args[3]) : 0;
    const ino_t data_ino = args.size() >= 4 ? inode(m3snap::data_file_name(args[3].c_str())) : 0;
    const bool many = is_many(args);
    const ino_t last_ino = many ? inode(last_name(args)) : 0;
    int status = -1;
    const hz::outcome r = hz::run_program(args, status);
    if (many) {
        check_many(args, status, r, last_ino);
        return 0;
    }
    check_messages(args, status, r);
    check_files(args, status, out_ino, data_ino);
    return 0;
}

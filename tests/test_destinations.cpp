// Destinations that are refused or cannot be written, for every conversion: a missing
// directory, a directory, a full device, and the source itself under any name. Each run
// ends with status 1 and its one message, leaves exactly the entries it should and changes
// no file that was there before it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "messages.hpp"

namespace {

// A program name unlike the default, so that the messages show it is argument 0.
const std::string prog = "m3x";

using step = std::function<void(const fx::temp_dir&)>;
// Every entry of the directory afterwards, subdirectories included, by relative path: the
// size of a regular file, 0 for a directory that must be empty, nullopt for anything.
using entries = std::map<std::string, std::optional<std::uintmax_t>>;
constexpr std::nullopt_t any = std::nullopt;

step file(const std::string& name, const fx::bytes& b) {
    return [name, b](const fx::temp_dir& dir) { fx::write_file(dir / name, b); };
}
step directory(const std::string& name) {
    return [name](const fx::temp_dir& dir) { fx::fs::create_directory(dir / name); };
}
step symlink(const std::string& target, const std::string& name) {
    return [target, name](const fx::temp_dir& dir) { fx::fs::create_symlink(target, dir / name); };
}
step hard_link(const std::string& existing, const std::string& name) {
    return [existing, name](const fx::temp_dir& dir) {
        fx::fs::create_hard_link(dir / existing, dir / name);
    };
}

struct refused {
    std::string name;
    std::vector<std::string> args; // switch, source, destination
    std::vector<step> setup;
    std::string err;
    entries left;
    std::map<std::string, fx::bytes> contents = {}; // files that must hold these bytes
};

std::vector<std::string> all_entries(const fx::temp_dir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fx::fs::recursive_directory_iterator(dir.path()))
        names.push_back(e.path().lexically_relative(dir.path()).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes of every regular file in the directory, links followed.
std::map<std::string, fx::bytes> regular_files(const fx::temp_dir& dir) {
    std::map<std::string, fx::bytes> files;
    for (const std::string& name : all_entries(dir))
        if (fx::fs::is_regular_file(dir / name)) files[name] = fx::read_file(dir / name);
    return files;
}

void check_left(const fx::temp_dir& dir, const entries& left) {
    std::vector<std::string> names;
    for (const auto& [name, size] : left)
        names.push_back(name);
    EXPECT_EQ(all_entries(dir), names);
    for (const auto& [name, size] : left) {
        const fx::fs::path p = dir / name;
        if (!size || !fx::fs::exists(p)) continue;
        if (fx::fs::is_directory(p)) {
            EXPECT_TRUE(fx::fs::is_empty(p)) << name;
        } else {
            EXPECT_EQ(fx::fs::file_size(p), *size) << name;
        }
    }
}

void run_case(const refused& r) {
    SCOPED_TRACE(r.name);
    fx::temp_dir dir;
    for (const step& s : r.setup)
        s(dir);
    const std::map<std::string, fx::bytes> before = regular_files(dir);
    const fx::run_result res = fx::run_m3snap(r.args, dir.path(), prog);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, r.err);
    EXPECT_EQ(res.out, "");
    check_left(dir, r.left);
    for (const auto& [name, content] : before)
        EXPECT_TRUE(fx::fs::is_regular_file(dir / name) && fx::read_file(dir / name) == content)
            << name << " changed";
    for (const auto& [name, content] : r.contents)
        EXPECT_TRUE(fx::read_file(dir / name) == content) << name;
}

fx::bytes m3_data_file() {
    fx::m3_snapshot s;
    s.random_registers(81);
    s.memory = fx::mixed_bytes(49152, 82);
    return s.data_file();
}

TEST(Destinations, RefusedOrUnwritableForTheM3Conversions) {
    const fx::bytes m3 = m3_data_file();
    const std::uintmax_t size = m3.size();
    const std::vector<step> source = {file("m3gamec", m3)};
    // The source with a symbolic link, a hard link and a directory to spell it through.
    const std::vector<step> aliases = {file("m3gamec", m3), symlink("m3gamec", "link"),
                                       hard_link("m3gamec", "hard"), directory("sub")};
    const entries aliases_left = {{"m3gamec", size}, {"link", any}, {"hard", size}, {"sub", 0}};
    for (const std::string sw : {"-ms", "-mz"}) {
        std::vector<refused> rows = {
            {sw + " missing directory",
             {sw, "m3gamec", "nodir/out"},
             source,
             msg::cannot_create(prog, "nodir/out"),
             {{"m3gamec", size}}},
            {sw + " directory",
             {sw, "m3gamec", "d"},
             {file("m3gamec", m3), directory("d")},
             msg::cannot_create(prog, "d"),
             {{"m3gamec", size}, {"d", 0}}},
            {sw + " /dev/full",
             {sw, "m3gamec", "/dev/full"},
             source,
             msg::write_error("/dev/full"),
             {{"m3gamec", size}}},
            {sw + " source through its link, destination the file",
             {sw, "link", "m3gamec"},
             aliases,
             msg::cannot_create(prog, "m3gamec"),
             aliases_left},
        };
        for (const std::string dest : {"m3gamec", "./m3gamec", "sub/../m3gamec", "link", "hard"})
            rows.push_back({sw + " source as " + dest,
                            {sw, "m3gamec", dest},
                            aliases,
                            msg::cannot_create(prog, dest),
                            aliases_left});
        for (const refused& r : rows)
            run_case(r);
    }
}

// -sm writes two files, the loader first: either may be refused, and the data file also
// when the loader's name makes it the source or the loader itself.
TEST(Destinations, RefusedOrUnwritableForTheSnaConversion) {
    const fx::bytes sna = fx::random_sna(83);
    const std::uintmax_t size = sna.size();
    const std::uintmax_t loader_size = fx::m3_loader("m3gamec").size();
    const std::vector<step> source = {file("game.sna", sna)};
    const std::vector<step> aliases = {file("game.sna", sna), symlink("game.sna", "link"),
                                       hard_link("game.sna", "hard"), directory("sub")};
    const entries aliases_left = {{"game.sna", size}, {"link", any}, {"hard", size}, {"sub", 0}};
    std::vector<refused> rows = {
        {"loader in a missing directory",
         {"-sm", "game.sna", "nodir/m3game"},
         source,
         msg::cannot_create(prog, "nodir/m3game"),
         {{"game.sna", size}}},
        {"loader is a directory",
         {"-sm", "game.sna", "d"},
         {file("game.sna", sna), directory("d")},
         msg::cannot_create(prog, "d"),
         {{"game.sna", size}, {"d", 0}}},
        {"data file is a directory",
         {"-sm", "game.sna", "m3game"},
         {file("game.sna", sna), directory("m3gamec")},
         msg::cannot_create(prog, "m3gamec"),
         {{"game.sna", size}, {"m3game", 0}, {"m3gamec", 0}}},
        // A full device fails the loader at its close, the data file at its end.
        {"loader is a full device",
         {"-sm", "game.sna", "full"},
         {file("game.sna", sna), symlink("/dev/full", "full")},
         msg::write_error("full"),
         {{"game.sna", size}, {"full", any}, {"fullc", 0}}},
        {"data file is a full device",
         {"-sm", "game.sna", "m3game"},
         {file("game.sna", sna), symlink("/dev/full", "m3gamec")},
         msg::write_error("m3gamec"),
         {{"game.sna", size}, {"m3game", loader_size}, {"m3gamec", any}},
         {{"m3game", fx::m3_loader("m3gamec")}}},
        {"data file is the source",
         {"-sm", "m3gamec", "m3game"},
         {file("m3gamec", sna)},
         msg::cannot_create(prog, "m3gamec"),
         {{"m3gamec", size}, {"m3game", 0}}},
        {"data file is the source, named another way",
         {"-sm", "./m3gamec", "m3game"},
         {file("m3gamec", sna)},
         msg::cannot_create(prog, "m3gamec"),
         {{"m3gamec", size}, {"m3game", 0}}},
        {"data file is the source, loader named another way",
         {"-sm", "m3gamec", "./m3game"},
         {file("m3gamec", sna)},
         msg::cannot_create(prog, "./m3gamec"),
         {{"m3gamec", size}, {"m3game", 0}}},
        {"data file is the source by a hard link",
         {"-sm", "game.sna", "m3game"},
         {file("game.sna", sna), hard_link("game.sna", "m3gamec")},
         msg::cannot_create(prog, "m3gamec"),
         {{"game.sna", size}, {"m3game", 0}, {"m3gamec", size}}},
        {"loader named like its own data file",
         {"-sm", "game.sna", "abcdefgc"},
         source,
         msg::cannot_create(prog, "abcdefgc"),
         {{"game.sna", size}, {"abcdefgc", 0}}},
        {"loader in a directory named like its own data file",
         {"-sm", "game.sna", "sub/xyzxyzxc"},
         {file("game.sna", sna), directory("sub")},
         msg::cannot_create(prog, "sub/xyzxyzxc"),
         {{"game.sna", size}, {"sub", any}, {"sub/xyzxyzxc", 0}}},
    };
    for (const std::string loader : {"game.sna", "./game.sna", "sub/../game.sna", "link", "hard"})
        rows.push_back({"loader is the source as " + loader,
                        {"-sm", "game.sna", loader},
                        aliases,
                        msg::cannot_create(prog, loader),
                        aliases_left});
    for (const refused& r : rows)
        run_case(r);
}

} // namespace

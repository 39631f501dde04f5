// What the program asks of the host beyond opening files: the names Windows takes for
// devices, wildcards (matched by the program only where the shell does not), folders.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "io/host.hpp"

namespace {

namespace fs = fx::fs;

TEST(HostNames, ReservedDeviceNamesAreToldInAnyCaseWithOrWithoutAnExtension) {
    const struct {
        const char* name;
        bool reserved;
    } cases[] = {
        {"CON", true},        {"con", true},          {"Prn.txt", true},   {"aux.z80", true},
        {"NUL", true},        {"nul.tar.gz", true},   {"nul .z80", true},  {"COM1", true},
        {"com9.dsk", true},   {"LPT1", true},         {"lpt9.png", true},  {"COM\xc2\xb9", true},
        {"lpt\xc2\xb3.z80", true},
        {"COM0", false},      {"LPT10", false},       {"COM", false},      {"nul_.z80", false},
        {"null.z80", false},  {"console.z80", false}, {"xnul.z80", false}, {".nul.z80", false},
        {"con1", false},      {"", false},            {"m3game.z80", false}, {"auxc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m3snap::is_reserved_device_name(c.name), c.reserved) << c.name;
}

// The shell of a POSIX system has expanded the wildcards before the program starts: a
// name left with * or ? is a name, whatever files it would match.
TEST(HostNames, OnPosixTheProgramMatchesNoWildcard) {
    fx::temp_dir dir;
    fx::write_file(dir / "a.sna", {1});
    EXPECT_EQ(m3snap::matching_files((dir / "*.sna").string()), std::vector<std::string>{});
    EXPECT_EQ(m3snap::matching_files((dir / "a.sna").string()), std::vector<std::string>{});
}

TEST(HostNames, FoldersAreMadeAndNamesToldTakenOrThere) {
    fx::temp_dir dir;
    m3snap::make_folders((dir / "x" / "y").string());
    EXPECT_TRUE(fs::is_directory(dir / "x" / "y"));
    fs::create_symlink("nowhere", dir / "dangling");
    fx::write_file(dir / "f", {1});
    const struct {
        const char* name;
        bool taken, there;
    } cases[] = {{"f", true, true}, {"x", true, true}, {"dangling", true, false}, {"none", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(m3snap::name_taken((dir / c.name).string()), c.taken) << c.name;
        EXPECT_EQ(m3snap::file_there((dir / c.name).string()), c.there) << c.name;
    }
}

} // namespace

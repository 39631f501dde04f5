// The README's examples, run as a user would paste them, so that they cannot go stale:
// every line of a ```sh block that starts with "m3snap " runs through the shell, in order,
// in one directory that holds the files the examples start from (game.sna, a 48K .SNA,
// m3gamec, the data file of a 48K M3 snapshot, and game128.z80, a 128K .Z80), with the
// built program first in PATH. Each conversion must succeed silently and leave its
// destination behind; a look inside (-i) must succeed and print what it finds.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fixtures.hpp"
#include "m3/header.hpp"
#include "m3_machines.hpp"

namespace {

struct example {
    int line;
    std::string command; // without its comment
};

std::vector<example> readme_examples(const fx::fs::path& readme) {
    std::ifstream in(readme);
    std::vector<example> found;
    std::string text;
    bool in_block = false;
    bool in_sh = false;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.starts_with("```")) {
            in_sh = !in_block && text == "```sh";
            in_block = !in_block;
        } else if (in_sh && text.starts_with("m3snap ")) {
            found.push_back({line, text.substr(0, text.find(" #"))});
        }
    }
    return found;
}

std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<std::string> words(const std::string& command) {
    std::istringstream in(command);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

std::string text_of(const fx::fs::path& p) {
    const fx::bytes b = fx::read_file(p);
    return {b.begin(), b.end()};
}

// A 128K .Z80 version 3 whose state an M3 snapshot holds whole, so -zm has nothing to say.
fx::bytes quiet_128k_z80() {
    return sf::z80_v23(sf::storable_machine(15, true), 54, 4);
}

// The file an example names as its destination: a file inside a disk image is checked
// through the image that holds it.
fx::fs::path written_file(const fx::fs::path& dir, const std::string& name) {
    const std::size_t colon = name.rfind(':');
    return dir / (colon != std::string::npos && name.find(".dsk:") != std::string::npos
                      ? name.substr(0, colon)
                      : name);
}

} // namespace

TEST(Readme, ExamplesRunAsWritten) {
    const fx::fs::path readme = fx::fs::path(M3SNAP_SOURCE_DIR) / "README.md";
    const std::vector<example> examples = readme_examples(readme);
    ASSERT_FALSE(examples.empty()) << "no m3snap example in " << readme;

    fx::temp_dir work;
    fx::temp_dir output;
    fx::write_file(work / "game.sna", fx::random_sna(15));
    fx::m3_snapshot m3;
    m3.random_registers(15);
    m3.set_word(m3snap::m3off::sp, 0xFF00); // in RAM, so that .SNA to M3 takes its PC silently
    m3.memory = fx::mixed_bytes(49152, 15);
    fx::write_file(work / "m3gamec", m3.data_file());
    fx::write_file(work / "game128.z80", quiet_128k_z80());

    const char* user_path = std::getenv("PATH");
    const std::string path =
        fx::m3snap_exe().parent_path().string() + ":" + (user_path ? user_path : "/usr/bin:/bin");
    for (const example& e : examples) {
        SCOPED_TRACE("README.md line " + std::to_string(e.line) + ": " + e.command);
        const std::string shell = "cd " + shell_quoted(work.path().string()) +
                                  " && PATH=" + shell_quoted(path) + " sh -c " +
                                  shell_quoted(e.command) + " </dev/null >" +
                                  shell_quoted((output / "out").string()) + " 2>" +
                                  shell_quoted((output / "err").string());
        const int status = std::system(shell.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::vector<std::string> w = words(e.command);
        // A look inside, and a run over a collection (a contact sheet too), print what they
        // find or do; a conversion, and the picture of one snapshot file, print nothing.
        const std::string sw = w.size() >= 2 ? w[1] : "";
        const bool sheet = sw == "-p" && (w.size() > 4 || w[2].ends_with(".dsk"));
        const bool says = sw == "-i" || sw == "-zd" || sw == "-dz" || sheet;
        EXPECT_EQ(text_of(output / "out").empty(), !says);
        EXPECT_EQ(text_of(output / "err"), "");
        // The switches over many files make their last name; the others their second.
        const bool many = sw == "-zd" || sw == "-dz" || sw == "-p";
        if (sw != "-i" && w.size() >= 3) {
            std::string made = w[2];
            for (std::size_t i = 2; many && i < w.size(); ++i)
                if (w[i][0] != '-') made = w[i];
            const fx::fs::path destination = written_file(work.path(), made);
            EXPECT_TRUE(sw == "-dz" ? fx::fs::is_directory(destination)
                                    : fx::fs::is_regular_file(destination) &&
                                          fx::fs::file_size(destination) > 0)
                << made << " was not written";
        }
    }
}

// The command line as the user meets it: messages, help, options and the choice of
// conversion.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "run/cli.hpp"
#include "fixtures.hpp"
#include "messages.hpp"
#include "sna/sna.hpp"
#include "z80/z80.hpp"

namespace {

using args = std::vector<std::string>;

// A program name unlike the default, so that the messages show it is argument 0.
const std::string prog = "m3x";

// std::getline drops each newline and yields no extra empty line after a final one, so "a\n\nb\n"
// gives "a", "" and "b". Blank lines inside the text are kept, which lets the help test count and
// index them.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// An all-raw 48K data file with varied memory.
fx::bytes m3_data_file() {
    fx::m3_snapshot s;
    s.memory = fx::mixed_bytes(49152, 11);
    return s.data_file();
}

// Each row pairs a command line with the exact text expected on standard error. The names a and b
// are never created in the directory, so a row passes only when the command line itself is
// reported, not a source that can't be opened.
TEST(Cli, FaultyCommandLinesGetTheirMessage) {
    struct row {
        args a;
        std::string err;
    };
    // Options are judged from left to right and the first bad one is reported: "-B8", "-q"
    // complains of colour 8, while "-C", "-q" after -zm accepts -C and complains of -q. A colour
    // message quotes everything after the letter, so "-B9z" gives "9z" and a bare "-B" gives an
    // empty text. An extra word without a dash is passed over, and the -q after it is still
    // reported.
    const std::vector<row> rows = {
        {{}, msg::invalid_usage(prog)},
        {{"h"}, msg::invalid_syntax(prog)},
        {{"ms", "a", "b"}, msg::invalid_syntax(prog)},
        {{"-ms"}, msg::invalid_syntax(prog)},
        {{"-ms", "game"}, msg::invalid_syntax(prog)},
        {{"-xx", "-q"}, msg::invalid_syntax(prog)},
        {{"-xx", "a", "b"}, msg::invalid_syntax(prog)},
        {{"-", "a", "b"}, msg::invalid_syntax(prog)},
        {{"-m", "a", "b"}, msg::invalid_syntax(prog)},
        {{"-s", "a", "b"}, msg::invalid_syntax(prog)},
        {{"-zx", "a", "b"}, msg::invalid_syntax(prog)},
        {{"-i"}, msg::invalid_syntax(prog)},
        {{"-ix", "a", "b"}, msg::invalid_syntax(prog)},
        {{"-ms", "a"}, msg::invalid_syntax(prog)},
        {{"-ms", "a", "b", "-C"}, msg::invalid_option(prog, "-C")},
        {{"-sm", "a", "b", "-c"}, msg::invalid_option(prog, "-c")},
        {{"-mz", "a", "b", "-L", "-Cx"}, msg::invalid_option(prog, "-Cx")},
        {{"-xx", "a", "b", "-C"}, msg::invalid_option(prog, "-C")},
        {{"-zm", "a", "b", "-C", "-q"}, msg::invalid_option(prog, "-q")},
        {{"-zm", "a", "b", "-C", "-B9"}, msg::invalid_colour(prog, "9")},
        {{"-xx", "a", "b", "-q"}, msg::invalid_option(prog, "-q")},
        {{"-xx", "a", "b", "-B8"}, msg::invalid_colour(prog, "8")},
        {{"-ms", "a", "b", "-B8"}, msg::invalid_colour(prog, "8")},
        {{"-ms", "a", "b", "-B"}, msg::invalid_colour(prog, "")},
        {{"-ms", "a", "b", "-bx7"}, msg::invalid_colour(prog, "x7")},
        {{"-ms", "a", "b", "-B9z"}, msg::invalid_colour(prog, "9z")},
        {{"-ms", "a", "b", "-"}, msg::invalid_option(prog, "-")},
        {{"-ms", "a", "b", "-Q3"}, msg::invalid_option(prog, "-Q3")},
        {{"-ms", "a", "b", "-B3", "-h"}, msg::invalid_option(prog, "-h")},
        {{"-ms", "a", "b", "-B8", "-q"}, msg::invalid_colour(prog, "8")},
        {{"-ms", "a", "b", "x", "-q"}, msg::invalid_option(prog, "-q")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.a));
        // A new directory for each row means the check for no files sees only what this run left
        // behind.
        fx::temp_dir dir;
        const fx::run_result res = fx::run_m3snap(r.a, dir.path(), prog);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.err);
        EXPECT_EQ(res.out, "");
        EXPECT_TRUE(dir.files().empty());
    }
}

TEST(Cli, HelpGoesToStandardErrorWithStatusZero) {
    // Only the letter after the dash counts, in either case, and help takes precedence over
    // whatever follows: neither the bad colour in "-B8" nor the "-q" is reported. This holds for
    // the first argument only; the table of faulty command lines has a later "-h" rejected as an
    // invalid option.
    const std::vector<args> calls = {
        {"-h"}, {"-H"}, {"-?"}, {"-help"}, {"-h", "a", "b", "-B8"}, {"-Hx", "-q"},
    };
    for (const args& a : calls) {
        SCOPED_TRACE(::testing::PrintToString(a));
        fx::temp_dir dir;
        const fx::run_result res = fx::run_m3snap(a, dir.path(), prog);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(res.out, "");
        EXPECT_TRUE(dir.files().empty());
        // This has to stop the test on failure, because back() must not be called on an empty
        // string.
        ASSERT_FALSE(res.err.empty());
        // The final newline is checked here because lines_of gives the same lines with or without
        // it.
        EXPECT_EQ(res.err.back(), '\n');
        const std::vector<std::string> l = lines_of(res.err);
        // The fixed indexes up to l[21] below rely on this count, so it is an ASSERT. A line added
        // to the help changes both the count and the indexes after it.
        ASSERT_EQ(l.size(), 22u) << res.err;
        const std::string head = prog + " v2.00 - ";
        // Only the start of the title line is fixed; the text after the dash may change as long as
        // there is some.
        EXPECT_EQ(l[0].substr(0, head.size()), head);
        EXPECT_GT(l[0].size(), head.size());
        EXPECT_EQ(l[1].substr(0, 14), std::string(14, ' '));
        // The length check is needed beside the next one: with exactly 14 blanks, l[1][14] would
        // be the terminating null, which also differs from a space.
        EXPECT_GT(l[1].size(), 14u);
        EXPECT_NE(l[1][14], ' ');
        EXPECT_EQ(l[2], "");
        EXPECT_EQ(l[3], "Syntax: " + prog + " -ms m3gamec game.sna {-Bn}");
        EXPECT_EQ(l[4], "        " + prog + " -sm game.sna m3game  {-L}");
        EXPECT_EQ(l[5], "");
        EXPECT_EQ(l[6], "        " + prog + " -mz m3gamec game.z80 {-Bn}");
        EXPECT_EQ(l[7], "");
        EXPECT_EQ(l[8], "-Bn: Set border colour 0-7. Default is 0.");
        EXPECT_EQ(l[9], "-L:  Lock resulting M3 snapshot.");
        EXPECT_EQ(l[10], "");
        EXPECT_EQ(l[11], "Also:   " + prog +
                             " -zm game.z80 m3game  {-L} {-C}  (.Z80 .SNA .SZX M3, 48K or 128K)");
        EXPECT_EQ(l[12], "        " + prog + " -i  file...  (what files and disk images hold)");
        EXPECT_EQ(l[13], "        " + prog +
                             " -zd file... games.dsk {-L} {-C} {-q}  (onto disks with menus)");
        EXPECT_EQ(l[14],
                  "        " + prog + " -dz image.dsk... folder {-q}  (every M3 snapshot out as .Z80)");
        EXPECT_EQ(l[15],
                  "        " + prog + " -p  file... picture.png {-q}  (a screen, or sheets)");
        EXPECT_EQ(l[16], "-C:  Compress resulting M3 snapshot (-zm and -zd only).");
        EXPECT_EQ(l[17], "-q:  Say only what failed, and the summary (-zd, -dz and -p).");
        EXPECT_EQ(l[18],
                  "--layout=L: disks of a new -zd series: plus3 plus3-720k cpc-system cpc-data.");
        EXPECT_EQ(l[19],
                  "Sources may be .gz, archive.zip (each snapshot in it) or archive.zip:NAME.");
        // The sentence runs on into l[21], so the two expectations change together.
        EXPECT_EQ(l[20],
                  "Names image.dsk:NAME are files inside +3 disk images (image.dsk:N:NAME in user");
        EXPECT_EQ(l[21], "area N).");
    }
}

TEST(Cli, OptionsAndNamesAreReadIntoTheSettings) {
    struct row {
        args a;
        std::uint8_t border;
        std::uint8_t lock;
        std::string in, out;
        m3snap::conversion routine;
    };
    // Only zero or nonzero matters here, as the comparison below reduces it to a bool.
    const std::uint8_t locked = 0x20;
    // The two arguments after the switch are always taken as names, even with a leading dash:
    // "-ms", "-B2", "a", "b" reads from "-B2", writes to "a", and leaves the border at 0 with "b"
    // ignored. Options count only from the fourth argument on. A colour is its first digit, so
    // "-B35" gives 3, and of several colours the last wins, even when it is 0.
    const std::vector<row> rows = {
        {{"-ms", "a", "b"}, 0, 0, "a", "b", m3snap::conversion::ms},
        {{"-ms", "a", "b", "-B35"}, 3, 0, "a", "b", m3snap::conversion::ms},
        {{"-ms", "a", "b", "-b7"}, 7, 0, "a", "b", m3snap::conversion::ms},
        {{"-ms", "a", "b", "-B2", "-B5"}, 5, 0, "a", "b", m3snap::conversion::ms},
        {{"-ms", "a", "b", "-B6", "-B0"}, 0, 0, "a", "b", m3snap::conversion::ms},
        {{"-ms", "a", "b", "-Lock"}, 0, locked, "a", "b", m3snap::conversion::ms},
        {{"-sm", "a", "b", "-l"}, 0, locked, "a", "b", m3snap::conversion::sm},
        {{"-mz", "a", "b", "-L", "-B4"}, 4, locked, "a", "b", m3snap::conversion::mz},
        {{"-ms", "-B2", "a", "b"}, 0, 0, "-B2", "a", m3snap::conversion::ms},
        {{"-ms", "a", "-B2"}, 0, 0, "a", "-B2", m3snap::conversion::ms},
        {{"-ms", "a", "-q", "-B1"}, 1, 0, "a", "-q", m3snap::conversion::ms},
        {{"-ms", "a", "b", "extra", "-B1", "more"}, 1, 0, "a", "b", m3snap::conversion::ms},
        {{"-MS", "a", "b"}, 0, 0, "a", "b", m3snap::conversion::ms},
        {{"-mS", "a", "b"}, 0, 0, "a", "b", m3snap::conversion::ms},
        {{"-msx", "a", "b"}, 0, 0, "a", "b", m3snap::conversion::ms},
        {{"-Sm", "a", "b"}, 0, 0, "a", "b", m3snap::conversion::sm},
        {{"-MZ", "a", "b"}, 0, 0, "a", "b", m3snap::conversion::mz},
        {{"-mz80", "a", "b"}, 0, 0, "a", "b", m3snap::conversion::mz},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.a));
        // Parsing alone is tested, with no conversion run, so the names need not exist.
        const m3snap::command c = fx::parse(prog, r.a);
        EXPECT_EQ(c.routine, r.routine);
        EXPECT_EQ(c.what, m3snap::command::action::convert);
        EXPECT_EQ(c.task.options.border, r.border);
        EXPECT_EQ(c.task.options.lock, r.lock != 0);
        EXPECT_EQ(c.task.source, r.in);
        EXPECT_EQ(c.task.destination, r.out);
    }
}

enum class made { sna, m3, z80 };

// What the run left in the directory shows which conversion the switch chose.
void expect_made(const fx::temp_dir& dir, made kind) {
    switch (kind) {
    case made::sna:
        // The whole listing is compared, inputs included, so a stray or missing file fails as
        // well.
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"game.sna", "out", "snapc"}));
        // A 48K .SNA is a 27-byte header and 49152 bytes of memory: 49179.
        EXPECT_EQ(fx::read_file(dir / "out").size(), 49179u);
        break;
    case made::m3:
        // This conversion writes a pair of files, the second named by adding "c" to the
        // destination.
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"game.sna", "out", "outc", "snapc"}));
        EXPECT_EQ(fx::read_file(dir / "out").size(), 361u);
        EXPECT_EQ(fx::read_file(dir / "outc").size(), 49363u);
        break;
    case made::z80: {
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"game.sna", "out", "snapc"}));
        const fx::bytes z = fx::read_file(dir / "out");
        // The header takes 30 bytes, the length word 2 and the extension 23, which makes 55;
        // anything beyond that is memory data. The ASSERT also guards the indexing below.
        ASSERT_GT(z.size(), 55u);
        EXPECT_EQ(z[6] | z[7], 0); // no PC in the first part: a later version
        EXPECT_EQ(z[30], 23);      // the version 2 extension length
        EXPECT_EQ(z[31], 0);
        break;
    }
    }
}

TEST(Cli, SwitchLettersChooseTheConversion) {
    struct row {
        std::string sw;
        made kind;
    };
    // Letters after the second are ignored, so "-sMq" acts as "-sm" and "-Mz9" as "-mz".
    const std::vector<row> rows = {
        {"-ms", made::sna}, {"-MS", made::sna},  {"-mS", made::sna}, {"-msx", made::sna},
        {"-sm", made::m3},  {"-SM", made::m3},   {"-sMq", made::m3}, {"-mz", made::z80},
        {"-MZ", made::z80}, {"-Mz9", made::z80},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.sw);
        fx::temp_dir dir;
        // Both inputs are written for every row, whichever one is read, because expect_made lists
        // both in each case.
        fx::write_file(dir / "snapc", m3_data_file());
        fx::write_file(dir / "game.sna", fx::random_sna(5));
        const std::string src = r.kind == made::m3 ? "game.sna" : "snapc";
        const fx::run_result res = fx::run_m3snap({r.sw, src, "out"}, dir.path(), prog);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(res.out, "");
        // Failures inside the helper point at its own lines; the trace set above tells which
        // switch was being run.
        expect_made(dir, r.kind);
    }
}

} // namespace

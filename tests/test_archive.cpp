// ZIP and gzip archives as independent writers make them (Python's zipfile and gzip
// modules, Info-ZIP's zip, GNU gzip) read back member by member as the very bytes put in:
// stored and deflated members in folders, ZIP64, data descriptors, gzip header fields and
// concatenated members. Encrypted members and other methods are refused by name, and a
// damaged archive (cut anywhere, sizes and CRCs that lie, a bomb past the limit) ends in
// its one line.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/gzip.hpp"
#include "archive/zip.hpp"
#include "archive_files.hpp"
#include "bytes/le.hpp"
#include "bytes/zlib.hpp"
#include "fixtures.hpp"

namespace {

using fx::bytes;
using files = std::map<std::string, bytes>;
using m3snap::archive_member;

// This name is both the file the scripts write in the temporary folder and the name handed to the
// reader for its messages. The scripts and shell commands spell games.zip out themselves, so a
// change here has to be made in them too; the same holds for gz_name and game.z80.gz.
const std::string zip_name = "games.zip";
const std::string gz_name = "game.z80.gz";
// 4 << 20 is 4,194,304, and the bomb tests expect that number written out in their messages. It
// must stay above the 40,000 bytes of the largest payload, or the tests of good archives would be
// refused.
constexpr std::size_t limit = std::size_t{4} << 20;

// The line break belongs to the result: callers compare it with the whole line that fx::fatal_line
// gives back, so text after the reason makes them fail.
std::string bad_archive(const std::string& name, const std::string& reason) {
    return "Bad archive " + name + ": " + reason + "\n";
}

// The files the archives are made of, in folders, one of them empty.
const files& payloads() {
    // Built once and compared by content. The seeds 1 and 2 appear again in sna_alone_as_dash and
    // in the gzip test, which count on the same seed giving the same bytes, so they have to be
    // changed together.
    static const files f{
        {"games/Manic Miner.z80", fx::mixed_bytes(40000, 1)},
        {"b.sna", fx::random_sna(2)},
        {"games/sub/empty.z80", {}},
    };
    return f;
}

void put_payloads(const fx::temp_dir& dir) {
    for (const auto& [name, data] : payloads()) {
        // The folders must exist before the write. For b.sna the parent is the temporary folder
        // itself, which create_directories accepts as already there.
        fx::fs::create_directories((dir / name).parent_path());
        fx::write_file(dir / name, data);
    }
}

// Runs the shell command `command` in `dir`, its own redirections kept.
void shell(const fx::temp_dir& dir, const std::string& command) {
    // The parentheses make one unit of a command with pipes, && or redirections, such as "gzip ...
    // >a && gzip ... >>a".
    fx::shell_ok(dir.path(), "(" + command + ")");
}

// Runs `script` with Debian's python3 in `dir`.
void python(const fx::temp_dir& dir, const std::string& script) {
    // Going through a file rather than python3 -c keeps the quotes and line breaks of the script
    // away from the shell.
    fx::write_file(dir / "make.py", bytes(script.begin(), script.end()));
    fx::shell_ok(dir.path(), "/usr/bin/python3 make.py");
}

// A zipfile script that stores the payloads (and a folder entry) by `method`.
std::string zipfile_script(const std::string& method, bool force_zip64) {
    // The script opens the payloads by relative name, so put_payloads has to run in the same
    // folder first, and its list of names has to match payloads(). The folder entry comes from a
    // bare ZipInfo and so is stored, whatever `method` is; force_zip64 touches the three files
    // alone.
    return "import zipfile\n"
           "with zipfile.ZipFile('games.zip', 'w', zipfile." +
           method +
           ") as z:\n"
           "    z.writestr(zipfile.ZipInfo('games/'), b'')\n"
           "    for n in ['games/Manic Miner.z80', 'b.sna', 'games/sub/empty.z80']:\n"
           "        with z.open(n, 'w', force_zip64=" +
           (force_zip64 ? "True" : "False") +
           ") as f:\n"
           "            f.write(open(n, 'rb').read())\n";
}

// The member files of an archive, by name, folders left out.
files members_of(const bytes& archive) {
    files got;
    // Runs each entry through member_refusal, then zip_extract, as a user of the reader would. The
    // result is a map, so two members of one name would leave just the later one.
    for (const archive_member& m : m3snap::zip_members(archive, zip_name)) {
        EXPECT_EQ(m3snap::member_refusal(m), "") << m.name;
        // Folders have to be skipped, as zip_extract ends in an error on them (see
        // FoldersAreListedAsFolders).
        if (!m.is_folder) got[m.name] = m3snap::zip_extract(archive, m, limit, zip_name);
    }
    return got;
}

bool holds_signature(const bytes& b, std::uint32_t signature) {
    // Tries every byte offset, since records in a ZIP are not aligned. Writing at + 4 <= size()
    // instead of at <= size() - 4 keeps inputs under four bytes from wrapping round to a huge
    // bound.
    for (std::size_t at = 0; at + 4 <= b.size(); ++at)
        if (m3snap::le32(b, at) == signature) return true;
    return false;
}

// One archive to make and read. `make` runs in a folder that put_payloads has filled. `shape`
// guards against a writer that quietly ignores an option: without it a ZIP64 case could pass on an
// ordinary archive.
struct zip_case {
    std::string what;
    std::function<void(const fx::temp_dir&)> make; // writes games.zip
    files expected;
    std::function<bool(const bytes&)> shape; // what the case is there for, seen in the bytes
};

const files& sna_alone_as_dash() {
    // zip names a member read from standard input "-". Its bytes are those of b.sna, hence the
    // same seed as in payloads().
    static const files f{{"-", fx::random_sna(2)}};
    return f;
}

std::vector<zip_case> zip_cases() {
    const auto any = [](const bytes&) { return true; };
    const auto by_shell = [](const std::string& command) {
        // The command is captured by copy because `make` is called long after by_shell has
        // returned and its parameter is gone.
        return [command](const fx::temp_dir& d) { shell(d, command); };
    };
    // `any` serves the cases that need no proof of form. 0x06064B50 is the signature of the ZIP64
    // end record, which -fz forces although these files are small. In the pipe case the output
    // goes through cat, so zip cannot seek back to fill in the local header and has to put sizes
    // and CRC after the data; the flag word is at byte 6 of the first local header, which begins
    // the file.
    return {
        {"zipfile stored",
         [](const fx::temp_dir& d) { python(d, zipfile_script("ZIP_STORED", false)); }, payloads(),
         any},
        {"zipfile deflated",
         [](const fx::temp_dir& d) { python(d, zipfile_script("ZIP_DEFLATED", false)); },
         payloads(), any},
        {"zipfile deflated, ZIP64 forced",
         [](const fx::temp_dir& d) { python(d, zipfile_script("ZIP_DEFLATED", true)); }, payloads(),
         // The local header of every file carries the ZIP64 extra field (id 1) first.
         [](const bytes& b) {
             // A local header has 30 fixed bytes, then the name, then the extra field. For
             // games/Manic Miner.z80, 21 characters, the field's id is thus at m.offset + 51. The
             // folder is passed over because the script writes it without force_zip64.
             for (const archive_member& m : m3snap::zip_members(b, zip_name))
                 if (!m.is_folder && m3snap::le16(b, m.offset + 30 + m.name.size()) != 0x0001)
                     return false;
             return true;
         }},
        {"zip -r, deflated", by_shell("zip -q -r games.zip games b.sna"), payloads(), any},
        {"zip -r -0, stored", by_shell("zip -q -0 -r games.zip games b.sna"), payloads(), any},
        {"zip -fz, ZIP64 end record", by_shell("zip -q -fz -r games.zip games b.sna"), payloads(),
         [](const bytes& b) { return holds_signature(b, 0x06064B50); }},
        {"zip from a pipe, data descriptor", by_shell("zip -q - - <b.sna | cat >games.zip"),
         sna_alone_as_dash(),
         // General purpose flag bit 3: sizes and CRC follow the data.
         [](const bytes& b) { return (m3snap::le16(b, 6) & 0x0008) != 0; }},
    };
}

TEST(Zip, ArchivesOfIndependentWritersReadAsTheirFiles) {
    for (const zip_case& c : zip_cases()) {
        SCOPED_TRACE(c.what);
        fx::temp_dir dir;
        // The payloads go in before c.make, whose commands read them; a fresh folder for each case
        // keeps zip from adding to the archive of the case before.
        put_payloads(dir);
        c.make(dir);
        const bytes archive = fx::read_file(dir / zip_name);
        EXPECT_TRUE(m3snap::is_zip(archive));
        EXPECT_FALSE(m3snap::is_gzip(archive));
        EXPECT_TRUE(c.shape(archive));
        // Comparing whole maps catches a missing member and an unexpected one as well as wrong
        // bytes.
        EXPECT_EQ(members_of(archive), c.expected);
    }
}

TEST(Zip, FoldersAreListedAsFolders) {
    fx::temp_dir dir;
    put_payloads(dir);
    shell(dir, "zip -q -r games.zip games");
    std::map<std::string, bool> folders;
    // zip -r adds an entry for each folder it enters, so games/ and games/sub/ are listed although
    // just the files carry data. Folder names keep their closing slash.
    for (const archive_member& m : m3snap::zip_members(fx::read_file(dir / zip_name), zip_name))
        folders[m.name] = m.is_folder;
    EXPECT_EQ(folders, (std::map<std::string, bool>{{"games/", true},
                                                    {"games/Manic Miner.z80", false},
                                                    {"games/sub/", true},
                                                    {"games/sub/empty.z80", false}}));
    // Entry 0 has to be games/, as zip writes a folder ahead of what is in it; the message
    // expected below names it.
    const archive_member folder = m3snap::zip_members(fx::read_file(dir / zip_name), zip_name)[0];
    EXPECT_EQ(fx::fatal_line([&] {
                  m3snap::zip_extract(fx::read_file(dir / zip_name), folder, limit, zip_name);
              }),
              bad_archive(zip_name, "games/ is a folder"));
}

TEST(Zip, MessagesShowControlCharactersInNamesAsQuestionMarks) {
    // The name holds a line feed and the DEL character 0x7F. The dot after \x7F also ends the hex
    // escape; a letter from a to f there would be read as part of it.
    const bytes z = af::zip_file({{"a\nb\x7F.z80", {1, 2, 3}, false}}, af::zip_shape::plain);
    const std::vector<archive_member> members = m3snap::zip_members(z, zip_name);
    ASSERT_EQ(members.size(), 1u);
    // The member keeps its raw name, which is what a lookup has to match; just shown_name replaces
    // the control characters, so that a message stays on one line.
    EXPECT_EQ(members[0].name, "a\nb\x7F.z80");
    EXPECT_EQ(m3snap::shown_name(members[0]), "a?b?.z80");
    // A limit of 2 for a member of 3 bytes forces an error that has to print the name.
    EXPECT_EQ(fx::fatal_line([&] { m3snap::zip_extract(z, members[0], 2, zip_name); }),
              bad_archive(zip_name, "a?b?.z80 is 3 bytes, more than the 2 read"));
}

struct refused_case {
    std::string what;
    std::string command; // in a folder holding b.sna, writes games.zip
    // Used twice: alone as what member_refusal returns, and inside the line "b.sna is ..., which
    // is not read" that zip_extract ends in.
    std::string refusal;
};

TEST(Zip, EncryptedMembersAndOtherMethodsAreRefusedByName) {
    const std::vector<refused_case> cases{
        {"zip -P", "zip -q -P secret games.zip b.sna", "encrypted"},
        {"zip -Z bzip2", "zip -q -Z bzip2 games.zip b.sna", "compressed by method 12 (bzip2)"},
        {"zipfile LZMA",
         "/usr/bin/python3 -c \"import zipfile; zipfile.ZipFile('games.zip', 'w', "
         "zipfile.ZIP_LZMA).write('b.sna')\"",
         "compressed by method 14 (LZMA)"},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::temp_dir dir;
        put_payloads(dir);
        shell(dir, c.command);
        const bytes archive = fx::read_file(dir / zip_name);
        // Listing must succeed even for a member that cannot be read: the refusal belongs to the
        // member, so the rest of an archive stays usable.
        const std::vector<archive_member> members = m3snap::zip_members(archive, zip_name);
        // An ASSERT, because members[0] below would be out of range in an empty list.
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members[0].name, "b.sna");
        EXPECT_EQ(m3snap::member_refusal(members[0]), c.refusal);
        EXPECT_EQ(
            fx::fatal_line([&] { m3snap::zip_extract(archive, members[0], limit, zip_name); }),
            bad_archive(zip_name, "b.sna is " + c.refusal + ", which is not read"));
    }
}

// Built from the format: a ZIP64 central directory of small members, whose sizes and
// offsets are all in ZIP64 fields, and data descriptors; Python's zipfile reads them alike.
TEST(Zip, ArchivesBuiltFromTheFormatReadAsPythonReadsThem) {
    // Covers a member with data in each setting of the last field, a folder between files and an
    // empty file, so offsets must stay right after entries with no data.
    const std::vector<af::zip_entry> entries{{"games/a.z80", fx::mixed_bytes(20000, 8), true},
                                             {"b.sna", fx::random_sna(9), false},
                                             {"games/", {}, false},
                                             {"c.z80", {}, true}};
    files expected;
    // A closing slash marks a folder here. back() needs a name that is not empty, which holds for
    // the four above.
    for (const af::zip_entry& e : entries)
        if (e.name.back() != '/') expected[e.name] = e.data;
    for (const af::zip_shape shape :
         {af::zip_shape::plain, af::zip_shape::data_descriptor, af::zip_shape::zip64}) {
        SCOPED_TRACE(static_cast<int>(shape));
        const bytes archive = af::zip_file(entries, shape);
        EXPECT_EQ(members_of(archive), expected);
        fx::temp_dir dir;
        fx::write_file(dir / zip_name, archive);
        // Gives Python the true bytes of the first member to compare with.
        fx::write_file(dir / "a", entries[0].data);
        // testzip() returns None when every CRC matches. With equal bytes as well, the expression
        // is False and sys.exit(False) gives status 0; a bad CRC or a difference gives a status
        // that is not 0, and the shell command fails.
        shell(dir, "/usr/bin/python3 -c \"import zipfile, sys; z = zipfile.ZipFile('games.zip'); "
                   "sys.exit(z.testzip() is not None or "
                   "z.read('games/a.z80') != open('a', 'rb').read())\"");
    }
}

// ---- Damaged ZIP archives -------------------------------------------------------------

// One deflated member, game.z80, written by zipfile; `data` its bytes.
bytes one_member_zip(const bytes& data) {
    fx::temp_dir dir;
    fx::write_file(dir / "game.z80", data);
    // The ZipFile is not closed by name: CPython closes it as the last reference goes, and that
    // writes the central directory.
    python(dir, "import zipfile\n"
                "zipfile.ZipFile('games.zip', 'w', zipfile.ZIP_DEFLATED).write('game.z80')\n");
    return fx::read_file(dir / zip_name);
}

// Where the fields of that archive lie: its end record has no comment.
std::size_t end_at(const bytes& z) {
    // The end record is 22 bytes when its comment is empty. The archive must be at least that
    // long, or the subtraction wraps round.
    return z.size() - 22;
}
std::size_t central_at(const bytes& z) {
    // The end record holds the offset of the central directory at its byte 16.
    return m3snap::le32(z, end_at(z) + 16);
}

// Takes the archive by value, so the caller's good copy is untouched and each damage starts from
// it. The low byte goes first: 1000, or 0x3E8, is written as E8 03 00 00.
bytes with_dword(bytes b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
        b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
    return b;
}

// The line reading every member of `z` ends in, or "" when it reads.
std::string zip_failure(const bytes& z, std::size_t most = limit) {
    // The first member that fails ends the run, and the extracted bytes are dropped; `most` is the
    // limit for each member, not for their sum.
    return fx::fatal_line([&] {
        for (const archive_member& m : m3snap::zip_members(z, zip_name))
            if (!m.is_folder) m3snap::zip_extract(z, m, most, zip_name);
    });
}

struct damage_case {
    std::string what;
    std::function<bytes(const bytes&)> damage;
    std::string reason;
};

TEST(Zip, DamagedArchivesEndInOneLine) {
    const bytes data = fx::mixed_bytes(40000, 3);
    const bytes good = one_member_zip(data);
    // Proves that the undamaged archive reads, so that every failure below comes from its damage.
    ASSERT_EQ(zip_failure(good), "");
    const std::size_t cd = central_at(good);
    const std::uint32_t csize = m3snap::le32(good, cd + 20);
    // Offsets in the central entry: CRC at 16, compressed size at 20, full size at 24, local
    // header offset at 42. The local header keeps its true values, so these cases show the reader
    // going by the directory. In a 32-bit field 0xFFFFFFFF says that the value is in a ZIP64
    // field, so it fails otherwise than 0xFFFFFFF0, which is just an offset too large.
    const std::vector<damage_case> cases{
        {"a size smaller than it inflates to",
         [cd](const bytes& z) { return with_dword(z, cd + 24, 1000); },
         "game.z80 inflates past its stated size of 1,000 bytes"},
        {"a size larger than it inflates to",
         [cd](const bytes& z) { return with_dword(z, cd + 24, 50000); },
         "game.z80 inflates to 40,000 bytes, not its stated 50,000"},
        {"a wrong CRC", [cd](const bytes& z) { return with_dword(z, cd + 16, 0x12345678); },
         "the CRC-32 of game.z80 does not match"},
        {"a compressed size past the end",
         [cd](const bytes& z) { return with_dword(z, cd + 20, 0x7FFFFFFF); },
         "game.z80 runs past the end of the file"},
        {"a compressed size cut to 100",
         [cd](const bytes& z) { return with_dword(z, cd + 20, 100); },
         "the compressed data of game.z80 end early, after "},
        {"compressed data overwritten",
         [](const bytes& z) {
             // The data start after 30 bytes of local header and the 8 of "game.z80". A first byte
             // of 0xFF asks for deflate block type 3, which is reserved, so inflating fails at
             // once.
             bytes d = z;
             for (std::size_t k = 0; k < 16; ++k)
                 d[30 + 8 + k] = 0xFF;
             return d;
         },
         "the compressed data of game.z80 are damaged"},
        {"a local header offset that misses",
         [cd](const bytes& z) { return with_dword(z, cd + 42, 5); },
         "the local header of game.z80 is missing"},
        {"a local header offset past the end",
         [cd](const bytes& z) { return with_dword(z, cd + 42, 0xFFFFFFF0); },
         "the local header of game.z80 is missing"},
        {"an offset that overflows without ZIP64",
         [cd](const bytes& z) { return with_dword(z, cd + 42, 0xFFFFFFFF); },
         "the sizes of game.z80 overflow but it has no ZIP64 field"},
        {"more entries than the directory holds",
         [](const bytes& z) {
             // 60,000 is 0xEA60, low byte first, in the total count at byte 10 of the end record.
             // The one entry takes 46 fixed bytes and 8 of name, the 54 of the message, so the
             // count can be refused before any room is made for it.
             bytes d = z;
             d[end_at(z) + 10] = 0x60;
             d[end_at(z) + 11] = 0xEA;
             return d;
         },
         "its central directory of 54 bytes cannot hold 60,000 entries"},
        {"a directory past the end",
         [](const bytes& z) { return with_dword(z, end_at(z) + 16, 0x00FFFFFF); },
         "its central directory lies outside the file"},
        {"an entry of the wrong signature",
         [cd](const bytes& z) { return with_dword(z, cd, 0x01020304); },
         "its central directory is damaged at entry offset 0"},
        {"a second disk",
         [](const bytes& z) {
             // Byte 4 of the end record is the number of the disk it is on, 0 in an archive of one
             // file.
             bytes d = z;
             d[end_at(z) + 4] = 1;
             return d;
         },
         "it is split over several disks, which is not read"},
        {"an end record that overflows without ZIP64",
         [](const bytes& z) { return with_dword(z, end_at(z) + 16, 0xFFFFFFFF); },
         "its end record overflows but there is no ZIP64 locator"},
        {"no end record", [](const bytes& z) { return with_dword(z, end_at(z), 0); },
         "it has no end of central directory record"},
    };
    // The case that cuts the compressed size to 100 is a cut only if the true size is larger.
    ASSERT_GT(csize, 100u);
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = zip_failure(c.damage(good));
        // bad_archive has put a line break after the reason. For a reason ending in a blank the
        // comparison drops just that break, so the blank still has to match, and rfind from
        // position 0 tests for a beginning.
        const std::string want = bad_archive(zip_name, c.reason);
        // A reason that ends in a blank is the start of the line, a count following.
        if (c.reason.back() == ' ')
            EXPECT_EQ(line.rfind(want.substr(0, want.size() - 1), 0), 0u) << line;
        else
            EXPECT_EQ(line, want);
        // The first line break must be the last character, which makes the output exactly one
        // line.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
}

TEST(Zip, AnArchiveCutAnywhereEndsInOneLine) {
    const bytes good = one_member_zip(fx::mixed_bytes(6000, 4));
    // Starts at the empty file and stops one byte short of the whole. Each length is read anew, so
    // the payload is kept small.
    for (std::size_t n = 0; n < good.size(); ++n) {
        const bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        const std::string line = zip_failure(cut);
        // Just the beginning is checked, as the reason depends on where the cut falls. This also
        // rules out an empty line, which would pass the next check because both its sides would be
        // npos.
        ASSERT_EQ(line.rfind("Bad archive games.zip: ", 0), 0u) << n << ": " << line;
        ASSERT_EQ(line.find('\n'), line.size() - 1) << n;
    }
}

// Twenty megabytes of zeros deflate to some twenty kilobytes.
TEST(Zip, ABombStopsAtTheLimitOrItsStatedSize) {
    const bytes bomb = one_member_zip(bytes(std::size_t{20} << 20, 0));
    // Makes sure that the file really is small beside its 20,971,520 bytes; otherwise the test
    // would show nothing about a bomb.
    ASSERT_LT(bomb.size(), std::size_t{100} << 10);
    // Here the stated size alone is over the limit. The next check states 1,000 bytes, which
    // passes the limit, so the inflating itself has to stop at the stated size. The last one
    // raises the limit to 32 MB, and the same archive reads.
    EXPECT_EQ(zip_failure(bomb),
              bad_archive(zip_name, "game.z80 is 20,971,520 bytes, more than the 4,194,304 read"));
    EXPECT_EQ(zip_failure(with_dword(bomb, central_at(bomb) + 24, 1000)),
              bad_archive(zip_name, "game.z80 inflates past its stated size of 1,000 bytes"));
    EXPECT_EQ(zip_failure(bomb, std::size_t{32} << 20), "");
}

// ---- gzip -------------------------------------------------------------------------------

bytes full_header_member(const bytes& data) {
    // `true` asks for the optional header fields, which the damage cases below rely on, the header
    // CRC above all.
    return af::gzip_member(data, true);
}

struct gzip_case {
    std::string what;
    std::string command; // in a folder holding the payloads, writes game.z80.gz
    // The output of all members joined, in file order.
    bytes expected;
};

TEST(Gzip, FilesOfIndependentWritersReadAsTheirBytes) {
    // The same seeds as in payloads(), so these are the bytes of b.sna and games/Manic Miner.z80
    // in the folder.
    const bytes sna = fx::random_sna(2);
    const bytes z80 = fx::mixed_bytes(40000, 1);
    // -n leaves the name and time out of the header, while plain gzip and GzipFile store a name.
    // In the two-member case >> appends a second complete gzip stream, which must read on as one
    // file.
    const std::vector<gzip_case> cases{
        {"gzip -n", "gzip -c -n b.sna >game.z80.gz", sna},
        {"gzip, its name kept", "gzip -c -9 'games/Manic Miner.z80' >game.z80.gz", z80},
        {"gzip of an empty file", "gzip -c games/sub/empty.z80 >game.z80.gz", {}},
        {"two members",
         "gzip -c b.sna >game.z80.gz && gzip -c -1 'games/Manic Miner.z80' "
         ">>game.z80.gz",
         fx::join(sna, z80)},
        {"python gzip",
         "/usr/bin/python3 -c \"import gzip; open('game.z80.gz', 'wb').write("
         "gzip.compress(open('b.sna', 'rb').read(), mtime=0))\"",
         sna},
        {"python GzipFile with a name",
         "/usr/bin/python3 -c \"import gzip; f = gzip.GzipFile('game.z80.gz', 'wb', "
         "mtime=5); f.write(open('b.sna', 'rb').read()); f.close()\"",
         sna},
    };
    for (const gzip_case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::temp_dir dir;
        put_payloads(dir);
        shell(dir, c.command);
        const bytes gz = fx::read_file(dir / gz_name);
        EXPECT_TRUE(m3snap::is_gzip(gz));
        EXPECT_FALSE(m3snap::is_zip(gz));
        EXPECT_EQ(m3snap::gunzip(gz, limit, gz_name), c.expected);
    }
}

TEST(Gzip, EveryHeaderFieldIsReadAsPythonReadsIt) {
    const bytes data = fx::mixed_bytes(30000, 5);
    // The short second member shows that reading goes on at the exact byte where the first one's
    // trailer ends.
    const bytes gz = fx::join(full_header_member(data), full_header_member({1, 2, 3}));
    EXPECT_EQ(m3snap::gunzip(gz, limit, gz_name), fx::join(data, {1, 2, 3}));
    fx::temp_dir dir;
    fx::write_file(dir / gz_name, gz);
    // Python's own reader is the check on the builder: if the made header were wrong, both could
    // not give the same bytes.
    shell(dir, "/usr/bin/python3 -c \"import gzip; open('out', 'wb').write("
               "gzip.decompress(open('game.z80.gz', 'rb').read()))\"");
    EXPECT_EQ(fx::read_file(dir / "out"), fx::join(data, {1, 2, 3}));
}

TEST(Gzip, DamagedFilesEndInOneLine) {
    const bytes data = fx::mixed_bytes(30000, 6);
    const bytes good = full_header_member(data);
    const std::size_t end = good.size();
    // Holds `good` by reference but changes a copy, so the cases do not build on each other.
    const auto with_byte = [&good](std::size_t at, std::uint8_t v) {
        bytes d = good;
        d[at] = v;
        return d;
    };
    // The trailer is the last 8 bytes, CRC-32 then size; flipping one bit with ^ 1 is sure to
    // change them. At the front, byte 2 is the method, byte 3 the flags and byte 4 the start of
    // the time, which nothing but the header CRC covers. 0x1E is header CRC, extra field, name and
    // comment; 0x20 adds a reserved bit, giving 0x3E. Byte 40 has to lie past the header, in the
    // compressed data.
    const struct {
        std::string what;
        bytes file;
        std::string reason;
    } cases[] = {
        {"a wrong CRC-32", with_byte(end - 8, static_cast<std::uint8_t>(good[end - 8] ^ 1)),
         "the gzip member at offset 0 has a CRC-32 that does not match"},
        {"a wrong size", with_byte(end - 4, static_cast<std::uint8_t>(good[end - 4] ^ 1)),
         "the gzip member at offset 0 inflates to 30,000 bytes, not the size it states"},
        {"a wrong header CRC", with_byte(4, 9),
         "the gzip member at offset 0 has a header CRC that does not match"},
        {"a reserved flag", with_byte(3, 0x20 | 0x1E),
         "the gzip member at offset 0 sets reserved flags (0x3E)"},
        {"another method", with_byte(2, 7), "it does not begin as a gzip file (1F 8B 08)"},
        {"trailing bytes", fx::join(good, {0, 0, 0}),
         "3 bytes after offset " + std::to_string(end) + " are not a gzip member"},
        {"a second member cut", fx::join(good, {0x1F, 0x8B, 0x08, 0}),
         "the gzip member at offset " + std::to_string(end) + " ends inside its header"},
        {"damaged compressed data", with_byte(40, 0xFF),
         "the gzip member at offset 0 has damaged compressed data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fx::fatal_line([&] { m3snap::gunzip(c.file, limit, gz_name); }),
                  bad_archive(gz_name, c.reason));
    }
}

TEST(Gzip, AFileCutAnywhereEndsInOneLine) {
    // One member is needed here: a file of two, cut exactly between them, would be a whole gzip
    // file and read without an error.
    const bytes good = full_header_member(fx::mixed_bytes(3000, 7));
    for (std::size_t n = 0; n < good.size(); ++n) {
        const bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        const std::string line = fx::fatal_line([&] { m3snap::gunzip(cut, limit, gz_name); });
        ASSERT_EQ(line.rfind("Bad archive game.z80.gz: ", 0), 0u) << n << ": " << line;
        ASSERT_EQ(line.find('\n'), line.size() - 1) << n;
    }
}

TEST(Gzip, ABombStopsAtTheLimit) {
    const bytes zeros(std::size_t{20} << 20, 0);
    const bytes bomb = full_header_member(zeros);
    ASSERT_LT(bomb.size(), std::size_t{100} << 10);
    // gzip states its size just in the trailer, after the data, so the limit has to be kept while
    // inflating, and the message cannot tell the full size.
    EXPECT_EQ(fx::fatal_line([&] { m3snap::gunzip(bomb, limit, gz_name); }),
              bad_archive(gz_name, "it inflates past 4,194,304 bytes, more than is read"));
    // Two members that each fit, past the limit together.
    const bytes half = full_header_member(bytes(limit / 2 + 1, 0));
    // Each half is 2,097,153 bytes and the two make 4,194,306, two past the limit, so the count
    // must run across members rather than start anew.
    EXPECT_EQ(fx::fatal_line([&] { m3snap::gunzip(fx::join(half, half), limit, gz_name); }),
              bad_archive(gz_name, "it inflates past 4,194,304 bytes, more than is read"));
    // The limit is exactly the size of the data: reaching it is allowed, passing it is not.
    EXPECT_EQ(m3snap::gunzip(bomb, std::size_t{20} << 20, gz_name), zeros);
}

} // namespace

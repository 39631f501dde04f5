// A whole archive in one run: the -zd placement over images held in memory (a few taken
// at a time, each stored once it is done, a failed store naming the sources it leaves
// out), and through the built program what the report says when an image cannot be
// written, and -dz writing each .Z80 whole under its name or not at all.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "convert/pairs.hpp"
#include "convert/room_index.hpp"
#include "convert/series.hpp"
#include "dsk/disk.hpp"
#include "dsk/name.hpp"
#include "fixtures.hpp"
#include "m3_machines.hpp"
#include "snapshot_files.hpp"

namespace {

using args = std::vector<std::string>;
using m3snap::disk_image;

// "PREFIXi.EXT"; built by append, which GCC 12's -Wrestrict does not misread.
std::string numbered(const char* prefix, std::size_t i, const char* ext = ".sna") {
    std::string name(prefix);
    name.append(std::to_string(i)).append(ext);
    return name;
}

m3snap::snapshot_for_disk snapshot(std::uint32_t seed) {
    return m3snap::prepare_for_disk({{"s.sna", fx::random_sna(seed), true, false}}, {});
}

// A series held in memory: images stored are kept as bytes, and what the placement asks
// is counted.
struct images_in_memory : m3snap::series_images {
    std::map<std::size_t, fx::bytes> stored;
    std::set<std::size_t> taken;
    std::size_t most_taken = 0;
    std::set<std::size_t> failing; // images whose store fails
    std::vector<std::string> left_out;
    std::vector<std::vector<m3snap::image_to_store>> storing; // the stores started, in order

    std::optional<disk_image> look(std::size_t k) override {
        const auto at = stored.find(k);
        if (at == stored.end()) return std::nullopt;
        return disk_image(at->second, name(k));
    }
    std::optional<disk_image> take(std::size_t k) override {
        EXPECT_EQ(taken.count(k), 0u) << "image " << k << " taken twice";
        taken.insert(k);
        most_taken = std::max(most_taken, taken.size());
        return look(k);
    }
    // Stores them, the first started first, when the placement waits for them.
    void start_storing(std::vector<m3snap::image_to_store>&& images) override {
        EXPECT_LT(storing.size(), m3snap::series_placement::stores_under_way)
            << "more stores begun than go on at once";
        EXPECT_LE(images.size(), m3snap::series_placement::images_written_together);
        storing.push_back(std::move(images));
    }
    std::vector<m3snap::image_stored> stores_ended(std::size_t under_way) override {
        std::vector<m3snap::image_stored> ended;
        for (; storing.size() > under_way; storing.erase(storing.begin()))
            for (auto& [k, plan] : storing.front())
                ended.push_back({k, !store(k, plan)});
        return ended;
    }
    void give_back(std::size_t k) override { EXPECT_EQ(taken.erase(k), 1u); }
    static std::string name(std::size_t k) { return m3snap::series_image("games.dsk", k); }

  private:
    bool store(std::size_t k, m3snap::image_plan& plan) {
        EXPECT_EQ(taken.erase(k), 1u);
        if (failing.count(k)) {
            left_out.insert(left_out.end(), plan.sources.begin(), plan.sources.end());
            return false;
        }
        disk_image d = look(k).value_or(disk_image::blank(name(k)));
        m3snap::make_menu(plan);
        for (const m3snap::made_file& f : plan.edits.files) {
            const std::optional<m3snap::image_member> m = m3snap::split_image_name(f.name);
            EXPECT_EQ(m->image, name(k));
            d.write(m->user, *m3snap::to_plus3_name(m->name), f.bytes);
        }
        stored[k] = d.serialised();
        return true;
    }
};

// The first image with room, told by the index, is the one a look at every image in turn
// finds, as rooms change, images are added and some take nothing more.
TEST(RoomIndex, FindsTheFirstImageWithRoomAsALookAtEachWould) {
    m3snap::room_index index;
    std::vector<std::size_t> rooms;
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 5000; ++step) {
        const std::size_t k = next(static_cast<std::uint32_t>(rooms.size() + 3));
        const std::size_t room = next(4) == 0 ? 0 : next(200);
        if (rooms.size() <= k) rooms.resize(k + 1, 0);
        rooms[k] = room;
        index.set(k, room);
        const std::size_t from = next(static_cast<std::uint32_t>(rooms.size() + 1));
        const std::size_t wanted = 1 + next(200);
        std::optional<std::size_t> first;
        for (std::size_t i = from; i < rooms.size() && !first; ++i)
            if (rooms[i] >= wanted) first = i;
        ASSERT_EQ(index.first_from(from, wanted), first) << "step " << step;
    }
}

// 48K snapshots stored raw take 49 blocks: three fit on a disk of 173, with the menu.
TEST(SeriesPlacement, FillsImagesInTurnHoldingOnlyAFewAndSaysWhereOnceStored) {
    images_in_memory images;
    const m3snap::run_names names({});
    m3snap::series_placement series(images, "games.dsk");
    for (std::uint32_t i = 0; i < 30; ++i)
        EXPECT_EQ(series.place(snapshot(100 + i), numbered("g", i), names), std::nullopt);
    series.finish();
    EXPECT_TRUE(images.taken.empty());
    EXPECT_LE(images.most_taken, m3snap::series_placement::open_images +
                                     m3snap::series_placement::stores_under_way *
                                         m3snap::series_placement::images_written_together);
    ASSERT_EQ(images.stored.size(), 10u);
    for (const auto& [k, bytes] : images.stored) {
        const disk_image d(bytes, images_in_memory::name(k));
        EXPECT_EQ(d.files().size(), 7u) << k; // three pairs and the menu
    }
    // Placed again, every one is found where it is.
    m3snap::series_placement again(images, "games.dsk");
    const std::optional<std::string> found = again.place(snapshot(104), "g4.sna", names);
    EXPECT_EQ(found, "already on games-2.dsk:G4");
    again.finish();
}

TEST(SeriesPlacement, AnImageThatCannotBeStoredNamesItsSourcesAndTheRunGoesOn) {
    images_in_memory images;
    images.failing = {1};
    const m3snap::run_names names({});
    m3snap::series_placement series(images, "games.dsk");
    for (std::uint32_t i = 0; i < 9; ++i)
        series.place(snapshot(200 + i), numbered("g", i), names);
    series.finish();
    EXPECT_EQ(images.left_out, (std::vector<std::string>{"g3.sna", "g4.sna", "g5.sna"}));
    EXPECT_EQ(images.stored.count(0), 1u);
    EXPECT_EQ(images.stored.count(1), 0u);
    EXPECT_EQ(images.stored.count(2), 1u);
}

// Puts `n` generated 48K .SNA files s0.sna, s1.sna, ... into `dir`; their names.
args put_snas(const fx::temp_dir& dir, std::size_t n) {
    args names;
    for (std::size_t i = 0; i < n; ++i) {
        names.push_back(numbered("s", i));
        fx::write_file(dir / names.back(), fx::random_sna(static_cast<std::uint32_t>(300 + i)));
    }
    return names;
}

// The command line of -zd putting `sources` onto the series `first`.
args zd_of(const args& sources, const std::string& first) {
    args a = {"-zd"};
    a.insert(a.end(), sources.begin(), sources.end());
    a.push_back(first);
    return a;
}

// The image is larger than the file-size limit: nothing is stored, and nothing says it is.
TEST(ArchiveRuns, AnImageThatCannotBeWrittenLeavesItsSourcesUnreportedAsStored) {
    fx::temp_dir dir;
    const args names = put_snas(dir, 2);
    const fx::run_result r = fx::run_m3snap_with(zd_of(names, "games.dsk"), dir.path(), [] {
        const rlimit limit{100000, 100000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "2 sources: 0 stored, 0 already there, 2 left out; 0 images written\n");
    EXPECT_NE(r.err.find("games.dsk: Write error: games.dsk: File too large\n"), std::string::npos)
        << r.err;
    for (const std::string& n : names)
        EXPECT_NE(r.err.find(n + ": not stored: games.dsk was not written\n"), std::string::npos)
            << r.err;
    EXPECT_EQ(dir.files(), names);
}

// Runs m3snap with `a` in `dir`, its allocation `allocation` failing (none for -1), by the
// program support/failing_allocations.cpp; how many allocations it made goes to `counted`.
fx::run_result run_failing(const args& a, const fx::temp_dir& dir, long allocation,
                           long* counted = nullptr) {
    const fx::fs::path told = dir / "allocations";
    const fx::run_result r = fx::run_other_with(M3SNAP_FAILING_EXE, a, dir.path(), [&] {
        setenv("M3SNAP_FAIL_ALLOCATION", std::to_string(allocation).c_str(), 1);
        setenv("M3SNAP_ALLOCATIONS_TO", told.c_str(), 1);
    });
    const fx::bytes count = fx::read_file(told);
    if (counted) *counted = std::stol(std::string(count.begin(), count.end()));
    fx::fs::remove(told);
    return r;
}

// The lines of standard error but warnings.
std::vector<std::string> failures_in(const std::string& err) {
    std::vector<std::string> failed;
    std::istringstream errors(err);
    for (std::string line; std::getline(errors, line);)
        if (line.find(": Warning: ") == std::string::npos) failed.push_back(line);
    return failed;
}

// What a -zd run said, and what its images hold: of each image, the loaders named on it
// on standard output and those on it; the sources named as stored, and the lines of
// standard error.
struct run_told {
    std::map<std::string, std::size_t> said, there;
    std::vector<std::string> stored, failed; // failed: the lines of standard error but warnings
    std::string last_line;
};

run_told what_run_told(const fx::run_result& r, const fx::fs::path& out, const std::string& shown) {
    run_told t;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line); t.last_line = line)
        if (const std::size_t at = line.find(": " + shown + "/"); at != std::string::npos) {
            ++t.said[line.substr(at + 2, line.find(':', at + 2) - at - 2)];
            t.stored.push_back(line.substr(0, at));
        }
    t.failed = failures_in(r.err);
    if (fx::fs::exists(out))
        for (const auto& f : fx::fs::directory_iterator(out)) {
            const std::string name = shown + "/" + f.path().filename().string();
            EXPECT_EQ(f.path().extension(), ".dsk") << name << " left behind";
            if (f.path().extension() == ".dsk")
                t.there[name] = m3snap::m3_loaders(disk_image(fx::read_file(f.path()), name)).size();
        }
    return t;
}

// However early or late an interrupt comes, the run ends by it (or has ended) with
// standard output naming exactly the snapshots on the images in place, each on the image
// it names, and leaves no file of its own beside them. The images' lines wait for their
// folder to be forced, interrupts held meanwhile.
TEST(ArchiveRuns, AnInterruptedRunNamesExactlyTheSnapshotsOnTheImagesInPlace) {
    fx::temp_dir sources;
    const args a = zd_of(put_snas(sources, 240), "out/games.dsk");
    for (const unsigned delay_us : {3'000u, 6'000u, 10'000u, 15'000u, 22'000u, 35'000u, 60'000u, 120'000u}) {
        SCOPED_TRACE(delay_us);
        fx::fs::remove_all(sources / "out");
        const fx::run_result r = fx::run_m3snap_with(a, sources.path(), [delay_us] {
            // A process of its own sends the signal, as the run's own threads hold it.
            if (fork() == 0) {
                usleep(delay_us);
                kill(getppid(), SIGTERM);
                _exit(0);
            }
        });
        EXPECT_TRUE(r.status == 128 + SIGTERM || r.status == 0) << r.status << r.err;
        const run_told t = what_run_told(r, sources / "out", "out");
        EXPECT_EQ(t.said, t.there);
        if (r.status == 0) {
            EXPECT_EQ(t.there.size(), 80u);
        }
    }
}

// Whatever allocation of a run fails, the run ends as it should (out of memory is said,
// for a source or for the run), standard output names exactly the snapshots on the images
// in place, no source is said to be both stored and left out, a summary adds up, and no
// file of the run's is left behind.
TEST(ArchiveRuns, ARunOutOfMemoryAnywhereSaysExactlyWhatItStored) {
    fx::temp_dir sources;
    const args a = zd_of(put_snas(sources, 40), "out/games.dsk");
    long allocations = 0;
    ASSERT_EQ(run_failing(a, sources, -1, &allocations).status, 0);
    const std::regex summary("40 sources: ([0-9]+) stored, 0 already there, ([0-9]+) left out; [0-9]+ images? written");
    for (long n = 0; n < allocations; n += 1 + allocations / 500) {
        SCOPED_TRACE(n);
        fx::fs::remove_all(sources / "out");
        const fx::run_result r = run_failing(a, sources, n);
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
        const run_told t = what_run_told(r, sources / "out", "out");
        EXPECT_EQ(t.said, t.there);
        for (const std::string& source : t.stored)
            for (const std::string& e : t.failed)
                EXPECT_NE(e.rfind(source + ":", 0), 0u) << "said stored, and " << e;
        std::smatch m;
        const std::string last = t.last_line;
        if (std::regex_match(last, m, summary)) {
            EXPECT_EQ(std::stoul(m[1]) + std::stoul(m[2]), 40u) << last;
            EXPECT_EQ(std::stoul(m[1]), t.stored.size()) << last;
        } else {
            EXPECT_EQ(t.failed, (std::vector<std::string>{"Out of memory"})) << r.out;
        }
    }
}

// The same for -dz: whatever allocation fails, each .Z80 file in the folder is named on
// standard output, each one named is there, and the summary counts them.
TEST(ArchiveRuns, ATakeOutOfMemoryAnywhereNamesExactlyTheFilesWritten) {
    fx::temp_dir dir;
    ASSERT_EQ(fx::run_m3snap(zd_of(put_snas(dir, 12), "games.dsk"), dir.path()).status, 0);
    const args a = {"-dz", "games.dsk", "games-2.dsk", "games-3.dsk", "games-4.dsk", "out"};
    long allocations = 0;
    ASSERT_EQ(run_failing(a, dir, -1, &allocations).status, 0);
    const std::regex summary(
        "4 images: ([0-9]+) snapshots? written, 0 already there, ([0-9]+) left out(, 1 not read)?");
    for (long n = 0; n < allocations; n += 1 + allocations / 300) {
        SCOPED_TRACE(n);
        fx::fs::remove_all(dir / "out");
        const fx::run_result r = run_failing(a, dir, n);
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
        std::set<std::string> said, there;
        std::istringstream lines(r.out);
        std::string last;
        for (std::string line; std::getline(lines, line); last = line)
            if (const std::size_t at = line.find(": out/"); at != std::string::npos)
                said.insert(line.substr(at + 6));
        if (fx::fs::exists(dir / "out"))
            for (const auto& f : fx::fs::directory_iterator(dir / "out"))
                there.insert(f.path().filename().string());
        EXPECT_EQ(said, there);
        std::smatch m;
        if (std::regex_match(last, m, summary)) {
            EXPECT_EQ(std::stoul(m[1]), there.size()) << last;
            if (!m[3].matched) {
                EXPECT_EQ(std::stoul(m[1]) + std::stoul(m[2]), 12u) << last;
            }
        } else {
            EXPECT_EQ(failures_in(r.err), (std::vector<std::string>{"Out of memory"})) << r.out;
        }
    }
}

struct take_off : ::testing::Test {
    fx::temp_dir dir;
    void SetUp() override {
        ASSERT_EQ(fx::run_m3snap(zd_of(put_snas(dir, 2), "games.dsk"), dir.path()).status, 0);
    }
};

TEST_F(take_off, ARepeatedRunFindsWhatIsThereAndWritesNothingTwice) {
    const fx::run_result first = fx::run_m3snap({"-dz", "games.dsk", "out"}, dir.path());
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "games.dsk:S0: out/s0.z80\ngames.dsk:S1: out/s1.z80\n"
                         "1 image: 2 snapshots written, 0 already there, 0 left out\n");
    const fx::bytes s0 = fx::read_file(dir / "out" / "s0.z80");
    fx::write_file(dir / "out" / "s1.z80", {1, 2, 3}); // another file of that name
    const fx::run_result again = fx::run_m3snap({"-dz", "games.dsk", "out"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "games.dsk:S0: already in out/s0.z80\ngames.dsk:S1: out/s1-2.z80\n"
                         "1 image: 1 snapshot written, 1 already there, 0 left out\n");
    EXPECT_EQ(fx::read_file(dir / "out" / "s0.z80"), s0);
    EXPECT_EQ(fx::read_file(dir / "out" / "s1.z80"), (fx::bytes{1, 2, 3}));
}

// Names Windows keeps for devices get a mark on every system, so that a folder made here
// can be copied there whole.
TEST_F(take_off, ASnapshotNamedAsADeviceGetsANameWithAMark) {
    for (const char* device : {"nul", "COM1", "lpt9"})
        ASSERT_EQ(fx::run_m3snap({"-zm", "s0.sna", std::string("dev.dsk:") + device, "-C"}, dir.path()).status, 0);
    const fx::run_result r = fx::run_m3snap({"-dz", "dev.dsk", "out"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "dev.dsk:NUL: out/nul_.z80\ndev.dsk:COM1: out/com1_.z80\n"
                     "dev.dsk:LPT9: out/lpt9_.z80\n1 image: 3 snapshots written, 0 already there, 0 left out\n");
}

// An M3 snapshot written into another user area is paired there by -i and taken out by
// -dz under a name that says the area; an image without M3 snapshots gets a line.
TEST_F(take_off, SnapshotsOfEveryUserAreaAreTakenOut) {
    ASSERT_EQ(fx::run_m3snap({"-zm", "s1.sna", "games.dsk:3:m3game"}, dir.path()).status, 0);
    const fx::run_result info = fx::run_m3snap({"-i", "games.dsk"}, dir.path());
    EXPECT_NE(info.out.find("games.dsk: M3 snapshot 3:M3GAME, data file 3:M3GAMEC, "), std::string::npos)
        << info.out;
    fx::write_file(dir / "empty.dsk", disk_image::blank("empty.dsk").serialised());
    const fx::run_result r = fx::run_m3snap({"-dz", "games.dsk", "empty.dsk", "out"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("games.dsk:3:M3GAME: out/m3game-user3.z80\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("empty.dsk: no M3 snapshot on it\n"), std::string::npos) << r.out;
    const fx::run_result mz = fx::run_m3snap({"-mz", "games.dsk:3:m3gamec", "mz.z80"}, dir.path());
    ASSERT_EQ(mz.status, 0) << mz.err;
    EXPECT_EQ(fx::read_file(dir / "out" / "m3game-user3.z80"), fx::read_file(dir / "mz.z80"));
}

// An empty folder name is the current folder, as it was before each .Z80 went through
// the delivery path (the fuzz run found it read past the end of what was delivered).
TEST_F(take_off, AnEmptyFolderNameIsTheCurrentFolder) {
    const fx::run_result r = fx::run_m3snap({"-dz", "games.dsk", ""}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("games.dsk:S0: s0.z80\ngames.dsk:S1: s1.z80\n", 0), 0u) << r.out;
    EXPECT_TRUE(fx::fs::exists(dir / "s0.z80"));
}

TEST_F(take_off, AFileThatCannotBeWrittenWholeIsNeverLeftUnderItsName) {
    const fx::run_result r = fx::run_m3snap_with({"-dz", "games.dsk", "out"}, dir.path(), [] {
        const rlimit limit{8192, 8192};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "games.dsk:S0: Write error: out/s0.z80: File too large\n"
                     "games.dsk:S1: Write error: out/s1.z80: File too large\n");
    EXPECT_EQ(r.out, "1 image: 0 snapshots written, 0 already there, 2 left out\n");
    EXPECT_TRUE(fx::fs::is_empty(dir / "out"));
}

TEST_F(take_off, AFolderThatIsAFileIsOneErrorAndNothingIsWritten) {
    const fx::bytes before = fx::read_file(dir / "games.dsk");
    fx::write_file(dir / "other.dsk", before);
    const fx::run_result r = fx::run_m3snap({"-dz", "games.dsk", "other.dsk"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "m3snap: Cannot create other.dsk: it is a file, not a folder\n");
    EXPECT_EQ(fx::read_file(dir / "other.dsk"), before);
    EXPECT_EQ(dir.files(), (args{"games.dsk", "other.dsk", "s0.sna", "s1.sna"}));
}

// A series named as a file inside an image would be images that no other switch finds by
// that name: one error, and nothing is read or written.
TEST(ArchiveRuns, ASeriesNamedAsAFileInsideAnImageIsOneErrorAndNothingIsWritten) {
    fx::temp_dir dir;
    const args names = put_snas(dir, 2);
    const fx::run_result r = fx::run_m3snap({"-zd", names[0], names[1], "games.dsk:more.dsk"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "m3snap: Cannot create games.dsk:more.dsk: a series is named by its first disk "
                     "image, not by a file inside one\n");
    EXPECT_EQ(dir.files(), names);
}

// Three sources whose border the M3 snapshot does not keep: the warning is said for the
// first and counted for the others; -q keeps the failures and the summary alone.
TEST(ArchiveRuns, TheSameWarningIsCountedAndQuietKeepsTheSummary) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        fx::temp_dir dir;
        args a = {"-zd"};
        for (std::uint32_t i = 0; i < 3; ++i) {
            m3snap::machine m = sf::storable_machine(20 + i, false);
            m.border = 1;
            a.push_back(numbered("b", i, ".z80"));
            fx::write_file(dir / a.back(), sf::z80_v23(m, 23, 0));
        }
        fx::write_file(dir / "broken.z80", fx::bytes(100, 0xAA));
        a.push_back("broken.z80");
        a.push_back("games.dsk");
        if (quiet) a.push_back("-q");
        const fx::run_result r = fx::run_m3snap(a, dir.path());
        EXPECT_EQ(r.status, 1);
        const std::string summary =
            "4 sources: 3 stored, 0 already there, 1 left out; 1 image written\n";
        const std::string warning = "The border colour 1 is not stored.\n";
        const std::string failed = "broken.z80: Bad snapshot file broken.z80: ";
        if (quiet) {
            EXPECT_EQ(r.out, summary);
            EXPECT_EQ(r.err.rfind(failed, 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.out.rfind("b0.z80: games.dsk:B0, Spectrum 48K, ", 0), 0u) << r.out;
            EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
            EXPECT_EQ(r.err.rfind("b0.z80: Warning: " + warning + failed, 0), 0u) << r.err;
        }
        EXPECT_NE(r.err.find("\nb0.z80 and 2 more: Warning: " + warning), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("b1.z80"), std::string::npos) << r.err;
    }
}

// A snapshot on the series in any form is found there: stored raw, then given again to be
// compressed and locked, and the other way round; a state that differs in one byte is not.
TEST(ArchiveRuns, ARepeatFindsASnapshotInAnyFormByItsMachineState) {
    for (const args& first : {args{}, args{"-C", "-L"}}) {
        fx::temp_dir dir;
        const args names = put_snas(dir, 1);
        args a = {"-zd", names[0], "games.dsk"};
        args stored = a;
        stored.insert(stored.end(), first.begin(), first.end());
        ASSERT_EQ(fx::run_m3snap(stored, dir.path()).status, 0);
        const fx::bytes image = fx::read_file(dir / "games.dsk");
        args again = a;
        again.insert(again.end(), first.empty() ? std::initializer_list<std::string>{"-C", "-L"}
                                                : std::initializer_list<std::string>{});
        const fx::run_result r = fx::run_m3snap(again, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("s0.sna: already on games.dsk:S0\n", 0), 0u) << r.out;
        EXPECT_EQ(fx::read_file(dir / "games.dsk"), image);
        fx::bytes other = fx::read_file(dir / names[0]);
        other[27 + 0x8000] ^= 1;
        fx::write_file(dir / "other.sna", other);
        const fx::run_result o = fx::run_m3snap({"-zd", "other.sna", "games.dsk"}, dir.path());
        EXPECT_EQ(o.out.rfind("other.sna: games.dsk:OTHER, ", 0), 0u) << o.out;
    }
}

// The loader names on the images of the series games.dsk, games-2.dsk, ... in `dir`, each
// checked to have its data file (the name and C) beside it.
std::vector<std::string> loaders_on_series(const fx::temp_dir& dir) {
    std::vector<std::string> loaders;
    for (std::size_t k = 0; fx::fs::exists(dir / m3snap::series_image("games.dsk", k)); ++k) {
        const disk_image d(fx::read_file(dir / m3snap::series_image("games.dsk", k)), "games.dsk");
        for (const m3snap::disk_file& f : d.files()) {
            const std::string name = m3snap::plus3_text(f.name);
            if (name == "DISK" || name.back() == 'C') continue;
            EXPECT_LE(name.size(), 7u) << name;
            EXPECT_TRUE(d.has_name(*m3snap::to_plus3_name(name + "C"))) << name;
            loaders.push_back(name);
        }
    }
    std::sort(loaders.begin(), loaders.end());
    return loaders;
}

// Titles that share their first letters, sequels among them, keep apart: a number that
// ends a title ends its name, accents fold, and every name is the same whatever order
// the shell gives the sources in.
TEST(ArchiveRuns, CollidingTitlesGetDistinctNamesInAnyOrder) {
    const args titles = {"Boulder Dash.z80", "Boulder Dash III.z80", "Rick Dangerous 2.z80",
                         "Tiny Demo Number 10.z80", "M\xc3\xa4nic M\xc3\xafner.z80", "Game.z80",
                         "a/Game.z80", "Game 2.z80", "Game 3.z80"};
    std::vector<std::vector<std::string>> seen;
    for (const bool reversed : {false, true}) {
        fx::temp_dir dir;
        fx::fs::create_directories(dir / "a");
        args a = {"-zd"};
        for (std::uint32_t i = 0; i < titles.size(); ++i) {
            fx::write_file(dir / titles[i], sf::z80_v23(sf::storable_machine(40 + i, false), 23, 0));
            a.push_back(titles[reversed ? titles.size() - 1 - i : i]);
        }
        a.insert(a.end(), {"games.dsk", "-C"});
        const fx::run_result r = fx::run_m3snap(a, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        seen.push_back(loaders_on_series(dir));
    }
    EXPECT_EQ(seen[0], (std::vector<std::string>{"BOULDE3", "BOULDER", "GAME", "GAME2", "GAME3",
                                                 "GAME4", "MANICMI", "RICKDA2", "TINYD10"}));
    EXPECT_EQ(seen[1], seen[0]);
}

// A new series on 720K disks (80 tracks, two sides): the first image of the layout asked
// for, and the next of the layout of the first, as libdsk's dskid reads them.
TEST(ArchiveRuns, ANewSeriesTakesTheLayoutAskedForAndItsNextImagesThatOfTheFirst) {
    fx::temp_dir dir;
    args a = {"-zd"};
    for (std::uint32_t i = 0; i < 7; ++i) {
        a.push_back(numbered("big", i, ".z80"));
        fx::write_file(dir / a.back(), sf::z80_v23(sf::storable_machine(60 + i, true), 54, 4));
    }
    a.insert(a.end(), {"disks/games.dsk", "--layout=plus3-720k"});
    const fx::run_result r = fx::run_m3snap(a, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // A raw 128K snapshot takes 130K: five on a 706K disk, then the next disk.
    EXPECT_NE(r.out.find("7 sources: 7 stored, 0 already there, 0 left out; 2 images written\n"),
              std::string::npos)
        << r.out;
    for (const char* image : {"disks/games.dsk", "disks/games-2.dsk"}) {
        const disk_image d(fx::read_file(dir / image), image);
        EXPECT_EQ(d.layout().tracks, 80u) << image;
        EXPECT_EQ(d.layout().sides, 2u) << image;
        const std::string id = fx::shell_ok(dir.path(), std::string("dskid ") + image);
        EXPECT_NE(id.find("Cylinders:"), std::string::npos) << id;
        EXPECT_NE(id.find("80"), std::string::npos) << id;
    }
    const fx::run_result unknown =
        fx::run_m3snap({"-zd", "big0.z80", "new.dsk", "--layout=plus9"}, dir.path());
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err.rfind("m3snap: Cannot create new.dsk: there is no layout plus9; the layouts "
                                "are plus3 (",
                                0),
              0u)
        << unknown.err;
    EXPECT_FALSE(fx::fs::exists(dir / "new.dsk"));
    // A run that stores nothing makes no image.
    fx::write_file(dir / "broken.z80", fx::bytes(100, 0xAA));
    EXPECT_EQ(fx::run_m3snap({"-zd", "broken.z80", "none.dsk"}, dir.path()).status, 1);
    EXPECT_FALSE(fx::fs::exists(dir / "none.dsk"));
}

} // namespace

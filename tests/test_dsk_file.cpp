// Disk image files replaced atomically: the new bytes arrive whole, or the old file stays
// byte for byte and no temporary file is left beside it, whatever step fails.

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "io/image_file.hpp"
#include "fixtures.hpp"

namespace {

// Limits the size of files this process writes while it lives, so that a write fails.
class file_size_limit {
  public:
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = old_;
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

  private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

TEST(ImageFile, ReadsAWholeFileOrNothing) {
    fx::temp_dir dir;
    const fx::bytes image = fx::random_bytes(200000, 1);
    fx::write_file(dir / "a.dsk", image);
    EXPECT_EQ(m3snap::read_image_file((dir / "a.dsk").string()), image);
    fx::write_file(dir / "empty.dsk", {});
    EXPECT_EQ(m3snap::read_image_file((dir / "empty.dsk").string()), fx::bytes{});
    EXPECT_FALSE(m3snap::read_image_file((dir / "none.dsk").string()).has_value());
}

// A whole replacement: the file beside the image, then the rename.
bool replace_image_file(const std::string& path, const fx::bytes& bytes) {
    std::optional<m3snap::image_replacement> r = m3snap::image_replacement::create_beside(path);
    return r && r->replace(bytes);
}

TEST(ImageFile, ReplacesOrCreatesTheFileWhole) {
    fx::temp_dir dir;
    const std::string path = (dir / "a.dsk").string();
    ASSERT_TRUE(replace_image_file(path, fx::random_bytes(194816, 2)));
    EXPECT_EQ(fx::read_file(path), fx::random_bytes(194816, 2));
    ASSERT_TRUE(replace_image_file(path, fx::random_bytes(5000, 3)));
    EXPECT_EQ(fx::read_file(path), fx::random_bytes(5000, 3));
    EXPECT_EQ(dir.files(), std::vector<std::string>{"a.dsk"});
}

// A file that happens to have the temporary file's name is someone else's: it is never
// opened for writing, and the replacement takes the next free name.
TEST(ImageFile, TemporaryNeverTakesAnExistingFile) {
    fx::temp_dir dir;
    const std::string path = (dir / "a.dsk").string();
    const fx::bytes theirs = fx::random_bytes(100, 4);
    fx::write_file(path + ".m3snap-0.tmp", theirs);
    const fx::bytes replacement = fx::random_bytes(3000, 5);
    ASSERT_TRUE(replace_image_file(path, replacement));
    EXPECT_EQ(fx::read_file(path), replacement);
    EXPECT_EQ(fx::read_file(path + ".m3snap-0.tmp"), theirs);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.dsk", "a.dsk.m3snap-0.tmp"}));
}

TEST(ImageFile, FailureAtEveryStepLeavesTheOldFileAndNoTemporary) {
    fx::temp_dir dir;
    const fx::bytes old = fx::random_bytes(194816, 4);
    const fx::bytes replacement = fx::random_bytes(194816, 5);
    fx::write_file(dir / "a.dsk", old);

    // Creating: the directory does not exist.
    EXPECT_FALSE(replace_image_file((dir / "none" / "a.dsk").string(), replacement));
    // Writing: the file size limit is reached half way.
    {
        const file_size_limit limit(100000);
        EXPECT_FALSE(replace_image_file((dir / "a.dsk").string(), replacement));
    }
    EXPECT_EQ(fx::read_file(dir / "a.dsk"), old);
    // Renaming: a directory stands where the file should go.
    fx::fs::create_directory(dir / "d.dsk");
    EXPECT_FALSE(replace_image_file((dir / "d.dsk").string(), replacement));
    EXPECT_TRUE(fx::fs::is_directory(dir / "d.dsk"));

    EXPECT_EQ(dir.files(), (std::vector<std::string>{"a.dsk", "d.dsk"}));
}

} // namespace

// The ZIP and gzip readers on any bytes: an archive is listed and each member extracted, or
// refused with the one line of a bad archive, never anything else; what is extracted is
// the member's stated size, never past the limit; is_zip and is_gzip never both hold, and
// identify_other tells an archive by its signature whatever the name.
#include <string>
#include <vector>

#include "archive/gzip.hpp"
#include "archive/zip.hpp"
#include "convert/identify.hpp"
#include "errors/errors.hpp"
#include "harness.hpp"

namespace {

const std::string name = "games.zip";
constexpr std::size_t limit = std::size_t{1} << 20;
// Members extracted of one archive: each may inflate to the limit.
constexpr std::size_t most_members = 16;

void require_refusal(const std::string& line) {
    const std::string start = "Bad archive " + name + ": ";
    hz::require(line.compare(0, start.size(), start) == 0, "a bad archive line: " + line);
    hz::require(line.size() > start.size() + 1 && line.find('\n') == line.size() - 1,
                "one line with its reason: " + line);
}

void read_zip(std::span<const std::uint8_t> file) {
    try {
        const std::vector<m3snap::archive_member> members = m3snap::zip_members(file, name);
        hz::require(members.size() <= file.size() / 46, "no more entries than bytes allow");
        for (std::size_t i = 0; i < members.size() && i < most_members; ++i) {
            const m3snap::archive_member& m = members[i];
            try {
                const std::vector<std::uint8_t> got = m3snap::zip_extract(file, m, limit, name);
                hz::require(!m.is_folder && m3snap::member_refusal(m).empty(),
                            "only a readable member is extracted");
                hz::require(got.size() == m.size && got.size() <= limit,
                            "a member is its stated size, within the limit");
            } catch (const m3snap::failure& e) {
                require_refusal(e.what());
            }
        }
    } catch (const m3snap::failure& e) {
        require_refusal(e.what());
    }
}

void read_gzip(std::span<const std::uint8_t> file) {
    try {
        const std::vector<std::uint8_t> got = m3snap::gunzip(file, limit, name);
        hz::require(got.size() <= limit, "a gzip file inflates within the limit");
        hz::require(m3snap::is_gzip(file), "only a gzip file is read as one");
    } catch (const m3snap::failure& e) {
        require_refusal(e.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::span<const std::uint8_t> file(bytes, size);
    hz::require(!(m3snap::is_zip(file) && m3snap::is_gzip(file)), "one kind of archive");
    read_zip(file);
    read_gzip(file);
    const m3snap::file_kind kind = m3snap::identify(file);
    const bool no_signature = kind == m3snap::file_kind::z80 ||
                              kind == m3snap::file_kind::sna_48k ||
                              kind == m3snap::file_kind::sna_128k;
    for (const char* n : {"game.tap", "games.zip", "x"}) {
        const m3snap::other_kind other = m3snap::identify_other(file, n);
        if (no_signature && m3snap::is_zip(file))
            hz::require(other == m3snap::other_kind::zip, "a ZIP by its signature");
        if (no_signature && m3snap::is_gzip(file))
            hz::require(other == m3snap::other_kind::gzip, "a gzip file by its signature");
        if (!no_signature) hz::require(other == m3snap::other_kind::none, "a snapshot stays one");
    }
    return 0;
}

// -p: the screen of a snapshot as a PNG, or a contact sheet of many screens.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/pairs.hpp"
#include "convert/result.hpp"
#include "dsk/disk.hpp"
#include "picture/sheet.hpp"

namespace m3snap {

// The screen of any snapshot file m3snap reads: an M3 data file, a .SNA, .Z80 or .SZX
// file, gzip-compressed or not, or a .SCR screen of 6,912 bytes. A file that holds no
// screen (an M3 loader) or a damaged one is a failure.
picture screen_of_file(const source_file& source);

// The picture of a .SCR screen, the 6,912 bytes of the Spectrum's screen memory.
picture screen_of_scr(std::span<const std::uint8_t> scr);

// The screen of the M3 snapshot of `loader` on `disk`; nothing when its data file is not
// there or is not an M3 data file. `shown` names the data file in messages.
std::optional<picture> screen_on_disk(const disk_image& disk, const m3_loader_entry& loader,
                                      const std::string& shown);

// The caption of a loose file's screen: its name without its folder.
std::string caption_of(const std::string& name);

// The name of page `page` (1 for the first) of a contact sheet written to `destination`:
// the destination itself, then `-2`, `-3`, ... before its extension (`sheet.png`,
// `sheet-2.png`, ...).
std::string sheet_page_name(const std::string& destination, std::size_t page);

// A contact sheet of many screens, made as they come so that at most one page of them is
// held: each page comes out as a file under its page name once the screens after it
// begin the next. The screens of a disk image go under the image's name.
class sheet_files {
  public:
    explicit sheet_files(std::string destination);
    // The screens added after this are on the disk image `name`; an empty name for
    // loose snapshot files.
    void begin_image(std::string name);
    // The page this screen does not fit on, when it ends one.
    std::optional<made_file> add(std::string caption, picture screen);
    // The last page; nothing when no screen was added after the last page.
    std::optional<made_file> finish();

  private:
    made_file page(std::vector<std::uint8_t> png);

    std::string destination_;
    std::size_t pages_ = 0;
    sheet_writer writer_;
};

// The screen of each M3 snapshot of the disk image `image` (whose bytes are `bytes`), in
// directory order, or the failure that keeps it out; a loader whose data file is not there
// is passed over. The caption is the loader's name.
struct screen_on_image {
    std::string shown; // IMAGE:DATA, as messages name it
    std::string caption;
    std::optional<picture> screen;
    std::optional<failure> error;
    std::string passed_over = {}; // why it is no snapshot file; "" when it is one
};
std::vector<screen_on_image> screens_on_image(std::vector<std::uint8_t> bytes,
                                              const std::string& image);
// The same for each file of the ZIP archive `archive` (whose bytes are `bytes`), captioned
// with its name in the archive.
std::vector<screen_on_image> screens_in_archive(std::span<const std::uint8_t> bytes,
                                                const std::string& archive);

// The picture of one snapshot file alone.
made_file single_picture(const std::string& destination, const picture& screen);

// How much of a file there tells a PNG picture: its signature.
inline constexpr std::size_t png_signature_size = 8;

// Refuses a destination of -p that is not to be a picture, before anything is written: a
// name that does not end in ".png" (any case), and a file there that is not a PNG
// picture, `there` its first bytes (nothing when there is no such file).
void refuse_as_picture(const std::string& destination,
                       const std::optional<std::vector<std::uint8_t>>& there);

} // namespace m3snap

// Contact sheets: many screens at full size, each with its caption below it in the
// program's own font, on grey, in groups under headings (a disk image's name), made page
// by page so that only one page's screens are held at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture/picture.hpp"

namespace m3snap {

struct captioned_screen {
    std::string caption;
    picture screen; // 256 x 192, as screen_of draws it
};

// A page is at most 1080 pixels high, the height of a common full HD display, so that one
// shows a whole page at full size: that is five rows of screens, or a heading and five
// rows, and 1,064 pixels across for four columns.
inline constexpr std::size_t sheet_page_height = 1080;

// Lays the screens out four to a row (all in one row when a sheet of one page has fewer), a
// group's first row under its heading in bright yellow, each group beginning a row of its
// own. A page ends before the row that would make it higher than `page_height` (a page
// holds at least one row), and a group that goes on to the next page has its heading
// again. A caption or heading longer than its room is cut and ends in an ellipsis; any
// character outside printable ASCII shows as '?'.
class sheet_writer {
  public:
    explicit sheet_writer(std::size_t page_height = sheet_page_height);

    // The screens added after this belong to the group `heading`; an empty heading draws
    // none (loose files).
    void begin_group(std::string heading);
    // Adds a screen; when it begins a row that does not fit on the page, the page it
    // ends comes back as a PNG.
    std::optional<std::vector<std::uint8_t>> add(captioned_screen screen);
    // The last page as a PNG; nothing when no screen is on it.
    std::optional<std::vector<std::uint8_t>> finish();

  private:
    struct line {
        std::string heading;                 // a heading line when `cells` is empty
        std::vector<captioned_screen> cells; // a row of screens otherwise
    };
    std::vector<std::uint8_t> page_png() const;
    void start_page();

    std::size_t page_height_;
    std::string group_;
    bool heading_on_page_ = false; // the group's heading is on this page
    bool row_open_ = false;        // the page's last row takes more of the group's screens
    std::size_t screens_ = 0;      // in the whole sheet so far
    bool paged_ = false;           // a page has ended: the sheet has more than one
    std::size_t height_ = 0;       // of the page so far
    std::vector<line> lines_;
};

} // namespace m3snap

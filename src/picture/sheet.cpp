#include "picture/sheet.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include "picture/font.hpp"
#include "picture/png.hpp"
#include "picture/screen.hpp"

namespace m3snap {

namespace {

constexpr std::size_t columns_at_most = 4;
constexpr std::size_t margin = 8;      // around the sheet and between cells
constexpr std::size_t caption_gap = 3; // between a screen and its caption, a heading and its row
constexpr std::size_t glyph_advance = glyph_width + 1;
constexpr std::size_t cell_width = screen_width;
constexpr std::size_t row_height = screen_height + caption_gap + glyph_height + margin;
constexpr std::size_t heading_height = glyph_height + caption_gap;

// The mark that ends a cut caption: three dots on the line.
constexpr glyph ellipsis = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15, 0x00, 0x00};

const glyph& glyph_of(char c) {
    const bool printable = c >= first_glyph && c <= '~';
    return font[static_cast<std::size_t>((printable ? c : '?') - first_glyph)];
}

// The glyphs of `text` that fit in `width` pixels, one per character (the bytes that
// continue a UTF-8 character draw nothing); when they do not all fit, the last that
// does is the ellipsis.
std::vector<const glyph*> glyphs_of(std::string_view text, std::size_t width) {
    // As many glyphs as fit, the last without the gap after it.
    const std::size_t at_most = (width + 1) / glyph_advance;
    std::vector<const glyph*> glyphs;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        if (glyphs.size() == at_most) {
            glyphs.back() = &ellipsis;
            break;
        }
        glyphs.push_back(&glyph_of(c));
    }
    return glyphs;
}

// Pixel row `y` of the glyphs, drawn in `ink` from `left` on.
void draw_text_row(std::span<std::uint8_t> row, std::size_t left,
                   const std::vector<const glyph*>& glyphs, std::size_t y, std::uint8_t ink) {
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        for (std::size_t x = 0; x < glyph_width; ++x)
            if (((*glyphs[i])[y] >> (glyph_width - 1 - x) & 1) != 0)
                row[left + i * glyph_advance + x] = ink;
}

std::size_t cell_left(std::size_t column) {
    return margin + column * (cell_width + margin);
}

// Puts out rows of one page: each starts grey, and is drawn on before it goes.
class page_rows {
  public:
    explicit page_rows(std::size_t width) : row_(width), png_(width) {}
    std::span<std::uint8_t> next() {
        std::fill(row_.begin(), row_.end(), sheet_grey);
        return row_;
    }
    void put() { png_.add(row_); }
    void put_grey(std::size_t rows) {
        for (std::size_t i = 0; i < rows; ++i) {
            next();
            put();
        }
    }
    std::vector<std::uint8_t> finish() { return png_.finish(); }

  private:
    std::vector<std::uint8_t> row_;
    png_rows png_;
};

void put_heading(page_rows& rows, std::size_t width, const std::string& heading) {
    const std::vector<const glyph*> glyphs = glyphs_of(heading, width - 2 * margin);
    for (std::size_t y = 0; y < glyph_height; ++y) {
        draw_text_row(rows.next(), margin, glyphs, y, bright_yellow);
        rows.put();
    }
    rows.put_grey(caption_gap);
}

void put_screen_row(page_rows& rows, const std::vector<captioned_screen>& cells) {
    for (std::size_t y = 0; y < screen_height; ++y) {
        const std::span<std::uint8_t> row = rows.next();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const auto from =
                cells[c].screen.pixels.begin() + static_cast<std::ptrdiff_t>(y * screen_width);
            std::copy_n(from, screen_width,
                        row.begin() + static_cast<std::ptrdiff_t>(cell_left(c)));
        }
        rows.put();
    }
    rows.put_grey(caption_gap);
    std::vector<std::vector<const glyph*>> captions;
    for (const captioned_screen& cell : cells)
        captions.push_back(glyphs_of(cell.caption, cell_width));
    for (std::size_t y = 0; y < glyph_height; ++y) {
        const std::span<std::uint8_t> row = rows.next();
        for (std::size_t c = 0; c < cells.size(); ++c)
            draw_text_row(row, cell_left(c), captions[c], y, bright_white);
        rows.put();
    }
    rows.put_grey(margin);
}

} // namespace

sheet_writer::sheet_writer(std::size_t page_height) : page_height_(page_height) {
    start_page();
}

void sheet_writer::start_page() {
    lines_.clear();
    height_ = margin;
    heading_on_page_ = false;
    row_open_ = false;
}

void sheet_writer::begin_group(std::string heading) {
    group_ = std::move(heading);
    heading_on_page_ = false;
    row_open_ = false;
}

std::optional<std::vector<std::uint8_t>> sheet_writer::add(captioned_screen screen) {
    ++screens_;
    std::optional<std::vector<std::uint8_t>> ended;
    if (!row_open_) {
        const auto needed = [this] {
            return row_height + (group_.empty() || heading_on_page_ ? 0 : heading_height);
        };
        if (!lines_.empty() && height_ + needed() > page_height_) {
            paged_ = true;
            ended = page_png();
            start_page();
        }
        height_ += needed();
        if (!group_.empty() && !heading_on_page_) lines_.push_back({group_, {}});
        heading_on_page_ = true;
        lines_.push_back({});
        row_open_ = true;
    }
    lines_.back().cells.push_back(std::move(screen));
    row_open_ = lines_.back().cells.size() < columns_at_most;
    return ended;
}

std::optional<std::vector<std::uint8_t>> sheet_writer::finish() {
    if (lines_.empty()) return std::nullopt;
    std::vector<std::uint8_t> png = page_png();
    start_page();
    return png;
}

std::vector<std::uint8_t> sheet_writer::page_png() const {
    // Fewer columns only on a sheet of one page with fewer screens.
    const std::size_t width =
        cell_left(paged_ ? columns_at_most : std::min(columns_at_most, screens_));
    page_rows rows(width);
    rows.put_grey(margin);
    for (const line& l : lines_) {
        if (l.cells.empty())
            put_heading(rows, width, l.heading);
        else
            put_screen_row(rows, l.cells);
    }
    return rows.finish();
}

} // namespace m3snap

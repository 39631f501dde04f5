#include "picture/sheet.hpp"

#include <algorithm>
#include <string_view>

#include "picture/font.hpp"
#include "picture/screen.hpp"

namespace m3snap {

namespace {

constexpr std::size_t columns_at_most = 4;
constexpr std::size_t margin = 8;      // around the sheet and between cells
constexpr std::size_t caption_gap = 3; // between a screen and its caption
constexpr std::size_t glyph_advance = glyph_width + 1;
constexpr std::size_t cell_width = screen_width;
constexpr std::size_t cell_height = screen_height + caption_gap + glyph_height;
// As many glyphs as fit under a screen, the last without the gap after it.
constexpr std::size_t caption_length_at_most = (cell_width + 1) / glyph_advance;

void draw_screen(picture& sheet, std::size_t left, std::size_t top, const picture& screen) {
    for (std::size_t y = 0; y < screen_height; ++y)
        std::copy_n(
            screen.pixels.begin() + static_cast<std::ptrdiff_t>(y * screen_width), screen_width,
            sheet.pixels.begin() + static_cast<std::ptrdiff_t>((top + y) * sheet.width + left));
}

const glyph& glyph_of(char c) {
    const bool printable = c >= first_glyph && c <= '~';
    return font[static_cast<std::size_t>((printable ? c : '?') - first_glyph)];
}

void draw_glyph(picture& sheet, std::size_t left, std::size_t top, const glyph& g) {
    for (std::size_t y = 0; y < glyph_height; ++y)
        for (std::size_t x = 0; x < glyph_width; ++x)
            if ((g[y] >> (glyph_width - 1 - x) & 1) != 0)
                sheet.pixels[(top + y) * sheet.width + left + x] = bright_white;
}

// One glyph per character: the bytes that continue a UTF-8 character draw nothing.
void draw_caption(picture& sheet, std::size_t left, std::size_t top, std::string_view text) {
    std::size_t drawn = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        if (drawn == caption_length_at_most) return;
        draw_glyph(sheet, left + drawn * glyph_advance, top, glyph_of(c));
        ++drawn;
    }
}

} // namespace

picture contact_sheet(std::span<const captioned_screen> screens) {
    const std::size_t columns = std::min(columns_at_most, screens.size());
    const std::size_t rows = columns == 0 ? 0 : (screens.size() + columns - 1) / columns;
    picture sheet;
    sheet.width = margin + columns * (cell_width + margin);
    sheet.height = margin + rows * (cell_height + margin);
    sheet.pixels.assign(sheet.width * sheet.height, sheet_grey);
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const std::size_t left = margin + i % columns * (cell_width + margin);
        const std::size_t top = margin + i / columns * (cell_height + margin);
        draw_screen(sheet, left, top, screens[i].screen);
        draw_caption(sheet, left, top + screen_height + caption_gap, screens[i].caption);
    }
    return sheet;
}

} // namespace m3snap

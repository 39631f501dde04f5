// Pictures of the screen, read back by an independent decoder: a short python3 script with
// only zlib and struct turns each PNG we write into a PPM, and pngcheck must find the file
// valid. Expected pixels come from the screen bytes, laid out and coloured here on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "convert/pictures.hpp"
#include "fixtures.hpp"
#include "machine/machine.hpp"
#include "picture/font.hpp"
#include "picture/png.hpp"
#include "picture/screen.hpp"
#include "picture/sheet.hpp"

namespace {

// PNG in, PPM (P6) out: checks the signature and every chunk's CRC, takes indexed colour
// of 4 or 8 bits (pixels packed from the high bits, each row padded to a byte) without
// interlace, unfiltered rows (filter type 0) and a palette entry for every index used.
// Prints the bit depth.
const char* const png_to_ppm = R"(import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
chunks, pos = [], 8
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    (crc,) = struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])
    assert zlib.crc32(kind + body) == crc, kind
    chunks.append((kind, body))
    pos += 12 + length
assert chunks[0][0] == b'IHDR' and chunks[-1] == (b'IEND', b''), 'chunk order'
width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', chunks[0][1])
assert depth in (4, 8) and (colour, interlace) == (3, 0), 'format'
plte = b''.join(b for k, b in chunks if k == b'PLTE')
rgb = [plte[i:i + 3] for i in range(0, len(plte), 3)]
assert len(rgb) <= 1 << depth, 'palette size'
stride = (width * depth + 7) // 8
raw = zlib.decompress(b''.join(b for k, b in chunks if k == b'IDAT'))
assert len(raw) == height * (stride + 1), 'image size'
out = bytearray(b'P6 %d %d 255\n' % (width, height))
for y in range(height):
    row = raw[y * (stride + 1):(y + 1) * (stride + 1)]
    assert row[0] == 0, 'filter type'
    if depth == 4:
        pixels = bytes(b >> s & 15 for b in row[1:] for s in (4, 0))[:width]
    else:
        pixels = row[1:]
    assert max(pixels) < len(rgb), 'palette index'
    out += b''.join(rgb[i] for i in pixels)
open(sys.argv[2], 'wb').write(out)
print(depth)
)";

using colour = std::array<std::uint8_t, 3>;

// Pixels run row by row from the top left, so in a picture 256 wide (255, 191) is index 191 * 256
// + 255 = 49151. at() checks no bounds; callers check the size first or stay within width and
// height.
struct image {
    std::size_t width = 0, height = 0;
    std::vector<colour> pixels;
    const colour& at(std::size_t x, std::size_t y) const { return pixels[y * width + x]; }
};

// The PNG file `png`, which pngcheck must accept, as the script decodes it; `depth` is
// its bit depth.
image decoded_png(const fx::bytes& png_bytes, const fx::temp_dir& dir, unsigned* depth = nullptr) {
    // The three names are the same on each call, so a test can use one directory for many
    // pictures, but only one after another.
    const std::string png = (dir / "picture.png").string();
    const std::string ppm = (dir / "picture.ppm").string();
    const std::string script = (dir / "png_to_ppm.py").string();
    fx::write_file(png, png_bytes);
    // The length is taken up to the terminating null, which is left out of the script file.
    fx::write_file(script,
                   fx::bytes(png_to_ppm, png_to_ppm + std::char_traits<char>::length(png_to_ppm)));
    const fx::run_result check = fx::run_other("/usr/bin/pngcheck", {"-q", png}, dir.path());
    // These checks are EXPECT and not ASSERT because the function returns a value, and ASSERT can
    // only return from a void function. After a failure it therefore runs on, and callers check
    // the size they need.
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const fx::run_result run = fx::run_other("/usr/bin/python3", {script, png, ppm}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    // The script prints the depth last. If it failed and printed nothing, the leading "0" makes
    // stoul read 0 instead of throwing; "04" and a line end still read as 4.
    if (depth) *depth = static_cast<unsigned>(std::stoul("0" + run.out));
    const fx::bytes b = fx::read_file(ppm);
    std::istringstream header(std::string(b.begin(), b.end()));
    std::string magic;
    unsigned maxval = 0;
    image im;
    header >> magic >> im.width >> im.height >> maxval;
    EXPECT_EQ(magic, "P6");
    // After maxval the stream stands on the one line end that closes the header, and the pixels
    // begin right after it. For "P6 256 192 255" the line end is byte 14, the pixels start at 15,
    // and the file must be 15 + 147456 bytes long.
    const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
    EXPECT_EQ(b.size(), start + 3 * im.width * im.height);
    // The bound i + 2 keeps a file cut within a pixel from being read past its end.
    for (std::size_t i = start; i + 2 < b.size(); i += 3)
        im.pixels.push_back({b[i], b[i + 1], b[i + 2]});
    return im;
}

// Our PNG of `p`, decoded.
image decoded(const m3snap::picture& p, const fx::temp_dir& dir) {
    return decoded_png(m3snap::png_of(p), dir);
}

// The common emulator palette: normal colours at 0xD7, bright at 0xFF; colour bits are
// green, red, blue from bit 2 down.
colour spectrum_colour(unsigned number, bool bright) {
    // Number 2 gives red, 4 green and 1 blue, so 6 is yellow. Number 0 has no bit set and is the
    // same black with or without brightness.
    const std::uint8_t level = bright ? 0xFF : 0xD7;
    return {(number & 2) != 0 ? level : std::uint8_t{0},
            (number & 4) != 0 ? level : std::uint8_t{0},
            (number & 1) != 0 ? level : std::uint8_t{0}};
}
const colour black = spectrum_colour(0, false);
// White at normal brightness, 0xD7 in each part, which is what attribute 0x38 gives as paper; a
// bright white pixel would not equal it.
const colour white = spectrum_colour(7, false);
const colour bright_red = spectrum_colour(2, true);

// A pixel row's address has the row's bits 7-6, then 2-0, then 5-3; the column byte last.
colour expected_pixel(const fx::bytes& screen, std::size_t x, std::size_t y) {
    // For x = 10, y = 57 the parts are 0, 1 << 8, 0x38 << 2 and 1, which make 0x1E1: pixel row 1
    // of character row 7, second column.
    const std::size_t address = (y & 0xC0) << 5 | (y & 0x07) << 8 | (y & 0x38) << 2 | x >> 3;
    // One attribute covers a cell of 8 by 8 pixels, 32 to a row. For x = 10, y = 57 it is at
    // 0x1800 + 7 * 32 + 1 = 0x18E1.
    const std::uint8_t attribute = screen[0x1800 + (y >> 3) * 32 + (x >> 3)];
    // The leftmost pixel of a byte is its bit 7, so x = 10 tests 0x80 >> 2 = 0x20.
    const bool ink = (screen[address] & (0x80 >> (x & 7))) != 0;
    // Ink is bits 0 to 2, paper bits 3 to 5, and bit 6 brightens both. Bit 7, flash, is left out,
    // so 0x80 to 0xFF are expected to look like 0x00 to 0x7F.
    return spectrum_colour(ink ? attribute & 7u : attribute >> 3 & 7u, (attribute & 0x40) != 0);
}

// The pixels come in the order of image::pixels, so the two vectors can be compared whole.
std::vector<colour> expected_screen(const fx::bytes& screen) {
    std::vector<colour> pixels;
    for (std::size_t y = 0; y < 192; ++y)
        for (std::size_t x = 0; x < 256; ++x)
            pixels.push_back(expected_pixel(screen, x, y));
    return pixels;
}

// Only the start of one bank is filled; the rest of the machine stays as constructed. A test that
// wants bank 7 shown has to set is_128k and port_7ffd itself.
m3snap::machine machine_showing(const fx::bytes& screen, std::size_t bank) {
    m3snap::machine m;
    std::copy(screen.begin(), screen.end(), m.ram[bank].begin());
    return m;
}

// The seed decides the bytes. The test of long captions makes seed 5 twice, once to draw and once
// to expect, and relies on both being equal.
fx::bytes random_screen(std::uint32_t seed) {
    return fx::random_bytes(6912, seed);
}

TEST(Picture, EveryAttributeShowsItsInkPaperAndBrightnessFlashInItsFirstPhase) {
    fx::bytes screen = fx::random_bytes(6912, 7);
    // The cell number is cut to a byte, so the 768 cells go through the 256 attribute values three
    // times, once in each third of the screen. The random bytes above them give both ink and paper
    // pixels to look at.
    for (std::size_t cell = 0; cell < 768; ++cell)
        screen[6144 + cell] = static_cast<std::uint8_t>(cell);
    const fx::temp_dir dir;
    const image im = decoded(m3snap::screen_of(machine_showing(screen, 5)), dir);
    ASSERT_EQ(im.width, 256u);
    ASSERT_EQ(im.height, 192u);
    EXPECT_EQ(im.pixels, expected_screen(screen));
}

TEST(Picture, BytesLandOnThePixelsOfTheirRowsAndCells) {
    struct row {
        const char* name;
        std::size_t offset;
        std::uint8_t value;
        std::size_t x, y, w, h; // what turns `inside`; the rest stays white
        colour inside;
    };
    // Each offset follows from the address layout. 0x07E0 is pixel row 7 of character row 7, so y
    // = 63, while 0x0800 starts the next third at y = 64. The value 0x50 is bright with paper 2,
    // so it turns a whole blank cell bright red.
    const std::vector<row> rows = {
        {"top left pixel", 0x0000, 0x80, 0, 0, 1, 1, black},
        {"top right pixel", 0x001F, 0x01, 255, 0, 1, 1, black},
        {"second byte, bit 6", 0x0001, 0x40, 9, 0, 1, 1, black},
        {"second pixel row", 0x0100, 0x80, 0, 1, 1, 1, black},
        {"last pixel row of a character", 0x0700, 0x80, 0, 7, 1, 1, black},
        {"second character row", 0x0020, 0x80, 0, 8, 1, 1, black},
        {"last character row of a third", 0x00FF, 0x01, 255, 56, 1, 1, black},
        {"last pixel row of the first third", 0x07E0, 0x80, 0, 63, 1, 1, black},
        {"second third", 0x0800, 0x80, 0, 64, 1, 1, black},
        {"last third", 0x1000, 0x80, 0, 128, 1, 1, black},
        {"bottom left pixel", 0x17E0, 0x80, 0, 191, 1, 1, black},
        {"bottom right pixel", 0x17FF, 0x01, 255, 191, 1, 1, black},
        {"first attribute", 0x1800, 0x50, 0, 0, 8, 8, bright_red},
        {"last attribute of the top row", 0x181F, 0x50, 248, 0, 8, 8, bright_red},
        {"second attribute row", 0x1820, 0x50, 0, 8, 8, 8, bright_red},
        {"last attribute", 0x1AFF, 0x50, 248, 184, 8, 8, bright_red},
    };
    const fx::temp_dir dir;
    for (const row& r : rows) {
        fx::bytes screen(6912, 0);
        // With attribute 0x38 and no pixel set the screen is white paper, and a single bit set
        // shows as one black ink pixel.
        std::fill(screen.begin() + 6144, screen.end(), std::uint8_t{0x38});
        screen[r.offset] = r.value;
        const image im = decoded(m3snap::screen_of(machine_showing(screen, 5)), dir);
        // The count must be right before at() indexes the pixels below; hence ASSERT.
        ASSERT_EQ(im.pixels.size(), 256u * 192u) << r.name;
        // Wrong pixels are counted, so a fault gives one failure for the case and not up to
        // 49,152.
        std::size_t wrong = 0;
        for (std::size_t y = 0; y < 192; ++y)
            for (std::size_t x = 0; x < 256; ++x) {
                const bool in = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                wrong += im.at(x, y) != (in ? r.inside : white);
            }
        EXPECT_EQ(wrong, 0u) << r.name;
    }
}

TEST(Picture, A128KMachineShowsTheShadowScreenWhenPort7ffdSelectsIt) {
    struct row {
        bool is_128k;
        std::uint8_t port_7ffd;
        std::size_t shown_bank;
    };
    // Bit 3 of the port, 0x08, selects bank 7, and only on a 128K machine: the 48K row with 0x08
    // still shows bank 5. 0x07 sets the three bits below it and must not change the picture; 0x3F
    // has bit 3 among others.
    const std::vector<row> rows = {
        {false, 0x00, 5}, {false, 0x08, 5}, {true, 0x00, 5},
        {true, 0x07, 5},  {true, 0x08, 7},  {true, 0x3F, 7},
    };
    const fx::bytes normal = random_screen(11), shadow = random_screen(12);
    const fx::temp_dir dir;
    for (const row& r : rows) {
        // Both banks hold a screen, each of its own, so that showing the wrong one can't go
        // unseen.
        m3snap::machine m = machine_showing(normal, 5);
        std::copy(shadow.begin(), shadow.end(), m.ram[7].begin());
        m.is_128k = r.is_128k;
        m.port_7ffd = r.port_7ffd;
        const image im = decoded(m3snap::screen_of(m), dir);
        EXPECT_EQ(im.pixels, expected_screen(r.shown_bank == 7 ? shadow : normal))
            << "128K " << r.is_128k << ", port 0x7FFD " << int{r.port_7ffd};
    }
}

TEST(Picture, EveryPrintableCharacterHasItsOwnGlyphWithinItsCell) {
    std::set<m3snap::glyph> seen;
    // Glyph i stands for character 0x20 + i, so glyph 0 is the space.
    for (std::size_t i = 0; i < m3snap::font.size(); ++i) {
        const m3snap::glyph& g = m3snap::font[i];
        // Below 0x20 only the five low bits of a row are in use, which leaves a column free in a
        // cell six pixels wide.
        EXPECT_TRUE(std::all_of(g.begin(), g.end(), [](std::uint8_t r) { return r < 0x20; }))
            << char(0x20 + i);
        // The space is the one glyph that must be blank; a blank row set for another character
        // would show as a gap in a caption.
        EXPECT_EQ(std::any_of(g.begin(), g.end(), [](std::uint8_t r) { return r != 0; }), i != 0)
            << char(0x20 + i);
        // insert reports false for a glyph that is already in the set, so two characters drawn
        // alike fail here.
        EXPECT_TRUE(seen.insert(g).second) << char(0x20 + i);
    }
}

// Where the block `screen` stands in `sheet`: every top-left corner at which it matches.
std::vector<std::pair<std::size_t, std::size_t>> places_of(const std::vector<colour>& screen,
                                                           const image& sheet) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    // The bounds are written as sums because the sizes are unsigned: on a sheet lower than 192
    // rows, height - 192 would wrap round to a huge number. Places are found from the top down
    // and, within a row, from left to right, an order that callers rely on.
    for (std::size_t top = 0; top + 192 <= sheet.height; ++top)
        for (std::size_t left = 0; left + 256 <= sheet.width; ++left) {
            // A corner is given up at the first pixel row that differs, which keeps the search
            // over the whole sheet affordable.
            bool same = true;
            for (std::size_t y = 0; y < 192 && same; ++y)
                same = std::equal(screen.begin() + static_cast<std::ptrdiff_t>(y * 256),
                                  screen.begin() + static_cast<std::ptrdiff_t>(y * 256 + 256),
                                  sheet.pixels.begin() +
                                      static_cast<std::ptrdiff_t>((top + y) * sheet.width + left));
            if (same) found.emplace_back(left, top);
        }
    return found;
}

// An empty heading stands for loose files, which are shown with no heading above them.
struct group {
    std::string heading;
    std::vector<m3snap::captioned_screen> screens;
};

// The pages of a contact sheet of `groups`, in order.
std::vector<fx::bytes> sheet_of(const std::vector<group>& groups,
                                std::size_t page_height = m3snap::sheet_page_height) {
    // add hands back a page only when one has been completed, and finish hands back what is left,
    // so both results have to be collected, in this order, or pages are lost. A group without
    // screens is still begun, which lets a test see that it leaves no trace.
    m3snap::sheet_writer sheet(page_height);
    std::vector<fx::bytes> pages;
    for (const group& g : groups) {
        sheet.begin_group(g.heading);
        for (const m3snap::captioned_screen& s : g.screens)
            if (auto page = sheet.add(s)) pages.push_back(std::move(*page));
    }
    if (auto page = sheet.finish()) pages.push_back(std::move(*page));
    return pages;
}

// `n` random screens captioned "<name> <i>", and their expected pixels.
std::vector<m3snap::captioned_screen> screens_named(const std::string& name, std::size_t n,
                                                    std::vector<std::vector<colour>>& expected) {
    std::vector<m3snap::captioned_screen> screens;
    for (std::size_t i = 0; i < n; ++i) {
        // The seed grows with expected, which the groups of a test share: a first group of five
        // takes 1000 to 1004 and the next goes on at 1005. Screens therefore differ between
        // groups, and each can be found at one place only.
        const fx::bytes screen = random_screen(static_cast<std::uint32_t>(1000 + expected.size()));
        screens.push_back(
            {name + " " + std::to_string(i), m3snap::screen_of(machine_showing(screen, 5))});
        expected.push_back(expected_screen(screen));
    }
    return screens;
}

// This grey is the sheet's background and no Spectrum colour, so it can't be confused with a pixel
// of a screen or of text.
const colour grey = {0x50, 0x50, 0x50};
const colour heading_ink = spectrum_colour(6, true);
const colour caption_ink = spectrum_colour(7, true);

using screen_places = std::vector<std::pair<std::size_t, std::size_t>>;

// The rows of `sheet` with a pixel of `c` in them outside the screens at `screens`.
std::set<std::size_t> rows_with(const image& sheet, const colour& c, const screen_places& screens) {
    // The screens have to be left out because their random attributes can give the same bright
    // yellow or white as the text.
    std::set<std::size_t> rows;
    for (std::size_t y = 0; y < sheet.height; ++y)
        for (std::size_t x = 0; x < sheet.width; ++x) {
            const bool on_screen = std::any_of(screens.begin(), screens.end(), [&](const auto& a) {
                return x >= a.first && x < a.first + 256 && y >= a.second && y < a.second + 192;
            });
            if (!on_screen && sheet.at(x, y) == c) rows.insert(y);
        }
    return rows;
}

TEST(Picture, AContactSheetShowsEveryScreenInAGridWithItsCaptionInItsOwnCell) {
    // The order matters, since the checks below go by index: 0 and 1 are a shorter and a longer
    // caption, 2 is too long for its cell, 4 is empty, and 5 and 6 differ only in the character
    // outside ASCII.
    const std::vector<std::string> captions = {"m3game",
                                               "MANIC.Z80",
                                               std::string(60, 'M'),
                                               "disk.dsk:JETPAC",
                                               "",
                                               "Caf\xC3\xA9 (1984)",
                                               "Caf? (1984)",
                                               "!\"#$%&'()*+,-./0123456789:;<=>?@[\\]^_`{|}~",
                                               "The quick brown fox jumps over the lazy dog"};
    const fx::temp_dir dir;
    // One and two screens give a sheet narrower than four columns; five and nine each start a new
    // row with a single screen.
    for (const std::size_t n : {1u, 2u, 5u, 9u}) {
        std::vector<m3snap::captioned_screen> screens;
        std::vector<std::vector<colour>> expected;
        for (std::size_t i = 0; i < n; ++i) {
            const fx::bytes screen = random_screen(static_cast<std::uint32_t>(100 + i));
            screens.push_back({captions[i], m3snap::screen_of(machine_showing(screen, 5))});
            expected.push_back(expected_screen(screen));
        }
        const std::vector<fx::bytes> pages = sheet_of({{"", screens}});
        ASSERT_EQ(pages.size(), 1u) << n;
        const image sheet = decoded_png(pages[0], dir);
        // The row count rounds up: five screens give 8 / 4 = 2 rows, nine give 12 / 4 = 3.
        const std::size_t columns = std::min<std::size_t>(n, 4), rows = (n + 3) / 4;

        std::vector<std::pair<std::size_t, std::size_t>> at;
        for (std::size_t i = 0; i < n; ++i) {
            const auto places = places_of(expected[i], sheet);
            // Exactly one place: none means that the screen is missing or damaged, two that it was
            // drawn twice. The positions taken from it are used without further checks.
            ASSERT_EQ(places.size(), 1u) << n << " screens, screen " << i;
            at.push_back(places[0]);
        }
        // A margin m all round and between cells; cells 256 wide and h high.
        const std::size_t m = at[0].first;
        ASSERT_GT(m, 0u);
        ASSERT_EQ(at[0].second, m);
        // The margin is measured, not assumed. With a margin of 8, four columns make 8 + 4 * 264 =
        // 1064 pixels.
        ASSERT_EQ(sheet.width, m + columns * (256 + m)) << n;
        ASSERT_EQ((sheet.height - m) % rows, 0u) << n;
        // What remains after the top margin is rows of a cell and a margin each. A height of 432
        // with margin 8 and two rows gives 424 / 2 - 8 = 204 for h.
        const std::size_t h = (sheet.height - m) / rows - m;
        // The cell must leave more than 7 rows below the screen for text, and fewer than 20, so
        // that no second line or gap slips in.
        ASSERT_GT(h, 192u + 7);
        ASSERT_LT(h, 192u + 20);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(at[i].first, m + i % 4 * (256 + m)) << n << " screens, screen " << i;
            EXPECT_EQ(at[i].second, m + i / 4 * (h + m)) << n << " screens, screen " << i;
        }

        // Outside the screens only grey and caption pixels, each below its own screen.
        std::vector<std::size_t> caption_pixels(n), caption_right(n);
        std::size_t stray = 0;
        for (std::size_t y = 0; y < sheet.height; ++y)
            for (std::size_t x = 0; x < sheet.width; ++x) {
                // A cell here is the screen together with the strip below it, h rows high; a pixel
                // in a margin finds no cell.
                const auto cell = std::find_if(at.begin(), at.end(), [&](const auto& a) {
                    return x >= a.first && x < a.first + 256 && y >= a.second && y < a.second + h;
                });
                const bool in_caption = cell != at.end() && y >= cell->second + 192;
                // Screen pixels were already compared by places_of and may have any Spectrum
                // colour, so they are passed over.
                if (cell != at.end() && !in_caption) continue;
                const colour& c = sheet.at(x, y);
                if (c == grey) continue;
                // Text in a margin counts as stray too, which catches a caption that runs on into
                // the next cell.
                if (!in_caption || c != caption_ink) {
                    ++stray;
                    continue;
                }
                const auto i = static_cast<std::size_t>(cell - at.begin());
                ++caption_pixels[i];
                // This is the column of the rightmost text pixel within its cell, from 0, and it
                // serves as the width of the caption.
                caption_right[i] = std::max(caption_right[i], x - cell->first);
            }
        EXPECT_EQ(stray, 0u) << n;
        // The empty caption must leave its strip plain grey, and each of the others must draw
        // something.
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(caption_pixels[i] > 0, !captions[i].empty()) << captions[i];
        if (n > 2) {
            EXPECT_GT(caption_right[2], 256u - 12) << "the long caption reaches the edge";
            EXPECT_LE(caption_right[2], 256u) << "the long caption is cut at the edge";
        }
        if (n > 1) {
            EXPECT_GT(caption_right[1], caption_right[0]) << "longer captions are wider";
        }
        if (n > 6) {
            // Captions 5 and 6 must match pixel for pixel: the two UTF-8 bytes of the accented
            // letter have to show as a single '?', or what follows would be shifted.
            std::size_t differ = 0;
            // The comparison starts at row 192 because the two screens above the captions differ.
            for (std::size_t y = 192; y < h; ++y)
                for (std::size_t x = 0; x < 256; ++x)
                    differ += sheet.at(at[5].first + x, at[5].second + y) !=
                              sheet.at(at[6].first + x, at[6].second + y);
            EXPECT_EQ(differ, 0u) << "a character outside ASCII shows as one '?'";
        }
    }
}

TEST(Picture, AScreenIsAFourBitPngWithTheSpectrumsFifteenColoursAndTheSheetGrey) {
    const fx::temp_dir dir;
    unsigned depth = 0;
    fx::bytes screen = random_screen(3);
    const fx::bytes png = m3snap::png_of(m3snap::screen_of(machine_showing(screen, 5)));
    const image im = decoded_png(png, dir, &depth);
    EXPECT_EQ(depth, 4u);
    EXPECT_EQ(im.pixels, expected_screen(screen));
    // Every colour of the palette once: black once though the Spectrum has it bright too.
    std::set<colour> colours;
    // Seven colours at two brightnesses, one black and the grey make 16. If the set is as large as
    // the palette, no entry appears twice, and sixteen entries are as many as four bits can
    // number.
    for (const m3snap::rgb& c : m3snap::palette)
        colours.insert({c.r, c.g, c.b});
    EXPECT_EQ(colours.size(), m3snap::palette.size());
    EXPECT_EQ(m3snap::palette.size(), 16u);
    EXPECT_TRUE(colours.count(grey));
    for (const unsigned n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u})
        for (const bool bright : {false, true})
            EXPECT_TRUE(colours.count(spectrum_colour(n, bright))) << n << " " << bright;
}

TEST(Picture, PixelsPackTwoToAByteWhateverTheWidthAndEachIndexShowsItsPaletteColour) {
    const fx::temp_dir dir;
    // An odd width leaves half a byte over at the end of each row: 17 pixels take 9 bytes. If the
    // next row began in that half, the rows would come out shifted.
    for (const std::size_t width : {1u, 2u, 3u, 16u, 17u, 1063u}) {
        m3snap::picture p{width, 3, {}};
        // Since 7 and 16 share no factor, sixteen pixels in a row go through all sixteen indices,
        // and the row number shifts the pattern. At width 3 the first row is 0, 7, 14 and the
        // second 6, 13, 4, so rows that change places are noticed.
        for (std::size_t i = 0; i < width * p.height; ++i)
            p.pixels.push_back(static_cast<std::uint8_t>((i * 7 + i / width) % 16));
        const image im = decoded(p, dir);
        // Width and height are asserted because the loop below indexes the decoded pixels by the
        // source's count.
        ASSERT_EQ(im.width, width);
        ASSERT_EQ(im.height, 3u);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < p.pixels.size(); ++i) {
            const m3snap::rgb& c = m3snap::palette[p.pixels[i]];
            wrong += im.pixels[i] != colour{c.r, c.g, c.b};
        }
        EXPECT_EQ(wrong, 0u) << width << " pixels wide";
    }
}

TEST(Picture, ACaptionTooLongForItsCellEndsInAMarkOfItsOwn) {
    // 42 glyphs fill the 256 pixels under a screen; a 43rd character is one too many.
    const std::vector<std::string> captions = {std::string(42, 'M'), std::string(43, 'M'),
                                               std::string(60, 'M'),
                                               std::string(42, 'M') + "\xC3\xA9"};
    std::vector<m3snap::captioned_screen> screens;
    // All four cells show the same screen, so a single search finds them all, and only the
    // captions can differ.
    for (const std::string& c : captions)
        screens.push_back({c, m3snap::screen_of(machine_showing(random_screen(5), 5))});
    const fx::temp_dir dir;
    const image sheet = decoded_png(sheet_of({{"", screens}})[0], dir);
    const std::vector<colour> shown = expected_screen(random_screen(5));
    // The four screens fill one row, and places_of lists a row from left to right, so at[i]
    // belongs to captions[i].
    const auto at = places_of(shown, sheet);
    ASSERT_EQ(at.size(), 4u);
    // The pixels below screen `i` from column `from` on, up to the next cell.
    const auto caption = [&](std::size_t i, std::size_t from) {
        std::vector<colour> pixels;
        // Fourteen rows take in the text strip, 3 + 9 rows in the layout the paging test expects,
        // and a little of the margin below it.
        for (std::size_t y = at[i].second + 192; y < at[i].second + 192 + 14; ++y)
            for (std::size_t x = at[i].first + from; x < at[i].first + 256; ++x)
                pixels.push_back(sheet.at(x, y));
        return pixels;
    };
    // A glyph is six pixels wide, so the 42nd covers columns 246 to 251. A 43rd would need 258
    // columns, and the cell has 256.
    const std::size_t last = 41 * 6; // where the 42nd glyph begins
    // 43 and 60 letters must look alike: the cut depends on the cell's width and not on how much
    // text is lost.
    EXPECT_EQ(caption(1, 0), caption(2, 0));
    EXPECT_EQ(caption(1, 0), caption(3, 0)) << "a character of two bytes counts once";
    const auto full = caption(0, last), cut = caption(1, last);
    EXPECT_NE(full, cut) << "the cut caption ends in its mark, not in its 42nd M";
    // The mark has to have ink of its own; leaving the last place blank would also differ from an
    // M.
    EXPECT_GT(std::count(cut.begin(), cut.end(), caption_ink), 0);
    // The first 41 glyphs are the same.
    for (std::size_t y = 0; y < 14; ++y)
        for (std::size_t x = 0; x < last; ++x)
            EXPECT_EQ(sheet.at(at[0].first + x, at[0].second + 192 + y),
                      sheet.at(at[1].first + x, at[1].second + 192 + y));
}

TEST(Picture, TheScreensOfEachDiskImageStandUnderItsNameAndLooseFilesUnderNone) {
    std::vector<std::vector<colour>> expected;
    // The list is evaluated from left to right, so expected gets the screens of one.dsk, then
    // two.dsk, then the loose file. Indices 0 to 4, 5 to 6 and 7 below depend on that.
    const std::vector<group> groups = {{"one.dsk", screens_named("A", 5, expected)},
                                       {"two.dsk", screens_named("B", 2, expected)},
                                       {"three.dsk", {}},
                                       {"", screens_named("c.z80", 1, expected)}};
    const fx::temp_dir dir;
    const std::vector<fx::bytes> pages = sheet_of(groups);
    ASSERT_EQ(pages.size(), 1u);
    const image sheet = decoded_png(pages[0], dir);
    std::vector<std::pair<std::size_t, std::size_t>> at;
    for (const auto& e : expected) {
        const auto places = places_of(e, sheet);
        ASSERT_EQ(places.size(), 1u);
        at.push_back(places[0]);
    }
    // The first two screens stand side by side, so their distance is a cell and its margin, from
    // which the columns and the sheet's width follow.
    const std::size_t m = at[0].first, pitch = at[1].first - at[0].first;
    EXPECT_EQ(sheet.width, m + 4 * pitch);
    // Rows: one.dsk's four and one, two.dsk's two, the loose file's one.
    const std::vector<std::size_t> row_of = {0, 0, 0, 0, 1, 2, 2, 3};
    const std::vector<std::size_t> column_of = {0, 1, 2, 3, 0, 0, 1, 0};
    for (std::size_t i = 0; i < at.size(); ++i) {
        EXPECT_EQ(at[i].first, m + column_of[i] * pitch) << i;
        // Screens of a row must share their top with the row's first screen: for i = 6, in column
        // 1, that is screen 5.
        EXPECT_EQ(at[i].second, at[row_of[i] == 0 ? 0 : i - column_of[i]].second) << i;
    }
    // Screens 0 and 4 are in the same group, so no heading lies between them and their distance is
    // the plain height of a row.
    const std::size_t row_pitch = at[4].second - at[0].second;
    // From screen 4 to screen 5 a new group begins; what that step has beyond a plain row is the
    // height of a heading.
    const std::size_t heading = at[5].second - at[4].second - row_pitch;
    EXPECT_GT(heading, 9u) << "two.dsk's heading stands between the rows";
    EXPECT_EQ(at[7].second - at[5].second, row_pitch) << "the loose file has no heading";
    EXPECT_EQ(at[0].second, m + heading) << "one.dsk's heading heads the page";
    // One plain row after the last top must reach the bottom edge, so nothing is left below it,
    // not even an empty heading.
    EXPECT_EQ(sheet.height, at[7].second + row_pitch)
        << "three.dsk, with no screen, has no heading";
    // Heading ink only in the two headings' bands, which differ.
    const std::set<std::size_t> yellow = rows_with(sheet, heading_ink, at);
    ASSERT_FALSE(yellow.empty());
    for (const std::size_t y : yellow) {
        const bool first = y >= m && y < at[0].second;
        const bool second = y >= at[5].second - heading && y < at[5].second;
        EXPECT_TRUE(first || second) << y;
    }
    // Lying within the two bands isn't enough, since one heading alone would pass that check. This
    // and the next check ask for ink in each band.
    EXPECT_TRUE(
        std::any_of(yellow.begin(), yellow.end(), [&](std::size_t y) { return y < at[0].second; }));
    EXPECT_TRUE(
        std::any_of(yellow.begin(), yellow.end(), [&](std::size_t y) { return y > at[4].second; }));
    std::size_t differ = 0;
    // Both bands are compared from their top edge. The names differ, so equal bands would mean
    // that one heading was drawn twice.
    for (std::size_t y = 0; y < heading; ++y)
        for (std::size_t x = 0; x < sheet.width; ++x)
            differ += sheet.at(x, m + y) != sheet.at(x, at[5].second - heading + y);
    EXPECT_GT(differ, 0u);
}

TEST(Picture, ASheetTooHighForAPageGoesOnOnPagesOfTheirOwnWithTheHeadingAgain) {
    struct row {
        std::size_t page_height;
        std::size_t on_disk, loose;
    };
    // 220 is just the margin of 8 and one row of 212, with no room for a heading, and a height of
    // 1 holds no row at all. In both cases a page still has to take one row, or the sheet would
    // not get any further.
    const std::vector<row> rows = {{500, 9, 6}, {700, 13, 3}, {220, 6, 1}, {1, 3, 2}, {1, 1, 1}};
    const fx::temp_dir dir;
    for (const row& r : rows) {
        std::vector<std::vector<colour>> expected;
        // The braced list is evaluated in order, so the disk's screens come first in expected, and
        // an index below r.on_disk means a screen of the disk image.
        const std::vector<group> groups = {{"games.dsk", screens_named("D", r.on_disk, expected)},
                                           {"", screens_named("L", r.loose, expected)}};
        const std::vector<fx::bytes> pages = sheet_of(groups, r.page_height);
        ASSERT_GT(pages.size(), 1u) << r.page_height;
        std::size_t next = 0; // the next screen to find
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const image page = decoded_png(pages[p], dir);
            std::vector<std::size_t> tops;
            screen_places at;
            // Each page takes on from where the last one stopped and accepts screens only in
            // order. A screen that is left out or misplaced stops the count, and a later check
            // fails.
            while (next < expected.size()) {
                const auto found = places_of(expected[next], page);
                if (found.empty()) break;
                ASSERT_EQ(found.size(), 1u);
                at.push_back(found[0]);
                tops.push_back(found[0].second);
                ++next;
            }
            // A page without the next screen fails here, whether it is empty or out of order.
            ASSERT_FALSE(tops.empty()) << r.page_height << " page " << p;
            // Margin 8, then 192 rows of screen, 3 of gap and 9 of text, and a margin again: 212
            // from one row to the next.
            const std::size_t m = 8, row_pitch = 192 + 3 + 9 + m;
            // The tops are in order from the top down, so if first and last agree the page has a
            // single row. Only such a page may be higher than the limit.
            const bool one_row = tops.front() == tops.back();
            EXPECT_TRUE(page.height <= r.page_height || one_row) << r.page_height << " page " << p;
            EXPECT_EQ(page.width, m + 4 * (256 + m)) << "every page four columns wide";
            // The last page may have space left; on any other, one more row of 212 must have gone
            // over the limit, so pages aren't broken off early.
            if (p + 1 < pages.size()) {
                EXPECT_GT(page.height + row_pitch, r.page_height) << "the next row did not fit";
            }
            // A page that holds a screen of the disk image begins with its heading.
            const bool on_disk = next - tops.size() < r.on_disk;
            EXPECT_EQ(!rows_with(page, heading_ink, at).empty(), on_disk)
                << r.page_height << " " << p;
        }
        EXPECT_EQ(next, expected.size()) << "every screen on a page, once, in order";
    }
}

TEST(Picture, ASheetOfAThousandScreensIsInPagesAFullHdDisplayShowsWhole) {
    // No height is given, so this tests the default page size.
    m3snap::sheet_writer sheet;
    sheet.begin_group("games.dsk");
    const m3snap::picture screen = m3snap::screen_of(machine_showing(random_screen(9), 5));
    std::vector<fx::bytes> pages;
    for (std::size_t i = 0; i < 1000; ++i)
        if (auto page = sheet.add({"GAME" + std::to_string(i), screen})) pages.push_back(*page);
    pages.push_back(*sheet.finish());
    // The header chunk has fixed places: 8 bytes of signature, 4 of length and 4 of type put the
    // width at 16, the height at 20 and the bit depth at 24, the numbers with the high byte first.
    // The size of many pages can so be read without decoding them.
    const auto word = [](const fx::bytes& png, std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
               std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    };
    // More than 33 pages and fewer than 100 mean that a page holds on average somewhere between 10
    // and 30 screens, neither crammed nor nearly empty.
    EXPECT_GT(pages.size(), 1000u / 30);
    EXPECT_LT(pages.size(), 1000u / 10);
    for (const fx::bytes& png : pages) {
        EXPECT_LE(word(png, 16), 1920u);
        EXPECT_LE(word(png, 20), 1080u);
        EXPECT_EQ(png[24], 4) << "bit depth";
    }
    const fx::temp_dir dir;
    fx::write_file(dir / "last.png", pages.back());
    fx::shell_ok(dir.path(), "pngcheck -q last.png");
}

TEST(Picture, ThePagesOfASheetAreNamedAfterItsDestination) {
    struct row {
        std::string destination;
        std::size_t page;
        std::string name;
    };
    // The first page keeps the name as given; later ones get their number before the last
    // extension. A dot in a directory's name is no extension, whether '/' or '\' follows, and
    // neither is a dot that begins the file's name, so ".png" gives ".png-2".
    const std::vector<row> rows = {
        {"sheet.png", 1, "sheet.png"},
        {"sheet.png", 2, "sheet-2.png"},
        {"sheet.png", 12, "sheet-12.png"},
        {"out/my.games.PNG", 3, "out/my.games-3.PNG"},
        {"a.b/sheet", 2, "a.b/sheet-2"},
        {"a.b\\sheet", 2, "a.b\\sheet-2"},
        {".png", 2, ".png-2"},
        {"dir/.png", 2, "dir/.png-2"},
    };
    for (const row& r : rows)
        EXPECT_EQ(m3snap::sheet_page_name(r.destination, r.page), r.name) << r.destination;

    m3snap::sheet_files files("out/sheet.png");
    std::vector<m3snap::made_file> made;
    const m3snap::picture screen = m3snap::screen_of(machine_showing(random_screen(2), 5));
    files.begin_image("games.dsk");
    // Most calls give back nothing; a page comes out only when it is complete, and it has to be
    // taken at once to keep the files in order.
    for (std::size_t i = 0; i < 45; ++i)
        if (auto page = files.add("G", screen)) made.push_back(std::move(*page));
    files.begin_image("");
    for (std::size_t i = 0; i < 3; ++i)
        if (auto page = files.add("L", screen)) made.push_back(std::move(*page));
    made.push_back(*files.finish());
    EXPECT_FALSE(files.finish()) << "nothing after the last page";
    // With more than two pages both the plain first name and numbered ones are put to the test.
    ASSERT_GT(made.size(), 2u);
    for (std::size_t i = 0; i < made.size(); ++i) {
        // Pages count from 1 and vectors from 0, so made[1] must be "out/sheet-2.png".
        EXPECT_EQ(made[i].name, m3snap::sheet_page_name("out/sheet.png", i + 1));
        EXPECT_TRUE(made[i].complete);
        // 0x89 is the first byte of the PNG signature, a quick sign that the file holds a picture.
        EXPECT_EQ(made[i].bytes[0], 0x89);
    }
}

} // namespace

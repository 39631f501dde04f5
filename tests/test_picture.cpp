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

#include "fixtures.hpp"
#include "machine/machine.hpp"
#include "picture/font.hpp"
#include "picture/png.hpp"
#include "picture/screen.hpp"
#include "picture/sheet.hpp"

namespace {

// PNG in, PPM (P6) out: checks the signature and every chunk's CRC, takes 8-bit indexed
// colour without interlace, unfiltered rows (filter type 0) and a palette entry for every
// index used.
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
assert (depth, colour, interlace) == (8, 3, 0), 'format'
plte = b''.join(b for k, b in chunks if k == b'PLTE')
rgb = [plte[i:i + 3] for i in range(0, len(plte), 3)]
raw = zlib.decompress(b''.join(b for k, b in chunks if k == b'IDAT'))
assert len(raw) == height * (width + 1), 'image size'
out = bytearray(b'P6 %d %d 255\n' % (width, height))
for y in range(height):
    row = raw[y * (width + 1):(y + 1) * (width + 1)]
    assert row[0] == 0, 'filter type'
    assert max(row[1:]) < len(rgb), 'palette index'
    out += b''.join(rgb[i] for i in row[1:])
open(sys.argv[2], 'wb').write(out)
)";

using colour = std::array<std::uint8_t, 3>;

// Pixels are stored row by row, so (x, y) sits at y * width + x. at() makes no bounds check: a
// test must know the size of the image before it uses it.
struct image {
    std::size_t width = 0, height = 0;
    std::vector<colour> pixels;
    const colour& at(std::size_t x, std::size_t y) const { return pixels[y * width + x]; }
};

// Our PNG of `p`, which pngcheck must accept, as the script decodes it.
image decoded(const m3snap::picture& p, const fx::temp_dir& dir) {
    // The names are fixed, so a test can pass one temp_dir for many pictures, and each call
    // overwrites the files of the one before.
    const std::string png = (dir / "picture.png").string();
    const std::string ppm = (dir / "picture.ppm").string();
    const std::string script = (dir / "png_to_ppm.py").string();
    fx::write_file(png, m3snap::png_of(p));
    // length() leaves out the terminating zero of the literal, which would otherwise end up in the
    // script as a NUL byte.
    fx::write_file(script,
                   fx::bytes(png_to_ppm, png_to_ppm + std::char_traits<char>::length(png_to_ppm)));
    // The function returns a value, so it can't use ASSERT, which needs a void function. A failed
    // tool is recorded and the decoding goes on.
    const fx::run_result check = fx::run_other("/usr/bin/pngcheck", {"-q", png}, dir.path());
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const fx::run_result run = fx::run_other("/usr/bin/python3", {script, png, ppm}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    const fx::bytes b = fx::read_file(ppm);
    std::istringstream header(std::string(b.begin(), b.end()));
    std::string magic;
    unsigned maxval = 0;
    image im;
    header >> magic >> im.width >> im.height >> maxval;
    EXPECT_EQ(magic, "P6");
    // After maxval the stream stands on the single line end that closes the header; the pixels
    // start one byte later. For "P6 256 192 255" tellg gives 14 and start is 15. Whitespace must
    // not be skipped here, because a pixel byte may have the value of a blank or a line end.
    const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
    EXPECT_EQ(b.size(), start + 3 * im.width * im.height);
    // The bound i + 2 keeps a truncated last triple from being read past the end; the size check
    // above has already reported it.
    for (std::size_t i = start; i + 2 < b.size(); i += 3)
        im.pixels.push_back({b[i], b[i + 1], b[i + 2]});
    return im;
}

// The common emulator palette: normal colours at 0xD7, bright at 0xFF; colour bits are
// green, red, blue from bit 2 down.
colour spectrum_colour(unsigned number, bool bright) {
    const std::uint8_t level = bright ? 0xFF : 0xD7;
    // The result is in the order red, green, blue, while the bits run green, red, blue, hence the
    // tests for 2, 4 and 1. Number 6 without bright gives D7 D7 00, yellow. Bits above the low
    // three are ignored, and number 0 is black at either brightness.
    return {(number & 2) != 0 ? level : std::uint8_t{0},
            (number & 4) != 0 ? level : std::uint8_t{0},
            (number & 1) != 0 ? level : std::uint8_t{0}};
}
// These match the attributes the tests poke. 0x38 is paper 7, ink 0, not bright: white with black
// ink. 0x50 has the bright bit and paper 0x50 >> 3 & 7 = 2: bright red wherever the bitmap is
// zero.
const colour black = spectrum_colour(0, false);
const colour white = spectrum_colour(7, false);
const colour bright_red = spectrum_colour(2, true);

// A pixel row's address has the row's bits 7-6, then 2-0, then 5-3; the column byte last.
colour expected_pixel(const fx::bytes& screen, std::size_t x, std::size_t y) {
    // For x = 9, y = 191 (0xBF) the parts are 0x1000, 0x0700, 0x00E0 and 1, together 0x17E1.
    const std::size_t address = (y & 0xC0) << 5 | (y & 0x07) << 8 | (y & 0x38) << 2 | x >> 3;
    // One attribute covers 8 by 8 pixels, 32 to a row, after the 0x1800 bitmap bytes. The same
    // pixel has row 23 and column 1, so its attribute is at 0x1AE1.
    const std::uint8_t attribute = screen[0x1800 + (y >> 3) * 32 + (x >> 3)];
    // Bit 7 is the leftmost pixel of a byte, so x = 9 tests 0x40.
    const bool ink = (screen[address] & (0x80 >> (x & 7))) != 0;
    // Ink is bits 0-2, paper bits 3-5, and the bright bit applies to both. Bit 7, flash, is not
    // looked at: ink and paper stay unswapped, as in the first phase.
    return spectrum_colour(ink ? attribute & 7u : attribute >> 3 & 7u, (attribute & 0x40) != 0);
}

// The order is that of image::pixels, so the two vectors can be compared directly.
std::vector<colour> expected_screen(const fx::bytes& screen) {
    std::vector<colour> pixels;
    for (std::size_t y = 0; y < 192; ++y)
        for (std::size_t x = 0; x < 256; ++x)
            pixels.push_back(expected_pixel(screen, x, y));
    return pixels;
}

// Only the start of the bank is filled. Tests that leave the model and port as constructed put
// their screen in bank 5 and expect it to be shown.
m3snap::machine machine_showing(const fx::bytes& screen, std::size_t bank) {
    m3snap::machine m;
    std::copy(screen.begin(), screen.end(), m.ram[bank].begin());
    return m;
}

// 6144 bitmap bytes followed by 768 attributes.
fx::bytes random_screen(std::uint32_t seed) {
    return fx::random_bytes(6912, seed);
}

TEST(Picture, EveryAttributeShowsItsInkPaperAndBrightnessFlashInItsFirstPhase) {
    fx::bytes screen = fx::random_bytes(6912, 7);
    // The cast wraps at 256, so each third of the screen holds all 256 attribute values once. The
    // bitmap stays random, to bring out both ink and paper.
    for (std::size_t cell = 0; cell < 768; ++cell)
        screen[6144 + cell] = static_cast<std::uint8_t>(cell);
    const fx::temp_dir dir;
    const image im = decoded(m3snap::screen_of(machine_showing(screen, 5)), dir);
    // The size is checked apart from the pixels, since 192 by 256 would hold the same number of
    // them.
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
    // The positions are written out by hand, so this table also checks the address formula that
    // expected_pixel relies on. Offset 0x07E0, for instance, is pixel row 7 of character row 7, y
    // = 63.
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
        // The start is an all-white screen: empty bitmap, every attribute 0x38. Changing one byte
        // then either inks a single pixel or recolours one cell.
        fx::bytes screen(6912, 0);
        std::fill(screen.begin() + 6144, screen.end(), std::uint8_t{0x38});
        screen[r.offset] = r.value;
        const image im = decoded(m3snap::screen_of(machine_showing(screen, 5)), dir);
        ASSERT_EQ(im.pixels.size(), 256u * 192u) << r.name;
        // Wrong pixels are counted, so that a misplaced picture gives one failure and not one for
        // each of 49152 pixels.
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
    // Only bit 3 of the port matters, and only on a 128K machine: 0x07 sets the bits below it and
    // still shows bank 5, while 0x3F includes it and shows bank 7.
    const std::vector<row> rows = {
        {false, 0x00, 5}, {false, 0x08, 5}, {true, 0x00, 5},
        {true, 0x07, 5},  {true, 0x08, 7},  {true, 0x3F, 7},
    };
    // Both banks are filled with different screens in every case, so a picture taken from the
    // wrong one can't pass.
    const fx::bytes normal = random_screen(11), shadow = random_screen(12);
    const fx::temp_dir dir;
    for (const row& r : rows) {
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
    for (std::size_t i = 0; i < m3snap::font.size(); ++i) {
        // Entry i is the character 0x20 + i. A row value below 0x20 uses the low five bits only,
        // so a glyph is at most five pixels wide.
        const m3snap::glyph& g = m3snap::font[i];
        EXPECT_TRUE(std::all_of(g.begin(), g.end(), [](std::uint8_t r) { return r < 0x20; }))
            << char(0x20 + i);
        // The space, entry 0, must be blank, and it is the only one that may be.
        EXPECT_EQ(std::any_of(g.begin(), g.end(), [](std::uint8_t r) { return r != 0; }), i != 0)
            << char(0x20 + i);
        // insert reports false for a glyph already in the set, which catches two characters that
        // look alike.
        EXPECT_TRUE(seen.insert(g).second) << char(0x20 + i);
    }
}

// Where the block `screen` stands in `sheet`: every top-left corner at which it matches.
std::vector<std::pair<std::size_t, std::size_t>> places_of(const std::vector<colour>& screen,
                                                           const image& sheet) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    // Adding to top and left, instead of subtracting from the unsigned sheet size, makes a sheet
    // smaller than a screen yield no places and not wrap round.
    for (std::size_t top = 0; top + 192 <= sheet.height; ++top)
        for (std::size_t left = 0; left + 256 <= sheet.width; ++left) {
            // The search stops at the first row that differs, which keeps trying every corner
            // affordable. Places are returned as (left, top).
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

TEST(Picture, AContactSheetShowsEveryScreenInAGridWithItsCaptionInItsOwnCell) {
    // The order matters, as later checks use indices: 1 is longer than 0, 2 is too long for its
    // cell, 4 is empty, and 5 and 6 must look the same.
    const std::vector<std::string> captions = {"m3game",
                                               "MANIC.Z80",
                                               std::string(60, 'M'),
                                               "disk.dsk:JETPAC",
                                               "",
                                               "Caf\xC3\xA9 (1984)",
                                               "Caf? (1984)",
                                               "!\"#$%&'()*+,-./0123456789:;<=>?@[\\]^_`{|}~",
                                               "The quick brown fox jumps over the lazy dog"};
    const colour grey = {0x50, 0x50, 0x50};
    const colour caption_ink = spectrum_colour(7, true);
    const fx::temp_dir dir;
    // These counts give a single cell, a part-filled row, a second row with one cell, and a third
    // row.
    for (const std::size_t n : {1u, 2u, 5u, 9u}) {
        std::vector<m3snap::captioned_screen> screens;
        std::vector<std::vector<colour>> expected;
        for (std::size_t i = 0; i < n; ++i) {
            const fx::bytes screen = random_screen(static_cast<std::uint32_t>(100 + i));
            screens.push_back({captions[i], m3snap::screen_of(machine_showing(screen, 5))});
            expected.push_back(expected_screen(screen));
        }
        const image sheet = decoded(m3snap::contact_sheet(screens), dir);
        const std::size_t columns = std::min<std::size_t>(n, 4), rows = (n + 3) / 4;

        std::vector<std::pair<std::size_t, std::size_t>> at;
        for (std::size_t i = 0; i < n; ++i) {
            // Exactly one match is required: none means a damaged or missing screen, two a
            // repeated one. ASSERT keeps at[i] valid for what follows.
            const auto places = places_of(expected[i], sheet);
            ASSERT_EQ(places.size(), 1u) << n << " screens, screen " << i;
            at.push_back(places[0]);
        }
        // A margin m all round and between cells; cells 256 wide and h high.
        const std::size_t m = at[0].first;
        ASSERT_GT(m, 0u);
        ASSERT_EQ(at[0].second, m);
        ASSERT_EQ(sheet.width, m + columns * (256 + m)) << n;
        ASSERT_EQ((sheet.height - m) % rows, 0u) << n;
        // The height is m + rows * (h + m), solved here for h. With m = 8, two rows and a height
        // of 432, h would be 424 / 2 - 8 = 204. The remainder check above makes the division
        // exact.
        const std::size_t h = (sheet.height - m) / rows - m;
        ASSERT_GT(h, 192u + 7);
        ASSERT_LT(h, 192u + 20);
        for (std::size_t i = 0; i < n; ++i) {
            // Screens fill the rows from left to right, four to a row: with nine screens, number 5
            // is in the second column of the second row.
            EXPECT_EQ(at[i].first, m + i % 4 * (256 + m)) << n << " screens, screen " << i;
            EXPECT_EQ(at[i].second, m + i / 4 * (h + m)) << n << " screens, screen " << i;
        }

        // Outside the screens only grey and caption pixels, each below its own screen.
        std::vector<std::size_t> caption_pixels(n), caption_right(n);
        std::size_t stray = 0;
        for (std::size_t y = 0; y < sheet.height; ++y)
            for (std::size_t x = 0; x < sheet.width; ++x) {
                // A cell is the screen with its caption strip, without margins, so a pixel in a
                // margin finds no cell and may only be grey.
                const auto cell = std::find_if(at.begin(), at.end(), [&](const auto& a) {
                    return x >= a.first && x < a.first + 256 && y >= a.second && y < a.second + h;
                });
                // The end test comes first, because cell can't be dereferenced for a margin pixel.
                const bool in_caption = cell != at.end() && y >= cell->second + 192;
                // Screen pixels were already matched in full by places_of.
                if (cell != at.end() && !in_caption) continue;
                const colour& c = sheet.at(x, y);
                if (c == grey) continue;
                if (!in_caption || c != caption_ink) {
                    ++stray;
                    continue;
                }
                // at is in screen order, so the position of the cell is also the index of its
                // caption.
                const auto i = static_cast<std::size_t>(cell - at.begin());
                ++caption_pixels[i];
                caption_right[i] = std::max(caption_right[i], x - cell->first);
            }
        EXPECT_EQ(stray, 0u) << n;
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(caption_pixels[i] > 0, !captions[i].empty()) << captions[i];
        if (n > 2) {
            // The text must reach beyond x = 244 in its cell. Had it run over the edge, its pixels
            // in the margin would have counted as stray.
            EXPECT_GT(caption_right[2], 256u - 12) << "the long caption is cut at the edge";
        }
        if (n > 1) {
            EXPECT_GT(caption_right[1], caption_right[0]) << "longer captions are wider";
        }
        if (n > 6) {
            std::size_t differ = 0;
            // Only the strips below the two screens are compared. The accented letter is two bytes
            // in UTF-8; showing each as '?' would shift the rest of the caption and make the
            // strips differ.
            for (std::size_t y = 192; y < h; ++y)
                for (std::size_t x = 0; x < 256; ++x)
                    differ += sheet.at(at[5].first + x, at[5].second + y) !=
                              sheet.at(at[6].first + x, at[6].second + y);
            EXPECT_EQ(differ, 0u) << "a character outside ASCII shows as one '?'";
        }
    }
}

} // namespace

/*
 * Decodes the PNG bytes handed out by tavik::window_icons() back into pixels with a small reader
 * on top of zlib, and tests the drawing itself. decode() gives an image or a text naming the step
 * that failed; the geometry and symmetry tests get their images through decoded_icons(), while the
 * size and damage tests call decode() directly. Lines of pixels are then examined through small
 * callables, so the same run helpers serve a row and a diagonal. The last test compares the main
 * window's icons with the same source bytes.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "host/config.hpp"
#include "tavik/window_icons.hpp"

namespace {

struct Pixel {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

// GoogleTest finds this by argument lookup to print a failed comparison; the longest text, such as
// "#dcd6c6/255", is 11 characters and a terminator.
void PrintTo(const Pixel& p, std::ostream* os) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x/%u", p.r, p.g, p.b, static_cast<unsigned>(p.a));
    *os << text;
}

constexpr Pixel field{0xdc, 0xd6, 0xc6, 0xff};
constexpr Pixel line{0x9d, 0x94, 0x7f, 0xff};
constexpr Pixel fill{0xe5, 0xe0, 0xd3, 0xff};
constexpr Pixel centre{0xb1, 0x70, 0x00, 0xff};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels;
    // Pixels lie row by row from the top, so at(3, 2) in an image 16 wide is element 35. Nothing
    // checks the range: a caller must keep x and y inside the image, and an empty image has no
    // valid coordinate.
    [[nodiscard]] Pixel at(int x, int y) const {
        return pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width)) +
                      static_cast<std::size_t>(x)];
    }
};

std::uint32_t be32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    // PNG numbers have their highest byte first, so 00 00 01 00 reads as 256. The cast to unsigned
    // char keeps a byte of 0x80 or more from being sign-extended and setting the higher bits.
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Just enough PNG to read what the icon tool writes: 8-bit RGBA, not
// interlaced, rows with filter type 0. Anything else is an error, so a
// change of encoding shows up here rather than as a blank icon.
std::expected<Image, std::string> decode(std::string_view png) {
    if (!png.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)))
        return std::unexpected("no PNG signature");
    Image image;
    std::string packed;
    bool ended = false;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes surround
    // the data. Only IEND ends the loop normally; a file that stops without one runs into the
    // truncation check.
    for (std::size_t at = 8; !ended;) {
        if (at + 12 > png.size()) return std::unexpected("truncated chunk at " + std::to_string(at));
        const std::size_t length = be32(png, at);
        if (at + 12 + length > png.size()) return std::unexpected("truncated chunk at " + std::to_string(at));
        const std::string_view type = png.substr(at + 4, 4);
        const std::string_view data = png.substr(at + 8, length);
        // The CRC covers the type and the data but not the length field, hence the start at + 4
        // and the count length + 4.
        const auto crc =
            crc32(0L, reinterpret_cast<const Bytef*>(png.data() + at + 4), static_cast<uInt>(length + 4));
        if (crc != be32(png, at + 8 + length)) return std::unexpected("bad CRC in " + std::string(type));
        if (type == "IHDR") {
            if (length != 13) return std::unexpected("IHDR of " + std::to_string(length) + " bytes");
            image.width = static_cast<int>(be32(data, 0));
            image.height = static_cast<int>(be32(data, 4));
            // The length is spelled out because the bytes contain zeros, at which a plain C string
            // would end.
            if (data.substr(8) != std::string_view("\x08\x06\x00\x00\x00", 5)) {
                return std::unexpected("not 8-bit RGBA, deflate, adaptive filter, no interlace");
            }
        } else if (type == "IDAT") {
            // The image data may be split over several IDAT chunks that form one zlib stream, so
            // they are joined before inflating.
            packed.append(data);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    // Catches a missing IHDR, a zero side, and a side too large for int that came out negative.
    if (image.width <= 0 || image.height <= 0) return std::unexpected("no IHDR");

    // Each row has one filter byte ahead of its pixels. A 16-pixel icon has rows of 65 bytes, so
    // 1040 bytes are expected and the buffer holds 1041.
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4 + 1;
    std::string raw(stride * static_cast<std::size_t>(image.height) + 1,
                    '\0');  // one spare byte shows excess
    uLongf raw_size = static_cast<uLongf>(raw.size());
    const int status =
        uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                   reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size()));
    if (status != Z_OK) return std::unexpected("zlib uncompress failed: " + std::to_string(status));
    // One byte too many fills the spare place and is caught here; a larger excess has already
    // failed above as a zlib error.
    if (raw_size != raw.size() - 1)
        return std::unexpected("image data of " + std::to_string(raw_size) + " bytes");

    for (int y = 0; y < image.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * stride;
        if (raw[row] != 0)
            return std::unexpected("row " + std::to_string(y) + " has filter type " +
                                   std::to_string(raw[row]));
        for (int x = 0; x < image.width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(raw.data() + row + 1 +
                                                                   static_cast<std::size_t>(x) * 4);
            image.pixels.push_back({p[0], p[1], p[2], p[3]});
        }
    }
    return image;
}

std::vector<Image> decoded_icons() {
    std::vector<Image> images;
    for (const tavik::WindowIcon& icon : tavik::window_icons()) {
        auto image = decode(icon.png);
        EXPECT_TRUE(image.has_value()) << icon.size << " px: " << image.error();
        // A failed image still takes a place, as an empty one, so the position in this list
        // matches the position in window_icons().
        images.push_back(image.value_or(Image{}));
    }
    return images;
}

// The colours met walking a line of pixels, one entry per run.
template <class At>
std::vector<Pixel> runs(int size, At at) {
    std::vector<Pixel> seen;
    for (int i = 0; i < size; ++i) {
        // The sequence field, field, line, fill, fill becomes field, line, fill: widths are
        // dropped and the order of colours is left.
        if (seen.empty() || !(seen.back() == at(i))) seen.push_back(at(i));
    }
    return seen;
}

// The first run of `colour` along a line of pixels: [first, end).
template <class At>
std::pair<int, int> first_run(int size, Pixel colour, At at) {
    int i = 0;
    while (i < size && !(at(i) == colour)) ++i;
    int end = i;
    while (end < size && at(end) == colour) ++end;
    // If the colour does not occur, both ends equal size.
    return {i, end};
}

TEST(WindowIcon, SixSquarePngsSmallestFirst) {
    const auto icons = tavik::window_icons();
    ASSERT_EQ(icons.size(), 6u);
    const int expected[] = {16, 24, 32, 48, 64, 256};
    for (std::size_t i = 0; i < icons.size(); ++i) {
        EXPECT_EQ(icons[i].size, expected[i]);
        const auto image = decode(icons[i].png);
        ASSERT_TRUE(image.has_value()) << icons[i].size << " px: " << image.error();
        EXPECT_EQ(image->width, expected[i]);
        EXPECT_EQ(image->height, expected[i]);
    }
}

TEST(WindowIcon, MarkAt256PixelsHasExactGeometry) {
    const auto images = decoded_icons();
    ASSERT_EQ(images.size(), 6u);
    const Image& image = images.back();
    ASSERT_EQ(image.width, 256);
    // The frame's outer edge spans pixels 40 to 215, lines 4 wide; corner
    // blocks are 28 square centred on the line (28 to 55, 200 to 227);
    // the centre square is 60 wide (98 to 157).
    const struct {
        int x = 0, y = 0;
        Pixel colour;
        const char* what = nullptr;
    } points[] = {
        {0, 0, field, "top-left corner"},
        {10, 10, field, "field"},
        {255, 255, field, "bottom-right corner"},
        {39, 128, field, "just left of the frame"},
        {216, 128, field, "just right of the frame"},
        {128, 39, field, "just above the frame"},
        {27, 27, field, "just outside a corner block"},
        {56, 30, field, "beside a corner block, outside the frame"},
        {40, 128, line, "left line, outer pixel"},
        {42, 128, line, "left line"},
        {43, 128, line, "left line, inner pixel"},
        {215, 128, line, "right line, outer pixel"},
        {212, 128, line, "right line, inner pixel"},
        {128, 40, line, "top line"},
        {128, 215, line, "bottom line"},
        {44, 128, fill, "just inside the left line"},
        {211, 128, fill, "just inside the right line"},
        {70, 70, fill, "fill"},
        {56, 56, fill, "just past a corner block"},
        {97, 128, fill, "just left of the centre square"},
        {158, 158, fill, "just past the centre square"},
        {40, 40, line, "top-left block on the frame's corner"},
        {28, 28, line, "top-left block, outer corner"},
        {55, 55, line, "top-left block, inner corner"},
        {227, 28, line, "top-right block"},
        {28, 227, line, "bottom-left block"},
        {227, 227, line, "bottom-right block"},
        {200, 200, line, "bottom-right block, inner corner"},
        {98, 98, centre, "centre square, first pixel"},
        {128, 128, centre, "centre"},
        {157, 157, centre, "centre square, last pixel"},
    };
    // Edges are probed from both sides, such as x = 43 (line) and x = 44 (fill), so that a shift
    // of one pixel shows.
    for (const auto& p : points)
        EXPECT_EQ(image.at(p.x, p.y), p.colour) << p.what << " (" << p.x << ", " << p.y << ")";
}

TEST(WindowIcon, EverySizeShowsTheWholeMarkSymmetricAndOpaque) {
    const auto images = decoded_icons();
    for (const Image& image : images) {
        SCOPED_TRACE(std::to_string(image.width) + " px");
        const int n = image.width;
        // Also stops the test at an empty image, whose pixels cannot be indexed.
        ASSERT_GE(n, 16);
        const int mid = n / 2;
        EXPECT_EQ(image.at(mid, mid), centre);
        EXPECT_EQ(image.at(mid - 1, mid - 1), centre);
        for (const auto& [x, y] : {std::pair{0, 0}, {n - 1, 0}, {0, n - 1}, {n - 1, n - 1}}) {
            EXPECT_EQ(image.at(x, y), field) << "corner (" << x << ", " << y << ")";
        }

        // Crisp: only the four colours of the mark, mirrored on both axes
        // and the diagonal, so nothing leans to one side.
        int stray = 0, asymmetric = 0;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const Pixel p = image.at(x, y);
                if (!(p == field || p == line || p == fill || p == centre)) ++stray;
                if (!(p == image.at(n - 1 - x, y) && p == image.at(x, n - 1 - y) && p == image.at(y, x)))
                    ++asymmetric;
            }
        }
        EXPECT_EQ(stray, 0) << "pixels of other colours";
        EXPECT_EQ(asymmetric, 0) << "pixels without their mirror image";

        // Across the middle: field, frame line, fill, centre square and back.
        const auto across = [&](int i) { return image.at(i, mid); };
        const auto diagonal = [&](int i) { return image.at(i, i); };
        const std::vector<Pixel> expected{field, line, fill, centre, fill, line, field};
        EXPECT_EQ(runs(n, across), expected);
        // Along the diagonal the corner blocks take the line's place,
        // standing out by the same amount on both sides of it.
        EXPECT_EQ(runs(n, diagonal), expected);
        // At 256 pixels the line covers 40 to 43 and the block 28 to 55, so the runs are [40, 44)
        // and [28, 56): 12 pixels stand out on each side.
        const auto [line0, line1] = first_run(n, line, across);
        const auto [block0, block1] = first_run(n, line, diagonal);
        EXPECT_LT(block0, line0);
        EXPECT_EQ(line0 - block0, block1 - line1)
            << "block " << block0 << ".." << block1 << ", line " << line0 << ".." << line1;
    }
}

TEST(WindowIcon, DecoderRejectsDamage) {
    const std::string png(tavik::window_icons().front().png);
    ASSERT_TRUE(decode(png).has_value());
    std::string flipped = png;
    // Counted from the end: 12 bytes of IEND, 4 of CRC, then the data, of which this is the fourth
    // byte from the end. The flipped bit makes the chunk's CRC wrong.
    flipped[flipped.size() - 20] ^= 0x01;  // inside the image data
    EXPECT_FALSE(decode(flipped).has_value());
    // Cuts into IEND, which is 12 bytes long, so the loop finds a truncated chunk.
    EXPECT_FALSE(decode(png.substr(0, png.size() - 6)).has_value());
}

TEST(WindowIcon, MainWindowCarriesTheSixImages) {
    const shell::WindowOptions w = tavik::main_window_settings();
    const auto icons = tavik::window_icons();
    ASSERT_EQ(w.icons.size(), 6u);
    for (std::size_t i = 0; i < icons.size(); ++i)
        EXPECT_EQ(w.icons[i], icons[i].png) << icons[i].size << " px";
}

}  // namespace

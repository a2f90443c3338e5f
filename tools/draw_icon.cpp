// draw_icon --out <dir> [--cpp <file>] [--svg <file>] <size>...
//
// Draws the window icon's mark at each size, writes it to <dir>/icon-<size>.png
// (8-bit RGBA), with --cpp a C++ source that embeds those files for
// tavik::window_icons() (tools/include/tavik/window_icons.hpp), and with --svg
// the same mark as a scalable picture.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The mark at 256 pixels; every size is drawn from these.
constexpr int canvas = 256;
constexpr int frame_edge = 40;  // outer edge of the frame, from each side: pixels 40 to 215
constexpr int line_width = 4;
constexpr int block_side = 28;  // centred on the line at each corner of the frame
constexpr int square_side = 60;

// `length` canvas pixels at `size`, rounded half up.
int scaled(int length, int size) { return (2 * length * size + canvas) / (2 * canvas); }

// The whole number of the given parity nearest to `length` canvas pixels at
// `size` (ties go down). A square centred on a line or on the middle of the
// icon must share that line's or the icon's parity to sit on whole pixels.
int fit(int length, int size, int parity) {
    const int n = length * size / canvas;  // the exact value lies in [n, n + 1)
    if (n % 2 == parity) return n;
    return length * size > n * canvas ? n + 1 : n - 1;
}

// Pixel edges of the mark at one size, from the top-left; the other sides mirror them.
struct Layout {
    int size;
    int frame;    // first pixel of the frame
    int line;     // line width
    int block0;   // first pixel of a corner block
    int block;    // corner block side
    int square0;  // first pixel of the centre square
};

// Edges snap to whole pixels rather than blending partial coverage: at 16
// pixels a 4-pixel line would otherwise fade into a quarter-tone smear.
// Lines keep at least one pixel and blocks show at least a pixel beyond them.
Layout layout(int size) {
    Layout l{};
    l.size = size;
    l.frame = scaled(frame_edge, size);
    l.line = std::max(1, scaled(line_width, size));
    l.block = std::max(fit(block_side, size, l.line % 2), l.line + 2);
    l.block0 = (2 * l.frame + l.line - l.block) / 2;
    l.square0 = (size - fit(square_side, size, size % 2)) / 2;
    return l;
}

struct Colour {
    std::uint8_t r, g, b;
};

constexpr Colour field{0xdc, 0xd6, 0xc6};
constexpr Colour line{0x9d, 0x94, 0x7f};
constexpr Colour fill{0xe5, 0xe0, 0xd3};
constexpr Colour centre{0xb1, 0x70, 0x00};

class Canvas {
public:
    explicit Canvas(int size)
        : size_(size), pixels_(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4) {}

    // Half-open: x0 <= x < x1, y0 <= y < y1.
    void rect(int x0, int y0, int x1, int y1, Colour colour) {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size_) +
                                            static_cast<std::size_t>(x)) *
                                           4];
                p[0] = colour.r;
                p[1] = colour.g;
                p[2] = colour.b;
                p[3] = 0xff;
            }
        }
    }

    [[nodiscard]] const std::vector<std::uint8_t>& pixels() const { return pixels_; }

private:
    int size_;
    std::vector<std::uint8_t> pixels_;  // RGBA rows, top first
};

// The mark as squares painted in order, each over the ones before it. The PNGs
// and the SVG are both drawn from this list.
struct Square {
    int x0, y0, x1, y1;  // half-open pixel edges
    Colour colour;
};

std::vector<Square> shapes(int size) {
    const Layout l = layout(size);
    const auto inset = [size](int first, Colour colour) {
        return Square{first, first, size - first, size - first, colour};
    };
    std::vector<Square> out{inset(0, field), inset(l.frame, line), inset(l.frame + l.line, fill)};
    const int far0 = size - l.block0 - l.block;
    for (const int y : {l.block0, far0}) {
        for (const int x : {l.block0, far0}) out.push_back({x, y, x + l.block, y + l.block, line});
    }
    out.push_back(inset(l.square0, centre));
    return out;
}

std::vector<std::uint8_t> draw(int size) {
    Canvas c(size);
    for (const Square& s : shapes(size)) c.rect(s.x0, s.y0, s.x1, s.y1, s.colour);
    return c.pixels();
}

// The scalable form: the full-size layout as SVG squares on a 256-unit grid.
std::string draw_svg() {
    std::ostringstream out;
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << canvas << "\" height=\"" << canvas
        << "\" viewBox=\"0 0 " << canvas << ' ' << canvas << "\" shape-rendering=\"crispEdges\">\n";
    for (const Square& s : shapes(canvas)) {
        std::array<char, 8> hex{};
        std::snprintf(hex.data(), hex.size(), "#%02x%02x%02x", s.colour.r, s.colour.g, s.colour.b);
        out << "  <rect x=\"" << s.x0 << "\" y=\"" << s.y0 << "\" width=\"" << s.x1 - s.x0 << "\" height=\""
            << s.y1 - s.y0 << "\" fill=\"" << hex.data() << "\"/>\n";
    }
    out << "</svg>\n";
    return out.str();
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type);
    out.append(data);
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
    put_u32(out, static_cast<std::uint32_t>(crc32(0L, bytes, static_cast<uInt>(out.size() - start))));
}

template <class T>
using Expected = std::expected<T, std::string>;

// Every row carries filter type 0 (none): the mark is flat colour, which
// deflate already squeezes to almost nothing.
Expected<std::string> encode_png(int size, const std::vector<std::uint8_t>& pixels) {
    const std::size_t row = static_cast<std::size_t>(size) * 4;
    std::vector<std::uint8_t> raw;
    raw.reserve((row + 1) * static_cast<std::size_t>(size));
    for (std::size_t y = 0; y < static_cast<std::size_t>(size); ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * row),
                   pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    const int status = compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, raw.data(),
                                 static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
    if (status != Z_OK) return std::unexpected("zlib compress2 failed with status " + std::to_string(status));
    packed.resize(packed_size);

    std::string header;
    put_u32(header, static_cast<std::uint32_t>(size));
    put_u32(header, static_cast<std::uint32_t>(size));
    header += '\x08';  // bits per channel
    header += '\x06';  // colour type: RGBA
    header += '\x00';  // compression: deflate
    header += '\x00';  // filter method: adaptive
    header += '\x00';  // no interlace

    std::string png("\x89PNG\r\n\x1a\n", 8);
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return png;
}

Expected<void> write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) return std::unexpected("cannot write " + path.string());
    return {};
}

std::string embed(const std::vector<std::pair<int, std::string>>& icons) {
    std::ostringstream out;
    out << "// Generated by draw_icon at build time; do not edit.\n\n"
        << "#include \"tavik/window_icons.hpp\"\n\nnamespace tavik {\nnamespace {\n";
    for (const auto& [size, png] : icons) {
        out << "\nconst unsigned char png_" << size << "[" << png.size() << "] = {";
        for (std::size_t i = 0; i < png.size(); ++i) {
            if (i % 16 == 0) out << "\n   ";
            std::array<char, 8> hex{};
            std::snprintf(hex.data(), hex.size(), " 0x%02x,", static_cast<unsigned char>(png[i]));
            out << hex.data();
        }
        out << "\n};\n";
    }
    out << "\n}  // namespace\n\nstd::span<const WindowIcon> window_icons() {\n"
        << "    static const WindowIcon icons[] = {\n";
    for (const auto& [size, png] : icons) {
        out << "        {" << size << ", {reinterpret_cast<const char*>(png_" << size << "), sizeof png_"
            << size << "}},\n";
    }
    out << "    };\n    return icons;\n}\n\n}  // namespace tavik\n";
    return out.str();
}

Expected<int> parse_size(std::string_view text) {
    int size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc{} || end != text.data() + text.size() || size < 1 || size > 4096) {
        return std::unexpected("not an icon size (1 to 4096 pixels): \"" + std::string(text) + "\"");
    }
    return size;
}

Expected<void> run(int argc, char** argv) {
    std::filesystem::path out_dir;
    std::filesystem::path cpp;
    std::filesystem::path svg;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--out" || arg == "--cpp" || arg == "--svg") && i + 1 < argc) {
            (arg == "--out" ? out_dir : arg == "--cpp" ? cpp : svg) = argv[++i];
        } else if (arg.starts_with("--")) {
            return std::unexpected("unknown option " + std::string(arg));
        } else {
            const auto size = parse_size(arg);
            if (!size) return std::unexpected(size.error());
            sizes.push_back(*size);
        }
    }
    if (out_dir.empty() || sizes.empty()) {
        return std::unexpected("usage: draw_icon --out <dir> [--cpp <file>] [--svg <file>] <size>...");
    }

    std::error_code error;
    std::filesystem::create_directories(out_dir, error);
    if (error) return std::unexpected("cannot create " + out_dir.string() + ": " + error.message());

    std::vector<std::pair<int, std::string>> icons;
    for (const int size : sizes) {
        auto png = encode_png(size, draw(size));
        if (!png) return std::unexpected(png.error());
        const auto path = out_dir / ("icon-" + std::to_string(size) + ".png");
        if (auto written = write_file(path, *png); !written) return written;
        std::cout << "draw_icon: " << path.string() << " (" << png->size() << " bytes)\n";
        icons.emplace_back(size, std::move(*png));
    }
    if (!cpp.empty()) {
        if (auto written = write_file(cpp, embed(icons)); !written) return written;
        std::cout << "draw_icon: " << cpp.string() << "\n";
    }
    if (!svg.empty()) {
        if (auto written = write_file(svg, draw_svg()); !written) return written;
        std::cout << "draw_icon: " << svg.string() << "\n";
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto done = run(argc, argv); !done) {
        std::cerr << "draw_icon: " << done.error() << "\n";
        return 1;
    }
    return 0;
}

/*
 * Chooses where the circle window appears and keeps that point in a small JSON file.
 * initial_placement prefers the stored point if it still fits a monitor; otherwise it computes a
 * slot near the right edge of the primary monitor, stepping down past the circles of sibling
 * applications. Siblings are found as neighbouring directories whose names share the identifier's
 * prefix. While the program runs, adopt_placement, record_move and save_placement work on the
 * Circle record under its mutex, and the difference between `position` and `saved` decides whether
 * a write is needed.
 */
#include "orvane_core/circle/placement.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "orvane_core/circle/state.hpp"
#include "shell/files.hpp"

namespace orvane_core::circle {

namespace fs = std::filesystem;

namespace {

// The 32-bit limits are held in 64 bits so that wide values can be compared with them before any
// narrowing.
constexpr std::int64_t INT32_LOW = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t INT32_HIGH = std::numeric_limits<std::int32_t>::max();

std::int32_t clamp32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp(value, INT32_LOW, INT32_HIGH));
}

// nlohmann keeps integers that fit as signed and larger positive ones as
// unsigned; anything with a fraction or exponent (7.0, 1e2) is a float.
std::optional<std::int32_t> int32_member(const nlohmann::json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end()) return std::nullopt;
    // The library's is_number_integer is true for unsigned values too, so this case must come
    // first. Taken as signed, 18446744073709551615 would become -1 and pass the range check.
    if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT32_HIGH)) return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    if (found->is_number_integer()) {
        auto value = found->get<std::int64_t>();
        if (value < INT32_LOW || value > INT32_HIGH) return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    return std::nullopt;
}

std::optional<shell::Point> read_placement_file(const fs::path& path) {
    // Only a regular file of at most MAX_PLACEMENT_BYTES is read.
    auto text = shell::files::read(path, MAX_PLACEMENT_BYTES);
    // A missing, oversized or malformed file gives the same empty result.
    if (!text) return std::nullopt;
    return parse_placement(*text);
}

// Entry names of `dir`, as stored on POSIX and as UTF-8 on Windows;
// nothing when it cannot be listed.
void list_names(const fs::path& dir, std::vector<std::string>& names) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    // A listing that breaks off partway keeps the names gathered so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        try {
            const auto name = it->path().filename().u8string();
            names.emplace_back(name.begin(), name.end());
        } catch (...) {
            // A Windows name that is no valid UTF-16 names no sibling.
        }
    }
}

// A name of list_names as a path again.
fs::path name_path(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

std::shared_ptr<Circle> circle_of(shell::App& app) { return app.states().get<Circle>(); }

}  // namespace

// ---- pure pieces -------------------------------------------------------

std::int32_t physical_size(std::int32_t logical, double scale) {
    // The fraction is cut off, so 33 at scale 1.5 gives 49. NaN and out-of-range products are
    // handled before the cast, where converting them would be undefined behaviour.
    double value = static_cast<double>(logical) * scale;
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(INT32_LOW)) return static_cast<std::int32_t>(INT32_LOW);
    if (value >= static_cast<double>(INT32_HIGH)) return static_cast<std::int32_t>(INT32_HIGH);
    return static_cast<std::int32_t>(std::trunc(value));
}

std::optional<shell::Point> parse_placement(std::string_view text) {
    // The whole text is the JSON document: the library would skip a byte
    // order mark, and a NUL would end its input early.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
    try {
        auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
        // Both members must be whole numbers in 32-bit range; other members of the object are
        // ignored.
        auto x = int32_member(doc, "x");
        auto y = int32_member(doc, "y");
        if (!x || !y) return std::nullopt;
        return shell::Point{*x, *y};
    } catch (...) {
        // Allocation failure on an absurd file: unusable like any other.
        return std::nullopt;
    }
}

// Gives text such as {"x":-5,"y":40}, which parse_placement reads back to the same point.
std::string format_placement(shell::Point point) {
    std::string text = R"({"x":)";
    text += std::to_string(point.x);
    text += R"(,"y":)";
    text += std::to_string(point.y);
    text += '}';
    return text;
}

// The whole square must lie within one monitor, measured at that monitor's own scale, so a circle
// straddling two monitors does not fit. For a side of 64 on a monitor 1920 wide starting at 0, x =
// 1856 fits and 1857 does not. An empty list fits nothing.
bool placement_fits(shell::Point point, std::span<const shell::Monitor> monitors) {
    return std::ranges::any_of(monitors, [&](const shell::Monitor& monitor) {
        const std::int64_t side = physical_size(CIRCLE_SIDE, monitor.scale);
        const auto& b = monitor.bounds;
        const std::int64_t x = point.x, y = point.y;
        return x >= b.x && y >= b.y && x + side <= std::int64_t{b.x} + b.width &&
               y + side <= std::int64_t{b.y} + b.height;
    });
}

// The first slot is one margin in from the right edge and two fifths down the free height. With a
// work area of 1920 x 1040 at 0,0, a side of 64 and a margin of 16, it is x = 1840, y = 2 * 976 /
// 5 = 390. The step is 64 + 8 = 72, so the next slots are at y = 462 and 534.
shell::Point default_slot(const shell::Monitor& primary,
                          std::span<const std::optional<shell::Point>> siblings) {
    // Widened so that odd monitor figures cannot overflow; the result is clamped.
    const std::int64_t side = physical_size(CIRCLE_SIDE, primary.scale);
    const std::int64_t margin = physical_size(CIRCLE_MARGIN, primary.scale);
    const auto& area = primary.work_area;
    const std::int64_t x0 = std::int64_t{area.x} + area.width - side - margin;
    const std::int64_t y0 = std::int64_t{area.y} + (2 * (std::int64_t{area.height} - side)) / 5;
    const std::int64_t bottom = std::int64_t{area.y} + area.height;

    auto result = [&](std::int64_t y) { return shell::Point{clamp32(x0), clamp32(y)}; };
    // An area too short for even the first slot gets that slot anyway, without a look at the
    // siblings.
    if (y0 + side > bottom) return result(y0);

    std::vector<std::pair<std::int64_t, std::int64_t>> taken;
    taken.reserve(siblings.size());
    for (const auto& sibling : siblings) {
        // A sibling with no readable placement is assumed to stand in the first slot, so it still
        // pushes this circle down.
        if (sibling)
            taken.emplace_back(sibling->x, sibling->y);
        else
            taken.emplace_back(x0, y0);
    }
    auto occupied = [&](std::int64_t y) {
        return std::ranges::any_of(taken, [&](const auto& s) {
            // Squares overlap only when closer than one side on both axes; exactly one side apart
            // merely touches. Siblings are taken to have the same side as this circle.
            return std::abs(s.first - x0) < side && std::abs(s.second - y) < side;
        });
    };

    const std::int64_t step = side + margin / 2;
    std::int64_t y = y0;
    for (std::int64_t k = 1; occupied(y); ++k) {
        // Counted from y0 each time. When the column is full down to the bottom, the search gives
        // up and returns y0, accepting an overlap.
        y = y0 + k * step;
        // A step that does not advance cannot find a free slot either.
        if (step <= 0 || y + side > bottom) return result(y0);
    }
    return result(y);
}

// "dev.orvane.tavik" gives "dev.orvane.". The dot is kept so that a name like "dev.orvanex" does
// not match. An identifier without a dot has no siblings.
std::optional<std::string> sibling_prefix(std::string_view identifier) {
    auto dot = identifier.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return std::string(identifier.substr(0, dot + 1));
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 could only begin overlong two-byte forms, so leaving them out here spares
        // that length a check below.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes would be
        // read.
        if (n - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
            // Each continuation byte adds six bits: E2 82 AC builds up 0x2, 0x82, 0x20AC.
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::vector<std::string> select_sibling_names(std::string_view identifier, std::vector<std::string> entries) {
    auto prefix = sibling_prefix(identifier);
    if (!prefix) return {};
    // The application's own directory also matches the prefix, so it is removed by name.
    std::erase_if(entries, [&](const std::string& name) {
        return !name.starts_with(*prefix) || name == identifier || !is_valid_utf8(name);
    });
    // std::string compares as unsigned bytes (char_traits<char>::lt).
    std::ranges::sort(entries);
    // A sibling may turn up in both listed directories. unique drops only adjacent repeats, which
    // is why the sort comes first.
    auto repeated = std::ranges::unique(entries);
    entries.erase(repeated.begin(), repeated.end());
    return entries;
}

// ---- the store ---------------------------------------------------------

shell::Result<fs::path> placement_path(shell::App& app) {
    auto dir = app.app_config_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / PLACEMENT_FILE;
}

std::optional<shell::Point> read_placement(shell::App& app) {
    auto path = placement_path(app);
    if (!path) return std::nullopt;
    return read_placement_file(*path);
}

std::vector<std::string> sibling_names(shell::App& app) {
    const auto& identifier = app.config().identity.identifier;
    if (!sibling_prefix(identifier)) return {};
    std::vector<std::string> entries;
    // Siblings keep their directories beside this application's, hence the parent. If one of the
    // two locations is unavailable, the names from the other still count.
    if (auto dir = app.app_config_dir()) list_names(dir->parent_path(), entries);
    if (auto dir = app.app_local_data_dir()) list_names(dir->parent_path(), entries);
    return select_sibling_names(identifier, std::move(entries));
}

std::optional<InitialPlacement> initial_placement(shell::App& app, shell::Window& circle) {
    if (auto stored = read_placement(app)) {
        auto monitors = circle.available_monitors();
        // If the monitors cannot be listed, the stored point cannot be checked and the default
        // slot is used instead.
        if (monitors && placement_fits(*stored, *monitors)) return InitialPlacement{*stored, true};
    }

    auto primary = circle.primary_monitor();
    // A failed query and a desktop without a primary monitor both end without a placement.
    if (!primary || !*primary) return std::nullopt;

    std::vector<std::optional<shell::Point>> siblings;
    auto names = sibling_names(app);
    auto config_dir = app.app_config_dir();
    for (const auto& name : names) {
        // Names may come from the data directory alone, so a sibling can lack a file here; its
        // empty entry then makes default_slot count it in the first slot.
        if (config_dir)
            siblings.push_back(
                read_placement_file(config_dir->parent_path() / name_path(name) / PLACEMENT_FILE));
        else
            siblings.push_back(std::nullopt);
    }
    return InitialPlacement{default_slot(**primary, siblings), false};
}

void discard_interrupted_save(shell::App& app) {
    if (auto path = placement_path(app)) shell::files::discard_interrupted(*path);
}

void adopt_placement(shell::App& app, shell::Point point, bool from_file) {
    auto circle = circle_of(app);
    if (!circle) return;
    std::lock_guard lock(circle->mutex);
    circle->position = point;
    // A computed slot leaves `saved` empty, so the next save_placement writes it even if the
    // circle never moves.
    circle->saved = from_file ? std::optional(point) : std::nullopt;
}

void record_move(shell::App& app, shell::Point point) {
    auto circle = circle_of(app);
    if (!circle) return;
    std::lock_guard lock(circle->mutex);
    // `saved` stays as it is; the difference is what tells save_placement there is something to
    // write.
    circle->position = point;
}

void save_placement(shell::App& app) {
    auto circle = circle_of(app);
    if (!circle) return;
    // Asked before locking: nothing calls into the shell under the lock.
    auto path = placement_path(app);
    // The lock covers the whole write so two saves never interleave.
    std::lock_guard lock(circle->mutex);
    // Nothing is written before a position is known, or when the circle is back at the point
    // already on disk.
    if (!circle->position || circle->saved == circle->position) return;
    if (!path) return;

    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return;
    // Any failure returns with `saved` unchanged, so a later call tries the write again.
    if (!shell::files::replace(*path, format_placement(*circle->position))) return;
    circle->saved = circle->position;
}

}  // namespace orvane_core::circle

#include "orvane_core/circle/placement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "orvane_core/circle/state.hpp"

namespace orvane_core::circle {

namespace fs = std::filesystem;

namespace {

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

// POSIX reads: a stream would throw on some read errors (a directory in the
// file's place), and nothing may escape this module as an exception. Only a
// regular file of at most MAX_PLACEMENT_BYTES is read; O_NONBLOCK keeps a
// FIFO in its place from blocking the open.
std::optional<std::string> read_text(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > static_cast<off_t>(MAX_PLACEMENT_BYTES)) {
        ::close(fd);
        return std::nullopt;
    }
    // The size may change after fstat (or lie, as in /proc): read one byte
    // past the bound to tell.
    std::string text;
    char buffer[4096];
    for (;;) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ::close(fd);
            if (got < 0) return std::nullopt;
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > MAX_PLACEMENT_BYTES) {
            ::close(fd);
            return std::nullopt;
        }
    }
}

std::optional<shell::Point> read_placement_file(const fs::path& path) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    return parse_placement(*text);
}

// Entry names of `dir`; nothing when it cannot be listed.
void list_names(const fs::path& dir, std::vector<std::string>& names) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        names.push_back(it->path().filename().native());
    }
}

std::shared_ptr<Circle> circle_of(shell::App& app) { return app.states().get<Circle>(); }

// A file the user made read-only is left alone: replacing it by rename would
// succeed whatever its mode, since only the directory's mode counts.
bool write_protected(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return false;
    constexpr auto any_write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if ((status.permissions() & any_write) == fs::perms::none) return true;
    return ::access(path.c_str(), W_OK) != 0;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        auto written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The file a save lands in: `path`, or the end of its chain of symlinks, so
// that a linked circle.json stays a link. None for a loop or an unreadable link.
std::optional<fs::path> write_target(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        // A path that cannot be examined is returned as is: writing it fails.
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        auto link = fs::read_symlink(path, ec);
        if (ec) return std::nullopt;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return std::nullopt;
}

void sync_directory(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// The plain write: truncate and write in place. For a folder where no
// temporary file can be made; a crash in between may leave it partial.
bool write_in_place(const fs::path& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ok = ok && ::ftruncate(fd, 0) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// Writes `text` to a temporary file beside `path` and renames it over
// `path`, so a reader (or a crash) never sees a half-written circle.json. The
// temporary name is fixed per target: a save killed half-way leaves at most
// that one file, which the next save replaces.
bool replace_file(const fs::path& path, std::string_view text) {
    // Appended piecewise: g++ 12 at -O2 gives a false -Wrestrict on
    // "." + std::string (GCC bug 105329); fixed in g++ 13.
    std::string name = path.filename().native();
    name += ".tmp";
    const fs::path temp = path.parent_path() / name;

    struct stat old {};
    const bool exists = ::lstat(path.c_str(), &old) == 0;
    (void)::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return exists && S_ISREG(old.st_mode) && write_in_place(path, text);

    bool ok = true;
    if (exists && S_ISREG(old.st_mode)) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && write_all(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    sync_directory(path.parent_path());
    return true;
}

// Where circle.json is a link, only a regular file (or nothing) at its end is
// written: a link to a device or a folder is never replaced.
bool save_text(const fs::path& path, std::string_view text) {
    auto target = write_target(path);
    if (!target) return false;
    if (*target != path) {
        struct stat info {};
        if (::lstat(target->c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return false;
    }
    if (write_protected(*target)) return false;
    return replace_file(*target, text);
}

}  // namespace

// ---- pure pieces -------------------------------------------------------

std::int32_t physical_size(std::int32_t logical, double scale) {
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
        auto x = int32_member(doc, "x");
        auto y = int32_member(doc, "y");
        if (!x || !y) return std::nullopt;
        return shell::Point{*x, *y};
    } catch (...) {
        // Allocation failure on an absurd file: unusable like any other.
        return std::nullopt;
    }
}

std::string format_placement(shell::Point point) {
    std::string text = R"({"x":)";
    text += std::to_string(point.x);
    text += R"(,"y":)";
    text += std::to_string(point.y);
    text += '}';
    return text;
}

bool placement_fits(shell::Point point, std::span<const shell::Monitor> monitors) {
    return std::ranges::any_of(monitors, [&](const shell::Monitor& monitor) {
        const std::int64_t side = physical_size(CIRCLE_SIDE, monitor.scale);
        const auto& b = monitor.bounds;
        const std::int64_t x = point.x, y = point.y;
        return x >= b.x && y >= b.y && x + side <= std::int64_t{b.x} + b.width &&
               y + side <= std::int64_t{b.y} + b.height;
    });
}

shell::Point default_slot(const shell::Monitor& primary, std::span<const std::optional<shell::Point>> siblings) {
    // Widened so that odd monitor figures cannot overflow; the result is clamped.
    const std::int64_t side = physical_size(CIRCLE_SIDE, primary.scale);
    const std::int64_t margin = physical_size(CIRCLE_MARGIN, primary.scale);
    const auto& area = primary.work_area;
    const std::int64_t x0 = std::int64_t{area.x} + area.width - side - margin;
    const std::int64_t y0 = std::int64_t{area.y} + (2 * (std::int64_t{area.height} - side)) / 5;
    const std::int64_t bottom = std::int64_t{area.y} + area.height;

    auto result = [&](std::int64_t y) { return shell::Point{clamp32(x0), clamp32(y)}; };
    if (y0 + side > bottom) return result(y0);

    std::vector<std::pair<std::int64_t, std::int64_t>> taken;
    taken.reserve(siblings.size());
    for (const auto& sibling : siblings) {
        if (sibling) taken.emplace_back(sibling->x, sibling->y);
        else taken.emplace_back(x0, y0);
    }
    auto occupied = [&](std::int64_t y) {
        return std::ranges::any_of(taken, [&](const auto& s) {
            return std::abs(s.first - x0) < side && std::abs(s.second - y) < side;
        });
    };

    const std::int64_t step = side + margin / 2;
    std::int64_t y = y0;
    for (std::int64_t k = 1; occupied(y); ++k) {
        y = y0 + k * step;
        // A step that does not advance cannot find a free slot either.
        if (step <= 0 || y + side > bottom) return result(y0);
    }
    return result(y);
}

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
        } else if (c >= 0xC2 && c <= 0xDF) {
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
        if (n - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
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
    std::erase_if(entries, [&](const std::string& name) {
        return !name.starts_with(*prefix) || name == identifier || !is_valid_utf8(name);
    });
    // std::string compares as unsigned bytes (char_traits<char>::lt).
    std::ranges::sort(entries);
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
    if (auto dir = app.app_config_dir()) list_names(dir->parent_path(), entries);
    if (auto dir = app.app_local_data_dir()) list_names(dir->parent_path(), entries);
    return select_sibling_names(identifier, std::move(entries));
}

std::optional<InitialPlacement> initial_placement(shell::App& app, shell::Window& circle) {
    if (auto stored = read_placement(app)) {
        auto monitors = circle.available_monitors();
        if (monitors && placement_fits(*stored, *monitors)) return InitialPlacement{*stored, true};
    }

    auto primary = circle.primary_monitor();
    if (!primary || !*primary) return std::nullopt;

    std::vector<std::optional<shell::Point>> siblings;
    auto names = sibling_names(app);
    auto config_dir = app.app_config_dir();
    for (const auto& name : names) {
        if (config_dir) siblings.push_back(read_placement_file(config_dir->parent_path() / name / PLACEMENT_FILE));
        else siblings.push_back(std::nullopt);
    }
    return InitialPlacement{default_slot(**primary, siblings), false};
}

void adopt_placement(shell::App& app, shell::Point point, bool from_file) {
    auto circle = circle_of(app);
    if (!circle) return;
    std::lock_guard lock(circle->mutex);
    circle->position = point;
    circle->saved = from_file ? std::optional(point) : std::nullopt;
}

void record_move(shell::App& app, shell::Point point) {
    auto circle = circle_of(app);
    if (!circle) return;
    std::lock_guard lock(circle->mutex);
    circle->position = point;
}

void save_placement(shell::App& app) {
    auto circle = circle_of(app);
    if (!circle) return;
    // Asked before locking: nothing calls into the shell under the lock.
    auto path = placement_path(app);
    // The lock covers the whole write so two saves never interleave.
    std::lock_guard lock(circle->mutex);
    if (!circle->position || circle->saved == circle->position) return;
    if (!path) return;

    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return;
    if (!save_text(*path, format_placement(*circle->position))) return;
    circle->saved = circle->position;
}

}  // namespace orvane_core::circle

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/geometry.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

// Where the circle window stands and how circle.json remembers it. Positions
// are the window's top-left corner in physical pixels.
namespace orvane_core::circle {

inline constexpr std::int32_t CIRCLE_SIDE = 64;    // logical pixels
inline constexpr std::int32_t CIRCLE_MARGIN = 16;  // logical pixels, to the work area's right edge

inline constexpr std::string_view PLACEMENT_FILE = "circle.json";
// A larger circle.json (or a sibling's) is unusable unread.
inline constexpr std::size_t MAX_PLACEMENT_BYTES = 64 * 1024;

// ---- pure pieces -------------------------------------------------------

// logical × scale, truncated toward zero, clamped to int32; NaN gives 0.
[[nodiscard]] std::int32_t physical_size(std::int32_t logical, double scale);

// The strict reader: an object with integer "x" and "y" in int32, in any
// order, extra members ignored, and nothing but whitespace around it (no
// byte order mark, no NUL). Anything else is unusable.
[[nodiscard]] std::optional<shell::Point> parse_placement(std::string_view text);

// The exact written form: {"x":1840,"y":390}
[[nodiscard]] std::string format_placement(shell::Point point);

// True when the circle's square at `point` lies inside the full bounds of at
// least one monitor, measured with that monitor's scale.
[[nodiscard]] bool placement_fits(shell::Point point, std::span<const shell::Monitor> monitors);

// The default spot on `primary`, stepping down past the siblings' circles.
// A sibling given as none is taken to stand at the unstepped default.
[[nodiscard]] shell::Point default_slot(const shell::Monitor& primary,
                                        std::span<const std::optional<shell::Point>> siblings);

// "dev.orvane." for "dev.orvane.tavik"; none without a dot.
[[nodiscard]] std::optional<std::string> sibling_prefix(std::string_view identifier);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// From raw directory entry names: those sharing the prefix, not the
// identifier itself, valid UTF-8, sorted by bytes, each once.
[[nodiscard]] std::vector<std::string> select_sibling_names(std::string_view identifier,
                                                            std::vector<std::string> entries);

// ---- the store, through the shell --------------------------------------

struct InitialPlacement {
    shell::Point point;
    bool from_file = false;
    friend bool operator==(const InitialPlacement&, const InitialPlacement&) = default;
};

[[nodiscard]] shell::Result<std::filesystem::path> placement_path(shell::App& app);

// None when circle.json is missing, unreadable or unusable.
[[nodiscard]] std::optional<shell::Point> read_placement(shell::App& app);

// Entries of the parents of the configuration and local-data directories
// that name sibling applications.
[[nodiscard]] std::vector<std::string> sibling_names(shell::App& app);

// The stored point if it still fits on a monitor, else the default slot on
// the primary monitor; none without a primary monitor. Changes nothing.
[[nodiscard]] std::optional<InitialPlacement> initial_placement(shell::App& app, shell::Window& circle);

// Removes the temporary file a save killed half-way left beside circle.json.
// At start, before anything saves.
void discard_interrupted_save(shell::App& app);

void adopt_placement(shell::App& app, shell::Point point, bool from_file);
void record_move(shell::App& app, shell::Point point);

// Writes `position` when it differs from `saved`, through a symlinked
// circle.json to its target, by rename of one fixed temporary file, or in
// place when no temporary file can be made beside a writable target. Silent
// on failure; a failed save leaves `saved` alone so the next one tries again.
void save_placement(shell::App& app);

}  // namespace orvane_core::circle

/*
 * Gives the placement tests a registered circle and a table-driven check for unusual things found
 * in place of circle.json. SetUp only names the folders and does not create them, so a test starts
 * with no file. The helpers read and write the circle's position and saved point under its mutex,
 * around calls into the store. check_hostile runs plant, read, save and inspect for each case,
 * with the read passed in so that a caller can put a time limit on it.
 */
#pragma once

// The placement store's fixture: a fake shell whose config and local-data
// folders lie in a fresh temporary directory, with the circle's state managed.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_shell.hpp"
#include "orvane_core/circle/circle.hpp"
#include "temp_dir.hpp"

namespace tavik::test {

inline const shell::Monitor FHD{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};

class Store : public ::testing::Test {
protected:
    using Point = shell::Point;
    using path = std::filesystem::path;

    void SetUp() override {
        config_dir = temp.path() / "config" / "dev.orvane.tavik";
        data_dir = temp.path() / "data" / "dev.orvane.tavik";
        app.set_config_dir(config_dir);
        app.set_local_data_dir(data_dir);
        app.set_monitors({FHD});
        circle = std::make_shared<orvane_core::circle::Circle>();
        app.states().manage(circle);
    }

    path file() const { return config_dir / "circle.json"; }
    std::optional<Point> position() {
        std::lock_guard lock(circle->mutex);
        return circle->position;
    }
    std::optional<Point> saved() {
        std::lock_guard lock(circle->mutex);
        return circle->saved;
    }
    void set_position(std::optional<Point> position, std::optional<Point> saved_point) {
        std::lock_guard lock(circle->mutex);
        circle->position = position;
        circle->saved = saved_point;
    }
    // Throws if the folder does not exist, and the order of the names is unspecified, so compare
    // whole lists only when one entry is expected.
    std::vector<std::string> entries(const path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Something planted where circle.json should be: what is read, and what a
    // save of (10, 20) leaves behind.
    struct HostileCase {
        const char* name;
        std::function<void(const path&)> plant;
        std::optional<Point> read;
        bool saved;  // the save of (10, 20) took
        std::function<void(const path&)> after;
    };
    // The returned check owns its text, so it stays valid inside a table of cases.
    static std::function<void(const path&)> holds(std::string text) {
        return [text = std::move(text)](const path& f) { EXPECT_EQ(read_file(f), text); };
    }
    // `read` reads the placement and tells whether it had to be released.
    void check_hostile(const std::vector<HostileCase>& cases,
                       const std::function<std::optional<Point>(bool& blocked)>& read) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The link cases put their targets in elsewhere, so both folders are cleared to keep
            // one case from feeding the next.
            std::filesystem::remove_all(config_dir);
            std::filesystem::remove_all(temp.path() / "elsewhere");
            std::filesystem::create_directories(config_dir);
            c.plant(file());
            bool blocked = false;
            EXPECT_EQ(read(blocked), c.read);
            EXPECT_FALSE(blocked);

            // Clearing saved matters: a (10, 20) left by the previous case would make a refused
            // save look successful.
            set_position(Point{10, 20}, std::nullopt);
            orvane_core::circle::save_placement(app);
            EXPECT_EQ(saved(), c.saved ? std::optional(Point{10, 20}) : std::nullopt);
            c.after(file());
            // Holds for refused saves too: no temporary file may stay behind.
            for (const auto& name : entries(config_dir)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
        }
    }

    TempDir temp;
    path config_dir;
    path data_dir;
    tavik::fake::App app;
    std::shared_ptr<orvane_core::circle::Circle> circle;
};

}  // namespace tavik::test

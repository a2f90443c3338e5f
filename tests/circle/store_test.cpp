// The placement store against the fake shell and a temporary directory; the
// cases that need POSIX files (FIFOs, links, modes, fork, readers that never
// hold a save off) are in store_posix_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane_core::circle;
using shell::Monitor;
using shell::Point;
using tavik::test::FHD;
using tavik::test::read_file;
using tavik::test::Store;
using tavik::test::write_file;

// What the worker does at start: create, place, adopt, save.
TEST_F(Store, InitialPlacementCases) {
    // This monitor lies left of the primary, so its x runs from -1920 to 0, and a negative stored
    // x such as -100 is a valid position, not an error.
    const Monitor secondary{{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1040}, 1.0};
    struct Case {
        const char* name;
        std::vector<Monitor> monitors;
        std::map<std::string, std::string> files;  // relative to the temp root
        std::optional<Point> expected;             // none: the window is never moved
        std::optional<std::string> file_after;     // none: circle.json does not exist
    };
    const std::string own = "config/dev.orvane.tavik/circle.json";
    // The default follows the scale: x is 1840, 1820 and 1800 at 1.0, 1.25 and 1.5. A sibling at
    // or near the default pushes the circle down by 72, so 390 becomes 462 and then 534. A sibling
    // at (1830,462) still takes the second place although its x differs, while one at (1000,100)
    // takes none. A sibling whose file is missing or unusable counts as standing at the default.
    const std::vector<Case> cases{
        {"no file, scale 1.0", {FHD}, {}, Point{1840, 390}, R"({"x":1840,"y":390})"},
        {"no file, scale 1.25",
         {Monitor{FHD.bounds, FHD.work_area, 1.25}},
         {},
         Point{1820, 384},
         R"({"x":1820,"y":384})"},
        {"no file, scale 1.5",
         {Monitor{FHD.bounds, FHD.work_area, 1.5}},
         {},
         Point{1800, 377},
         R"({"x":1800,"y":377})"},
        {"one sibling at the default",
         {FHD},
         {{"config/dev.orvane.ax/circle.json", R"({"x":1840,"y":390})"}},
         Point{1840, 462},
         R"({"x":1840,"y":462})"},
        {"two siblings",
         {FHD},
         {{"config/dev.orvane.ax/circle.json", R"({"x":1840,"y":390})"},
          {"config/dev.orvane.bx/circle.json", R"({"x":1830,"y":462})"}},
         Point{1840, 534},
         R"({"x":1840,"y":534})"},
        {"sibling only under local data, no circle.json",
         {FHD},
         {{"data/dev.orvane.cx/settings", "{}"}},
         Point{1840, 462},
         R"({"x":1840,"y":462})"},
        {"sibling with an unusable circle.json",
         {FHD},
         {{"config/dev.orvane.ax/circle.json", "{\"x\":1}"}},
         Point{1840, 462},
         R"({"x":1840,"y":462})"},
        {"sibling found under local data, its file read from the config parent",
         {FHD},
         {{"data/dev.orvane.cx/x", ""}, {"config/dev.orvane.cx/circle.json", R"({"x":1000,"y":100})"}},
         Point{1840, 390},
         R"({"x":1840,"y":390})"},
        {"stranger's circle is no sibling",
         {FHD},
         {{"config/org.other.app/circle.json", R"({"x":1840,"y":390})"}},
         Point{1840, 390},
         R"({"x":1840,"y":390})"},
        {"stored point fits: kept, nothing written",
         {Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}},
         {{own, "{ \"y\": 1000, \"x\": 1850 }\n"}},
         Point{1850, 1000},
         "{ \"y\": 1000, \"x\": 1850 }\n"},
        {"stored point off the edge: default written",
         {FHD},
         {{own, R"({"x":1870,"y":1000})"}},
         Point{1840, 390},
         R"({"x":1840,"y":390})"},
        {"stored point unusable: default written",
         {FHD},
         {{own, R"({"x":7.0,"y":5})"}},
         Point{1840, 390},
         R"({"x":1840,"y":390})"},
        {"stored point on a secondary monitor's taskbar",
         {FHD, secondary},
         {{own, R"({"y":1010, "x":-100})"}},
         Point{-100, 1010},
         R"({"y":1010, "x":-100})"},
        {"no monitors at all: window left alone", {}, {}, std::nullopt, std::nullopt},
        {"no monitors, stored point kept on disk",
         {},
         {{own, R"({"x":5,"y":5})"}},
         std::nullopt,
         R"({"x":5,"y":5})"},
    };
    // Each case gets its own root, app and Circle, because the files of one case would turn up as
    // siblings or stored points in the next. The fixture's own app is not used here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavik::test::TempDir root;
        tavik::fake::App fresh;
        fresh.set_config_dir(root.path() / "config" / "dev.orvane.tavik");
        fresh.set_local_data_dir(root.path() / "data" / "dev.orvane.tavik");
        fresh.set_monitors(c.monitors);
        auto state = std::make_shared<Circle>();
        fresh.states().manage(state);
        // The files must be in place before open_circle, which looks for siblings and the stored
        // point while it runs. write_file creates the parent directories, and those directory
        // names are what the sibling search finds.
        for (const auto& [relative, text] : c.files) write_file(root.path() / relative, text);

        ASSERT_TRUE(open_circle(fresh).has_value());
        auto window = fresh.window("circle");
        ASSERT_TRUE(window);
        // The fake window's position is empty until something moves it, so this also checks that
        // with no monitors the window was not touched.
        EXPECT_EQ(window->position(), c.expected);
        EXPECT_EQ(read_file(root.path() / own), c.file_after);
        // The position and saved fields are guarded by this mutex, since moves and saves may come
        // from different threads.
        std::lock_guard lock(state->mutex);
        EXPECT_EQ(state->position, c.expected);
        // A default placement has been written by the time open_circle returns, so saved equals
        // position whether the point came from the file or was chosen. Without monitors both stay
        // empty, even with a point on disk.
        EXPECT_EQ(state->saved, c.expected);
    }
}

// The stored point (100,100) would fit the screen, but without the list of monitors that cannot be
// checked, so the default on the primary monitor is taken. The flag is false because the point did
// not come from the file.
TEST_F(Store, FailingMonitorQueryDropsTheStoredPoint) {
    write_file(file(), R"({"x":100,"y":100})");
    app.failures.fail("available_monitors");
    auto window = app.add_window("circle");
    EXPECT_EQ(initial_placement(app, *window), (InitialPlacement{{1840, 390}, false}));
}

// The second member of InitialPlacement tells whether the point is the one on disk, the same
// meaning as the last argument of adopt_placement. A stored point that no longer fits yields the
// default with false, so that a later save writes it.
TEST_F(Store, StoredPointIsMarkedFromFile) {
    auto window = app.add_window("circle");
    write_file(file(), R"({"x":100,"y":200})");
    EXPECT_EQ(initial_placement(app, *window), (InitialPlacement{{100, 200}, true}));
    write_file(file(), R"({"x":1870,"y":1000})");
    EXPECT_EQ(initial_placement(app, *window), (InitialPlacement{{1840, 390}, false}));
    EXPECT_EQ(read_file(file()), R"({"x":1870,"y":1000})");  // choosing writes nothing
}

// The default is computed from the primary monitor, so when that query fails and no point is
// stored there is nothing to choose, and the result is empty instead of a guessed point.
TEST_F(Store, FailingPrimaryQueryChoosesNothing) {
    app.failures.fail("primary_monitor");
    auto window = app.add_window("circle");
    EXPECT_EQ(initial_placement(app, *window), std::nullopt);
}

// The sibling is found through the local data parent, but its circle.json would be under the
// config parent, which is unknown here. It is therefore taken to stand at the default, and this
// circle moves one step down, from 390 to 462.
TEST_F(Store, WithoutConfigDirSiblingsStandAtTheDefault) {
    app.set_config_dir(std::nullopt);
    fs::create_directories(temp.path() / "data" / "dev.orvane.other");
    auto window = app.add_window("circle");
    EXPECT_EQ(initial_placement(app, *window), (InitialPlacement{{1840, 462}, false}));
    adopt_placement(app, {1840, 462}, false);
    // With no path to write to, the save must leave saved empty, as marking the point saved would
    // claim a file that does not exist.
    save_placement(app);
    EXPECT_EQ(saved(), std::nullopt);
    EXPECT_FALSE(fs::exists(temp.path() / "config"));
}

// Key order and extra keys do not matter, but both coordinates must be there. Whatever stops the
// read, be it a missing file, a directory in its place or no config directory, gives the same
// empty result.
TEST_F(Store, ReadPlacement) {
    EXPECT_EQ(read_placement(app), std::nullopt);
    write_file(file(), R"({"y":5,"x":7,"note":1})");
    EXPECT_EQ(read_placement(app), (Point{7, 5}));
    write_file(file(), R"({"x":7})");
    EXPECT_EQ(read_placement(app), std::nullopt);
    fs::remove(file());
    fs::create_directory(file());  // a directory where the file should be
    EXPECT_EQ(read_placement(app), std::nullopt);
    app.set_config_dir(std::nullopt);
    EXPECT_FALSE(placement_path(app).has_value());
    EXPECT_EQ(read_placement(app), std::nullopt);
}

TEST_F(Store, PlacementPathJoinsTheConfigDir) {
    EXPECT_EQ(placement_path(app), config_dir / "circle.json");
    EXPECT_FALSE(fs::exists(config_dir));  // creates nothing
}

// The result is the sorted union of both parents without duplicates: dev.orvane.b is in both and
// appears once. The app's own name and names outside the dev.orvane prefix are left out.
TEST_F(Store, SiblingNamesFromBothParents) {
    fs::create_directories(temp.path() / "config" / "dev.orvane.b");
    fs::create_directories(temp.path() / "config" / "dev.orvane.tavik");
    fs::create_directories(temp.path() / "config" / "org.other");
    fs::create_directories(temp.path() / "data" / "dev.orvane.a");
    write_file(temp.path() / "data" / "dev.orvane.b", "a file counts too");
    EXPECT_EQ(sibling_names(app), (std::vector<std::string>{"dev.orvane.a", "dev.orvane.b"}));

    // Without the config parent, dev.orvane.b is still found, because the plain file of that name
    // under data counts as well.
    app.set_config_dir(std::nullopt);
    EXPECT_EQ(sibling_names(app), (std::vector<std::string>{"dev.orvane.a", "dev.orvane.b"}));
    app.set_local_data_dir(std::nullopt);
    EXPECT_TRUE(sibling_names(app).empty());

    app.set_config_dir(config_dir);
    // An identifier without a dot has no prefix to share with others, so there are no siblings
    // even though both parents are readable again.
    app.mutable_config().identity.identifier = "tavik";
    EXPECT_TRUE(sibling_names(app).empty());
}

TEST_F(Store, AdoptAndRecordMove) {
    adopt_placement(app, {10, 20}, true);
    EXPECT_EQ(position(), (Point{10, 20}));
    EXPECT_EQ(saved(), (Point{10, 20}));
    // Adopting with false also clears an earlier saved point. If (10,20) stayed there, a later
    // move back to it would look already written.
    adopt_placement(app, {30, 40}, false);
    EXPECT_EQ(position(), (Point{30, 40}));
    EXPECT_EQ(saved(), std::nullopt);
    record_move(app, {-1200, 300});
    EXPECT_EQ(position(), (Point{-1200, 300}));
    EXPECT_EQ(saved(), std::nullopt);
    EXPECT_FALSE(fs::exists(file()));  // a move never writes
}

TEST_F(Store, SaveWritesTheExactFormAndCreatesTheDirectory) {
    set_position(Point{-1200, 300}, std::nullopt);
    save_placement(app);
    EXPECT_EQ(read_file(file()), R"({"x":-1200,"y":300})");
    EXPECT_EQ(saved(), (Point{-1200, 300}));
    // The temporary file is renamed away, never left behind.
    EXPECT_EQ(entries(config_dir), std::vector<std::string>{"circle.json"});
}

// The save compares the position with the saved point in memory and does not look at the file's
// content. A foreign change therefore survives until the circle moves; after the move to
// (1700,390) the file is written again.
TEST_F(Store, TwoSavesWithoutAMoveWriteOnce) {
    set_position(Point{1840, 390}, std::nullopt);
    save_placement(app);
    ASSERT_EQ(read_file(file()), R"({"x":1840,"y":390})");
    write_file(file(), "changed by someone else");
    save_placement(app);
    EXPECT_EQ(read_file(file()), "changed by someone else");
    record_move(app, {1700, 390});
    save_placement(app);
    EXPECT_EQ(read_file(file()), R"({"x":1700,"y":390})");
}

TEST_F(Store, NothingToSave) {
    save_placement(app);  // no position
    EXPECT_FALSE(fs::exists(config_dir));
    set_position(Point{1, 2}, Point{1, 2});
    save_placement(app);  // already on disk
    EXPECT_FALSE(fs::exists(config_dir));
}

// On POSIX a rename can replace a read-only file as long as the directory is writable, so writing
// through a temporary file does not protect it by itself. The save has to respect the file's own
// mode.
TEST_F(Store, ReadOnlyFileIsRetriedNotReplaced) {
    write_file(file(), R"({"x":1,"y":1})");
    fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    set_position(Point{1840, 390}, std::nullopt);

    save_placement(app);
    save_placement(app);
    EXPECT_EQ(read_file(file()), R"({"x":1,"y":1})");
    // Saved stays empty after a failure, and that is what makes the next save try again without a
    // new move.
    EXPECT_EQ(saved(), std::nullopt);
    EXPECT_EQ(entries(config_dir), std::vector<std::string>{"circle.json"});

    fs::permissions(file(), fs::perms::owner_write, fs::perm_options::add);
    save_placement(app);
    EXPECT_EQ(read_file(file()), R"({"x":1840,"y":390})");
    EXPECT_EQ(saved(), (Point{1840, 390}));
}

TEST_F(Store, UncreatableDirectoryIsRetried) {
    // A regular file where a parent directory should be.
    write_file(temp.path() / "blocked", "");
    // Creating this directory fails because one of its parents is a regular file. Once that file
    // is removed, the same position is written by the next save.
    app.set_config_dir(temp.path() / "blocked" / "dev.orvane.tavik");
    set_position(Point{5, 6}, std::nullopt);
    save_placement(app);
    EXPECT_EQ(saved(), std::nullopt);

    fs::remove(temp.path() / "blocked");
    save_placement(app);
    EXPECT_EQ(saved(), (Point{5, 6}));
    EXPECT_EQ(read_file(temp.path() / "blocked" / "dev.orvane.tavik" / "circle.json"), R"({"x":5,"y":6})");
}

// Moves from the UI thread while the worker saves: the last move always
// reaches the file with the next save.
TEST_F(Store, MovesDuringSavesAreWrittenByTheNextSave) {
    // A move can arrive between a save's reading of the position and its marking of the point as
    // saved. If the save wrote (299,-299) but marked (300,-300), the last move would count as
    // written and be lost.
    std::thread mover([&] {
        for (int i = 1; i <= 300; ++i) record_move(app, {i, -i});
    });
    for (int i = 0; i < 100; ++i) save_placement(app);
    mover.join();
    // After the join no more moves come, so this save must bring the file to (300,-300) however
    // the two threads interleaved before.
    save_placement(app);
    EXPECT_EQ(read_file(file()), R"({"x":300,"y":-300})");
    EXPECT_EQ(saved(), (Point{300, -300}));
}

// Whatever sits where circle.json should be: what is read, and what a save
// leaves behind.
TEST_F(Store, HostileFiles) {
    // The object is 13 bytes long, so the padding brings the text to exactly MAX_PLACEMENT_BYTES.
    // One more space puts it over the bound, which tests both sides of the limit with otherwise
    // valid JSON.
    const std::string padded = std::string(R"({"x":1,"y":2})") + std::string(MAX_PLACEMENT_BYTES - 13, ' ');
    const std::string written = R"({"x":10,"y":20})";
    const std::vector<HostileCase> cases{
        {"directory: unusable, left alone", [](const fs::path& f) { fs::create_directory(f); }, std::nullopt,
         false, [](const fs::path& f) { EXPECT_TRUE(fs::is_directory(fs::symlink_status(f))); }},
        {"huge sparse file: unusable unread, replaced",
         [](const fs::path& f) {
             // The file starts with a valid object and is then stretched to 1 GiB, so its size
             // alone must rule it out.
             write_file(f, R"({"x":1,"y":2})");
             fs::resize_file(f, std::uintmax_t{1} << 30);
         },
         std::nullopt, true, holds(written)},
        {"one byte over the bound: unusable", [&](const fs::path& f) { write_file(f, padded + " "); },
         std::nullopt, true, holds(written)},
        {"exactly at the bound: read", [&](const fs::path& f) { write_file(f, padded); }, Point{1, 2}, true,
         holds(written)},
        {"NUL and garbage after the object",
         [](const fs::path& f) { write_file(f, std::string(R"({"x":100,"y":200})") + '\0' + "garbage"); },
         std::nullopt, true, holds(written)},
        {"byte order mark", [](const fs::path& f) { write_file(f, "\xEF\xBB\xBF{\"x\":100,\"y\":200}"); },
         std::nullopt, true, holds(written)},
        {"stale temporary file of a killed save: replaced, not piled up",
         [](const fs::path& f) {
             // The main file is complete and is still read as (1,2). The cut-off temporary file
             // beside it must neither be read in its place nor block the next save.
             write_file(f, R"({"x":1,"y":2})");
             write_file(f.parent_path() / "circle.json.tmp", R"({"x":3,)");
         },
         Point{1, 2}, true, holds(written)},
    };
    check_hostile(cases, [&](bool&) { return read_placement(app); });
}

// This app has a config directory but no managed Circle, so the missing state alone makes the
// three calls do nothing.
TEST_F(Store, WithoutCircleNothingHappens) {
    tavik::fake::App bare;
    bare.set_config_dir(config_dir);
    adopt_placement(bare, {1, 1}, false);
    record_move(bare, {1, 1});
    save_placement(bare);
    EXPECT_FALSE(fs::exists(config_dir));
}

}  // namespace

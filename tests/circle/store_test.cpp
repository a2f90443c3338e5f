// The placement store against the fake shell and a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_shell.hpp"
#include "orvane_core/circle/circle.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane_core::circle;
using shell::Monitor;
using shell::Point;
using shell::Rect;
using tavik::test::read_file;
using tavik::test::write_file;

// The work area is 40 pixels shorter than the monitor's bounds. The tests need that gap to tell a
// default taken from the work area from a stored point checked against the bounds.
const Monitor FHD{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};

// Holds an app with a registered Circle and one monitor, but creates no folders and no window. A
// test can therefore check that an operation leaves the disk untouched.
class Store : public ::testing::Test {
protected:
    void SetUp() override {
        config_dir = temp.path() / "config" / "dev.orvane.tavik";
        data_dir = temp.path() / "data" / "dev.orvane.tavik";
        app.set_config_dir(config_dir);
        app.set_local_data_dir(data_dir);
        app.set_monitors({FHD});
        circle = std::make_shared<Circle>();
        app.states().manage(circle);
    }

    fs::path file() const { return config_dir / "circle.json"; }
    // Returns a copy taken under the lock, so that tests which run a second thread never read a
    // half-updated point.
    std::optional<Point> position() {
        std::lock_guard lock(circle->mutex);
        return circle->position;
    }
    std::optional<Point> saved() {
        std::lock_guard lock(circle->mutex);
        return circle->saved;
    }
    // Sets both points at once to start from a chosen state. An empty saved point means nothing is
    // known to be on disk, so the next save must write.
    void set_position(std::optional<Point> position, std::optional<Point> saved_point) {
        std::lock_guard lock(circle->mutex);
        circle->position = position;
        circle->saved = saved_point;
    }
    // Lists all names in a folder, hidden or temporary ones included, in no fixed order. This is
    // how the tests notice leftovers of a save.
    std::vector<std::string> entries(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        return names;
    }

    tavik::test::TempDir temp;
    fs::path config_dir;
    fs::path data_dir;
    tavik::fake::App app;
    std::shared_ptr<Circle> circle;
};

// What the worker does at start: create, place, adopt, save.
TEST_F(Store, InitialPlacementCases) {
    // Lies left of the primary monitor, so its x coordinates run from -1920 up to 0.
    const Monitor secondary{{-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1040}, 1.0};
    struct Case {
        const char* name;
        std::vector<Monitor> monitors;
        std::map<std::string, std::string> files;  // relative to the temp root
        std::optional<Point> expected;             // none: the window is never moved
        std::optional<std::string> file_after;     // none: circle.json does not exist
    };
    const std::string own = "config/dev.orvane.tavik/circle.json";
    // The first three rows fit one rule: 64 for the circle and 16 for the gap, both times the
    // scale, and 0.4 of the free height, rounded down. At scale 1.25 that is 1920 - 80 - 20 = 1820
    // and 0.4 * (1040 - 80) = 384.
    const std::vector<Case> cases{
        {"no file, scale 1.0", {FHD}, {}, Point{1840, 390}, R"({"x":1840,"y":390})"},
        {"no file, scale 1.25", {Monitor{FHD.bounds, FHD.work_area, 1.25}}, {}, Point{1820, 384},
         R"({"x":1820,"y":384})"},
        {"no file, scale 1.5", {Monitor{FHD.bounds, FHD.work_area, 1.5}}, {}, Point{1800, 377},
         R"({"x":1800,"y":377})"},
        {"one sibling at the default", {FHD},
         {{"config/dev.orvane.ax/circle.json", R"({"x":1840,"y":390})"}}, Point{1840, 462},
         R"({"x":1840,"y":462})"},
        {"two siblings", {FHD},
         {{"config/dev.orvane.ax/circle.json", R"({"x":1840,"y":390})"},
          {"config/dev.orvane.bx/circle.json", R"({"x":1830,"y":462})"}},
         Point{1840, 534}, R"({"x":1840,"y":534})"},
        {"sibling only under local data, no circle.json", {FHD}, {{"data/dev.orvane.cx/settings", "{}"}},
         Point{1840, 462}, R"({"x":1840,"y":462})"},
        {"sibling with an unusable circle.json", {FHD}, {{"config/dev.orvane.ax/circle.json", "{\"x\":1}"}},
         Point{1840, 462}, R"({"x":1840,"y":462})"},
        {"sibling found under local data, its file read from the config parent", {FHD},
         {{"data/dev.orvane.cx/x", ""}, {"config/dev.orvane.cx/circle.json", R"({"x":1000,"y":100})"}},
         Point{1840, 390}, R"({"x":1840,"y":390})"},
        {"stranger's circle is no sibling", {FHD}, {{"config/org.other.app/circle.json", R"({"x":1840,"y":390})"}},
         Point{1840, 390}, R"({"x":1840,"y":390})"},
        {"stored point fits: kept, nothing written", {Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}},
         {{own, "{ \"y\": 1000, \"x\": 1850 }\n"}}, Point{1850, 1000}, "{ \"y\": 1000, \"x\": 1850 }\n"},
        {"stored point off the edge: default written", {FHD}, {{own, R"({"x":1870,"y":1000})"}}, Point{1840, 390},
         R"({"x":1840,"y":390})"},
        {"stored point unusable: default written", {FHD}, {{own, R"({"x":7.0,"y":5})"}}, Point{1840, 390},
         R"({"x":1840,"y":390})"},
        {"stored point on a secondary monitor's taskbar", {FHD, secondary}, {{own, R"({"y":1010, "x":-100})"}},
         Point{-100, 1010}, R"({"y":1010, "x":-100})"},
        {"no monitors at all: window left alone", {}, {}, std::nullopt, std::nullopt},
        {"no monitors, stored point kept on disk", {}, {{own, R"({"x":5,"y":5})"}}, std::nullopt,
         R"({"x":5,"y":5})"},
    };
    // Each row uses its own app and folder instead of the fixture's, so the siblings and stored
    // files of one row cannot influence another. A taken slot moves the circle down by 72: the
    // siblings at y 390 and 462 push it to 534, the one at x 1830 because it overlaps 1840 to
    // 1904.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavik::test::TempDir root;
        tavik::fake::App fresh;
        fresh.set_config_dir(root.path() / "config" / "dev.orvane.tavik");
        fresh.set_local_data_dir(root.path() / "data" / "dev.orvane.tavik");
        fresh.set_monitors(c.monitors);
        auto state = std::make_shared<Circle>();
        fresh.states().manage(state);
        // The files must be in place before open_circle, which reads them once while choosing the
        // position.
        for (const auto& [relative, text] : c.files) write_file(root.path() / relative, text);

        ASSERT_TRUE(open_circle(fresh).has_value());
        auto window = fresh.window("circle");
        ASSERT_TRUE(window);
        EXPECT_EQ(window->position(), c.expected);
        // The text is compared exactly. A stored point that is kept leaves its spacing and key
        // order as they were, which shows the file was not rewritten. The point (1850,1000) fits
        // because 1064 is within the bounds of 1080, though below the work area's 1040.
        EXPECT_EQ(read_file(root.path() / own), c.file_after);
        std::lock_guard lock(state->mutex);
        EXPECT_EQ(state->position, c.expected);
        // After opening, the saved point equals the position whether it was read from the file or
        // just written, so a save without a move has nothing to do.
        EXPECT_EQ(state->saved, c.expected);
    }
}

// The stored point would fit, but without the list of monitors that cannot be checked, so it is
// not used. The primary monitor still answers, so the default is chosen and marked as not from the
// file.
TEST_F(Store, FailingMonitorQueryDropsTheStoredPoint) {
    write_file(file(), R"({"x":100,"y":100})");
    app.failures.fail("available_monitors");
    auto window = app.add_window("circle");
    EXPECT_EQ(initial_placement(app, *window), (InitialPlacement{{1840, 390}, false}));
}

// The flag tells the caller whether the point is already on disk and so needs no write. In the
// second half 1870 + 64 = 1934 passes the right edge at 1920, so the default replaces the stored
// point and the flag is false.
TEST_F(Store, StoredPointIsMarkedFromFile) {
    auto window = app.add_window("circle");
    write_file(file(), R"({"x":100,"y":200})");
    EXPECT_EQ(initial_placement(app, *window), (InitialPlacement{{100, 200}, true}));
    write_file(file(), R"({"x":1870,"y":1000})");
    EXPECT_EQ(initial_placement(app, *window), (InitialPlacement{{1840, 390}, false}));
    EXPECT_EQ(read_file(file()), R"({"x":1870,"y":1000})");  // choosing writes nothing
}

// No primary monitor means no placement at all, even though the monitor list itself could still be
// queried.
TEST_F(Store, FailingPrimaryQueryChoosesNothing) {
    app.failures.fail("primary_monitor");
    auto window = app.add_window("circle");
    EXPECT_EQ(initial_placement(app, *window), std::nullopt);
}

TEST_F(Store, WithoutConfigDirSiblingsStandAtTheDefault) {
    app.set_config_dir(std::nullopt);
    fs::create_directories(temp.path() / "data" / "dev.orvane.other");
    auto window = app.add_window("circle");
    EXPECT_EQ(initial_placement(app, *window), (InitialPlacement{{1840, 462}, false}));
    adopt_placement(app, {1840, 462}, false);
    // There is no path to write to, so the save does nothing and the point stays unsaved.
    save_placement(app);
    EXPECT_EQ(saved(), std::nullopt);
    EXPECT_FALSE(fs::exists(temp.path() / "config"));
}

// Key order does not matter and unknown keys are accepted, but both coordinates are required. A
// missing file, a directory in its place and a missing config folder all give an empty result, not
// an error.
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

// Siblings share the part of the identifier before its last name, here dev.orvane. The result is
// sorted, lists a name found under both parents once, and leaves out the app's own folder, other
// vendors and the name with the byte 0xFF, which is not valid UTF-8.
TEST_F(Store, SiblingNamesFromBothParents) {
    fs::create_directories(temp.path() / "config" / "dev.orvane.b");
    fs::create_directories(temp.path() / "config" / "dev.orvane.tavik");
    fs::create_directories(temp.path() / "config" / "org.other");
    fs::create_directories(temp.path() / "data" / "dev.orvane.a");
    write_file(temp.path() / "data" / "dev.orvane.b", "a file counts too");
    fs::create_directories(temp.path() / "data" / "dev.orvane.\xff");
    EXPECT_EQ(sibling_names(app), (std::vector<std::string>{"dev.orvane.a", "dev.orvane.b"}));

    app.set_config_dir(std::nullopt);
    // The name ending in b is still found, now only through the plain file under local data.
    EXPECT_EQ(sibling_names(app), (std::vector<std::string>{"dev.orvane.a", "dev.orvane.b"}));
    app.set_local_data_dir(std::nullopt);
    EXPECT_TRUE(sibling_names(app).empty());

    app.set_config_dir(config_dir);
    // An identifier without a dot has no vendor part to match, so no folder counts as a sibling.
    app.mutable_config().identity.identifier = "tavik";
    EXPECT_TRUE(sibling_names(app).empty());
}

// The last argument of adopt_placement says whether the point came from the file. If true it also
// becomes the saved point; if false the saved point is cleared, so that the next save writes.
TEST_F(Store, AdoptAndRecordMove) {
    adopt_placement(app, {10, 20}, true);
    EXPECT_EQ(position(), (Point{10, 20}));
    EXPECT_EQ(saved(), (Point{10, 20}));
    adopt_placement(app, {30, 40}, false);
    EXPECT_EQ(position(), (Point{30, 40}));
    EXPECT_EQ(saved(), std::nullopt);
    record_move(app, {-1200, 300});
    EXPECT_EQ(position(), (Point{-1200, 300}));
    EXPECT_EQ(saved(), std::nullopt);
    EXPECT_FALSE(fs::exists(file()));  // a move never writes
}

// The config folder does not exist before the save, which has to create it along with its parent.
// The saved point is updated together with the file.
TEST_F(Store, SaveWritesTheExactFormAndCreatesTheDirectory) {
    set_position(Point{-1200, 300}, std::nullopt);
    save_placement(app);
    EXPECT_EQ(read_file(file()), R"({"x":-1200,"y":300})");
    EXPECT_EQ(saved(), (Point{-1200, 300}));
    // The temporary file is renamed away, never left behind.
    EXPECT_EQ(entries(config_dir), std::vector<std::string>{"circle.json"});
}

TEST_F(Store, TwoSavesWithoutAMoveWriteOnce) {
    set_position(Point{1840, 390}, std::nullopt);
    save_placement(app);
    ASSERT_EQ(read_file(file()), R"({"x":1840,"y":390})");
    // The foreign text acts as a marker: if the second save wrote anything, it would be gone. The
    // save compares the position with the remembered saved point, not with the file, and a move to
    // 1700 makes the two differ again.
    write_file(file(), "changed by someone else");
    save_placement(app);
    EXPECT_EQ(read_file(file()), "changed by someone else");
    record_move(app, {1700, 390});
    save_placement(app);
    EXPECT_EQ(read_file(file()), R"({"x":1700,"y":390})");
}

// Both reasons to skip a save, no position and a position equal to the saved one, are decided
// before the folder is created.
TEST_F(Store, NothingToSave) {
    save_placement(app);  // no position
    EXPECT_FALSE(fs::exists(config_dir));
    set_position(Point{1, 2}, Point{1, 2});
    save_placement(app);  // already on disk
    EXPECT_FALSE(fs::exists(config_dir));
}

// Replacing a file by rename needs write permission on the folder, not on the file, so a read-only
// mode alone would not stop it. The save has to respect the mode, keep the old text and leave the
// point unsaved so that a later call tries again.
TEST_F(Store, ReadOnlyFileIsRetriedNotReplaced) {
    write_file(file(), R"({"x":1,"y":1})");
    fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    set_position(Point{1840, 390}, std::nullopt);

    save_placement(app);
    save_placement(app);
    EXPECT_EQ(read_file(file()), R"({"x":1,"y":1})");
    EXPECT_EQ(saved(), std::nullopt);
    EXPECT_EQ(entries(config_dir), std::vector<std::string>{"circle.json"});

    // Once the file is writable, the same position is written without a new move, because the
    // failed saves did not mark it as saved.
    fs::permissions(file(), fs::perms::owner_write, fs::perm_options::add);
    save_placement(app);
    EXPECT_EQ(read_file(file()), R"({"x":1840,"y":390})");
    EXPECT_EQ(saved(), (Point{1840, 390}));
}

// Replacing the file puts a new one in its place, which would otherwise get default permissions.
// The old mode, here read and write for the owner only, has to be carried over.
TEST_F(Store, ReplacingKeepsTheFileMode) {
    write_file(file(), R"({"x":1,"y":1})");
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    set_position(Point{2, 2}, std::nullopt);
    save_placement(app);
    EXPECT_EQ(read_file(file()), R"({"x":2,"y":2})");
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Store, UncreatableDirectoryIsRetried) {
    // A regular file where a parent directory should be.
    write_file(temp.path() / "blocked", "");
    // The config folder would have to be created below a regular file, which cannot succeed until
    // that file is removed.
    app.set_config_dir(temp.path() / "blocked" / "dev.orvane.tavik");
    set_position(Point{5, 6}, std::nullopt);
    save_placement(app);
    EXPECT_EQ(saved(), std::nullopt);

    fs::remove(temp.path() / "blocked");
    save_placement(app);
    EXPECT_EQ(saved(), (Point{5, 6}));
    EXPECT_EQ(read_file(temp.path() / "blocked" / "dev.orvane.tavik" / "circle.json"), R"({"x":5,"y":6})");
}

// A reader must never see a partial circle.json, however often it is saved.
TEST_F(Store, ReadersNeverSeeAPartialFile) {
    // The first save runs before the reader starts, so the file exists from its first read on. A
    // missing file can then be counted as a bad read just like a partial one.
    set_position(Point{0, 0}, std::nullopt);
    save_placement(app);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            auto text = read_file(file());
            reads.fetch_add(1);
            if (!text || !parse_placement(*text)) bad_reads.fetch_add(1);
        }
    });
    for (int i = 1; i <= 200; ++i) {
        // Every round uses a new point, since an unchanged one would be skipped without a write.
        // The last is i = 200, which gives (200000,-200).
        record_move(app, {i * 1000, -i});
        save_placement(app);
    }
    done.store(true);
    reader.join();
    // Guards against a test that passes only because the reader never got to run.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_EQ(read_file(file()), R"({"x":200000,"y":-200})");
    EXPECT_EQ(entries(config_dir), std::vector<std::string>{"circle.json"});
}

// Moves from the UI thread while the worker saves: the last move always
// reaches the file with the next save.
TEST_F(Store, MovesDuringSavesAreWrittenByTheNextSave) {
    // The moves and the saves are not coordinated, so a move can arrive between the moment a save
    // takes the position and the moment it finishes. The save must then remember the point it
    // wrote, not the newer one, or the last save would skip it.
    std::thread mover([&] {
        for (int i = 1; i <= 300; ++i) record_move(app, {i, -i});
    });
    for (int i = 0; i < 100; ++i) save_placement(app);
    mover.join();
    // Runs after the join, when the position is settled at (300,-300), so one more save must bring
    // the file up to date.
    save_placement(app);
    EXPECT_EQ(read_file(file()), R"({"x":300,"y":-300})");
    EXPECT_EQ(saved(), (Point{300, -300}));
}

// Reads bounded by a deadline: a reader that blocks on a FIFO is released by
// opening its other end, and reported.
std::optional<Point> read_within(tavik::fake::App& app, const fs::path& file, bool& blocked) {
    // The read runs on its own thread so that this one can time it. The future waits for that
    // thread when it is destroyed, so a stuck read has to be released before the function returns.
    auto reading = std::async(std::launch::async, [&app] { return read_placement(app); });
    blocked = reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    if (blocked) {
        // Opening a FIFO for writing without blocking succeeds only if a reader is there. Closing
        // it again gives the reader end of file, so the get() below can return.
        int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    return reading.get();
}

// Whatever sits where circle.json should be: what is read, and what a save
// leaves behind.
TEST_F(Store, HostileFiles) {
    const fs::path elsewhere = temp.path() / "elsewhere" / "real.json";
    // The object is 13 bytes long, so the padding brings the text to exactly MAX_PLACEMENT_BYTES.
    // One more space, added in a case below, puts it over the bound while the JSON itself stays
    // valid.
    const std::string padded = std::string(R"({"x":1,"y":2})") + std::string(MAX_PLACEMENT_BYTES - 13, ' ');
    // Each case plants something at the path of circle.json, then states what a read must give,
    // whether a save of (10,20) succeeds, and what must be there afterwards.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::optional<Point> read;
        bool saved;  // the save of (10, 20) took
        std::function<void(const fs::path&)> after;
    };
    auto holds = [](std::string text) {
        // The text is captured by value, because the returned function runs long after this call
        // has ended.
        return [text](const fs::path& f) { EXPECT_EQ(read_file(f), text); };
    };
    const std::string written = R"({"x":10,"y":20})";
    const std::vector<Case> cases{
        {"FIFO: never blocks, replaced by the save",
         [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, std::nullopt, true,
         [&](const fs::path& f) {
             // symlink_status does not follow links, so this checks the entry itself: the FIFO
             // must be gone and a regular file in its place.
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f)));
             EXPECT_EQ(read_file(f), written);
         }},
        {"directory: unusable, left alone", [](const fs::path& f) { fs::create_directory(f); }, std::nullopt,
         false, [](const fs::path& f) { EXPECT_TRUE(fs::is_directory(fs::symlink_status(f))); }},
        {"link to /dev/zero: unusable, the link and the device left alone",
         [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, std::nullopt, false,
         [](const fs::path& f) {
             // The save reports failure here. Neither the link nor the device behind it may be
             // replaced by a regular file.
             EXPECT_TRUE(fs::is_symlink(f));
             EXPECT_EQ(fs::read_symlink(f), "/dev/zero");
             EXPECT_TRUE(fs::is_character_file("/dev/zero"));
         }},
        {"huge sparse file: unusable unread, replaced",
         [](const fs::path& f) {
             write_file(f, R"({"x":1,"y":2})");
             // Extends the file to 1 GiB, with the added part reading as zero bytes. A reader
             // without a size limit would have to go through all of it.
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
        {"link to a file elsewhere: read through, written through, stays a link",
         [&](const fs::path& f) {
             write_file(elsewhere, R"({"x":5,"y":6})");
             fs::create_symlink(elsewhere, f);
         },
         Point{5, 6}, true,
         [&](const fs::path& f) {
             EXPECT_TRUE(fs::is_symlink(f));
             EXPECT_EQ(fs::read_symlink(f), elsewhere);
             EXPECT_EQ(read_file(elsewhere), written);
             // Checks the folder of the link's target as well, since a temporary file left there
             // would not show up in the config folder.
             EXPECT_EQ(entries(elsewhere.parent_path()), std::vector<std::string>{"real.json"});
         }},
        {"relative link through a second link",
         [&](const fs::path& f) {
             write_file(elsewhere, R"({"x":5,"y":6})");
             // A relative link is resolved from the folder that holds it. Two levels up from
             // config/dev.orvane.tavik is the temporary root, where elsewhere lies.
             fs::create_symlink("../../elsewhere/real.json", f.parent_path() / "middle");
             fs::create_symlink("middle", f);
         },
         Point{5, 6}, true,
         [&](const fs::path& f) {
             EXPECT_EQ(fs::read_symlink(f), "middle");
             EXPECT_EQ(read_file(elsewhere), written);
         }},
        {"dangling link: the target is created",
         [&](const fs::path& f) {
             // Only the folder of the target exists, not the file. The read therefore finds
             // nothing, while the save can create the file through the link.
             fs::create_directories(elsewhere.parent_path());
             fs::create_symlink(elsewhere, f);
         },
         std::nullopt, true,
         [&](const fs::path& f) {
             EXPECT_TRUE(fs::is_symlink(f));
             EXPECT_EQ(read_file(elsewhere), written);
         }},
        {"link loop: unusable, left alone",
         [](const fs::path& f) {
             // The links loop and other point at each other, and circle.json leads into the circle
             // they form, so no final target can be found.
             fs::create_symlink("loop", f.parent_path() / "other");
             fs::create_symlink("other", f.parent_path() / "loop");
             fs::create_symlink("loop", f);
         },
         std::nullopt, false, [](const fs::path& f) { EXPECT_EQ(fs::read_symlink(f), "loop"); }},
        {"stale temporary file of a killed save: replaced, not piled up",
         [](const fs::path& f) {
             write_file(f, R"({"x":1,"y":2})");
             write_file(f.parent_path() / "circle.json.tmp", R"({"x":3,)");
         },
         Point{1, 2}, true, holds(written)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything planted by the case before is removed first, including links and their
        // targets. The config folder is then made again, because the cases plant directly into it.
        fs::remove_all(config_dir);
        fs::remove_all(temp.path() / "elsewhere");
        fs::create_directories(config_dir);
        c.plant(file());
        bool blocked = false;
        EXPECT_EQ(read_within(app, file(), blocked), c.read);
        EXPECT_FALSE(blocked);

        // The saved point is cleared so that the save has to write, even if the previous case
        // already saved the same (10,20).
        set_position(Point{10, 20}, std::nullopt);
        save_placement(app);
        EXPECT_EQ(saved(), c.saved ? std::optional(Point{10, 20}) : std::nullopt);
        c.after(file());
        // Holds for failed saves too: a save that gives up must not leave its temporary file
        // behind.
        for (const auto& name : entries(config_dir)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
}

// Run as a user without privileges: root would write through any mode.
TEST_F(Store, ReadOnlyFolderWithWritableFileIsWrittenInPlace) {
    write_file(file(), R"({"x":1,"y":1})");
    constexpr uid_t nobody = 65534;
    const bool root = ::geteuid() == 0;
    // When started as root, the files are handed to the unprivileged user, and the temporary root
    // is opened for reading and entering so that this user can reach them.
    if (root) {
        fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        for (const auto& p : {temp.path() / "config", config_dir, file()})
            ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
    }
    // Without write permission on the folder no temporary file can be created and nothing renamed,
    // so the file can only be updated by writing into it directly.
    fs::permissions(config_dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    set_position(Point{1840, 390}, std::nullopt);

    // Privileges are dropped in a child process, so the test process keeps its own. The child
    // reports through its exit code: 2 if dropping failed, 3 if the folder was writable after all,
    // 4 if the save was not recorded.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, since after giving up the root user id the process may no
        // longer change its groups. The child leaves with _exit, which skips the fixture's
        // clean-up and so keeps the folder for the parent.
        if (root && (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0))
            ::_exit(2);
        // Proof that the folder really is closed to this user.
        int probe = ::open((config_dir / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (probe >= 0) ::_exit(3);
        save_placement(app);
        ::_exit(saved() == Point{1840, 390} ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this has to hold before the code is compared.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(file()), R"({"x":1840,"y":390})");
    EXPECT_EQ(entries(config_dir), std::vector<std::string>{"circle.json"});
}

// kill -9 at any moment of a save loop: circle.json always holds a whole
// placement, and at most the one temporary file is left beside it.
TEST_F(Store, KilledDuringSavesNeverLeavesAPartialFile) {
    // A whole file is in place before the first kill, so even a child killed before its first save
    // must leave a readable placement.
    set_position(Point{0, 0}, std::nullopt);
    save_placement(app);
    for (int round = 0; round < 200; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 1;; ++i) {
                // Including the round in x gives each child its own points: round 7 writes
                // (1007,-1), (2007,-2) and so on. The child never leaves this loop by itself.
                record_move(app, {i * 1000 + round, -i});
                save_placement(app);
            }
        }
        // Kill points spread over the first 2 ms of the loop.
        ::usleep(static_cast<useconds_t>((round * 97) % 2000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting for the child makes sure that no writer is left when the file is read, so the
        // check sees exactly what the kill left behind.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        auto text = read_file(file());
        ASSERT_TRUE(text.has_value()) << "round " << round;
        ASSERT_TRUE(parse_placement(*text).has_value()) << "round " << round << ": '" << *text << "'";
        // A temporary file may remain and is not cleaned up between rounds. Later children start
        // with it in place, and since only one name is allowed, leftovers cannot pile up.
        for (const auto& name : entries(config_dir))
            ASSERT_TRUE(name == "circle.json" || name == "circle.json.tmp") << name;
    }
}

// The app has a config folder but no registered Circle, so there is no state to update and nothing
// to save. All three calls must return quietly and create no folder.
TEST_F(Store, WithoutCircleNothingHappens) {
    tavik::fake::App bare;
    bare.set_config_dir(config_dir);
    adopt_placement(bare, {1, 1}, false);
    record_move(bare, {1, 1});
    save_placement(bare);
    EXPECT_FALSE(fs::exists(config_dir));
}

}  // namespace

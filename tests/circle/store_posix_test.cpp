// The placement store's cases that need POSIX files and processes: FIFOs,
// links, mode bits, readers that never hold a save off, another user, fork
// and kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane_core::circle;
using shell::Point;
using tavik::test::read_file;
using tavik::test::Store;
using tavik::test::write_file;

// Names that are no valid UTF-8 name no sibling.
TEST_F(Store, SiblingNamesSkipNamesThatAreNotUtf8) {
    fs::create_directories(temp.path() / "config" / "dev.orvane.b");
    fs::create_directories(temp.path() / "data" / "dev.orvane.\xff");
    EXPECT_EQ(sibling_names(app), (std::vector<std::string>{"dev.orvane.b"}));
}

TEST_F(Store, ReplacingKeepsTheFileMode) {
    write_file(file(), R"({"x":1,"y":1})");
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    set_position(Point{2, 2}, std::nullopt);
    save_placement(app);
    EXPECT_EQ(read_file(file()), R"({"x":2,"y":2})");
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A reader must never see a partial circle.json, however often it is saved.
// Any reader: on Windows one that does not share the file's deletion (a C
// stream) cannot open it for the instant of a rename, see files_win32_test.cpp.
TEST_F(Store, ReadersNeverSeeAPartialFile) {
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
        record_move(app, {i * 1000, -i});
        save_placement(app);
    }
    done.store(true);
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_EQ(read_file(file()), R"({"x":200000,"y":-200})");
    EXPECT_EQ(entries(config_dir), std::vector<std::string>{"circle.json"});
}

// Reads bounded by a deadline: a reader that blocks on a FIFO is released by
// opening its other end, and reported.
std::optional<Point> read_within(tavik::fake::App& app, const fs::path& file, bool& blocked) {
    auto reading = std::async(std::launch::async, [&app] { return read_placement(app); });
    blocked = reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    if (blocked) {
        int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    return reading.get();
}

// Whatever special file or link sits where circle.json should be: what is
// read, and what a save leaves behind.
TEST_F(Store, HostileSpecialFiles) {
    const fs::path elsewhere = temp.path() / "elsewhere" / "real.json";
    const std::string written = R"({"x":10,"y":20})";
    const std::vector<HostileCase> cases{
        {"FIFO: never blocks, replaced by the save",
         [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, std::nullopt, true,
         [&](const fs::path& f) {
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f)));
             EXPECT_EQ(read_file(f), written);
         }},
        {"link to /dev/zero: unusable, the link and the device left alone",
         [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, std::nullopt, false,
         [](const fs::path& f) {
             EXPECT_TRUE(fs::is_symlink(f));
             EXPECT_EQ(fs::read_symlink(f), "/dev/zero");
             EXPECT_TRUE(fs::is_character_file("/dev/zero"));
         }},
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
             EXPECT_EQ(entries(elsewhere.parent_path()), std::vector<std::string>{"real.json"});
         }},
        {"relative link through a second link",
         [&](const fs::path& f) {
             write_file(elsewhere, R"({"x":5,"y":6})");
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
             fs::create_symlink("loop", f.parent_path() / "other");
             fs::create_symlink("other", f.parent_path() / "loop");
             fs::create_symlink("loop", f);
         },
         std::nullopt, false, [](const fs::path& f) { EXPECT_EQ(fs::read_symlink(f), "loop"); }},
    };
    check_hostile(cases, [&](bool& blocked) { return read_within(app, file(), blocked); });
}

// Run as a user without privileges: root would write through any mode.
TEST_F(Store, ReadOnlyFolderWithWritableFileIsWrittenInPlace) {
    write_file(file(), R"({"x":1,"y":1})");
    constexpr uid_t nobody = 65534;
    const bool root = ::geteuid() == 0;
    if (root) {
        fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        for (const auto& p : {temp.path() / "config", config_dir, file()})
            ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
    }
    fs::permissions(config_dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    set_position(Point{1840, 390}, std::nullopt);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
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
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(file()), R"({"x":1840,"y":390})");
    EXPECT_EQ(entries(config_dir), std::vector<std::string>{"circle.json"});
}

// kill -9 at any moment of a save loop: circle.json always holds a whole
// placement, at most the one temporary file is left beside it, and the next
// start removes that.
TEST_F(Store, KilledDuringSavesNeverLeavesAPartialFile) {
    set_position(Point{0, 0}, std::nullopt);
    save_placement(app);
    for (int round = 0; round < 200; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 1;; ++i) {
                record_move(app, {i * 1000 + round, -i});
                save_placement(app);
            }
        }
        // Kill points spread over the first 2 ms of the loop.
        ::usleep(static_cast<useconds_t>((round * 97) % 2000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        auto text = read_file(file());
        ASSERT_TRUE(text.has_value()) << "round " << round;
        ASSERT_TRUE(parse_placement(*text).has_value()) << "round " << round << ": '" << *text << "'";
        for (const auto& name : entries(config_dir))
            ASSERT_TRUE(name == "circle.json" || name == "circle.json.tmp") << name;
        discard_interrupted_save(app);
        ASSERT_EQ(entries(config_dir), std::vector<std::string>{"circle.json"}) << "round " << round;
        ASSERT_EQ(read_file(file()), *text) << "round " << round;
    }
}

}  // namespace

// The file service's POSIX side: mode bits, and a write that fails half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/files.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavik::test::read_file;
using tavik::test::write_file;

// The mask drops the file type and keeps the permission, set-id and sticky bits. If stat fails,
// the expectation is recorded and the zeroed struct yields 0.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(FilesPosix, ModeOfTheReplacedFileOrTheUmask) {
    const struct {
        const char* name = nullptr;
        std::optional<mode_t> old;  // none: no file yet
        // The strict values show which rule applies: 0640 under 077 would shrink to 0600 if the
        // umask touched a replaced file, while a new file gets 0666 & ~022 = 0644.
        mode_t umask = 0;
        mode_t after = 0;
    } cases[] = {
        {"private file stays private", 0600, 022, 0600},
        {"group-readable stays so", 0640, 077, 0640},
        {"odd bits kept", 0751, 022, 0751},
        {"new file: 0666 less the umask", std::nullopt, 022, 0644},
        {"new file under a strict umask", std::nullopt, 077, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavik::test::TempDir root;
        const fs::path f = root.path() / "circle.json";
        if (c.old) {
            write_file(f, "old");
            // Set by chmod, which the umask does not affect, so the file has exactly the mode
            // named in the row.
            ASSERT_EQ(::chmod(f.c_str(), *c.old), 0);
        }
        // The umask belongs to the whole process. It is put back before the first ASSERT after the
        // save, so a failing row cannot pass it on to later tests.
        const mode_t saved_umask = ::umask(c.umask);
        const auto saved = shell::files::replace(f, "new");
        ::umask(saved_umask);
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        EXPECT_EQ(read_file(f), "new");
        EXPECT_EQ(mode_of(f), c.after);
    }
}

// The file size limit makes the write of the temporary file fail after it
// began: the old file must come through untouched, and nothing be left.
TEST(FilesPosix, AWriteThatFailsHalfWayLeavesTheOldFile) {
    tavik::test::TempDir root;
    const fs::path f = root.path() / "circle.json";
    write_file(f, "old content");
    // Sixteen times the 4096-byte limit set below, so the write can start but not finish.
    const std::string large(64 * 1024, 'n');

    struct sigaction ignore {
    }, previous{};
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that
    // replace can report.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit drops. The hard limit stays, so the old value can be restored without
    // special rights.
    const struct rlimit small {
        4096, limit.rlim_max
    };
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto saved = shell::files::replace(f, large);
    // Limit and signal are restored before the results are checked, since the limit holds for
    // every file this process writes.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);

    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, shell::ErrorKind::io);
    // The message must name the temporary file, which shows that the write failed there and not on
    // the real one.
    EXPECT_NE(saved.error().message.find("circle.json.tmp"), std::string::npos) << saved.error().message;
    EXPECT_EQ(read_file(f), "old content");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"circle.json"});
}

// A linked file's save writes beside the link's end; its leftover goes from there.
TEST(FilesPosix, DiscardInterruptedFollowsTheLinks) {
    tavik::test::TempDir root;
    fs::create_directory(root.path() / "real");
    write_file(root.path() / "real" / "placement.json", "{}");
    write_file(root.path() / "real" / "placement.json.tmp", "{\"x\":");
    fs::create_symlink(root.path() / "real" / "placement.json", root.path() / "circle.json");
    // The link has to be resolved before ".tmp" is added. Added to the link's own path it would
    // give circle.json.tmp in the root folder, and the leftover in "real" would stay.
    shell::files::discard_interrupted(root.path() / "circle.json");
    EXPECT_TRUE(fs::exists(root.path() / "real" / "placement.json"));
    EXPECT_FALSE(fs::exists(root.path() / "real" / "placement.json.tmp"));
}

}  // namespace

// The file service's Windows side: readers that hold the file without
// sharing its deletion, the attributes a save keeps, and links.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/files.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavik::test::read_file;
using tavik::test::write_file;

// A reader as a plain C stream is one: the file is shared for reading and
// writing, not for deletion, so no rename may replace it while open.
HANDLE hold(const fs::path& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

class FilesWin32 : public ::testing::Test {
protected:
    fs::path file() const { return temp.path() / "circle.json"; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(temp.path()))
            out.push_back(entry.path().filename().string());
        return out;
    }
    tavik::test::TempDir temp;
};

TEST_F(FilesWin32, ASaveWaitsForAReaderThatLetsGo) {
    write_file(file(), "old");
    HANDLE reader = hold(file());
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread closing([reader] {
        std::this_thread::sleep_for(300ms);
        CloseHandle(reader);
    });
    const auto saved = shell::files::replace(file(), "new");
    closing.join();
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_EQ(read_file(file()), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"circle.json"});
}

// A save refused by a reader that never lets go is a failed write: the old
// bytes stay, and so does nothing else.
TEST_F(FilesWin32, AReaderThatHoldsOnFailsTheSaveAndKeepsTheOldFile) {
    write_file(file(), "old");
    HANDLE reader = hold(file());
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const auto saved = shell::files::replace(file(), "new");
    CloseHandle(reader);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, shell::ErrorKind::io);
    EXPECT_EQ(read_file(file()), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"circle.json"});
}

// A reader that does not share deletion, saves all the while: a rename waits
// until it lets go, and it cannot open the file in the instant of one, but
// whatever it reads is one whole version.
TEST_F(FilesWin32, AStreamReaderSeesWholeVersionsOrNothing) {
    const std::string first(4000, 'a');
    const std::string second = std::string(2000, 'b') + "end";
    ASSERT_TRUE(shell::files::replace(file(), first).has_value());
    std::atomic<bool> done{false};
    std::atomic<int> whole{0};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (!done.load()) {
            const auto text = read_file(file());
            if (!text) continue;
            (*text == first || *text == second ? whole : mixed).fetch_add(1);
        }
    });
    int failed_saves = 0;
    for (int i = 0; i < 100; ++i)
        if (!shell::files::replace(file(), i % 2 == 0 ? second : first)) ++failed_saves;
    done.store(true);
    reader.join();
    EXPECT_EQ(failed_saves, 0);
    EXPECT_GT(whole.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(read_file(file()), first);
    EXPECT_EQ(names(), std::vector<std::string>{"circle.json"});
}

TEST_F(FilesWin32, ASaveKeepsTheAttributesOfTheFileItReplaces) {
    const struct {
        const char* name;
        DWORD attributes;
    } cases[] = {
        {"hidden", FILE_ATTRIBUTE_HIDDEN},
        {"hidden system file", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file());
        write_file(file(), "old");
        ASSERT_TRUE(SetFileAttributesW(file().c_str(), c.attributes));
        if ((GetFileAttributesW(file().c_str()) & c.attributes) != c.attributes)
            GTEST_SKIP() << "this file system keeps no such attributes";
        const auto saved = shell::files::replace(file(), "new");
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        EXPECT_EQ(read_file(file()), "new");
        EXPECT_EQ(GetFileAttributesW(file().c_str()) & c.attributes, c.attributes);
    }
}

TEST_F(FilesWin32, ALinkStaysALinkAndItsTargetIsSaved) {
    const fs::path target = temp.path() / "real.json";
    write_file(target, "old");
    const fs::path link = file();
    // Wine 8 says yes and makes nothing.
    const bool made =
        CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        GTEST_SKIP() << "no symbolic links here (they need the right to make them, or developer mode)";
    const auto saved = shell::files::replace(link, "new");
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(read_file(target), "new");
}

}  // namespace

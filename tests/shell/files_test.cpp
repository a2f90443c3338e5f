// The file service's contract, checked on every system the shell is built
// for (natively and, for Windows, under Wine).
#include "shell/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using shell::ErrorKind;
using tavik::test::read_file;
using tavik::test::write_file;

// Bytes that a text-mode stream changes on Windows (CR LF, and Ctrl-Z ends
// its input) and that a C string cuts short (NUL).
const std::string awkward("{\"x\":1}\r\n\x1a\0tail\r\n", 17);

// Gives each test its own temporary folder. file() is only a path and creates nothing, so a test
// plants what it needs and then compares names() with the entries it expects.
class Files : public ::testing::Test {
protected:
    fs::path file() const { return temp.path() / "circle.json"; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(temp.path()))
            out.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted to be comparable with
        // the lists in the cases.
        std::ranges::sort(out);
        return out;
    }

    tavik::test::TempDir temp;
};

TEST_F(Files, ReadCases) {
    struct Case {
        const char* name;
        // Puts the disk into the state the row is about, given the path that will be read.
        std::function<void(const fs::path&)> plant;
        // The limit is inclusive: ten bytes pass a limit of 10, and eleven are refused as invalid
        // instead of being cut short.
        std::size_t limit;
        std::optional<std::string> text;  // none: the read fails with `error`
        // The default is there for rows that expect text, where it is not looked at. Each failing
        // row names its own kind.
        ErrorKind error = ErrorKind::io;
    };
    const std::vector<Case> cases{
        {"nothing there", [](const fs::path&) {}, 64, std::nullopt, ErrorKind::not_found},
        {"inside a folder that does not exist", [](const fs::path& f) { fs::remove(f.parent_path()); }, 64,
         std::nullopt, ErrorKind::not_found},
        {"empty", [](const fs::path& f) { write_file(f, ""); }, 64, ""},
        {"every byte as stored", [](const fs::path& f) { write_file(f, awkward); }, 64, awkward},
        {"exactly at the limit", [](const fs::path& f) { write_file(f, "0123456789"); }, 10, "0123456789"},
        {"one byte over the limit", [](const fs::path& f) { write_file(f, "0123456789A"); }, 10, std::nullopt,
         ErrorKind::invalid},
        {"far over the limit, past any buffer",
         [](const fs::path& f) { write_file(f, std::string(70000, 'x')); }, 65536, std::nullopt,
         ErrorKind::invalid},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, 64, std::nullopt,
         ErrorKind::invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavik::test::TempDir root;
        // The extra folder level lets a row remove the parent of the file without taking away the
        // folder that TempDir owns.
        const fs::path f = root.path() / "folder" / "circle.json";
        fs::create_directory(f.parent_path());
        c.plant(f);
        const auto got = shell::files::read(f, c.limit);
        if (c.text) {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            EXPECT_EQ(*got, *c.text);
        } else {
            ASSERT_FALSE(got.has_value()) << *got;
            EXPECT_EQ(got.error().kind, c.error) << got.error().message;
        }
    }
}

// Every row saves the same 17 awkward bytes to the same path, so rows differ only in what was
// there before. The folder listing at the end catches leftovers that the file's content would not
// show.
TEST_F(Files, ReplaceCases) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::optional<ErrorKind> error;    // none: the save took
        // Compared with the bytes on disk even when the save fails, because a refused save must
        // leave the old content alone.
        std::optional<std::string> after;  // the file's bytes after; none: no regular file there
        std::vector<std::string> names;    // the folder's entries after
    };
    // Blocks the temporary name with a folder. The file inside keeps it from being deleted as an
    // empty folder would be. The += works on a copy of the path and adds to the last name without
    // a separator, giving circle.json.tmp.
    const auto tmp_folder = [](const fs::path& f) {
        fs::create_directory(fs::path(f) += ".tmp");
        write_file(fs::path(f) += ".tmp/inside", "");
    };
    const std::vector<Case> cases{
        {"a new file, every byte as given", [](const fs::path&) {}, std::nullopt, awkward, {"circle.json"}},
        {"a longer file replaced whole",
         [](const fs::path& f) { write_file(f, std::string(5000, 'o')); },
         std::nullopt,
         awkward,
         {"circle.json"}},
        {"the temporary file of a killed save is replaced",
         [](const fs::path& f) {
             // The leftover is a cut-off piece of JSON. The save must overwrite it and not append
             // to it or give up because the name is taken.
             write_file(f, "old");
             write_file(fs::path(f) += ".tmp", "{\"x\":");
         },
         std::nullopt,
         awkward,
         {"circle.json"}},
        {"temporary name taken by a folder: written in place",
         [&](const fs::path& f) {
             // Much longer than the 17 bytes written over it, so a write in place that did not cut
             // the file would leave a tail of o's.
             write_file(f, std::string(5000, 'o'));
             tmp_folder(f);
         },
         std::nullopt,
         awkward,
         {"circle.json", "circle.json.tmp"}},
        {"temporary name taken and no file to write in place",
         tmp_folder,
         ErrorKind::io,
         std::nullopt,
         {"circle.json.tmp"}},
        {"read-only file: refused, left as it was",
         [](const fs::path& f) {
             write_file(f, "old");
             // On POSIX, renaming over a file takes rights to the folder and not to the file. The
             // save must therefore heed the file's own permissions to refuse here.
             fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         ErrorKind::refused,
         "old",
         {"circle.json"}},
        {"a folder in the file's place stays",
         [](const fs::path& f) { fs::create_directory(f); },
         ErrorKind::io,
         std::nullopt,
         {"circle.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share the fixture's folder, so whatever the last one left is removed first.
        for (const auto& entry : fs::directory_iterator(temp.path())) {
            // The read-only row would otherwise get in the way: Windows can refuse to delete a
            // file that may not be written.
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
            fs::remove_all(entry.path());
        }
        c.plant(file());
        const auto saved = shell::files::replace(file(), awkward);
        if (!c.error) {
            EXPECT_TRUE(saved.has_value()) << saved.error().message;
        } else {
            ASSERT_FALSE(saved.has_value());
            EXPECT_EQ(saved.error().kind, *c.error) << saved.error().message;
        }
        if (c.after) {
            EXPECT_TRUE(fs::is_regular_file(file()));
            EXPECT_EQ(read_file(file()), c.after);
        } else {
            // True both for no entry at all and for a folder in its place. The names compared
            // below tell the two apart.
            EXPECT_FALSE(fs::is_regular_file(file()));
        }
        EXPECT_EQ(names(), c.names);
    }
}

// What a killed save leaves goes at the next start; only that.
TEST_F(Files, DiscardInterruptedCases) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        // The only thing checked, so each row must list every entry that should survive.
        std::vector<std::string> names;  // the folder's entries after
    };
    const std::vector<Case> cases{
        {"the temporary file of a killed save goes, the file stays",
         [](const fs::path& f) {
             write_file(f, "{\"x\":1,\"y\":2}");
             write_file(fs::path(f) += ".tmp", "{\"x\":");
         },
         {"circle.json"}},
        {"a temporary file and no file",
         [](const fs::path& f) { write_file(fs::path(f) += ".tmp", ""); },
         {}},
        {"a folder of that name stays",
         [](const fs::path& f) {
             write_file(f, "{}");
             // Left empty on purpose for the check: a plain fs::remove would delete an empty
             // folder, so the service has to look at the kind of entry first.
             fs::create_directory(fs::path(f) += ".tmp");
         },
         {"circle.json", "circle.json.tmp"}},
        {"other files stay",
         [](const fs::path& f) {
             // The neighbours only begin or end like the temporary name. Just the exact name,
             // circle.json.tmp, may be removed.
             write_file(f, "{}");
             write_file(fs::path(f) += ".tmp.keep", "");
             write_file(f.parent_path() / "other.tmp", "");
         },
         {"circle.json", "circle.json.tmp.keep", "other.tmp"}},
        {"nothing there", [](const fs::path&) {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(temp.path())) fs::remove_all(entry.path());
        c.plant(file());
        shell::files::discard_interrupted(file());
        EXPECT_EQ(names(), c.names);
    }
}

// Every read sees the old content or the new one, whole, however the reads
// and the saves fall against each other.
TEST_F(Files, ReadersSeeOneWholeVersion) {
    const std::string first(40000, 'a');
    // The versions differ in length and in every letter, so a cut or mixed read matches neither.
    // At 40000 and 20003 bytes, both are below the reader's limit of 65536.
    const std::string second = std::string(20000, 'b') + "end";
    // The file must exist before the reader starts, or its first reads would fail and be counted
    // as mixed.
    ASSERT_TRUE(shell::files::replace(file(), first).has_value());
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (!done.load()) {
            const auto text = shell::files::read(file(), 65536);
            reads.fetch_add(1);
            // A failed read counts as well: at no instant during a save may the file be missing or
            // refuse to open.
            if (!text || (*text != first && *text != second)) mixed.fetch_add(1);
        }
    });
    // Failures are counted and not asserted on the spot. An ASSERT would leave the function with
    // the thread still joinable, and its destructor would then end the process.
    int failed_saves = 0;
    // Save 0 writes the second version and save 199 the first, so the file must end up holding the
    // first.
    for (int i = 0; i < 200; ++i)
        if (!shell::files::replace(file(), i % 2 == 0 ? second : first)) ++failed_saves;
    done.store(true);
    // After the join no read is under way, so the counters are final and the folder is quiet for
    // the checks below.
    reader.join();
    EXPECT_EQ(failed_saves, 0);
    // Without at least one read, a count of zero mixed ones would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(read_file(file()), first);
    EXPECT_EQ(names(), std::vector<std::string>{"circle.json"});
}

}  // namespace

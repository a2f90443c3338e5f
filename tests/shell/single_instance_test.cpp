// The single-instance rendezvous: wire format, election, stale recovery, peer
// checks, and the plugin itself on a GLib main loop. Processes are forked
// because flock and SO_PEERCRED are about processes.

#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../shell/linux/single_instance_posix.hpp"
#include "shell/app.hpp"

namespace si = shell::single_instance;
namespace detail = shell::single_instance::detail;
using namespace std::chrono_literals;

namespace {

// Owns one fresh directory for the length of a test. Declared first in each test that uses it, it
// is destroyed last, so the sockets and locks made in it are let go before the tree is removed.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the six final letters into this string itself, so it must be a writable
        // local and not a temporary or a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "tavik-si-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The identifier is the same for every caller; only the directory keeps one test's socket and lock
// apart from another's.
detail::Rendezvous rendezvous_for(const TempDir& dir) {
    auto rendezvous = detail::rendezvous_in(dir.path(), "dev.orvane.test");
    EXPECT_TRUE(rendezvous.has_value());
    return *rendezvous;
}

// Runs `body` in a forked copy of this process and makes its return value the exit status. The
// child leaves through _exit, so no destructor of the objects it inherited runs: otherwise it
// would delete the parent's TempDir. A failed expectation inside the child does not reach the
// parent's test result either, which is why the bodies return a different number for each step
// that can fail.
pid_t fork_child(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // Stays 99 when the body throws, a value apart from the small numbers the bodies return.
        int status = 99;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    return pid;
}

// Reaps the child, so it can be called once per pid. A normal end gives the exit status, a death
// by signal 128 plus its number: SIGKILL, 9, gives 137.
int wait_status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Both ends of a pipe, closed one by one. After a fork each process holds both, and a reader sees
// the end only when every copy of the write end is closed, so each side has to close the end it
// does not use.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        read = ends[0];
        write = ends[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read >= 0) ::close(read);
        // The -1 marks the end as closed, so a second call or the destructor does not close a
        // number that may by then belong to another file.
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    // Repeats until the whole text is written, as write may take only a part. On an error it gives
    // up without telling the caller; the reader then notices the missing text.
    void put(std::string_view text) const {
        std::size_t done = 0;
        while (done < text.size()) {
            auto n = ::write(write, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Everything until the writers close, bounded by a deadline.
    [[nodiscard]] std::string drain(std::chrono::milliseconds patience = 10s) const {
        std::string all;
        auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            // Counted anew on each pass, so the patience bounds the whole drain and not each
            // chunk. Less than a whole millisecond left is cut to 0 and ends the wait.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return all + "<timeout>";
            pollfd entry{read, POLLIN, 0};
            // A poll that times out or is interrupted goes back to the deadline check, which
            // decides whether to go on.
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            auto n = ::read(read, chunk, sizeof chunk);
            // End of file, or an error, ends the text without the "<timeout>" mark, so a caller
            // can tell a finished writer from one that is still holding the pipe.
            if (n <= 0) return all;
            all.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // One byte, bounded by a deadline; '\0' on timeout or end.
    [[nodiscard]] char get(std::chrono::milliseconds patience = 10s) const {
        pollfd entry{read, POLLIN, 0};
        // Closing the last write end also wakes the poll; the read below then gives 0 bytes and
        // the answer is '\0' at once instead of after the full patience.
        if (::poll(&entry, 1, static_cast<int>(patience.count())) <= 0) return '\0';
        char byte = '\0';
        return ::read(read, &byte, 1) == 1 ? byte : '\0';
    }
};

// Raw client: connects to the socket without taking part in the election.
detail::Fd raw_connect(const std::filesystem::path& path) {
    detail::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the array was zeroed above, so the path
    // is terminated even when it is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A failed connect gives an empty Fd, which callers test as a condition; the socket itself is
    // closed on return.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return socket;
}

// True when the peer closes the connection without writing anything. A close
// with our message still unread in its buffer reaches us as a reset.
bool hangs_up_silently(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 5000) <= 0) return false;
    char byte = 0;
    auto got = ::recv(fd, &byte, 1, 0);
    // A received byte gives 1 and so false: an acknowledgement counts as not silent.
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

// --- wire format -------------------------------------------------------------

TEST(SingleInstanceWire, RoundTripsWhateverTheChunking) {
    const std::vector<detail::Notice> notices{
        {{}, ""},
        {{"--flag", "/tmp/a file.txt", ""}, "/home/someone"},
        {{"ünïcödé", "tab\there", "quote\"back\\slash", std::string(1000, 'x')}, "/dir with spaces/ü"},
    };
    for (const auto& notice : notices) {
        std::string wire = detail::encode(notice);
        // Pieces of 1 cut the length prefix at every byte, pieces of 3 put its fourth byte in the
        // second piece, and the last size delivers everything in one call.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, wire.size()}) {
            detail::Inbox inbox;
            auto status = detail::Inbox::Status::more;
            for (std::size_t at = 0; at < wire.size(); at += chunk) {
                // Checked before every piece, so the inbox may not report done or bad while a part
                // of the message is still to come.
                ASSERT_EQ(status, detail::Inbox::Status::more) << "finished early at byte " << at;
                status = inbox.feed(std::string_view(wire).substr(at, chunk));
            }
            ASSERT_EQ(status, detail::Inbox::Status::done) << inbox.error();
            EXPECT_EQ(inbox.notice(), notice);
        }
    }
}

TEST(SingleInstanceWire, InvalidUtf8ArgumentStillEncodes) {
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, while a launch may be given any bytes
    // as an argument. The test asks that the argument still arrives and keeps its valid start, and
    // leaves open what becomes of the two bytes.
    detail::Notice notice{{std::string("bad\xff\xfe")}, "/"};
    detail::Inbox inbox;
    ASSERT_EQ(inbox.feed(detail::encode(notice)), detail::Inbox::Status::done) << inbox.error();
    ASSERT_EQ(inbox.notice().arguments.size(), 1U);
    EXPECT_TRUE(inbox.notice().arguments[0].starts_with("bad"));
}

// Puts a four-byte length, highest byte first, before the body: 300 bytes give 00 00 01 2c. Unlike
// encode it takes any text, so tests can frame bodies that a launch would not send.
std::string framed(std::string_view body) {
    auto size = static_cast<std::uint32_t>(body.size());
    std::string wire{static_cast<char>(size >> 24), static_cast<char>((size >> 16) & 0xff),
                     static_cast<char>((size >> 8) & 0xff), static_cast<char>(size & 0xff)};
    return wire + std::string(body);
}

TEST(SingleInstanceWire, RejectsMalformedMessages) {
    struct Case {
        const char* name;
        std::string wire;
    };
    // The first two cases feed a length prefix and no body at all, so the verdict must come from
    // the announced length, before anything is stored. The others have a correct length and fail
    // on their content: broken JSON, the wrong outer type, a missing key or a value of the wrong
    // type.
    const std::vector<Case> cases{
        {"too long", std::string("\x7f\xff\xff\xff", 4)},
        {"just over the bound", framed(std::string(detail::max_message + 1, ' ')).substr(0, 4)},
        {"not JSON", framed("{nope")},
        {"not an object", framed("[1,2]")},
        {"no directory", framed(R"({"arguments":[]})")},
        {"no arguments", framed(R"({"working_directory":"/"})")},
        {"argument not a string", framed(R"({"arguments":[1],"working_directory":"/"})")},
        {"directory not a string", framed(R"({"arguments":[],"working_directory":7})")},
    };
    for (const auto& c : cases) {
        detail::Inbox inbox;
        EXPECT_EQ(inbox.feed(c.wire), detail::Inbox::Status::bad) << c.name;
        // A bad status must come with a text that says why.
        EXPECT_FALSE(inbox.error().empty()) << c.name;
    }
}

// A peer that sends more than one message: the first decides, whether the
// rest comes in the same read or later.
TEST(SingleInstanceWire, BytesAfterTheMessageDoNotChangeTheVerdict) {
    const detail::Notice notice{{"--x", "é"}, "/w"};
    const std::string message = detail::encode(notice);
    struct Case {
        const char* name;
        std::string extra;
    };
    const std::vector<Case> cases{
        {"one stray byte", "x"},
        {"a second notice", detail::encode({{"other"}, "/"})},
        {"a bad length prefix", std::string("\x7f\xff\xff\xff", 4)},
    };
    for (const auto& c : cases) {
        const std::string wire = message + c.extra;
        // With pieces of message.size() the extra bytes start a new call; with wire.size() they
        // share the call that completes the message. Pieces of 5 let the end of the message fall
        // inside a piece unless its size is a multiple of 5.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, message.size(), wire.size()}) {
            detail::Inbox inbox;
            auto status = detail::Inbox::Status::more;
            // Feeding goes on after the message is complete and only the last status is kept, so
            // done has to stay done, whatever follows.
            for (std::size_t at = 0; at < wire.size(); at += chunk)
                status = inbox.feed(std::string_view(wire).substr(at, chunk));
            ASSERT_EQ(status, detail::Inbox::Status::done)
                << c.name << ", pieces of " << chunk << ": " << inbox.error();
            EXPECT_EQ(inbox.notice(), notice) << c.name << ", pieces of " << chunk;
        }
    }
}

TEST(SingleInstanceWire, AcceptsMessageExactlyAtTheBound) {
    std::string body = R"({"arguments":[],"working_directory":")";
    // The 2 leaves room for the closing quote and brace. The opening text has 37 characters, so
    // the directory gets max_message - 39 of them and the body is exactly max_message long. The
    // four bytes of the prefix do not count towards the bound.
    body += std::string(detail::max_message - body.size() - 2, 'd') + "\"}";
    ASSERT_EQ(body.size(), detail::max_message);
    detail::Inbox inbox;
    EXPECT_EQ(inbox.feed(framed(body)), detail::Inbox::Status::done) << inbox.error();
}

// Whatever a launch is given, what it sends fits what the instance accepts,
// and keeps the arguments that fit, in order.
TEST(SingleInstanceWire, EncodeNeverExceedsTheBound) {
    const std::string big(100 * 1000, 'a');
    struct Case {
        const char* name;
        detail::Notice notice;
        // How many arguments arrive, counted from the first.
        std::size_t kept;
        // False when the directory must arrive as an empty string instead.
        bool directory_kept;
    };
    // Arguments are kept up to the first that does not fit: in the second case "small" would fit
    // but is lost with the one before it. A directory that is too long is sent empty and costs no
    // arguments. Sizes count after escaping: 200000 quotes become 400000 bytes. Written without
    // blanks, "--flag" takes 9 bytes with its quotes and comma, so 29122 of them make a body of
    // 262138 bytes and one more would make 262147. A change to max_message or to the JSON layout
    // therefore changes that count.
    const std::vector<Case> cases{
        {"four arguments of 100 kB", {{big, big + "b", big + "c", big + "d"}, "/home/u"}, 2, true},
        {"one argument over the bound", {{std::string(detail::max_message, 'x'), "small"}, "/"}, 0, true},
        {"many small arguments", {std::vector<std::string>(100000, "--flag"), "/w"}, 29122, true},
        {"a working directory over the bound", {{"a"}, std::string(detail::max_message, '/')}, 1, false},
        {"escapes count: quotes double in size", {{std::string(200 * 1000, '"')}, "/"}, 0, true},
    };
    for (const auto& c : cases) {
        std::string wire = detail::encode(c.notice);
        // The 4 is the length prefix, which comes on top of the bound.
        EXPECT_LE(wire.size(), detail::max_message + 4) << c.name;
        detail::Inbox inbox;
        ASSERT_EQ(inbox.feed(wire), detail::Inbox::Status::done) << c.name << ": " << inbox.error();
        const auto& got = inbox.notice();
        ASSERT_EQ(got.arguments.size(), c.kept) << c.name;
        // Compared place by place, so a dropped argument in the middle or a changed order fails
        // too.
        for (std::size_t i = 0; i < c.kept; ++i) EXPECT_EQ(got.arguments[i], c.notice.arguments[i]) << c.name;
        EXPECT_EQ(got.working_directory, c.directory_kept ? c.notice.working_directory : "") << c.name;
    }
}

TEST(SingleInstanceWire, RendezvousRefusesUnusableNames) {
    TempDir dir;
    for (std::string_view bad : {"", "a/b", "..", "."})
        EXPECT_FALSE(detail::rendezvous_in(dir.path(), bad).has_value()) << bad;
    // A Unix socket's path has to fit in sun_path, 108 bytes on Linux. The 120 letters alone
    // exceed it, and the failure has to come here as an invalid name rather than later from bind
    // or connect.
    auto too_long = detail::rendezvous_in(dir.path() / std::string(120, 'd'), "dev.orvane.tavik");
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().kind, shell::ErrorKind::invalid);
}

// Restores an environment variable when the scope ends.
class EnvGuard {
public:
    // Keeps the pointer and not a copy, so the name must outlive the guard, as a literal does.
    explicit EnvGuard(const char* name) : name_(name) {
        // The value is copied because a later setenv may end the life of what getenv returned.
        // Without a value `saved_` stays empty, and the destructor unsets the variable instead of
        // leaving it set to nothing.
        if (const char* value = std::getenv(name)) saved_ = value;
    }
    ~EnvGuard() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(SingleInstanceWire, RuntimeDirFollowsTheEnvironmentOnlyWhenPrivate) {
    TempDir dir;
    // Both are saved before the first setenv below. The cache home points into the TempDir, so a
    // fallback folder made there disappears with it.
    EnvGuard runtime("XDG_RUNTIME_DIR"), cache("XDG_CACHE_HOME");
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    // The process id keeps runs that overlap from meeting in the shared /tmp.
    const std::string id = "dev.orvane.si-" + std::to_string(::getpid());
    // The folder under /tmp that runtime_dir may create as a fallback; it lies outside the TempDir
    // and is removed by hand at the end.
    const std::filesystem::path made = "/tmp/" + id + "-" + std::to_string(::geteuid());

    const auto own = dir.path() / "own";
    ::mkdir(own.c_str(), 0700);
    // The modes are set with chmod after the mkdir, since the umask takes bits away from mkdir's
    // mode but not from chmod's.
    const auto readable = dir.path() / "readable";
    ::mkdir(readable.c_str(), 0700);
    ::chmod(readable.c_str(), 0755);
    const auto open_to_all = dir.path() / "open";
    ::mkdir(open_to_all.c_str(), 0700);
    ::chmod(open_to_all.c_str(), 01777);
    const auto group_writable = dir.path() / "group";
    ::mkdir(group_writable.c_str(), 0700);
    ::chmod(group_writable.c_str(), 0770);
    const auto link = dir.path() / "link";
    std::filesystem::create_directory_symlink(own, link);
    const auto file = dir.path() / "file";
    std::ofstream(file) << "x";
    const auto foreign = dir.path() / "foreign";
    ::mkdir(foreign.c_str(), 0700);
    // Giving a folder away needs privilege. Without it the chown fails, the folder stays this
    // user's, and the case is left out below.
    const bool can_give_away = ::chown(foreign.c_str(), 65534, 65534) == 0;

    struct Case {
        const char* name;
        std::optional<std::filesystem::path> value;
        // Whether runtime_dir must return the value itself.
        bool used;
    };
    // A folder named by the environment is held to a looser rule than is_private_dir: a link and a
    // folder others can read are accepted here, while PrivateDirectoryCheck expects false for
    // both. What others can write to is refused in each case.
    std::vector<Case> cases{
        {"a private directory of this user", own, true},
        {"a link to one", link, true},
        {"readable by others, but not writable", readable, true},
        {"unset", std::nullopt, false},
        {"missing", dir.path() / "missing", false},
        {"a file", file, false},
        {"open to everyone, like /tmp", open_to_all, false},
        {"writable by the group", group_writable, false},
        {"relative", std::filesystem::path("own"), false},
    };
    if (can_give_away) cases.push_back({"owned by another user", foreign, false});
    // Root may write in any folder.
    const auto unwritable = dir.path() / "unwritable";
    ::mkdir(unwritable.c_str(), 0500);
    // Permission bits do not stop root from writing, so for root this folder would count as
    // usable.
    if (::geteuid() != 0) cases.push_back({"its own, but not writable", unwritable, false});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value) {
            ::setenv("XDG_RUNTIME_DIR", c.value->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        auto chosen = detail::runtime_dir(id);
        ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
        if (c.used) {
            // Compared as given: for the link the answer is the link's own path and not its
            // target.
            EXPECT_EQ(*chosen, *c.value);
        } else {
            // Passed over for one of this user's private directories.
            EXPECT_NE(*chosen, c.value.value_or(""));
            // A fallback has to pass the strict check, whichever of the possible places it is.
            EXPECT_TRUE(detail::is_private_dir(*chosen, ::geteuid())) << *chosen;
        }
    }
    std::error_code ignored;
    // The folder exists only if a case fell back to /tmp. The error code keeps a failed removal
    // from throwing out of the test.
    std::filesystem::remove(made, ignored);
}

TEST(SingleInstanceWire, PrivateDirectoryCheck) {
    TempDir dir;
    const auto uid = ::geteuid();
    struct Case {
        const char* name;
        // Builds the case below the given root and returns the path to check. All cases share one
        // root, so each uses a name of its own.
        std::function<std::filesystem::path(const std::filesystem::path&)> make;
        bool expected;
    };
    const std::vector<Case> cases{
        {"0700 directory of this user",
         [](const auto& root) {
             ::mkdir((root / "a").c_str(), 0700);
             return root / "a";
         },
         true},
        {"readable by others",
         [](const auto& root) {
             ::mkdir((root / "b").c_str(), 0700);
             ::chmod((root / "b").c_str(), 0755);
             return root / "b";
         },
         false},
        {"a link to a private directory",
         [](const auto& root) {
             ::mkdir((root / "c").c_str(), 0700);
             // The target would pass on its own; the answer must be about the link, which can be
             // pointed elsewhere after the check.
             std::filesystem::create_directory_symlink(root / "c", root / "link");
             return root / "link";
         },
         false},
        {"a file",
         [](const auto& root) {
             ::close(::open((root / "f").c_str(), O_CREAT | O_WRONLY, 0600));
             return root / "f";
         },
         false},
        {"missing", [](const auto& root) { return root / "none"; }, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::is_private_dir(c.make(dir.path()), uid), c.expected) << c.name;
    ::mkdir((dir.path() / "d").c_str(), 0700);
    // The owner is compared with the uid passed in, so asking for uid + 1 tests a foreign owner
    // without needing a second user.
    EXPECT_FALSE(detail::is_private_dir(dir.path() / "d", uid + 1)) << "someone else's";
}

// --- election ----------------------------------------------------------------

TEST(SingleInstanceClaim, SecondClaimConnectsAndHandsOver) {
    TempDir dir;
    auto rendezvous = rendezvous_for(dir);
    auto first = detail::claim(rendezvous, 1s);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    // Points into `first`, which has to stay alive: it holds the listener that the second claim
    // connects to.
    auto* primary = std::get_if<detail::Primary>(&*first);
    ASSERT_NE(primary, nullptr);

    auto second = detail::claim(rendezvous, 1s);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    auto* secondary = std::get_if<detail::Secondary>(&*second);
    ASSERT_NE(secondary, nullptr);

    detail::Notice sent{{"--open", "file.txt"}, "/somewhere"};
    shell::Result<void> handed;
    // hand_over blocks until it is acknowledged, so it runs on a thread of its own while this one
    // plays the primary.
    std::thread launcher([&] { handed = detail::hand_over(secondary->connection, sent, 5s); });

    pollfd entry{primary->listener.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    auto accepted = detail::accept_peer(primary->listener.get(), ::geteuid());
    // Two layers: the outer one is empty when the peer was refused, the inner one when there was
    // no connection to take.
    ASSERT_TRUE(accepted.has_value() && accepted->has_value());
    // Also sends the acknowledgement the launcher waits for. Without this call hand_over would run
    // into its 5 seconds.
    auto received = detail::receive((*accepted)->get(), 5s);
    // Joined before `handed` is read, as the other thread writes it.
    launcher.join();

    ASSERT_TRUE(received.has_value()) << received.error().message;
    EXPECT_EQ(*received, sent);
    EXPECT_TRUE(handed.has_value()) << handed.error().message;
}

TEST(SingleInstanceClaim, HandOverFailsWhenThePrimaryHangsUp) {
    TempDir dir;
    auto rendezvous = rendezvous_for(dir);
    auto first = detail::claim(rendezvous, 1s);
    auto second = detail::claim(rendezvous, 1s);
    ASSERT_TRUE(first && second);
    auto& primary = std::get<detail::Primary>(*first);
    auto& secondary = std::get<detail::Secondary>(*second);

    // The primary reads the message and closes without acknowledging.
    std::thread rude([&] {
        pollfd entry{primary.listener.get(), POLLIN, 0};
        ::poll(&entry, 1, 5000);
        auto accepted = detail::accept_peer(primary.listener.get(), ::geteuid());
        if (accepted && *accepted) {
            detail::Inbox inbox;
            // The message is awaited and taken before the close at the end of this block. A close
            // over unread bytes would reach the launcher as a reset instead of a plain end of
            // file.
            pollfd readable{(*accepted)->get(), POLLIN, 0};
            ::poll(&readable, 1, 5000);
            (void)detail::read_available((*accepted)->get(), inbox);
        }
    });
    auto handed = detail::hand_over(secondary.connection, {{"x"}, "/"}, 5s);
    rude.join();
    ASSERT_FALSE(handed.has_value());
    EXPECT_NE(handed.error().message.find("without acknowledging"), std::string::npos)
        << handed.error().message;
}

TEST(SingleInstanceClaim, PrimaryThatNeverAcknowledgesTimesOut) {
    TempDir dir;
    auto rendezvous = rendezvous_for(dir);
    auto first = detail::claim(rendezvous, 1s);
    auto second = detail::claim(rendezvous, 1s);
    ASSERT_TRUE(first && second);
    auto started = std::chrono::steady_clock::now();
    // Nobody accepts here. The connection was completed by the kernel in the listener's backlog
    // and the short message fits the socket's buffer, so only the wait for the acknowledgement can
    // run out.
    auto handed = detail::hand_over(std::get<detail::Secondary>(*second).connection, {{}, "/"}, 200ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(handed.has_value());
    EXPECT_NE(handed.error().message.find("in time"), std::string::npos) << handed.error().message;
    // Far above the 200 ms asked for, to leave room for a busy machine while still catching an
    // endless wait.
    EXPECT_LT(took, 3s);
}

TEST(SingleInstanceClaim, LockHolderThatNeverListensIsReportedNotWaitedForever) {
    TempDir dir;
    auto rendezvous = rendezvous_for(dir);
    // Takes the lock as a starting primary would but never opens the socket, so a claim can
    // neither win nor connect. An flock belongs to the open file and not to the process, so it
    // also keeps out a claim made by this same process.
    detail::Fd lock(::open(rendezvous.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);

    auto started = std::chrono::steady_clock::now();
    auto claimed = detail::claim(rendezvous, 150ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(claimed.has_value());
    EXPECT_EQ(claimed.error().kind, shell::ErrorKind::io);
    // Giving up early would be wrong as well: the holder of the lock may be about to listen, so
    // the whole patience has to be used.
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 3s);
}

TEST(SingleInstanceClaim, KilledPrimaryLeavesAStaleSocketThatTheNextStartReplaces) {
    TempDir dir;
    auto rendezvous = rendezvous_for(dir);
    Pipe ready;
    pid_t victim = fork_child([&] {
        auto claimed = detail::claim(rendezvous, 1s);
        if (!claimed || !std::holds_alternative<detail::Primary>(*claimed)) return 2;
        // Sent once the claim has succeeded, so the kill cannot come before the socket exists.
        // `claimed` stays alive through the pause and holds the lock until the kill.
        ready.put("P");
        ::pause();
        return 0;
    });
    ASSERT_EQ(ready.get(), 'P');
    ::kill(victim, SIGKILL);
    // After the wait the process is gone and the kernel has dropped its lock, while the socket
    // file remains, as nothing ran to unlink it. The next claim meets exactly this state: a free
    // lock and a file nobody listens on.
    ASSERT_EQ(wait_status(victim), 128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::is_socket(rendezvous.socket_path))
        << "the killed primary left no socket file";

    auto next = detail::claim(rendezvous, 1s);
    ASSERT_TRUE(next.has_value()) << next.error().message;
    ASSERT_TRUE(std::holds_alternative<detail::Primary>(*next));
    // And it really serves: a later start reaches it.
    auto later = detail::claim(rendezvous, 1s);
    ASSERT_TRUE(later.has_value()) << later.error().message;
    EXPECT_TRUE(std::holds_alternative<detail::Secondary>(*later));
}

TEST(SingleInstanceClaim, SixSimultaneousStartsGiveExactlyOnePrimary) {
    constexpr int starts = 6;
    TempDir dir;
    auto rendezvous = rendezvous_for(dir);
    Pipe gate;     // closed by the parent to release every start at once
    Pipe results;  // "P<count>" from the primary, "S" from each secondary
    std::vector<pid_t> children;
    children.reserve(starts);
    for (int index = 0; index < starts; ++index) {
        // Exit statuses name the failed step: 2 the claim, 3 the hand-over, 4 the wait at the
        // gate.
        children.push_back(fork_child([&, index] {
            // Each child must close its own copy of the write end. While one is open anywhere, the
            // read below never sees the end of file that starts the race.
            gate.close_write();
            results.close_read();
            char byte = 0;
            // No byte is ever written to the gate; a result of 0 is the signal to go, and only an
            // error is a failure.
            if (::read(gate.read, &byte, 1) < 0) return 4;  // EOF when the parent lets go
            auto claimed = detail::claim(rendezvous, 5s);
            if (!claimed) return 2;
            if (auto* secondary = std::get_if<detail::Secondary>(&*claimed)) {
                auto handed = detail::hand_over(secondary->connection, {{std::to_string(index)}, "/"}, 5s);
                if (!handed) return 3;
                // So short a write reaches a pipe in one piece, so lines from several children do
                // not mix.
                results.put("S\n");
                return 0;
            }
            auto& primary = std::get<detail::Primary>(*claimed);
            // A set of the indexes sent, so the same launch heard twice would count once.
            std::set<std::string> heard;
            auto deadline = std::chrono::steady_clock::now() + 10s;
            while (heard.size() < starts - 1 && std::chrono::steady_clock::now() < deadline) {
                pollfd entry{primary.listener.get(), POLLIN, 0};
                // The short wait brings the loop back to its deadline when fewer launches than
                // expected arrive.
                if (::poll(&entry, 1, 100) <= 0) continue;
                auto accepted = detail::accept_peer(primary.listener.get(), ::geteuid());
                if (!accepted || !*accepted) continue;
                auto notice = detail::receive((*accepted)->get(), 5s);
                if (notice && notice->arguments.size() == 1) heard.insert(notice->arguments[0]);
            }
            results.put("P" + std::to_string(heard.size()) + "\n");
            return 0;
        }));
    }
    // Closed before the gate opens, so that the drain below ends when the last child does.
    results.close_write();
    // The parent's is the last write end of the gate: closing it releases all six children
    // together.
    gate.close_write();
    std::string reported = results.drain();
    for (pid_t child : children) EXPECT_EQ(wait_status(child), 0);

    // For six starts the report holds one P and five S, and the P line reads "P5". A lower number
    // there means that a start was told it was heard while the primary had not taken its message.
    EXPECT_EQ(std::count(reported.begin(), reported.end(), 'P'), 1) << reported;
    EXPECT_EQ(std::count(reported.begin(), reported.end(), 'S'), starts - 1) << reported;
    EXPECT_NE(reported.find("P" + std::to_string(starts - 1)), std::string::npos)
        << "the primary did not hear every later start: " << reported;
}

// --- peer checks -------------------------------------------------------------

TEST(SingleInstancePeer, ConnectionFromAnotherUidIsRefusedAndClosed) {
    TempDir dir;
    auto rendezvous = rendezvous_for(dir);
    auto first = detail::claim(rendezvous, 1s);
    ASSERT_TRUE(first.has_value());
    auto& primary = std::get<detail::Primary>(*first);

    // Connects without a claim and sends nothing, so what comes back depends only on the uid
    // check.
    auto client = raw_connect(rendezvous.socket_path);
    ASSERT_TRUE(client);
    // Pretend this process is a stranger by expecting somebody else.
    auto accepted = detail::accept_peer(primary.listener.get(), ::geteuid() + 1);
    ASSERT_FALSE(accepted.has_value());
    EXPECT_EQ(accepted.error().kind, shell::ErrorKind::refused);
    // The refused connection has to be closed by accept_peer itself, as the caller gets only the
    // error and no descriptor to close.
    EXPECT_TRUE(hangs_up_silently(client.get()));
}

TEST(SingleInstancePeer, RealOtherUserGetsNoAcknowledgement) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    // mkdtemp makes the folder 0700, and the other user could not even reach the socket in it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    auto rendezvous = rendezvous_for(dir);
    auto first = detail::claim(rendezvous, 1s);
    ASSERT_TRUE(first.has_value());
    auto& primary = std::get<detail::Primary>(*first);
    // Connecting to a Unix socket needs write permission on its file. With it granted, the refusal
    // can come only from the check of the peer's uid.
    ASSERT_EQ(::chmod(rendezvous.socket_path.c_str(), 0777), 0);

    pid_t stranger = fork_child([&] {
        // The group goes first: once the uid is given up, the process may no longer change its
        // groups.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 2;
        auto client = raw_connect(rendezvous.socket_path);
        if (!client) return 3;
        std::string wire = detail::encode({{"evil"}, "/"});
        (void)::send(client.get(), wire.data(), wire.size(), MSG_NOSIGNAL);
        // Status 4 means that an answer came or that the connection stayed open for 5 seconds.
        return hangs_up_silently(client.get()) ? 0 : 4;
    });
    pollfd entry{primary.listener.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    auto accepted = detail::accept_peer(primary.listener.get(), ::geteuid());
    ASSERT_FALSE(accepted.has_value());
    EXPECT_EQ(accepted.error().kind, shell::ErrorKind::refused);
    EXPECT_EQ(wait_status(stranger), 0);
}

// --- the plugin on a main loop -----------------------------------------------

class FakeApp final : public shell::App {
public:
    // The identifier is the one setting filled in. It names the socket, so two of these with the
    // same identifier and runtime directory find each other.
    explicit FakeApp(std::string identifier) { config_.identity.identifier = std::move(identifier); }
    [[nodiscard]] const shell::Config& config() const override { return config_; }
    shell::StateRegistry& states() override { return states_; }
    std::shared_ptr<shell::Window> get_window(std::string_view) override { return nullptr; }
    shell::Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowOptions&) override {
        return shell::fail(shell::ErrorKind::refused, "fake");
    }
    shell::ListenerId listen_any(std::string, shell::EventHandler) override { return 0; }
    void unlisten(shell::ListenerId) override {}
    shell::Result<void> emit_to(std::string_view, std::string_view, std::string_view) override { return {}; }
    shell::Result<std::filesystem::path> app_config_dir() override { return std::filesystem::path("/"); }
    shell::Result<std::filesystem::path> app_local_data_dir() override { return std::filesystem::path("/"); }
    shell::Result<std::unique_ptr<shell::KeyReader>> open_key_reader() override {
        return shell::fail(shell::ErrorKind::refused, "fake");
    }
    // Does nothing, so a later launch cannot get its exit status 0 through here: the plugin's
    // set-up has to end the process itself.
    void exit(int) override {}

private:
    shell::Config config_;
    shell::StateRegistry states_;
};

TEST(SingleInstancePlugin, LaterLaunchHandsOverAndExitsZeroWhileThePrimaryServesItsLoop) {
    TempDir runtime;
    TempDir launch_dir;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    Pipe ready;
    Pipe heard;

    // The primary serves until it has heard two launches, then reports them.
    pid_t primary = fork_child([&] {
        ready.close_read();
        heard.close_read();
        FakeApp app("dev.orvane.plugin-test");
        int calls = 0;
        std::string report;
        // The callback must run on the thread that iterates the main loop; any other adds
        // "off-thread " to the report and makes the final comparison fail.
        const auto loop_thread = std::this_thread::get_id();
        auto plugin = si::plugin(
            [&](shell::App& from, const std::vector<std::string>& arguments, const std::string& cwd) {
                ++calls;
                report += std::this_thread::get_id() == loop_thread ? "" : "off-thread ";
                report += (&from == &app ? "app " : "other-app ") + cwd;
                for (const auto& argument : arguments) report += " [" + argument + "]";
                report += "\n";
            });
        if (plugin.name.empty() || !plugin.setup(app)) return 2;
        // Sent after the set-up, when the socket is there to connect to.
        ready.put("R");
        GMainContext* context = g_main_context_default();
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (calls < 2 && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(context, TRUE);
        // The report goes out in one piece after the loop, and the drain in the parent ends when
        // this process does.
        heard.put(report);
        return calls == 2 ? 0 : 3;
    });
    // Without these the parent's own write ends would keep the pipes open, and a child that died
    // early would be noticed only by the timeouts.
    ready.close_write();
    heard.close_write();
    ASSERT_EQ(ready.get(), 'R');

    // A stalled client must not hold up the launches behind it.
    auto stalled = raw_connect(runtime.path() / "dev.orvane.plugin-test.sock");
    ASSERT_TRUE(stalled);
    std::string half = detail::encode({{"half"}, "/"});
    // Six bytes are the length prefix and two bytes of the body, so the primary has to wait for
    // the rest. The socket stays open during both launches.
    ASSERT_EQ(::send(stalled.get(), half.data(), 6, MSG_NOSIGNAL), 6);

    auto launch = [&] {
        return fork_child([&] {
            // Changed in the child alone; the parent's directory stays as it was. The primary has
            // to report the launch's directory and not its own.
            if (::chdir(launch_dir.path().c_str()) != 0) return 4;
            FakeApp app("dev.orvane.plugin-test");
            auto plugin = si::plugin([](shell::App&, const std::vector<std::string>&, const std::string&) {});
            // For a later launch this call hands over and ends the process with 0. Coming back at
            // all is the failure, whether with success, 5, or with an error, 6.
            auto result = plugin.setup(app);
            // Reaching here means the later launch did not end inside the set-up.
            return result ? 5 : 6;
        });
    };
    // Two rounds, to match the two calls the primary waits for and to show that it still serves
    // after the first.
    for (int round = 0; round < 2; ++round) {
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(wait_status(launch()), 0) << "round " << round;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }

    std::string report = heard.drain();
    EXPECT_EQ(wait_status(primary), 0) << report;
    // A process sees its working directory with links resolved, while the temporary path may go
    // through one, so the expected text is made canonical.
    std::string expected = "app " + std::filesystem::canonical(launch_dir.path()).string();
    // The children are forked without an exec and have this process's command line, so its own
    // arguments are the ones they send.
    for (const auto& argument : detail::current_notice().arguments) expected += " [" + argument + "]";
    expected += "\n";
    EXPECT_EQ(report, expected + expected);
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstancePlugin, NoPrivateDirectoryFailsTheSetUp) {
    const uid_t uid = ::geteuid();
    // A private folder there would serve as a fallback and the set-up would succeed, so the test
    // could not see the failure it is about.
    if (detail::is_private_dir("/run/user/" + std::to_string(uid), uid))
        GTEST_SKIP() << "/run/user/" << uid << " would serve";
    TempDir scratch;
    const std::string id = "dev.orvane.plugin-none-" + std::to_string(::getpid());
    // Every place is spoiled: the given runtime directory is missing, the one under /tmp is open
    // to everybody, and the cache home is a file.
    const std::filesystem::path planted = "/tmp/" + id + "-" + std::to_string(uid);
    ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
    // No folder can be created below a plain file, which rules out the cache as a place.
    std::ofstream(scratch.path() / "cache") << "x";
    pid_t child = fork_child([&] {
        ::setenv("XDG_RUNTIME_DIR", (scratch.path() / "gone").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (scratch.path() / "cache").c_str(), 1);
        FakeApp app(id);
        auto result =
            si::plugin([](shell::App&, const std::vector<std::string>&, const std::string&) {}).setup(app);
        // Both are asked for: the set-up must fail, and its error must carry a text.
        return !result && !result.error().message.empty() ? 0 : 1;
    });
    EXPECT_EQ(wait_status(child), 0);
    std::filesystem::remove(planted);
}

// --- the running instance under hostile conditions ---------------------------

// CPU time (user + system) of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::vector<std::string> fields((std::istream_iterator<std::string>(rest)),
                                    std::istream_iterator<std::string>());
    // The first field after the name is the state, number 3 in the stat line, so user time, number
    // 14, has index 11 and system time, number 15, index 12.
    return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : -1;
}

// A running instance in a child process: the plugin on a GLib loop. It
// writes one line per launch it hears ("H<number of arguments>"), and obeys
// the control pipe: 'E' uses up its descriptors (and says "E"), 'F' frees
// them, 'Q' quits.
class RunningInstance {
public:
    explicit RunningInstance(const std::string& identifier) {
        pid_ = fork_child([&] {
            // The child closes the ends it does not use. With its own copy of the control pipe's
            // write end closed, it can see that pipe end when the parent goes.
            ready_.close_read();
            heard_.close_read();
            control_.close_write();
            FakeApp app(identifier);
            auto plugin =
                si::plugin([&](shell::App&, const std::vector<std::string>& arguments, const std::string&) {
                    heard_.put("H" + std::to_string(arguments.size()) + "\n");
                });
            if (auto set = plugin.setup(app); !set) {
                // An F and the error text, after which the process ends and so closes the pipe;
                // started() reads up to that point.
                ready_.put("F" + set.error().message);
                return 2;
            }
            ready_.put("R");
            // Handed to GLib as a plain pointer, so it has to live as long as the loop below runs,
            // which it does as a local of this body.
            struct Control {
                const Pipe* heard;
                std::vector<int> hoard;
                bool quit = false;
            } control{&heard_, {}, false};
            g_unix_fd_add(
                control_.read, G_IO_IN,
                [](gint fd, GIOCondition, gpointer data) -> gboolean {
                    auto& state = *static_cast<Control*>(data);
                    // A read that gives no byte, at the end of the pipe or on an error, counts as
                    // 'Q', so the instance does not outlive its test.
                    char command = 'Q';
                    if (::read(fd, &command, 1) != 1) command = 'Q';
                    if (command == 'E') {
                        // A low limit makes the table full after at most 256 opens, however many
                        // the system allows. It stays in force after 'F'.
                        rlimit low{256, 256};
                        ::setrlimit(RLIMIT_NOFILE, &low);
                        // Opens until open fails, which is the state wanted: no free descriptor is
                        // left for accepting a connection.
                        for (int spare = 0; (spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                            state.hoard.push_back(spare);
                        // Written after the last open, so a parent that has read it knows the
                        // table is full. The pipe was open before and needs no new descriptor.
                        state.heard->put("E\n");
                    } else if (command == 'F') {
                        for (int held : state.hoard) ::close(held);
                        state.hoard.clear();
                    } else {
                        state.quit = true;
                    }
                    // Keeps the source, as more commands follow on the same pipe.
                    return G_SOURCE_CONTINUE;
                },
                &control);
            while (!control.quit) g_main_context_iteration(nullptr, TRUE);
            return 0;
        });
        ready_.close_write();
        heard_.close_write();
        control_.close_read();
    }
    ~RunningInstance() {
        // The pipes are members and are closed only after this body, so the command still gets
        // through before the wait for the child.
        control_.put("Q");
        if (wait_status(pid_) != 0) ADD_FAILURE() << "the running instance did not end cleanly";
    }
    RunningInstance(const RunningInstance&) = delete;
    RunningInstance& operator=(const RunningInstance&) = delete;

    // "R" once serving, or "F" and the set-up's error.
    [[nodiscard]] std::string started() const {
        // If the child ended without a word this is '\0', and the returned one-character string
        // equals neither answer.
        char first = ready_.get();
        return first == 'F' ? "F" + ready_.drain(1s) : std::string(1, first);
    }
    // The next line it wrote, without the newline; "<timeout>" if none came.
    [[nodiscard]] std::string heard(std::chrono::milliseconds patience = 10s) const {
        std::string line;
        // The patience holds for each byte and not for the line. A line broken off by a timeout or
        // the end of the pipe is dropped and reported as "<timeout>".
        for (char byte; (byte = heard_.get(patience)) != '\n';) {
            if (byte == '\0') return "<timeout>";
            line += byte;
        }
        return line;
    }
    void command(char c) const { control_.put(std::string(1, c)); }
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    Pipe ready_, heard_, control_;
    pid_t pid_ = -1;
};

// A later launch in a child process: the same steps as the plugin's set-up,
// with the notice given. Exit status 0 when the hand-over was acknowledged.
pid_t later_launch(const std::string& identifier, detail::Notice notice) {
    return fork_child([identifier, notice = std::move(notice)] {
        // Worked out in the child from the inherited environment, so the variables must still be
        // as they were when the instance started, or the two would look in different places.
        auto dir = detail::runtime_dir(identifier);
        if (!dir) return 2;
        auto rendezvous = detail::rendezvous_in(*dir, identifier);
        if (!rendezvous) return 3;
        auto claimed = detail::claim(*rendezvous, 5s);
        if (!claimed) return 4;
        auto* secondary = std::get_if<detail::Secondary>(&*claimed);
        // Becoming the primary means that the running instance was not found, which is a failure
        // here.
        if (secondary == nullptr) return 5;
        return detail::hand_over(secondary->connection, notice, 5s) ? 0 : 6;
    });
}

std::size_t open_descriptors(pid_t pid) {
    auto all = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd");
    // Each entry of the folder is one open descriptor. The one used for reading the folder belongs
    // to this process and is not counted.
    return static_cast<std::size_t>(std::distance(all, std::filesystem::directory_iterator{}));
}

// The running instance's CPU over one second: a loop woken in vain uses all of it.
long ticks_over_a_second(pid_t pid) {
    long before = cpu_ticks(pid);
    std::this_thread::sleep_for(1s);
    return cpu_ticks(pid) - before;
}
// A quarter of one processor: an idle loop stays near 0 and one that spins near 100, so there is
// room on both sides for a noisy machine.
constexpr long spinning = 25;  // of the 100 ticks in a second

TEST(SingleInstanceHostile, HandOverStillWorksAndTheLoopDoesNotSpin) {
    const std::string big(100 * 1000, 'a');
    const uid_t uid = ::geteuid();
    struct Case {
        const char* name;
        detail::Notice notice;
        // The line the instance must write: H and the number of arguments that arrived, which is 2
        // of 4 for the oversized case.
        std::string heard;
        // Before the launch; gives what to do once the launch waits.
        std::function<std::function<void(RunningInstance&)>(RunningInstance&, const std::string& id,
                                                            const TempDir& scratch)>
            adversity;
    };
    const std::vector<Case> cases{
        {"oversized arguments (4 x 100 kB)",
         {{big, big, big, big}, "/"},
         "H2",
         [](RunningInstance&, const std::string&, const TempDir&) { return [](RunningInstance&) {}; }},
        {"a flood of idle connections",
         {{"x"}, "/"},
         "H1",
         [](RunningInstance&, const std::string& id, const TempDir& scratch) {
             // Shared because a std::function has to be copyable while these descriptors are moved
             // into place. The returned function holds the last reference and so keeps the
             // connections open.
             auto idle = std::make_shared<std::vector<detail::Fd>>();
             auto path = scratch.path() / "runtime" / (id + ".sock");
             for (int i = 0; i < 300; ++i) {
                 // Non-blocking, so that a full backlog makes connect fail at once instead of
                 // holding up the test. Failed attempts are simply not kept.
                 detail::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
                 sockaddr_un address{};
                 address.sun_family = AF_UNIX;
                 std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
                 if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                     0)
                     idle->push_back(std::move(socket));
             }
             // More than the 16 extra descriptors allowed at the end, so that bound would be
             // broken if every connection were kept.
             EXPECT_GT(idle->size(), 16U);
             return [idle](RunningInstance&) {};
         }},
        {"descriptor exhaustion",
         {{"x"}, "/"},
         "H1",
         [](RunningInstance& instance, const std::string&, const TempDir&) {
             instance.command('E');
             // Waiting for the answer makes sure the launch starts only when no descriptor is
             // left.
             EXPECT_EQ(instance.heard(), "E");
             return [](RunningInstance& waiting) {
                 // The launch waits in the backlog; the instance must not spin meanwhile.
                 EXPECT_LT(ticks_over_a_second(waiting.pid()), spinning);
                 // Frees the descriptors so that the waiting launch can be accepted, about one
                 // second into its 5 seconds of patience.
                 waiting.command('F');
             };
         }},
        {"unset XDG_RUNTIME_DIR with a folder planted in /tmp",
         {{"x"}, "/"},
         "H1",
         [uid](RunningInstance&, const std::string& id, const TempDir& scratch) {
             // Set before the instance starts, see below; here only checked.
             const std::filesystem::path planted = "/tmp/" + id + "-" + std::to_string(uid);
             EXPECT_FALSE(detail::is_private_dir(planted, uid));
             EXPECT_FALSE(std::filesystem::exists(planted / (id + ".sock")));
             // The instance must have passed over the planted folder and put its socket below the
             // cache home.
             EXPECT_TRUE(std::filesystem::is_socket(scratch.path() / "cache" / id / (id + ".sock")));
             return [](RunningInstance&) {};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        EnvGuard runtime("XDG_RUNTIME_DIR"), cache("XDG_CACHE_HOME");
        const std::string id = "dev.orvane.si-hostile-" + std::to_string(::getpid());
        const std::filesystem::path planted = "/tmp/" + id + "-" + std::to_string(uid);
        // The case's name chooses the environment it runs in, so the word "unset" at its start
        // must be kept when it is renamed.
        const bool unset = std::string_view(c.name).starts_with("unset");
        if (unset) {
            ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("XDG_CACHE_HOME", (scratch.path() / "cache").c_str(), 1);
            // Another user's folder where ours would go; without root, one open to everybody.
            ASSERT_EQ(::mkdir(planted.c_str(), 0777), 0);
            // Sets the mode again because the umask has taken the write bits for others from the
            // mkdir.
            ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
            if (uid == 0) {
                ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
            }
        } else {
            std::filesystem::create_directory(scratch.path() / "runtime");
            ::setenv("XDG_RUNTIME_DIR", (scratch.path() / "runtime").c_str(), 1);
        }
        {
            // The inner block ends the instance before the planted folder and the scratch
            // directory are removed.
            RunningInstance instance(id);
            ASSERT_EQ(instance.started(), "R");
            // The baseline is taken before the trouble starts, so whatever the case adds counts
            // against the bound below.
            const auto descriptors = open_descriptors(instance.pid());
            // Lives until the end of the block, so what it holds, such as the idle connections, is
            // still open during all the checks below.
            auto then = c.adversity(instance, id, scratch);
            auto launched = std::chrono::steady_clock::now();
            pid_t launch = later_launch(id, c.notice);
            // Called while the launch is already running: with the descriptors used up, the launch
            // cannot finish until this frees them.
            then(instance);
            EXPECT_EQ(wait_status(launch), 0);
            EXPECT_EQ(instance.heard(), c.heard);
            // Below the 5 seconds a launch would wait, so a hand-over that only just made it does
            // not pass.
            EXPECT_LT(std::chrono::steady_clock::now() - launched, 4s);
            // Measured after the hand-over, with the idle connections still open in the flood
            // case: they must not keep waking the loop.
            EXPECT_LT(ticks_over_a_second(instance.pid()), spinning);
            // Connections held open stay bounded, whatever was sent.
            EXPECT_LE(open_descriptors(instance.pid()), descriptors + 16);
        }
        if (unset) std::filesystem::remove_all(planted);
    }
}

}  // namespace

// The single-instance rendezvous: wire format, election, stale recovery, peer
// checks, and the plugin itself on a GLib main loop. Processes are forked
// because flock and SO_PEERCRED are about processes.

#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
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
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../shell/gtk/single_instance_posix.hpp"
#include "shell/app.hpp"

namespace si = shell::single_instance;
namespace detail = shell::single_instance::detail;
using namespace std::chrono_literals;

namespace {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavik-si-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

detail::Rendezvous rendezvous_for(const TempDir& dir) {
    auto rendezvous = detail::rendezvous_in(dir.path(), "dev.orvane.test");
    EXPECT_TRUE(rendezvous.has_value());
    return *rendezvous;
}

pid_t fork_child(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int status = 99;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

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
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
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
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return all + "<timeout>";
            pollfd entry{read, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            auto n = ::read(read, chunk, sizeof chunk);
            if (n <= 0) return all;
            all.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // One byte, bounded by a deadline; '\0' on timeout or end.
    [[nodiscard]] char get(std::chrono::milliseconds patience = 10s) const {
        pollfd entry{read, POLLIN, 0};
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
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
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
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, wire.size()}) {
            detail::Inbox inbox;
            auto status = detail::Inbox::Status::more;
            for (std::size_t at = 0; at < wire.size(); at += chunk) {
                ASSERT_EQ(status, detail::Inbox::Status::more) << "finished early at byte " << at;
                status = inbox.feed(std::string_view(wire).substr(at, chunk));
            }
            ASSERT_EQ(status, detail::Inbox::Status::done) << inbox.error();
            EXPECT_EQ(inbox.notice(), notice);
        }
    }
}

TEST(SingleInstanceWire, InvalidUtf8ArgumentStillEncodes) {
    detail::Notice notice{{std::string("bad\xff\xfe")}, "/"};
    detail::Inbox inbox;
    ASSERT_EQ(inbox.feed(detail::encode(notice)), detail::Inbox::Status::done) << inbox.error();
    ASSERT_EQ(inbox.notice().arguments.size(), 1U);
    EXPECT_TRUE(inbox.notice().arguments[0].starts_with("bad"));
}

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
    const std::vector<Case> cases{
        {"too long", std::string("\x7f\xff\xff\xff", 4)},
        {"just over the bound", framed(std::string(detail::max_message + 1, ' ')).substr(0, 4)},
        {"not JSON", framed("{nope")},
        {"not an object", framed("[1,2]")},
        {"no directory", framed(R"({"arguments":[]})")},
        {"no arguments", framed(R"({"working_directory":"/"})")},
        {"argument not a string", framed(R"({"arguments":[1],"working_directory":"/"})")},
        {"directory not a string", framed(R"({"arguments":[],"working_directory":7})")},
        {"trailing bytes", framed(R"({"arguments":[],"working_directory":"/"})") + "x"},
    };
    for (const auto& c : cases) {
        detail::Inbox inbox;
        EXPECT_EQ(inbox.feed(c.wire), detail::Inbox::Status::bad) << c.name;
        EXPECT_FALSE(inbox.error().empty()) << c.name;
    }
}

TEST(SingleInstanceWire, AcceptsMessageExactlyAtTheBound) {
    std::string body = R"({"arguments":[],"working_directory":")";
    body += std::string(detail::max_message - body.size() - 2, 'd') + "\"}";
    ASSERT_EQ(body.size(), detail::max_message);
    detail::Inbox inbox;
    EXPECT_EQ(inbox.feed(framed(body)), detail::Inbox::Status::done) << inbox.error();
}

TEST(SingleInstanceWire, RendezvousRefusesUnusableNames) {
    TempDir dir;
    for (std::string_view bad : {"", "a/b", "..", "."})
        EXPECT_FALSE(detail::rendezvous_in(dir.path(), bad).has_value()) << bad;
    auto too_long = detail::rendezvous_in(dir.path() / std::string(120, 'd'), "dev.orvane.tavik");
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().kind, shell::ErrorKind::invalid);
}

TEST(SingleInstanceWire, RuntimeDirFollowsTheEnvironment) {
    TempDir dir;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    std::string previous = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    auto chosen = detail::runtime_dir("dev.orvane.test");
    ::setenv("XDG_RUNTIME_DIR", (dir.path() / "missing").c_str(), 1);
    auto missing = detail::runtime_dir("dev.orvane.test");
    ::unsetenv("XDG_RUNTIME_DIR");
    auto fallback = detail::runtime_dir("dev.orvane.test-si");
    if (saved) ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);

    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, dir.path());
    EXPECT_FALSE(missing.has_value());
    ASSERT_TRUE(fallback.has_value()) << fallback.error().message;
    struct stat info {};
    ASSERT_EQ(::lstat(fallback->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    EXPECT_EQ(info.st_uid, ::geteuid());
    std::filesystem::remove(*fallback);
}

// --- election ----------------------------------------------------------------

TEST(SingleInstanceClaim, SecondClaimConnectsAndHandsOver) {
    TempDir dir;
    auto rendezvous = rendezvous_for(dir);
    auto first = detail::claim(rendezvous, 1s);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    auto* primary = std::get_if<detail::Primary>(&*first);
    ASSERT_NE(primary, nullptr);

    auto second = detail::claim(rendezvous, 1s);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    auto* secondary = std::get_if<detail::Secondary>(&*second);
    ASSERT_NE(secondary, nullptr);

    detail::Notice sent{{"--open", "file.txt"}, "/somewhere"};
    shell::Result<void> handed;
    std::thread launcher([&] { handed = detail::hand_over(secondary->connection, sent, 5s); });

    pollfd entry{primary->listener.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    auto accepted = detail::accept_peer(primary->listener.get(), ::geteuid());
    ASSERT_TRUE(accepted.has_value() && accepted->has_value());
    auto received = detail::receive((*accepted)->get(), 5s);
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
    auto handed = detail::hand_over(std::get<detail::Secondary>(*second).connection, {{}, "/"}, 200ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(handed.has_value());
    EXPECT_NE(handed.error().message.find("in time"), std::string::npos) << handed.error().message;
    EXPECT_LT(took, 3s);
}

TEST(SingleInstanceClaim, LockHolderThatNeverListensIsReportedNotWaitedForever) {
    TempDir dir;
    auto rendezvous = rendezvous_for(dir);
    detail::Fd lock(::open(rendezvous.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);

    auto started = std::chrono::steady_clock::now();
    auto claimed = detail::claim(rendezvous, 150ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(claimed.has_value());
    EXPECT_EQ(claimed.error().kind, shell::ErrorKind::io);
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
        ready.put("P");
        ::pause();
        return 0;
    });
    ASSERT_EQ(ready.get(), 'P');
    ::kill(victim, SIGKILL);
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
    for (int index = 0; index < starts; ++index) {
        children.push_back(fork_child([&, index] {
            gate.close_write();
            results.close_read();
            char byte = 0;
            (void)::read(gate.read, &byte, 1);
            auto claimed = detail::claim(rendezvous, 5s);
            if (!claimed) return 2;
            if (auto* secondary = std::get_if<detail::Secondary>(&*claimed)) {
                auto handed = detail::hand_over(secondary->connection, {{std::to_string(index)}, "/"}, 5s);
                if (!handed) return 3;
                results.put("S\n");
                return 0;
            }
            auto& primary = std::get<detail::Primary>(*claimed);
            std::set<std::string> heard;
            auto deadline = std::chrono::steady_clock::now() + 10s;
            while (heard.size() < starts - 1 && std::chrono::steady_clock::now() < deadline) {
                pollfd entry{primary.listener.get(), POLLIN, 0};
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
    results.close_write();
    gate.close_write();
    std::string reported = results.drain();
    for (pid_t child : children) EXPECT_EQ(wait_status(child), 0);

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

    auto client = raw_connect(rendezvous.socket_path);
    ASSERT_TRUE(client);
    // Pretend this process is a stranger by expecting somebody else.
    auto accepted = detail::accept_peer(primary.listener.get(), ::geteuid() + 1);
    ASSERT_FALSE(accepted.has_value());
    EXPECT_EQ(accepted.error().kind, shell::ErrorKind::refused);
    EXPECT_TRUE(hangs_up_silently(client.get()));
}

TEST(SingleInstancePeer, RealOtherUserGetsNoAcknowledgement) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    auto rendezvous = rendezvous_for(dir);
    auto first = detail::claim(rendezvous, 1s);
    ASSERT_TRUE(first.has_value());
    auto& primary = std::get<detail::Primary>(*first);
    ASSERT_EQ(::chmod(rendezvous.socket_path.c_str(), 0777), 0);

    pid_t stranger = fork_child([&] {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 2;
        auto client = raw_connect(rendezvous.socket_path);
        if (!client) return 3;
        std::string wire = detail::encode({{"evil"}, "/"});
        (void)::send(client.get(), wire.data(), wire.size(), MSG_NOSIGNAL);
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
        const auto loop_thread = std::this_thread::get_id();
        auto plugin = si::plugin([&](shell::App& from, std::vector<std::string> arguments, std::string cwd) {
            ++calls;
            report += std::this_thread::get_id() == loop_thread ? "" : "off-thread ";
            report += (&from == &app ? "app " : "other-app ") + cwd;
            for (const auto& argument : arguments) report += " [" + argument + "]";
            report += "\n";
        });
        if (plugin.name.empty() || !plugin.setup(app)) return 2;
        ready.put("R");
        GMainContext* context = g_main_context_default();
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (calls < 2 && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(context, TRUE);
        heard.put(report);
        return calls == 2 ? 0 : 3;
    });
    ready.close_write();
    heard.close_write();
    ASSERT_EQ(ready.get(), 'R');

    // A stalled client must not hold up the launches behind it.
    auto stalled = raw_connect(runtime.path() / "dev.orvane.plugin-test.sock");
    ASSERT_TRUE(stalled);
    std::string half = detail::encode({{"half"}, "/"});
    ASSERT_EQ(::send(stalled.get(), half.data(), 6, MSG_NOSIGNAL), 6);

    auto launch = [&] {
        return fork_child([&] {
            if (::chdir(launch_dir.path().c_str()) != 0) return 4;
            FakeApp app("dev.orvane.plugin-test");
            auto plugin = si::plugin([](shell::App&, std::vector<std::string>, std::string) {});
            auto result = plugin.setup(app);
            // Reaching here means the later launch did not end inside the set-up.
            return result ? 5 : 6;
        });
    };
    for (int round = 0; round < 2; ++round) {
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(wait_status(launch()), 0) << "round " << round;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }

    std::string report = heard.drain();
    EXPECT_EQ(wait_status(primary), 0) << report;
    std::string expected = "app " + std::filesystem::canonical(launch_dir.path()).string();
    for (const auto& argument : detail::current_notice().arguments) expected += " [" + argument + "]";
    expected += "\n";
    EXPECT_EQ(report, expected + expected);
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstancePlugin, UnusableRuntimeDirectoryFailsTheSetUp) {
    TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", (runtime.path() / "gone").c_str(), 1);
    pid_t child = fork_child([] {
        FakeApp app("dev.orvane.plugin-test");
        auto result = si::plugin([](shell::App&, std::vector<std::string>, std::string) {}).setup(app);
        return !result && !result.error().message.empty() ? 0 : 1;
    });
    EXPECT_EQ(wait_status(child), 0);
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace

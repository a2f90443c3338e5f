#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "single_instance_posix.hpp"
#include "trace.hpp"

namespace shell::single_instance::detail {

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

std::unexpected<Error> io_failure(std::string_view what, int error = errno) {
    return fail(ErrorKind::io, errno_text(what, error));
}

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on `fd` until the deadline; false on timeout.
Result<bool> wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return io_failure("poll");
    }
}

Result<uid_t> peer_uid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return io_failure("SO_PEERCRED");
    return credentials.uid;
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path)
        return fail(ErrorKind::invalid, "socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

Result<Fd> listen_at(const std::filesystem::path& path) {
    auto address = address_of(path);
    if (!address) return std::unexpected(address.error());
    // Whatever sits here belongs to a dead primary: we hold the lock.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return io_failure("remove " + path.native());
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return io_failure("socket");
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return io_failure("bind " + path.native());
    if (::listen(socket.get(), 32) != 0) return io_failure("listen");
    return socket;
}

// Connected socket, or an empty Fd when nobody listens at `path` yet.
Result<Fd> connect_to(const std::filesystem::path& path) {
    auto address = address_of(path);
    if (!address) return std::unexpected(address.error());
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return io_failure("socket");
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0)
        return socket;
    // EAGAIN: the backlog is full, which is as good as not listening yet.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return Fd{};
    return io_failure("connect " + path.native());
}

}  // namespace

void Fd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Result<Rendezvous> rendezvous_in(const std::filesystem::path& dir, std::string_view identifier) {
    if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." ||
        identifier == "..")
        return fail(ErrorKind::invalid, "unusable application identifier: " + std::string(identifier));
    Rendezvous rendezvous{dir / (std::string(identifier) + ".lock"),
                          dir / (std::string(identifier) + ".sock")};
    if (auto address = address_of(rendezvous.socket_path); !address) return std::unexpected(address.error());
    return rendezvous;
}

namespace {

// A directory owned by `uid` with none of the `closed` mode bits; a link to one
// counts only when `follow`.
bool owned_dir(const char* dir, uid_t uid, mode_t closed, bool follow) {
    struct stat info {};
    return (follow ? ::stat(dir, &info) : ::lstat(dir, &info)) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == uid && (info.st_mode & closed) == 0;
}

}  // namespace

bool is_private_dir(const std::filesystem::path& dir, uid_t uid) {
    return owned_dir(dir.c_str(), uid, 077, false);
}

Result<std::filesystem::path> runtime_dir(std::string_view identifier) {
    const uid_t uid = ::geteuid();
    // Trusted only when no one else can write in it: there another user could plant the socket and
    // receive every later launch's arguments. Followed if it is a link, as a login manager may make
    // it one. One this user may not write in would hold no lock. Anything else counts as unset.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        if (owned_dir(runtime, uid, 022, true) && ::access(runtime, W_OK | X_OK) == 0 &&
            rendezvous_in(runtime, identifier).has_value())
            return std::filesystem::path(runtime);
    }
    const std::string id(identifier);
    std::filesystem::path cache;
    if (const char* home = std::getenv("XDG_CACHE_HOME"); home != nullptr && home[0] == '/') {
        cache = home;
    } else if (const char* user_home = std::getenv("HOME"); user_home != nullptr && user_home[0] == '/') {
        cache = std::filesystem::path(user_home) / ".cache";
    }

    // Made if missing, then checked: whoever made it, it must be ours alone.
    auto usable = [&](const std::filesystem::path& dir, bool create) {
        if (create) {
            std::error_code ec;
            std::filesystem::create_directories(dir.parent_path(), ec);
            (void)::mkdir(dir.c_str(), 0700);
        }
        return is_private_dir(dir, uid) && ::access(dir.c_str(), W_OK | X_OK) == 0 &&
               rendezvous_in(dir, identifier).has_value();
    };
    const std::filesystem::path run_user = "/run/user/" + std::to_string(uid);
    if (usable(run_user, false)) return run_user;
    const std::filesystem::path shared_tmp = std::filesystem::path("/tmp") / (id + "-" + std::to_string(uid));
    if (usable(shared_tmp, true)) return shared_tmp;
    if (!cache.empty() && usable(cache / id, true)) return cache / id;
    return fail(ErrorKind::refused, "no private directory of this user for the instance socket: " +
                                        shared_tmp.native() + " is not one, and no cache directory is");
}

std::string encode(const Notice& notice) {
    // Invalid UTF-8 in an argument must not make the sender throw.
    auto json_string = [](const std::string& text) {
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string directory = json_string(notice.working_directory);
    constexpr std::string_view head = R"({"arguments":[)", middle = R"(],"working_directory":)", tail = "}";
    const std::size_t frame = head.size() + middle.size() + tail.size();
    if (frame + directory.size() > max_message) directory = "\"\"";

    std::string body(head);
    for (const auto& argument : notice.arguments) {
        std::string item = json_string(argument);
        const std::size_t comma = body.size() > head.size() ? 1 : 0;
        if (body.size() + comma + item.size() + middle.size() + directory.size() + tail.size() > max_message)
            break;
        if (comma != 0) body += ',';
        body += item;
    }
    body += middle;
    body += directory;
    body += tail;
    auto size = static_cast<std::uint32_t>(body.size());
    std::string wire{static_cast<char>((size >> 24) & 0xff), static_cast<char>((size >> 16) & 0xff),
                     static_cast<char>((size >> 8) & 0xff), static_cast<char>(size & 0xff)};
    return wire + body;
}

Inbox::Status Inbox::fail(std::string message) {
    error_ = std::move(message);
    status_ = Status::bad;
    return status_;
}

Inbox::Status Inbox::feed(std::string_view bytes) {
    // The message ends where its length says. What follows is never read, so
    // the verdict cannot depend on how the bytes were split on the way.
    if (status_ != Status::more) return status_;
    if (length_ && buffer_.size() + bytes.size() > *length_)
        bytes = bytes.substr(0, *length_ - buffer_.size());
    buffer_.append(bytes);
    if (!length_ && buffer_.size() >= 4) {
        std::size_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = (size << 8) | static_cast<unsigned char>(buffer_[static_cast<std::size_t>(i)]);
        if (size > max_message) return fail("message of " + std::to_string(size) + " bytes is too long");
        length_ = size;
        buffer_.erase(0, 4);
        if (buffer_.size() > size) buffer_.resize(size);
    }
    if (!length_ || buffer_.size() < *length_) return Status::more;

    auto message = nlohmann::json::parse(buffer_, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return fail("message is not a JSON object");
    auto arguments = message.find("arguments");
    auto directory = message.find("working_directory");
    if (arguments == message.end() || !arguments->is_array() || directory == message.end() ||
        !directory->is_string())
        return fail("message lacks arguments or working_directory");
    for (const auto& argument : *arguments) {
        if (!argument.is_string()) return fail("an argument is not a string");
        notice_.arguments.push_back(argument.get<std::string>());
    }
    notice_.working_directory = directory->get<std::string>();
    buffer_.clear();
    status_ = Status::done;
    return status_;
}

Result<Claim> claim(const Rendezvous& rendezvous, std::chrono::milliseconds patience) {
    auto deadline = Clock::now() + patience;
    Fd lock(::open(rendezvous.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return io_failure("open " + rendezvous.lock_path.native());
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto listener = listen_at(rendezvous.socket_path);
            if (!listener) return std::unexpected(listener.error());
            return Primary{std::move(lock), std::move(*listener)};
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return io_failure("flock " + rendezvous.lock_path.native());

        auto connection = connect_to(rendezvous.socket_path);
        if (!connection) return std::unexpected(connection.error());
        if (*connection) {
            auto uid = peer_uid(connection->get());
            if (!uid) return std::unexpected(uid.error());
            if (*uid != ::geteuid())
                return fail(ErrorKind::refused, "the instance socket belongs to uid " + std::to_string(*uid));
            return Secondary{std::move(*connection)};
        }
        // The lock holder is between taking the lock and listening.
        if (Clock::now() >= deadline)
            return fail(ErrorKind::io, "the running instance holds " + rendezvous.lock_path.native() +
                                           " but does not listen on " + rendezvous.socket_path.native());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Result<void> hand_over(const Fd& connection, const Notice& notice, std::chrono::milliseconds patience) {
    auto deadline = Clock::now() + patience;
    std::string wire = encode(notice);
    std::string_view pending = wire;
    while (!pending.empty()) {
        ssize_t sent = ::send(connection.get(), pending.data(), pending.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            pending.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return io_failure("send to the running instance");
        auto ready = wait_for(connection.get(), POLLOUT, deadline);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return fail(ErrorKind::io, "the running instance does not read its socket");
    }
    for (;;) {
        char reply = 0;
        ssize_t got = ::recv(connection.get(), &reply, 1, 0);
        if (got == 1) {
            if (reply != ack_byte)
                return fail(ErrorKind::io, "the running instance answered with an unknown byte");
            return {};
        }
        if (got == 0)
            return fail(ErrorKind::io, "the running instance closed the connection without acknowledging");
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return io_failure("recv from the running instance");
        auto ready = wait_for(connection.get(), POLLIN, deadline);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return fail(ErrorKind::io, "the running instance did not acknowledge in time");
    }
}

Result<std::optional<Fd>> accept_peer(int listener, uid_t expected_uid) {
    for (;;) {
        Fd connection(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!connection) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN) return std::optional<Fd>{};
            return io_failure("accept");
        }
        auto uid = peer_uid(connection.get());
        if (!uid) return std::unexpected(uid.error());
        if (*uid != expected_uid)
            return fail(ErrorKind::refused, "refused a launch notice from uid " + std::to_string(*uid));
        return std::optional<Fd>{std::move(connection)};
    }
}

Result<std::optional<Notice>> read_available(int connection, Inbox& inbox) {
    std::array<char, 4096> chunk{};
    for (;;) {
        ssize_t got = ::recv(connection, chunk.data(), chunk.size(), 0);
        if (got > 0) {
            switch (inbox.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)))) {
                case Inbox::Status::done:
                    return std::optional<Notice>{inbox.notice()};
                case Inbox::Status::bad:
                    return fail(ErrorKind::invalid, inbox.error());
                case Inbox::Status::more:
                    continue;
            }
        }
        if (got == 0) return fail(ErrorKind::io, "the launching process hung up mid-message");
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return std::optional<Notice>{};
        return io_failure("recv");
    }
}

Result<void> acknowledge(int connection) {
    for (;;) {
        if (::send(connection, &ack_byte, 1, MSG_NOSIGNAL) == 1) return {};
        if (errno != EINTR) return io_failure("acknowledge");
    }
}

Result<Notice> receive(int connection, std::chrono::milliseconds patience) {
    auto deadline = Clock::now() + patience;
    Inbox inbox;
    for (;;) {
        auto notice = read_available(connection, inbox);
        if (!notice) return std::unexpected(notice.error());
        if (*notice) {
            if (auto acked = acknowledge(connection); !acked) return std::unexpected(acked.error());
            return std::move(**notice);
        }
        auto ready = wait_for(connection, POLLIN, deadline);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return fail(ErrorKind::io, "no complete launch notice in time");
    }
}

Notice current_notice() {
    Notice notice;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    bool program = true;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        if (!program) notice.arguments.push_back(all.substr(start, end - start));
        program = false;
        start = end + 1;
    }
    // A deleted current directory is not a reason to fail the hand-over.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (cwd) notice.working_directory = cwd.get();
    return notice;
}

}  // namespace shell::single_instance::detail

namespace shell::single_instance {

namespace {

using namespace detail;

constexpr auto launch_patience = std::chrono::seconds(5);
constexpr guint connection_timeout_s = 5;
// Launch notices in progress at once; a later launch evicts the oldest.
constexpr std::size_t max_connections = 16;
// A connection this young is not evicted: its launcher may not have sent yet.
constexpr auto eviction_grace = std::chrono::milliseconds(100);
// Pause after an accept error (out of descriptors or memory): the pending
// connection stays queued and would wake the loop again at once.
constexpr guint accept_back_off_ms = 250;
// Accepts per wake-up, so a flood cannot hold the UI thread.
constexpr int accepts_per_wake = 16;

struct Connection;

struct Service {
    App* app = nullptr;
    Handler handler;
    Primary primary;
    pid_t owner = 0;
    std::filesystem::path socket_path;
    guint listen_source = 0;
    std::list<Connection*> open;  // oldest first
};

struct Connection {
    Service* service = nullptr;
    Fd fd;
    Inbox inbox;
    std::chrono::steady_clock::time_point opened;
    guint read_source = 0;
    guint timeout_source = 0;
};

// The service lives as long as the process: the lock must stay held.
Service* running = nullptr;

void remove_socket_at_exit() {
    // A forked child that calls exit() must not take the rendezvous with it.
    if (running != nullptr && running->owner == ::getpid()) ::unlink(running->socket_path.c_str());
}

// Drops the connection with its sources, except `calling`, which its
// callback removes by its return value.
void finish(Connection* connection, guint calling = 0) {
    for (guint source : {connection->read_source, connection->timeout_source}) {
        if (source != 0 && source != calling) g_source_remove(source);
    }
    connection->service->open.remove(connection);
    delete connection;
}

void deliver(Service& service, Notice notice) {
    try {
        service.handler(*service.app, std::move(notice.arguments), std::move(notice.working_directory));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "single instance: launch handler failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "single instance: launch handler failed\n");
    }
}

// Reads what has arrived; true when the connection is done with (answered
// and handled, or failed) and has been finished.
bool serve(Connection* connection, guint calling) {
    auto notice = read_available(connection->fd.get(), connection->inbox);
    if (notice && !*notice) return false;
    Service& service = *connection->service;
    std::optional<Notice> received;
    // The later process may exit as soon as it hears back, before the handler runs.
    if (notice && acknowledge(connection->fd.get())) received = std::move(**notice);
    finish(connection, calling);
    if (received) deliver(service, std::move(*received));
    return true;
}

gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    return serve(connection, connection->read_source) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

gboolean on_timeout(gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    finish(connection, connection->timeout_source);
    return G_SOURCE_REMOVE;
}

gboolean on_listener(gint listener, GIOCondition, gpointer data);

void listen_again(Service& service) {
    service.listen_source = g_unix_fd_add(service.primary.listener.get(), G_IO_IN, on_listener, &service);
}

// Stops watching the listener for `ms`; the caller's source is removed by
// its return value.
gboolean pause_listening(Service& service, guint ms) {
    service.listen_source = 0;
    g_timeout_add(
        std::max(ms, 1U),
        [](gpointer data) -> gboolean {
            listen_again(*static_cast<Service*>(data));
            return G_SOURCE_REMOVE;
        },
        &service);
    return G_SOURCE_REMOVE;
}

gboolean on_listener(gint listener, GIOCondition, gpointer data) {
    auto* service = static_cast<Service*>(data);
    for (int round = 0; round < accepts_per_wake; ++round) {
        if (service->open.size() >= max_connections) {
            auto age = Clock::now() - service->open.front()->opened;
            if (age < eviction_grace) {
                auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(eviction_grace - age);
                return pause_listening(*service, static_cast<guint>(wait.count()) + 1);
            }
            finish(service->open.front());
        }
        auto accepted = accept_peer(listener, ::geteuid());
        if (!accepted) {
            // A stranger's connection is already closed; keep serving the rest.
            if (accepted.error().kind == ErrorKind::refused) continue;
            return pause_listening(*service, accept_back_off_ms);
        }
        if (!*accepted) return G_SOURCE_CONTINUE;
        auto* connection = new Connection{service, std::move(**accepted), {}, Clock::now(), 0, 0};
        service->open.push_back(connection);
        // A launcher sends its notice right after connecting: often it is all here.
        if (serve(connection, 0)) continue;
        connection->read_source =
            g_unix_fd_add(connection->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                          on_readable, connection);
        connection->timeout_source = g_timeout_add_seconds(connection_timeout_s, on_timeout, connection);
    }
    return G_SOURCE_CONTINUE;
}

Result<void> set_up(App& app, Handler& handler) {
    if (running != nullptr) return fail(ErrorKind::invalid, "the single-instance service is already set up");
    const std::string& identifier = app.config().identity.identifier;
    auto dir = runtime_dir(identifier);
    if (!dir) return std::unexpected(dir.error());
    auto rendezvous = rendezvous_in(*dir, identifier);
    if (!rendezvous) return std::unexpected(rendezvous.error());
    auto claimed = claim(*rendezvous, launch_patience);
    if (!claimed) return std::unexpected(claimed.error());
    trace::mark("single-instance");

    if (auto* secondary = std::get_if<Secondary>(&*claimed)) {
        auto handed = hand_over(secondary->connection, current_notice(), launch_patience);
        if (!handed) return std::unexpected(handed.error());
        // No exit handlers or destructors: nothing of the application exists here yet.
        std::fflush(nullptr);
        ::_exit(0);
    }

    running = new Service{&app,       std::move(handler),      std::move(std::get<Primary>(*claimed)),
                          ::getpid(), rendezvous->socket_path, 0,
                          {}};
    listen_again(*running);
    std::atexit(remove_socket_at_exit);
    return {};
}

}  // namespace

Plugin plugin(Handler handler) {
    return Plugin{"single-instance", [handler = std::move(handler)](App& app) mutable -> Result<void> {
                      return set_up(app, handler);
                  }};
}

}  // namespace shell::single_instance

#pragma once

// The rendezvous behind the single-instance service, in plain POSIX so it can
// be exercised without a display. Only single_instance.cpp and its tests use it.
//
// Protocol: the primary holds an flock on `<dir>/<identifier>.lock` for its
// whole life and listens on `<dir>/<identifier>.sock`. A later process that
// cannot take the lock connects, sends one message (a 4-byte big-endian length,
// then a JSON object {"arguments": [...], "working_directory": "..."}) and waits
// for a one-byte acknowledgement. The kernel drops the lock of a killed
// primary, so its leftover socket file is simply replaced by the next start.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/result.hpp"

namespace shell::single_instance::detail {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

struct Rendezvous {
    std::filesystem::path lock_path;
    std::filesystem::path socket_path;
};

// The names inside `dir`; fails when the identifier cannot be a file name or
// the socket path would not fit a sockaddr_un.
[[nodiscard]] Result<Rendezvous> rendezvous_in(const std::filesystem::path& dir, std::string_view identifier);

// $XDG_RUNTIME_DIR when it is a directory of this user that it may write in
// and no one else can (links followed). Otherwise the first private directory
// of this user (a directory it owns and may write in, mode 0700, checked after
// creation) among
// /run/user/<uid>, /tmp/<identifier>-<uid> and <cache home>/<identifier>
// (the cache home as GLib falls back to it): a name under /tmp planted by
// someone else is passed over, never used.
[[nodiscard]] Result<std::filesystem::path> runtime_dir(std::string_view identifier);

// Whether `dir` is a directory (not a link) owned by `uid` and closed to others.
[[nodiscard]] bool is_private_dir(const std::filesystem::path& dir, uid_t uid);

struct Notice {
    std::vector<std::string> arguments;
    std::string working_directory;
    bool operator==(const Notice&) const = default;
};

// Bounds what a peer can make the running instance buffer.
inline constexpr std::size_t max_message = 256 * 1024;
inline constexpr char ack_byte = '\x06';

// The length-prefixed wire form of a notice, never longer than the running
// instance accepts: arguments that do not fit are dropped from the end (the
// instance ignores them anyway), and a working directory that alone does not
// fit is sent empty.
[[nodiscard]] std::string encode(const Notice& notice);

// Collects one message from a stream that arrives in pieces. The message ends
// where its length prefix says; bytes after it are not read, however they arrive.
class Inbox {
public:
    enum class Status { more, done, bad };

    Status feed(std::string_view bytes);
    [[nodiscard]] const Notice& notice() const { return notice_; }
    [[nodiscard]] const std::string& error() const { return error_; }

private:
    Status fail(std::string message);

    std::string buffer_;
    std::optional<std::size_t> length_;
    Notice notice_;
    std::string error_;
    Status status_ = Status::more;
};

struct Primary {
    Fd lock;
    Fd listener;  // non-blocking
};
struct Secondary {
    Fd connection;  // non-blocking, peer checked to be this uid
};
using Claim = std::variant<Primary, Secondary>;

// Becomes the primary, or connects to the one that runs. Waits at most
// `patience` for a primary that holds the lock but does not listen yet.
[[nodiscard]] Result<Claim> claim(const Rendezvous& rendezvous, std::chrono::milliseconds patience);

// Sends the notice and waits for the acknowledgement.
[[nodiscard]] Result<void> hand_over(const Fd& connection, const Notice& notice,
                                     std::chrono::milliseconds patience);

// Takes one pending connection from a non-blocking listener. Nothing pending
// gives an empty optional; a peer running as another uid is closed and refused.
[[nodiscard]] Result<std::optional<Fd>> accept_peer(int listener, uid_t expected_uid);

// Reads what the connection has now. Empty optional: wait for more.
[[nodiscard]] Result<std::optional<Notice>> read_available(int connection, Inbox& inbox);

[[nodiscard]] Result<void> acknowledge(int connection);

// Blocking form of read_available + acknowledge, bounded by `patience`.
[[nodiscard]] Result<Notice> receive(int connection, std::chrono::milliseconds patience);

// This process's arguments (without the program name) and current directory.
[[nodiscard]] Notice current_notice();

}  // namespace shell::single_instance::detail

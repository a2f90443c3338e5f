// The file service on POSIX: open/fstat/read for the bounded read (a stream
// would throw on some read errors, and nothing may leave the shell as an
// exception), and write/fsync/rename for the save.
#include "shell/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace shell::files {

namespace {

namespace fs = std::filesystem;

Error system_failure(ErrorKind kind, std::string_view what, const fs::path& path, int code) {
    std::string message(what);
    message += ' ';
    message += path.native();
    message += ": ";
    message += std::generic_category().message(code);
    return Error{kind, std::move(message)};
}

// Closes on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // The close's own result counts for a write: NFS reports errors there.
    [[nodiscard]] bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

// A file the user made read-only is left alone: replacing it by rename would
// succeed whatever its mode, since only the directory's mode counts.
bool write_protected(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return false;
    constexpr auto any_write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if ((status.permissions() & any_write) == fs::perms::none) return true;
    return ::access(path.c_str(), W_OK) != 0;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        auto written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The file a save lands in: `path`, or the end of its chain of symlinks, so
// that a linked file stays a link. None for a loop or an unreadable link.
std::optional<fs::path> write_target(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        // A path that cannot be examined is returned as is: writing it fails.
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        auto link = fs::read_symlink(path, ec);
        if (ec) return std::nullopt;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return std::nullopt;
}

void sync_directory(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// The first failure of a sequence of steps, with the errno it left.
class Steps {
public:
    void check(bool ok, std::string_view what, const fs::path& path) {
        if (!ok && !error_) error_ = system_failure(ErrorKind::io, what, path, errno);
    }
    [[nodiscard]] bool ok() const { return !error_; }
    [[nodiscard]] Result<void> result() const {
        if (error_) return std::unexpected(*error_);
        return {};
    }

private:
    std::optional<Error> error_;
};

// The plain write: truncate and write in place. For a folder where no
// temporary file can be made; a crash in between may leave it partial.
Result<void> write_in_place(const fs::path& path, std::string_view text) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    if (fd.get() < 0) return std::unexpected(system_failure(ErrorKind::io, "cannot open", path, errno));
    struct stat info {};
    Steps steps;
    steps.check(::fstat(fd.get(), &info) == 0, "cannot examine", path);
    if (steps.ok() && !S_ISREG(info.st_mode))
        return fail(ErrorKind::refused, path.native() + " is not a regular file");
    if (steps.ok()) steps.check(::ftruncate(fd.get(), 0) == 0, "cannot truncate", path);
    if (steps.ok()) steps.check(write_all(fd.get(), text), "cannot write", path);
    if (steps.ok()) steps.check(::fsync(fd.get()) == 0, "cannot flush", path);
    steps.check(fd.close(), "cannot close", path);
    return steps.result();
}

// Writes `text` to a temporary file beside `path` and renames it over
// `path`. The temporary name is fixed per target: a save killed half-way
// leaves at most that one file, which the next save replaces.
Result<void> replace_file(const fs::path& path, std::string_view text) {
    // Appended piecewise: g++ 12 at -O2 gives a false -Wrestrict on
    // "." + std::string (GCC bug 105329); fixed in g++ 13.
    std::string name = path.filename().native();
    name += ".tmp";
    const fs::path temp = path.parent_path() / name;

    struct stat old {};
    const bool exists = ::lstat(path.c_str(), &old) == 0;
    (void)::unlink(temp.c_str());
    Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        const int error = errno;
        if (exists && S_ISREG(old.st_mode)) return write_in_place(path, text);
        return std::unexpected(system_failure(ErrorKind::io, "cannot create", temp, error));
    }

    Steps steps;
    if (exists && S_ISREG(old.st_mode))
        steps.check(::fchmod(fd.get(), old.st_mode & 07777) == 0, "cannot set the mode of", temp);
    if (steps.ok()) steps.check(write_all(fd.get(), text), "cannot write", temp);
    if (steps.ok()) steps.check(::fsync(fd.get()) == 0, "cannot flush", temp);
    steps.check(fd.close(), "cannot close", temp);
    if (steps.ok())
        steps.check(::rename(temp.c_str(), path.c_str()) == 0, "cannot rename the new file over", path);
    if (!steps.ok()) {
        ::unlink(temp.c_str());
        return steps.result();
    }
    sync_directory(path.parent_path());
    return {};
}

}  // namespace

Result<std::string> read(const fs::path& path, std::size_t limit) {
    // O_NONBLOCK keeps a FIFO in the file's place from blocking the open.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        const int error = errno;
        const bool missing = error == ENOENT || error == ENOTDIR;
        return std::unexpected(
            system_failure(missing ? ErrorKind::not_found : ErrorKind::io, "cannot open", path, error));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(system_failure(ErrorKind::io, "cannot examine", path, errno));
    if (!S_ISREG(info.st_mode)) return fail(ErrorKind::invalid, path.native() + " is not a regular file");
    const auto too_long = [&] {
        return fail(ErrorKind::invalid,
                    path.native() + " holds more than " + std::to_string(limit) + " bytes");
    };
    if (static_cast<std::uintmax_t>(info.st_size) > limit) return too_long();
    // The size may change after fstat (or lie, as in /proc): read one byte
    // past the bound to tell.
    std::string text;
    char buffer[4096];
    for (;;) {
        auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(system_failure(ErrorKind::io, "cannot read", path, errno));
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limit) return too_long();
    }
}

// Where the file is a link, only a regular file (or nothing) at its end is
// written: a link to a device or a folder is never replaced.
Result<void> replace(const fs::path& path, std::string_view text) {
    auto target = write_target(path);
    if (!target) return fail(ErrorKind::io, "cannot follow the links of " + path.native());
    if (*target != path) {
        struct stat info {};
        if (::lstat(target->c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            return fail(ErrorKind::refused,
                        path.native() + " links to " + target->native() + ", no regular file");
    }
    if (write_protected(*target)) return fail(ErrorKind::refused, target->native() + " is write-protected");
    return replace_file(*target, text);
}

void discard_interrupted(const fs::path& path) {
    const auto target = write_target(path);
    if (!target) return;
    std::string name = target->filename().native();
    name += ".tmp";
    const fs::path temp = target->parent_path() / name;
    struct stat info {};
    if (::lstat(temp.c_str(), &info) == 0 && S_ISREG(info.st_mode)) (void)::unlink(temp.c_str());
}

}  // namespace shell::files

// The file service on Windows, with the Win32 calls themselves: std::filesystem
// there neither sees links nor says why a rename failed.
#include "shell/files.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "win32/system_message.hpp"

namespace shell::files {

namespace {

namespace fs = std::filesystem;
using win32::system_message;

// Paths in messages as UTF-8; a name that is no valid UTF-16 is shown as "?".
std::string shown(const fs::path& path) {
    try {
        const auto text = path.u8string();
        return std::string(text.begin(), text.end());
    } catch (...) {
        return "?";
    }
}

Error system_failure(ErrorKind kind, std::string_view what, const fs::path& path, DWORD code) {
    std::string message(what);
    message += ' ';
    message += shown(path);
    message += ": ";
    message += system_message(code);
    return Error{kind, std::move(message)};
}

// Closes on every way out.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    [[nodiscard]] HANDLE get() const { return handle_; }
    [[nodiscard]] bool close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

private:
    HANDLE handle_;
};

bool write_all(HANDLE file, std::string_view text) {
    while (!text.empty()) {
        constexpr std::size_t most = 1u << 30;
        const auto piece = static_cast<DWORD>(text.size() < most ? text.size() : most);
        DWORD written = 0;
        if (!WriteFile(file, text.data(), piece, &written, nullptr)) return false;
        text.remove_prefix(written);
    }
    return true;
}

// The file a save lands in: `path`, or the existing file a link there
// points at, by the system's own resolution of the whole chain.
Result<fs::path> write_target(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return path;
    Handle end(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!end.valid())
        return std::unexpected(
            system_failure(ErrorKind::refused, "cannot follow the link", path, GetLastError()));
    std::wstring target(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(end.get(), target.data(), static_cast<DWORD>(target.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return std::unexpected(
                system_failure(ErrorKind::io, "cannot follow the link", path, GetLastError()));
        if (length < target.size()) {
            target.resize(length);
            return fs::path(target);
        }
        target.resize(length);
    }
}

// Another program may hold the file open without letting others delete it
// (a plain C stream does): the rename is refused until it lets go, which
// readers of a file this small do within moments.
bool rename_over(const fs::path& from, const fs::path& to, DWORD& error) {
    using namespace std::chrono_literals;
    const auto give_up = std::chrono::steady_clock::now() + 2s;
    for (;;) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        error = GetLastError();
        const bool held =
            error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
        if (!held || std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
}

// The first failure of a sequence of steps, with the error it left.
class Steps {
public:
    void check(bool ok, std::string_view what, const fs::path& path) {
        if (!ok && !error_) error_ = system_failure(ErrorKind::io, what, path, GetLastError());
    }
    void fail_with(std::string_view what, const fs::path& path, DWORD code) {
        if (!error_) error_ = system_failure(ErrorKind::io, what, path, code);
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
    // Opened as it is and cut after: opening to truncate is refused for a
    // hidden or system file unless the call repeats those attributes.
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return std::unexpected(system_failure(ErrorKind::io, "cannot open", path, GetLastError()));
    Steps steps;
    steps.check(SetEndOfFile(file.get()) != 0, "cannot truncate", path);
    if (steps.ok()) steps.check(write_all(file.get(), text), "cannot write", path);
    if (steps.ok()) steps.check(FlushFileBuffers(file.get()) != 0, "cannot flush", path);
    steps.check(file.close(), "cannot close", path);
    return steps.result();
}

// Attributes a saved file takes over from the one it replaces.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

Result<std::string> read(const fs::path& path, std::size_t limit) {
    // Shared for deletion too, so that a save may rename over it meanwhile.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::unexpected(system_failure(ErrorKind::not_found, "cannot open", path, error));
        // A folder cannot be opened this way at all.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return fail(ErrorKind::invalid, shown(path) + " is not a regular file");
        return std::unexpected(system_failure(ErrorKind::io, "cannot open", path, error));
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return fail(ErrorKind::invalid, shown(path) + " is not a regular file");
    const auto too_long = [&] {
        return fail(ErrorKind::invalid, shown(path) + " holds more than " + std::to_string(limit) + " bytes");
    };
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        return std::unexpected(system_failure(ErrorKind::io, "cannot examine", path, GetLastError()));
    if (static_cast<std::uintmax_t>(size.QuadPart) > limit) return too_long();
    // Read one byte past the bound: the file may have grown since.
    std::string text;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
            return std::unexpected(system_failure(ErrorKind::io, "cannot read", path, GetLastError()));
        if (got == 0) return text;
        text.append(buffer, got);
        if (text.size() > limit) return too_long();
    }
}

Result<void> replace(const fs::path& path, std::string_view text) {
    auto target = write_target(path);
    if (!target) return std::unexpected(target.error());
    const DWORD old = GetFileAttributesW(target->c_str());
    const bool exists = old != INVALID_FILE_ATTRIBUTES;
    if (exists && (old & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return fail(ErrorKind::io, shown(*target) + " is a folder");
    // A rename would replace a read-only file as well.
    if (exists && (old & FILE_ATTRIBUTE_READONLY) != 0)
        return fail(ErrorKind::refused, shown(*target) + " is write-protected");

    fs::path temp = *target;
    temp += L".tmp";
    (void)DeleteFileW(temp.c_str());
    const DWORD attributes =
        exists && (old & kept_attributes) != 0 ? old & kept_attributes : FILE_ATTRIBUTE_NORMAL;
    Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (exists) return write_in_place(*target, text);
        return std::unexpected(system_failure(ErrorKind::io, "cannot create", temp, error));
    }

    Steps steps;
    steps.check(write_all(file.get(), text), "cannot write", temp);
    if (steps.ok()) steps.check(FlushFileBuffers(file.get()) != 0, "cannot flush", temp);
    steps.check(file.close(), "cannot close", temp);
    if (DWORD error = 0; steps.ok() && !rename_over(temp, *target, error))
        steps.fail_with("cannot rename the new file over", *target, error);
    if (!steps.ok()) {
        (void)DeleteFileW(temp.c_str());
        return steps.result();
    }
    return {};
}

void discard_interrupted(const fs::path& path) {
    const auto target = write_target(path);
    if (!target) return;
    fs::path temp = *target;
    temp += L".tmp";
    const DWORD found = GetFileAttributesW(temp.c_str());
    if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) == 0)
        (void)DeleteFileW(temp.c_str());
}

}  // namespace shell::files

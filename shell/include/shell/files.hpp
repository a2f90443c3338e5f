#pragma once

// Whole-file reads and saves of the small files the host keeps for itself
// (circle.json): a read that never blocks on whatever stands in the file's
// place, and a save that a reader, or a crash half-way, never sees half-done.
// POSIX in linux/files.cpp, Win32 in win32/files.cpp.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::files {

// The bytes of the regular file at `path` (links followed) when it holds at
// most `limit` of them. not_found: nothing is there; invalid: a folder, a
// FIFO, a device or anything else that is no regular file, or more than
// `limit` bytes (checked while reading too, for a file that grows or lies
// about its size); io: any other failure.
[[nodiscard]] Result<std::string> read(const std::filesystem::path& path, std::size_t limit);

// Makes `text` the whole content of the file at `path`, or leaves it as it
// was. The bytes go to `<name>.tmp` in the file's folder, are flushed to the
// disk, and that file is then renamed over the old one; a `.tmp` left by a
// save that was killed is replaced. The new file keeps the old one's
// permissions (POSIX mode bits; Windows attributes). A new file gets the
// usual ones (0666 less the umask; no attributes).
//
// Refused, and left alone: a file nobody may write (no write bit, or not
// writable by this user; on Windows the read-only attribute), since a rename
// would replace it whatever its mode.
//
// A link in the file's place stays a link: the save lands at the end of its
// chain, which must be a regular file or nothing (POSIX: a missing end is
// created; Windows: a link whose target is missing is refused, since the
// system only says where an existing target is). A loop or a link that cannot
// be read is an error.
//
// Where no temporary file can be made beside it (a folder the user may not
// write in) but the file itself is writable, it is written in place instead:
// not atomic, but saved.
[[nodiscard]] Result<void> replace(const std::filesystem::path& path, std::string_view text);

// Removes the `<name>.tmp` a save of `path` that was killed left beside the
// file (beside the end of its links, where `replace` writes), so that none
// stays until the next save. Only a regular file (POSIX) or a file that is no
// folder (Windows) of that name goes; anything else is left alone.
void discard_interrupted(const std::filesystem::path& path);

}  // namespace shell::files

// Files read whole with a cap: those the user chooses (certificates, keys)
// and what the command line imports.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vantrel {

// The rest of what `fd` gives, at most `maxBytes`: "UNREADABLE: REASON"
// when it cannot be read (a folder among them), `tooLarge` when it gives
// more.
Expected<std::string> readCapped(int fd, std::string_view unreadable, std::size_t maxBytes,
                                 std::string_view tooLarge);
// The file's bytes; "open PATH: REASON" when it cannot be opened, "read
// PATH: REASON" when it cannot be read, and `tooLarge` when it holds more
// than `maxBytes`.
Expected<std::string> readCappedFile(const std::string& path, std::size_t maxBytes,
                                     std::string_view tooLarge);

// Writes `bytes` as the file at `path` in one step: a temporary file in the
// same folder, flushed to disk, then renamed over it, so that a reader or
// a crash sees the old file or the new one, never a part. A file that
// already holds exactly these bytes is left alone (same bytes, same time).
// Gives whether it wrote.
Expected<bool> replaceFile(const std::string& path, std::string_view bytes);

// A regular file's size, inode and modification time, and with
// `changeTime` its time of change, which no program can set back; nullopt
// for anything else or nothing. Tells whether a file is as it was.
std::optional<std::string> fileStamp(const std::string& path, bool changeTime = false);

}  // namespace vantrel

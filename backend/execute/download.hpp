// Saving a held response in full: a temporary file beside the destination,
// filled through a writer that stops when the call is cancelled, checked
// for its exact size, and renamed into place only when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "execute/capture.hpp"

namespace vantrel {

// Writes `bytes`-sized `source` to `destination` in one step: either the
// whole file appears there (bits 0600) or nothing changes, and no
// temporary file is left behind.
Expected<void> save(const HeldResponse& source, const CallContext& call,
                    const std::filesystem::path& destination);

// Bytes from `offset` into `buffer`; 0 at the end.
using ReadAt = std::function<Expected<std::size_t>(std::int64_t offset, std::span<char> buffer)>;

// The same for `size` bytes from `read`. The file has no name until it is
// complete, so a program killed midway leaves nothing behind.
Expected<void> saveFrom(std::int64_t size, const CallContext& call,
                        const std::filesystem::path& destination, const ReadAt& read);

// The same for bytes in memory (backups and exports).
Expected<void> saveBytes(std::string_view bytes, const CallContext& call,
                         const std::filesystem::path& destination);

// Drops a held response; an unknown ID is ignored. Its temporary file
// closes once no save is reading it.
void releaseResponse(Downloads& downloads, std::string_view id);

inline constexpr const char* kResponseGone = "Response no longer available";

}  // namespace vantrel

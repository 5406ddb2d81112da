// The backup archive: every saved request and environment of one store in
// one JSON document, indented with two spaces. Request and attachment IDs
// are left out (written as ""); nothing else is removed or masked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/records.hpp"

namespace vantrel {

struct Archive {
  std::string Format = "vantrel";
  std::int64_t Version = 1;
  std::vector<Request> Requests;
  std::vector<Environment> Environments;
};

constexpr auto recordSchema(std::type_identity<Archive>) {
  return schema<Archive>(
      "Archive", member("Format", &Archive::Format), member("Version", &Archive::Version),
      member("Requests", &Archive::Requests), member("Environments", &Archive::Environments));
}

// Clears the request's ID and the IDs of its attachments, as archives keep
// them: chosen files resolve only in the process that chose them.
void clearIds(Request& request);

// The proposed name of a backup file.
inline constexpr const char* kBackupFileName = "Vantrel-library.json";

}  // namespace vantrel

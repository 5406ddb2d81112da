// Selective export: chosen requests and environments of a store as a
// selective backup archive, or as an HTTPie v1 workspace in which values
// under sensitive names are masked and credentials never appear.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "store/backup.hpp"
#include "store/store.hpp"

namespace vantrel {

// The archive of the chosen requests (by ID) and environments (by name),
// in the store's listing order, with IDs cleared.
Expected<Archive> selectedArchive(Store& store, const std::vector<std::string>& requestIDs,
                                  const std::vector<std::string>& environmentNames);

// The HTTPie workspace text of an archive; `defaultEnvironment` is marked
// as the default one.
Expected<std::string> exportWorkspace(const Archive& archive, std::string_view defaultEnvironment);

// The export text: the selective backup, or the HTTPie workspace.
Expected<std::string> exportSelection(Store& store, const std::vector<std::string>& requestIDs,
                                      const std::vector<std::string>& environmentNames, bool httpie,
                                      std::string_view defaultEnvironment);

inline constexpr const char* kWorkspaceFileName = "Vantrel-httpie.json";

}  // namespace vantrel

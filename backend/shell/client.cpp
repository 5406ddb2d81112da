#include "shell/client.hpp"

#include <cstdlib>

namespace vantrel {

Expected<std::unique_ptr<Client>> openClient(const std::filesystem::path& folder,
                                             std::string spaceID) {
  auto store = TRY(Store::open(folder));
  return std::unique_ptr<Client>(new Client(folder, std::move(spaceID), std::move(store)));
}

void shutdown(Client& client) {
  for (auto& [id, child] : client.children) shutdown(*child);
  client.db->close();
}

Expected<std::filesystem::path> userConfigDirectory() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
    std::filesystem::path path(config);
    if (!path.is_absolute()) return fail("path in $XDG_CONFIG_HOME is relative");
    return path;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  }
  return std::filesystem::path(home) / ".config";
}

}  // namespace vantrel

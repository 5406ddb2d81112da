// What the tests of the shell reach inside a Client for: state that no
// bound method sets directly.
#pragma once

#include "shell/client.hpp"

namespace vantrel {

struct ClientInternals {
  static TrustedOrigins& trust(Client& client) { return client.trust; }
  static Downloads& downloads(Client& client) { return client.downloads; }
  static CookieJars& jars(Client& client) { return client.jars; }
  static Uploads& uploads(Client& client) { return client.uploads; }
  static void adopt(Client& parent, std::string id, std::unique_ptr<Client> child) {
    std::lock_guard lock(parent.spaceMu);
    parent.children.emplace(std::move(id), std::move(child));
  }
};

}  // namespace vantrel

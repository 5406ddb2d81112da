// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
// Items carry a schema of our own with the attributes "service" and
// "account" and a readable label, so keyring tools show what they are.
#pragma once

#include "prepare/keychain.hpp"

namespace vantrel {

class SecretServiceKeychain final : public Keychain {
 protected:
  Expected<std::string> readStored(std::string_view service, std::string_view account) override;
  Expected<void> writeStored(std::string_view service, std::string_view account,
                             std::string_view stored) override;
  Expected<void> removeStored(std::string_view service, std::string_view account) override;
};

}  // namespace vantrel

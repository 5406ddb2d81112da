// What the program asks of the system keychain: generic-password items by
// service and account. The Secret Service implementation lives beside this
// one; MemoryKeychain keeps items in memory (tests, and machines without a
// Secret Service when chosen explicitly).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace vantrel {

inline constexpr std::string_view kBearerService = "app.vantrel.bearer";
inline constexpr std::string_view kVariablesService = "app.vantrel.variables";
// Passphrases of client certificate keys, by space and origin.
inline constexpr std::string_view kClientKeyService = "app.vantrel.client-key";
// Proxy passwords, by space.
inline constexpr std::string_view kProxyService = "app.vantrel.proxy";
// OAuth 2.0 tokens and client secrets, by environment, token endpoint
// origin and client ID.
inline constexpr std::string_view kOAuthService = "app.vantrel.oauth2";
inline constexpr std::string_view kSecretNotFound = "secret not found in keyring";

inline constexpr std::string_view kSecretTooBig = "data passed to Set was too big";

// Secrets are kept in a stored form: a marker and the Base64 of the value.
// Reading also accepts a hexadecimal marker, and takes any other text as
// the value itself. Implementations keep only the stored form.
class Keychain {
 public:
  virtual ~Keychain() = default;

  // A missing item fails with "secret not found in keyring".
  Expected<std::string> read(std::string_view service, std::string_view account);
  // Replaces an existing item of the same service and account. A request of
  // more than 4,096 bytes (service, account and stored form together) fails
  // with "data passed to Set was too big" and writes nothing.
  Expected<void> write(std::string_view service, std::string_view account, std::string_view secret);
  // A missing item fails with "secret not found in keyring".
  Expected<void> remove(std::string_view service, std::string_view account);

 protected:
  virtual Expected<std::string> readStored(std::string_view service, std::string_view account) = 0;
  virtual Expected<void> writeStored(std::string_view service, std::string_view account,
                                     std::string_view stored) = 0;
  virtual Expected<void> removeStored(std::string_view service, std::string_view account) = 0;
};

class MemoryKeychain final : public Keychain {
 protected:
  Expected<std::string> readStored(std::string_view service, std::string_view account) override;
  Expected<void> writeStored(std::string_view service, std::string_view account,
                             std::string_view stored) override;
  Expected<void> removeStored(std::string_view service, std::string_view account) override;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> items_;
};

// The keychain the program uses: the Secret Service, or the in-memory one
// when VANTREL_KEYCHAIN=memory.
std::unique_ptr<Keychain> systemKeychain();

// `text` in double quotes, as keychain accounts name environments: a
// backslash before an inner quote or backslash; \a \b \f \n \r \t \v for
// those controls; \xHH for other control bytes and bytes that are not UTF-8;
// \uHHHH for other characters that do not print (such as U+00A0 and U+2028).
std::string quoteText(std::string_view text);

}  // namespace vantrel

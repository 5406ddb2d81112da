// What the program asks of the system keychain: generic-password items by
// service and account. The Secret Service implementation lives beside this
// one; MemoryKeychain keeps items in memory (tests, and machines without a
// Secret Service when chosen explicitly).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace vantrel {

inline constexpr std::string_view kBearerService = "app.vantrel.bearer";
inline constexpr std::string_view kVariablesService = "app.vantrel.variables";
inline constexpr std::string_view kSecretNotFound = "secret not found in keyring";

class Keychain {
 public:
  virtual ~Keychain() = default;
  // A missing item fails with "secret not found in keyring".
  virtual Expected<std::string> read(std::string_view service, std::string_view account) = 0;
  // Replaces an existing item of the same service and account.
  virtual Expected<void> write(std::string_view service, std::string_view account,
                               std::string_view secret) = 0;
  // A missing item fails with "secret not found in keyring".
  virtual Expected<void> remove(std::string_view service, std::string_view account) = 0;
};

class MemoryKeychain final : public Keychain {
 public:
  Expected<std::string> read(std::string_view service, std::string_view account) override;
  Expected<void> write(std::string_view service, std::string_view account,
                       std::string_view secret) override;
  Expected<void> remove(std::string_view service, std::string_view account) override;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> items_;
};

// `text` in double quotes, as keychain accounts name environments: a
// backslash before an inner quote or backslash; \a \b \f \n \r \t \v for
// those controls; \xHH for other control bytes and bytes that are not UTF-8;
// \uHHHH for other characters that do not print (such as U+00A0 and U+2028).
std::string quoteText(std::string_view text);

}  // namespace vantrel

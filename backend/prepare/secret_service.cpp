#include "prepare/secret_service.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>

namespace vantrel {
namespace {

const SecretSchema* itemSchema() {
  static const SecretSchema schema = [] {
    SecretSchema value{};
    value.name = "app.vantrel.Secret";
    value.flags = SECRET_SCHEMA_NONE;
    value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    value.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return value;
  }();
  return &schema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, ErrorFree>;

// libsecret wipes the secret's memory when it frees it.
struct PasswordFree {
  void operator()(gchar* password) const { secret_password_free(password); }
};

Error keyringError(const GErrorPtr& error) { return Error(error->message); }

}  // namespace

Expected<std::string> SecretServiceKeychain::readStored(std::string_view service,
                                                        std::string_view account) {
  std::string serviceText(service), accountText(account);
  GError* raw = nullptr;
  std::unique_ptr<gchar, PasswordFree> password(
      secret_password_lookup_sync(itemSchema(), nullptr, &raw, "service", serviceText.c_str(),
                                  "account", accountText.c_str(), nullptr));
  GErrorPtr error(raw);
  if (error) return fail(keyringError(error));
  if (!password) return fail(std::string(kSecretNotFound));
  return std::string(password.get());
}

Expected<void> SecretServiceKeychain::writeStored(std::string_view service,
                                                  std::string_view account,
                                                  std::string_view stored) {
  std::string serviceText(service), accountText(account), storedText(stored);
  std::string label =
      (service == kBearerService ? "Vantrel bearer token " : "Vantrel keychain variable ") +
      accountText;
  GError* raw = nullptr;
  secret_password_store_sync(itemSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                             storedText.c_str(), nullptr, &raw, "service", serviceText.c_str(),
                             "account", accountText.c_str(), nullptr);
  GErrorPtr error(raw);
  if (error) return fail(keyringError(error));
  return {};
}

Expected<void> SecretServiceKeychain::removeStored(std::string_view service,
                                                   std::string_view account) {
  std::string serviceText(service), accountText(account);
  GError* raw = nullptr;
  gboolean removed =
      secret_password_clear_sync(itemSchema(), nullptr, &raw, "service", serviceText.c_str(),
                                 "account", accountText.c_str(), nullptr);
  GErrorPtr error(raw);
  if (error) return fail(keyringError(error));
  if (!removed) return fail(std::string(kSecretNotFound));
  return {};
}

std::unique_ptr<Keychain> systemKeychain() {
  const char* choice = std::getenv("VANTREL_KEYCHAIN");
  if (choice != nullptr && std::string_view(choice) == "memory") {
    return std::make_unique<MemoryKeychain>();
  }
  return std::make_unique<SecretServiceKeychain>();
}

}  // namespace vantrel

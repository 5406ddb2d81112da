/*
 * Reads, writes and removes keychain items in the desktop's Secret Service, calling libsecret
 * through function pointers found at run time. Each operation first gets the table of loaded
 * functions, then passes the shared schema with the service and account that together identify an
 * item. A call reports failure through a GError, which is checked before its result and turned
 * into an Error. systemKeychain chooses between this store and one in memory.
 */
#include "prepare/secret_service.hpp"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>

namespace vantrel {
namespace {

// libsecret, and with it GLib and GIO, is loaded on the first keychain call:
// the command line and tests that never touch the keychain start without
// them.
struct Libsecret {
  // decltype only reads the type of each declaration, so the pointers get the exact signatures
  // without a link-time reference to the functions.
  decltype(&secret_password_lookup_sync) lookup = nullptr;
  decltype(&secret_password_store_sync) store = nullptr;
  decltype(&secret_password_clear_sync) clear = nullptr;
  decltype(&secret_password_free) freePassword = nullptr;
  decltype(&g_error_free) freeError = nullptr;
};

Expected<const Libsecret*> libsecret() {
  // The static runs the loader once, even when several threads make the first call together. A
  // failure is kept as well, so every later call returns the same error until the process
  // restarts.
  static const Expected<Libsecret> loaded = []() -> Expected<Libsecret> {
    // Kept open for the life of the process.
    void* handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return fail(std::string("Cannot use the Secret Service: ") + dlerror());
    auto find = [&]<class Function>(Function& function, const char* name) {
      function = reinterpret_cast<Function>(dlsym(handle, name));
      return function != nullptr;
    };
    Libsecret library;
    // The chain stops at the first missing symbol, so dlerror below speaks of that one.
    // g_error_free belongs to GLib but is found through the same handle, because dlsym also
    // searches the library's dependencies.
    if (!find(library.lookup, "secret_password_lookup_sync") ||
        !find(library.store, "secret_password_store_sync") ||
        !find(library.clear, "secret_password_clear_sync") ||
        !find(library.freePassword, "secret_password_free") ||
        !find(library.freeError, "g_error_free")) {
      return fail(std::string("Cannot use the Secret Service: ") + dlerror());
    }
    return library;
  }();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

const SecretSchema* itemSchema() {
  static const SecretSchema schema = [] {
    SecretSchema value{};
    value.name = "app.vantrel.Secret";
    value.flags = SECRET_SCHEMA_NONE;
    value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The null name marks the end of the attribute list.
    value.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return value;
  }();
  return &schema;
}

// Only made once libsecret is loaded.
struct ErrorFree {
  void operator()(GError* error) const { (*libsecret())->freeError(error); }
};
using GErrorPtr = std::unique_ptr<GError, ErrorFree>;

// libsecret wipes the secret's memory when it frees it.
struct PasswordFree {
  void operator()(gchar* password) const { (*libsecret())->freePassword(password); }
};

Error keyringError(const GErrorPtr& error) { return Error(error->message); }

}  // namespace

Expected<std::string> SecretServiceKeychain::readStored(std::string_view service,
                                                        std::string_view account) {
  const Libsecret* secret = TRY(libsecret());
  // The C functions need NUL-terminated text, which a string_view does not promise, so both
  // arguments are copied.
  std::string serviceText(service), accountText(account);
  GError* raw = nullptr;
  // The result is owned from the start, so it is wiped and freed on every return below. The last
  // nullptr ends the variadic list of attribute names and values.
  std::unique_ptr<gchar, PasswordFree> password(
      secret->lookup(itemSchema(), nullptr, &raw, "service", serviceText.c_str(), "account",
                     accountText.c_str(), nullptr));
  GErrorPtr error(raw);
  if (error) return fail(keyringError(error));
  // No password and no error together mean that no item matched.
  if (!password) return fail(std::string(kSecretNotFound));
  return std::string(password.get());
}

Expected<void> SecretServiceKeychain::writeStored(std::string_view service,
                                                  std::string_view account,
                                                  std::string_view stored) {
  const Libsecret* secret = TRY(libsecret());
  std::string serviceText(service), accountText(account), storedText(stored);
  // The label is only for people to read; items are looked up by their attributes.
  std::string label =
      (service == kBearerService ? "Vantrel bearer token " : "Vantrel keychain variable ") +
      accountText;
  GError* raw = nullptr;
  // Storing under attributes that already exist replaces that item's secret instead of adding a
  // second item.
  secret->store(itemSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), storedText.c_str(), nullptr,
                &raw, "service", serviceText.c_str(), "account", accountText.c_str(), nullptr);
  GErrorPtr error(raw);
  if (error) return fail(keyringError(error));
  return {};
}

Expected<void> SecretServiceKeychain::removeStored(std::string_view service,
                                                   std::string_view account) {
  const Libsecret* secret = TRY(libsecret());
  std::string serviceText(service), accountText(account);
  GError* raw = nullptr;
  // FALSE without an error means nothing matched, so the error has to be checked first to tell the
  // two failures apart.
  gboolean removed = secret->clear(itemSchema(), nullptr, &raw, "service", serviceText.c_str(),
                                   "account", accountText.c_str(), nullptr);
  GErrorPtr error(raw);
  if (error) return fail(keyringError(error));
  if (!removed) return fail(std::string(kSecretNotFound));
  return {};
}

std::unique_ptr<Keychain> systemKeychain() {
  // Only the exact value "memory" selects the in-memory store; an unset variable or other text
  // gives the Secret Service.
  const char* choice = std::getenv("VANTREL_KEYCHAIN");
  if (choice != nullptr && std::string_view(choice) == "memory") {
    return std::make_unique<MemoryKeychain>();
  }
  return std::make_unique<SecretServiceKeychain>();
}

}  // namespace vantrel

// Client certificates for mutual TLS: a PEM certificate with its key, in
// the same file or another, or a PKCS#12 bundle. They are checked when the
// user chooses them, so that a wrong passphrase, a key of another
// certificate or an expired certificate is named then, not later as a
// failed handshake.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/records.hpp"

namespace vantrel {

inline constexpr std::size_t kMaxClientCertificateBytes = 2 << 20;
// The key derivations of a PKCS#12 file, all together, at most: about a
// second of work. Common tools write 2,048 to 10,000 for each, and the
// highest count guides ask for (600,000 for PBKDF2) still fits.
inline constexpr std::int64_t kMaxPkcs12Iterations = 3'000'000;

// What a send offers the server: the files and the key's passphrase.
struct ClientIdentity {
  ClientCertificate files;
  std::string passphrase;
};

// Whether `path` names a PKCS#12 bundle (.p12 or .pfx); anything else is PEM.
bool isPkcs12(std::string_view path);

// Whether a PEM file holds a private key besides its certificate.
Expected<bool> holdsPrivateKey(const std::string& path);

// Loads the files with `passphrase` and gives the certificate's subject
// ("CN=..."), once its key matches and it is valid now.
Expected<std::string> checkClientCertificate(const ClientCertificate& files,
                                             std::string_view passphrase);

}  // namespace vantrel

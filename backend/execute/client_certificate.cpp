/*
 * Decides whether a client certificate and its key can be used together now, and gives the
 * certificate's subject if so. The file name alone selects the format: a PKCS#12 bundle yields
 * both objects at once, while PEM text is read once for the certificate and once for the key. Both
 * routes fill the same two owners and then share the checks for a matching key and the validity
 * dates. Failures come back as messages for the user, and OpenSSL objects are held by unique_ptr
 * so that early returns release them.
 */
#include "execute/client_certificate.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "core/files.hpp"

namespace vantrel {
namespace {

// The function to call is a template argument, so the deleter has no state to set up. The chain
// needs a lambda because its certificates must be freed along with the stack that lists them.
template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Bundle = std::unique_ptr<PKCS12, Freer<PKCS12_free>>;
using Chain =
    std::unique_ptr<STACK_OF(X509),
                    Freer<[](STACK_OF(X509) * chain) { sk_X509_pop_free(chain, X509_free); }>>;

Expected<std::string> readFile(const std::string& path) {
  return readCappedFile(path, kMaxClientCertificateBytes,
                        "Choose a client certificate under 2 MiB");
}

// The BIO reads the string's bytes in place, so `content` must outlive it. The size cap on the
// files keeps the cast to int within range.
Bio memoryOf(const std::string& content) {
  return Bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
}

// Matches both the "BEGIN ENCRYPTED PRIVATE KEY" line and the "Proc-Type: 4,ENCRYPTED" header of
// traditional PEM keys. The answer only selects an error message.
bool isEncrypted(const std::string& pem) { return pem.find("ENCRYPTED") != std::string::npos; }

// The passphrase for OpenSSL's callback; never a prompt.
int givePassphrase(char* buffer, int size, int, void* user) {
  const auto* passphrase = static_cast<const std::string_view*>(user);
  // The buffer belongs to OpenSSL and holds `size` bytes. The returned length marks the end, so no
  // terminating null is written.
  int length = static_cast<int>(std::min<std::size_t>(passphrase->size(), size));
  std::memcpy(buffer, passphrase->data(), static_cast<std::size_t>(length));
  return length;
}

std::string subjectOf(X509* certificate) {
  // Given a null buffer, OpenSSL allocates the line itself, so it is copied into `subject` before
  // being freed.
  char* line = X509_NAME_oneline(X509_get_subject_name(certificate), nullptr, 0);
  std::string subject = line != nullptr ? line : "";
  OPENSSL_free(line);
  // "/CN=a/O=b" reads better as "CN=a, O=b".
  if (subject.starts_with('/')) subject.erase(0, 1);
  // Stepping by 2 resumes after the inserted ", ": in "CN=a/O=b" the slash at 4 is replaced and
  // the search goes on at 6.
  for (std::size_t at = 0; (at = subject.find('/', at)) != std::string::npos; at += 2) {
    subject.replace(at, 1, ", ");
  }
  return subject;
}

std::string dayOf(const ASN1_TIME* time) {
  std::tm parts{};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return "an unreadable date";
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

}  // namespace

bool isPkcs12(std::string_view path) {
  auto endsWith = [&](std::string_view suffix) {
    if (path.size() < suffix.size()) return false;
    std::string_view tail = path.substr(path.size() - suffix.size());
    // Only the path's characters are lowered, so the suffixes passed in must be lower case
    // already.
    for (std::size_t i = 0; i < tail.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
    }
    return true;
  };
  return endsWith(".p12") || endsWith(".pfx");
}

Expected<bool> holdsPrivateKey(const std::string& path) {
  std::string content = TRY(readFile(path));
  // Leaving out the start of the marker lets it match "RSA PRIVATE KEY", "EC PRIVATE KEY" and
  // "ENCRYPTED PRIVATE KEY" alike.
  return content.find("PRIVATE KEY-----") != std::string::npos;
}

Expected<std::string> checkClientCertificate(const ClientCertificate& files,
                                             std::string_view passphrase) {
  Certificate certificate;
  Key key;
  std::string content = TRY(readFile(files.Certificate));
  if (isPkcs12(files.Certificate)) {
    Bio in = memoryOf(content);
    Bundle bundle(d2i_PKCS12_bio(in.get(), nullptr));
    if (!bundle) return fail("Choose a PEM or PKCS#12 client certificate");
    // The calls below take a null-terminated string, which a string_view does not promise.
    std::string secret(passphrase);
    if (PKCS12_verify_mac(bundle.get(), secret.c_str(), static_cast<int>(secret.size())) != 1) {
      return fail("Wrong passphrase for the client key");
    }
    EVP_PKEY* parsedKey = nullptr;
    X509* parsedCertificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    if (PKCS12_parse(bundle.get(), secret.c_str(), &parsedKey, &parsedCertificate, &chain) != 1) {
      ERR_clear_error();
      return fail("Wrong passphrase for the client key");
    }
    // Ownership is taken before the null check because a bundle can parse well and still lack a
    // key or a certificate; returning then frees whatever did come out.
    key.reset(parsedKey);
    certificate.reset(parsedCertificate);
    Chain owned(chain);
    if (!certificate || !key) return fail("Choose a PEM or PKCS#12 client certificate");
  } else {
    Bio in = memoryOf(content);
    certificate.reset(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
      ERR_clear_error();
      return fail("Choose a PEM or PKCS#12 client certificate");
    }
    // An empty Key means the key sits in the certificate's own file. The text gets a new BIO,
    // since `in` has already been read past the certificate and the key may stand before it.
    std::string keyText = files.Key.empty() ? content : TRY(readFile(files.Key));
    Bio keyIn = memoryOf(keyText);
    std::string_view given = passphrase;
    key.reset(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, givePassphrase, &given));
    // OpenSSL's error queue belongs to the thread, so entries left here could be taken for the
    // failure of a later call.
    ERR_clear_error();
    if (!key) {
      return fail(isEncrypted(keyText) ? "Wrong passphrase for the client key"
                                       : "Choose the client certificate's private key");
    }
  }
  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    ERR_clear_error();
    return fail("The client key does not match its certificate");
  }
  // The result is negative when the given time is in the past and positive when it lies ahead.
  if (X509_cmp_current_time(X509_get0_notAfter(certificate.get())) < 0) {
    return fail("The client certificate expired on " +
                dayOf(X509_get0_notAfter(certificate.get())));
  }
  if (X509_cmp_current_time(X509_get0_notBefore(certificate.get())) > 0) {
    return fail("The client certificate is valid from " +
                dayOf(X509_get0_notBefore(certificate.get())));
  }
  return subjectOf(certificate.get());
}

}  // namespace vantrel

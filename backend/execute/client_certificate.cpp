#include "execute/client_certificate.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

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

// An iteration count as a file gives it: 1 when absent (the ASN.1
// default); one that does not fit a long reads as -1, and so past any limit.
std::int64_t count(const ASN1_INTEGER* value) {
  if (value == nullptr) return 1;
  long read = ASN1_INTEGER_get(value);
  return read < 0 ? std::numeric_limits<std::int64_t>::max() : read;
}

// What the key derivations of one algorithm cost, in iterations (for
// scrypt, its N·r·p); nothing for an algorithm that derives no key.
std::int64_t derivationCost(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  int nid = OBJ_obj2nid(object);
  if (nid == NID_pbes2) {
    std::unique_ptr<PBE2PARAM, Freer<PBE2PARAM_free>> pbe2(static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
    if (!pbe2 || pbe2->keyfunc == nullptr) return 0;
    int function = OBJ_obj2nid(pbe2->keyfunc->algorithm);
    if (function == NID_id_pbkdf2) {
      std::unique_ptr<PBKDF2PARAM, Freer<PBKDF2PARAM_free>> kdf(static_cast<PBKDF2PARAM*>(
          ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
      return kdf ? count(kdf->iter) : 0;
    }
    if (function == NID_id_scrypt) {
      std::unique_ptr<SCRYPT_PARAMS, Freer<SCRYPT_PARAMS_free>> kdf(static_cast<SCRYPT_PARAMS*>(
          ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter)));
      if (!kdf) return 0;
      std::int64_t cost = 1;
      for (const ASN1_INTEGER* factor :
           {kdf->costParameter, kdf->blockSize, kdf->parallelizationParameter}) {
        std::int64_t n = count(factor);
        if (n > kMaxPkcs12Iterations) return n;
        cost *= std::max<std::int64_t>(n, 1);
        if (cost > kMaxPkcs12Iterations) return cost;
      }
      return cost;
    }
    return 0;
  }
  std::unique_ptr<PBEPARAM, Freer<PBEPARAM_free>> pbe(static_cast<PBEPARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
  return pbe ? count(pbe->iter) : 0;
}

using Bags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), Freer<[](STACK_OF(PKCS12_SAFEBAG) * bags) {
                               sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
                             }>>;

// The cost of the shrouded keys among `bags`, nested bags included.
std::int64_t bagsCost(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth = 0) {
  std::int64_t cost = 0;
  for (int i = 0; bags != nullptr && i < sk_PKCS12_SAFEBAG_num(bags) && depth < 8; ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
      const X509_ALGOR* algorithm = nullptr;
      X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
      if (algorithm != nullptr) cost += derivationCost(algorithm);
    } else if (PKCS12_SAFEBAG_get_nid(bag) == NID_safeContentsBag) {
      cost += bagsCost(PKCS12_SAFEBAG_get0_safes(bag), depth + 1);
    }
    if (cost > kMaxPkcs12Iterations) return cost;
  }
  return cost;
}

// A PKCS#12 file names its own iteration counts, and each is paid for with
// the passphrase before the file can be read: they are added up and checked
// first, the encrypted parts' keys once their own derivation is known to be
// bounded, so that a small file cannot keep the program busy for minutes.
Expected<void> checkDerivations(PKCS12* bundle, const std::string& secret) {
  constexpr const char* kTooCostly =
      "The PKCS#12 client certificate asks for more than 3,000,000 key iterations";
  const ASN1_INTEGER* macIterations = nullptr;
  const X509_ALGOR* macAlgorithm = nullptr;
  PKCS12_get0_mac(nullptr, &macAlgorithm, nullptr, &macIterations, bundle);
  std::int64_t cost = macAlgorithm != nullptr ? count(macIterations) : 0;
  if (cost > kMaxPkcs12Iterations) return fail(kTooCostly);
  std::unique_ptr<STACK_OF(PKCS7),
                  Freer<[](STACK_OF(PKCS7) * safes) { sk_PKCS7_pop_free(safes, PKCS7_free); }>>
      safes(PKCS12_unpack_authsafes(bundle));
  std::vector<PKCS7*> encrypted;
  for (int i = 0; safes && i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    if (PKCS7_type_is_data(safe)) {
      Bags bags(PKCS12_unpack_p7data(safe));
      cost += bagsCost(bags.get());
    } else if (PKCS7_type_is_encrypted(safe) && safe->d.encrypted != nullptr &&
               safe->d.encrypted->enc_data != nullptr) {
      cost += derivationCost(safe->d.encrypted->enc_data->algorithm);
      encrypted.push_back(safe);
    }
    if (cost > kMaxPkcs12Iterations) return fail(kTooCostly);
  }
  for (PKCS7* safe : encrypted) {
    Bags bags(PKCS12_unpack_p7encdata(safe, secret.c_str(), static_cast<int>(secret.size())));
    ERR_clear_error();
    cost += bagsCost(bags.get());
    if (cost > kMaxPkcs12Iterations) return fail(kTooCostly);
  }
  return {};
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
    std::string secret(passphrase);
    TRY(checkDerivations(bundle.get(), secret));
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
    std::string keyText = files.Key.empty() ? content : TRY(readFile(files.Key));
    Bio keyIn = memoryOf(keyText);
    std::string_view given = passphrase;
    key.reset(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, givePassphrase, &given));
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

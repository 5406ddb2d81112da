/*
 * Builds a small certificate world with OpenSSL and writes it to disk. One authority signs the
 * server and client leaves; one more server leaf signs itself. makeCertificate produces each
 * certificate in memory, and writeFiles turns it and a key into a .crt and .key pair whose paths
 * are handed back to the test. Variants differ from the valid leaf in as little as possible, so a
 * test that fails to connect points to one cause.
 */
#include "execute/testing/certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace vantrel::testing {
namespace {

// Deleters that let unique_ptr own OpenSSL objects, so keys and certificates are released on each
// way out of a function.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

Key newKey() { return Key(EVP_EC_gen("P-256")); }

// Turns OpenSSL's configuration syntax, such as "critical,CA:TRUE", into an extension.
// X509_add_ext stores a copy, so the one made here is still ours to free; -1 appends it after
// those already present.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) std::abort();
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// With a null `issuer` the certificate names itself as issuer, and `signer` must then be its own
// key. The two times are offsets in seconds from now, negative for the past. `altNames` is read
// only when `authority` is false, so an authority may pass null.
Certificate makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* signer,
                            long notBeforeSeconds, long notAfterSeconds, const char* altNames,
                            bool authority) {
  // A new number for each certificate, since an issuer must not use a serial twice.
  static long serial = 1;
  Certificate certificate(X509_new());
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), notBeforeSeconds);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), notAfterSeconds);
  X509_set_pubkey(certificate.get(), key);
  // This points into the certificate, so the entry added below changes its subject in place.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // For a self-issued certificate the issuer is copied from its own subject, so the subject has to
  // be filled in before this.
  X509* issuedBy = issuer != nullptr ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuedBy));
  if (authority) {
    // This flag is what trustCA looks for; a leaf lacks it and is turned down there.
    addExtension(certificate.get(), issuedBy, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), issuedBy, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(certificate.get(), issuedBy, NID_subject_alt_name, altNames);
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  X509_sign(certificate.get(), signer, EVP_sha256());
  return certificate;
}

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string pemOf(X509* certificate) {
  BIO* memory = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(memory, certificate);
  char* data = nullptr;
  long length = BIO_get_mem_data(memory, &data);
  // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed.
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(memory);
  return pem;
}

// The key is written without encryption, as no cipher is given. Both files are closed on return,
// so callers can read them back at once. Files of the same `name` are overwritten.
TlsFiles writeFiles(const std::filesystem::path& folder, const std::string& name, X509* certificate,
                    EVP_PKEY* key) {
  TlsFiles files{folder / (name + ".crt"), folder / (name + ".key")};
  std::ofstream(files.certificate) << pemOf(certificate);
  FILE* out = std::fopen(files.key.c_str(), "w");
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  return files;
}

}  // namespace

// The order matters in places: the authority exists before the leaves it signs, and the "client"
// pair is written before the combined file and the encrypted entry that reuse it. `folder` must
// exist, since nothing here creates it.
TestCertificates makeCertificates(const std::filesystem::path& folder) {
  constexpr long kDay = 86400;
  Key authorityKey = newKey();
  Certificate authority = makeCertificate(authorityKey.get(), "Vantrel Test Authority", nullptr,
                                          authorityKey.get(), -kDay, 30 * kDay, nullptr, true);
  TestCertificates certificates;
  certificates.authorityPem = pemOf(authority.get());
  // The test servers are reached by address, so the IP entry is the one that matches their URLs.
  const char* local = "IP:127.0.0.1,DNS:localhost";
  Key key = newKey();
  // All server leaves share one key and subject; only the validity window and the alternative
  // names vary.
  auto issue = [&](const char* name, long from, long to, const char* altNames) {
    Certificate leaf = makeCertificate(key.get(), "127.0.0.1", authority.get(), authorityKey.get(),
                                       from, to, altNames, false);
    return writeFiles(folder, name, leaf.get(), key.get());
  };
  certificates.valid = issue("valid", -kDay, 10 * kDay, local);
  // The window runs from ten days ago to one day ago, with names that still match, so the date is
  // the only fault.
  certificates.expired = issue("expired", -10 * kDay, -kDay, local);
  certificates.otherHost = issue("other", -kDay, 10 * kDay, "DNS:other.example");
  // Same key, names and dates as the valid leaf, but signed with its own key, so no chain leads to
  // the authority.
  Certificate self =
      makeCertificate(key.get(), "127.0.0.1", nullptr, key.get(), -kDay, 10 * kDay, local, false);
  certificates.selfSigned = writeFiles(folder, "self", self.get(), key.get());
  certificates.authorityFile = folder / "authority.crt";
  std::ofstream(certificates.authorityFile) << certificates.authorityPem;

  ClientFiles& client = certificates.client;
  Key clientKey = newKey();
  auto issueClient = [&](long from, long to) {
    return makeCertificate(clientKey.get(), "Vantrel Test Client", authority.get(),
                           authorityKey.get(), from, to, "email:client@example.test", false);
  };
  Certificate valid = issueClient(-kDay, 10 * kDay);
  client.separate = writeFiles(folder, "client", valid.get(), clientKey.get());
  client.combined = folder / "client-combined.pem";
  std::ofstream(client.combined) << pemOf(valid.get()) << readAll(client.separate.key);
  // client.crt is the file writeFiles made for "client"; only the key is written anew here.
  client.encrypted = {folder / "client.crt", folder / "client-encrypted.key"};
  FILE* out = std::fopen(client.encrypted.key.c_str(), "w");
  // With no callback and no explicit password, OpenSSL takes the last argument as a NUL-terminated
  // passphrase. The cast is needed because that parameter is a plain void pointer.
  PEM_write_PKCS8PrivateKey(out, clientKey.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                            const_cast<char*>(kClientPassphrase));
  std::fclose(out);
  client.bundle = folder / "client.p12";
  // No further certificates are given, so the bundle holds the client's own and not the
  // authority's. The zeros choose OpenSSL's default algorithms and iteration counts.
  PKCS12* bundle = PKCS12_create(kClientPassphrase, "client", clientKey.get(), valid.get(), nullptr,
                                 0, 0, 0, 0, 0);
  out = std::fopen(client.bundle.c_str(), "wb");
  i2d_PKCS12_fp(out, bundle);
  std::fclose(out);
  PKCS12_free(bundle);
  Certificate expiredClient = issueClient(-10 * kDay, -kDay);
  client.expired = writeFiles(folder, "client-expired", expiredClient.get(), clientKey.get());
  Key other = newKey();
  // The certificate written beside this key belongs to clientKey, so only the key's path is kept,
  // for pairing with a certificate it does not match.
  client.otherKey = writeFiles(folder, "other-key", valid.get(), other.get()).key;
  return certificates;
}

}  // namespace vantrel::testing

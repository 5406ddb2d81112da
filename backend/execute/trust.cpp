#include "execute/trust.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/text.hpp"
#include "prepare/url.hpp"

namespace vantrel {
namespace {

// The first file that opens is taken whole and the others are not merged in. SSL_CERT_FILE comes
// first, so the environment can override OpenSSL's default path.
Expected<std::string> systemRoots() {
  std::vector<std::string> candidates;
  if (const char* file = std::getenv("SSL_CERT_FILE")) candidates.emplace_back(file);
  candidates.emplace_back(X509_get_default_cert_file());
  candidates.emplace_back("/etc/ssl/certs/ca-certificates.crt");
  for (const std::string& path : candidates) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  return fail("Cannot load the system certificate authorities");
}

}  // namespace

Expected<std::string> trustOrigin(const Environment& environment, const Request& request) {
  std::string url = TRY(resolveURL(environment.Values, request));
  auto parsed = parseUrl(trimSpace(url));
  if (!parsed || !parsed->secure() || parsed->host.empty() || parsed->hasUserInfo) {
    return fail("Choose an HTTPS URL first");
  }
  return parsed->origin();
}

std::string trustStatus(const TrustedOrigins& trust, const Environment& environment,
                        const Request& request) {
  auto origin = trustOrigin(environment, request);
  if (!origin || !trust.load(*origin)) return {};
  return *origin;
}

Expected<void> trustCA(TrustedOrigins& trust, std::string_view origin, std::string_view content) {
  constexpr const char* kOnePem = "Select one PEM-encoded CA certificate";
  // RFC 7468: the first encapsulation boundary pair, its label CERTIFICATE.
  std::size_t begin = content.find("-----BEGIN ");
  if (begin == std::string_view::npos) return fail(kOnePem);
  // "-----BEGIN " has 11 characters, so the label starts there. With begin 0 and label
  // CERTIFICATE, labelEnd is 22 and the label is the 11 characters from 11.
  std::size_t labelEnd = content.find("-----", begin + 11);
  if (labelEnd == std::string_view::npos) return fail(kOnePem);
  std::string_view label = content.substr(begin + 11, labelEnd - begin - 11);
  std::string endLine = "-----END " + std::string(label) + "-----";
  std::size_t end = content.find(endLine, labelEnd);
  if (label != "CERTIFICATE" || end == std::string_view::npos) return fail(kOnePem);
  std::string_view block = content.substr(begin, end + endLine.size() - begin);
  // Only white space may follow, so a second certificate or an appended key is refused. Text
  // before the block is ignored.
  if (!trimSpace(content.substr(end + endLine.size())).empty()) return fail(kOnePem);

  // The BIO reads `block` in place without copying, so `content` must outlive it.
  BIO* memory = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
  X509* certificate = PEM_read_bio_X509(memory, nullptr, nullptr, nullptr);
  BIO_free(memory);
  // Null means the block did not hold a readable certificate; that case ends in the same message
  // as a leaf.
  bool authority = certificate != nullptr && (X509_get_extension_flags(certificate) & EXFLAG_CA);
  X509_free(certificate);
  if (!authority) return fail("Expected a certificate authority");

  // Reached only after all checks, so a refused text changes nothing in the map. The roots are
  // read now and stay as they were at this moment.
  std::string pool = TRY(systemRoots());
  // Keeps the BEGIN line on a line of its own even if the roots file lacks a final newline.
  pool += "\n";
  pool += block;
  pool += "\n";
  trust.store(std::string(origin), std::make_shared<const std::string>(std::move(pool)));
  return {};
}

}  // namespace vantrel

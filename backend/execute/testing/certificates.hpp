// Certificates made at test time: an authority, and server certificates
// for 127.0.0.1 signed by it (valid, expired, for another host) or by
// themselves, written as PEM files into a folder.
#pragma once

#include <filesystem>
#include <string>

#include "execute/testing/test_server.hpp"

namespace vantrel::testing {

// Client certificates issued by the same authority to "Vantrel Test Client".
struct ClientFiles {
  TlsFiles separate;               // certificate and key in two files
  std::filesystem::path combined;  // both in one PEM file
  TlsFiles encrypted;              // the key under kClientPassphrase
  std::filesystem::path bundle;    // PKCS#12 under kClientPassphrase
  TlsFiles expired;
  std::filesystem::path otherKey;  // a key of no certificate here
};
inline constexpr const char* kClientPassphrase = "open sesame";

struct TestCertificates {
  std::string authorityPem;  // the authority's certificate
  std::filesystem::path authorityFile;
  TlsFiles valid;
  TlsFiles expired;
  TlsFiles otherHost;
  TlsFiles selfSigned;
  ClientFiles client;
};

TestCertificates makeCertificates(const std::filesystem::path& folder);

}  // namespace vantrel::testing

// Certificates made at test time: an authority, and server certificates
// for 127.0.0.1 signed by it (valid, expired, for another host) or by
// themselves, written as PEM files into a folder.
#pragma once

#include <filesystem>
#include <string>

#include "execute/testing/test_server.hpp"

namespace vantrel::testing {

struct TestCertificates {
  std::string authorityPem;  // the authority's certificate
  TlsFiles valid;
  TlsFiles expired;
  TlsFiles otherHost;
  TlsFiles selfSigned;
};

TestCertificates makeCertificates(const std::filesystem::path& folder);

}  // namespace vantrel::testing

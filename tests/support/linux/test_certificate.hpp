#pragma once
// Self-signed certificates made at test time, so TLS tests carry no key material.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ws_test_server.hpp"

namespace ov::test {

// A fresh P-256 key and a self-signed certificate valid for a day whose SubjectAltName lists
// these DNS names and IP addresses, as PEM (also usable as the client's trusted certificate).
WsTls makeSelfSignedCertificate(const std::vector<std::string>& dnsNames,
                                const std::vector<std::string>& ipAddresses);

// A file with the given contents in a private temporary folder, removed with the object (a
// certificate or key for a component that reads PEM files).
class TempFile {
  public:
    explicit TempFile(const std::string& contents, const std::string& name = "file.pem");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::string path() const { return path_.string(); }

  private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
};

}  // namespace ov::test

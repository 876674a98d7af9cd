#pragma once
// Self-signed certificates made at test time, so TLS tests carry no key material.

#include <string>
#include <vector>

#include "tests/support/ws_test_server.hpp"

namespace ov::test {

// A fresh P-256 key and a self-signed certificate valid for a day whose SubjectAltName lists
// these DNS names and IP addresses, as PEM (also usable as the client's trusted certificate).
WsTls makeSelfSignedCertificate(const std::vector<std::string>& dnsNames,
                                const std::vector<std::string>& ipAddresses);

}  // namespace ov::test

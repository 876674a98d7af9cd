#pragma once
// A throw-away self-signed certificate for 127.0.0.1 (P-256, one day), written as PEM files
// into a folder, for the wss:// tests.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace ov::test {

struct TestCertificate {
    std::string certFile;
    std::string keyFile;
};

inline TestCertificate writeTestCertificate(const std::filesystem::path& folder) {
    auto fail = [](const char* step) { throw std::runtime_error(std::string(step) + " failed"); };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) {
        fail("EVP_EC_gen");
    }
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    if (!san) {
        fail("subjectAltName");
    }
    X509_add_ext(cert.get(), san, -1);
    X509_EXTENSION_free(san);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        fail("X509_sign");
    }

    TestCertificate out{(folder / "cert.pem").string(), (folder / "key.pem").string()};
    FILE* f = std::fopen(out.certFile.c_str(), "wb");
    if (!f || PEM_write_X509(f, cert.get()) != 1) {
        fail("writing the certificate");
    }
    std::fclose(f);
    f = std::fopen(out.keyFile.c_str(), "wb");
    if (!f || PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail("writing the key");
    }
    std::fclose(f);
    return out;
}

}  // namespace ov::test

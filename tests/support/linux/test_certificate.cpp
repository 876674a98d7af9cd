#include "tests/support/linux/test_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace ov::test {

namespace {

constexpr long kValiditySeconds = 24 * 60 * 60;

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

void check(bool ok, const char* step) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + step + " failed");
    }
}

std::string pemOf(auto write) {
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    check(bio && write(bio.get()), "PEM output");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

}  // namespace

WsTls makeSelfSignedCertificate(const std::vector<std::string>& dnsNames,
                                const std::vector<std::string>& ipAddresses) {
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");

    Owned<X509, X509_free> cert(X509_new());
    check(cert != nullptr, "X509_new");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Orvane test server"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);

    std::string altNames;
    for (const auto& dns : dnsNames) {
        altNames += (altNames.empty() ? "DNS:" : ",DNS:") + dns;
    }
    for (const auto& ip : ipAddresses) {
        altNames += (altNames.empty() ? "IP:" : ",IP:") + ip;
    }
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    Owned<X509_EXTENSION, X509_EXTENSION_free> extension(
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, altNames.c_str()));
    check(extension && X509_add_ext(cert.get(), extension.get(), -1), "SubjectAltName");
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "X509_sign");

    WsTls out;
    out.certificatePem = pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()) == 1; });
    out.privateKeyPem = pemOf([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    return out;
}

TempFile::TempFile(const std::string& contents, const std::string& name) {
    static std::atomic<int> next{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("ov-test-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
    std::filesystem::create_directories(dir_);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    path_ = dir_ / name;
    std::ofstream(path_, std::ios::binary) << contents;
}

TempFile::~TempFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace ov::test

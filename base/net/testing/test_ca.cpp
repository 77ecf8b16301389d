/*
 * Builds a short-lived certificate authority for TLS tests. The constructor makes a key and a
 * self-signed root and writes the root as PEM into a fresh temporary folder; issue() then signs
 * server certificates with that key, and the destructor removes the folder. Both kinds of
 * certificate start in newCert and draw their serial numbers from one counter.
 */
#include "base/net/testing/test_ca.h"

#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace base::net::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

// X509_add_ext stores a copy, so the extension made here is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert newCert(EVP_PKEY* key, long serial, const std::string& commonName) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The encoded value 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

bool isAddress(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

TestCA::TestCA() {
  char dir[] = "/tmp/vantorell-test-ca-XXXXXX";
  check(::mkdtemp(dir) != nullptr, "temporary folder");
  dir_ = dir;
  caFile_ = dir_ + "/root.pem";
  key_.reset(EVP_EC_gen("P-256"));
  check(key_ != nullptr, "root key");
  cert_ = newCert(key_.get(), serial_++, "Vantorell test root");
  // Issuer equal to subject makes the root self-issued.
  X509_set_issuer_name(cert_.get(), X509_get_subject_name(cert_.get()));
  addExtension(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // "hash" derives the identifier from the public key, so newCert must have set it already.
  addExtension(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the names and extensions set above.
  check(X509_sign(cert_.get(), key_.get(), EVP_sha256()) > 0, "root signature");
  FILE* f = std::fopen(caFile_.c_str(), "w");
  check(f != nullptr, "root file");
  PEM_write_X509(f, cert_.get());
  std::fclose(f);
}

TestCA::~TestCA() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(dir_, ignored);
}

// names must not be empty, as the first one becomes the common name.
TestCA::Leaf TestCA::issue(const std::vector<std::string>& names) {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "server key");
  Cert cert = newCert(key.get(), serial_++, names.front());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert_.get()));
  std::string san;
  for (const auto& n : names)
    san += (san.empty() ? "" : ",") + std::string(isAddress(n) ? "IP:" : "DNS:") + n;
  addExtension(cert.get(), cert_.get(), NID_basic_constraints, "CA:FALSE");
  addExtension(cert.get(), cert_.get(), NID_subject_alt_name, san);
  addExtension(cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
  check(X509_sign(cert.get(), key_.get(), EVP_sha256()) > 0, "server signature");
  return Leaf{std::move(cert), std::move(key)};
}

}  // namespace base::net::testing

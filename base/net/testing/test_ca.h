#pragma once

// A certificate authority made for one test run: its root is written to caFile() in a private
// temporary folder, and it issues server certificates for DNS names and IP addresses.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace base::net::testing {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Cert = std::unique_ptr<X509, X509Deleter>;
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

class TestCA {
 public:
  TestCA();
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  const std::string& caFile() const { return caFile_; }

  struct Leaf {
    Cert cert;
    Key key;
  };
  // A server certificate for the names, signed by the root; a name that is an IPv4 or IPv6
  // address goes into the certificate as an IP address.
  Leaf issue(const std::vector<std::string>& names);

 private:
  std::string dir_;
  std::string caFile_;
  Key key_;
  Cert cert_;
  long serial_ = 1;
};

}  // namespace base::net::testing

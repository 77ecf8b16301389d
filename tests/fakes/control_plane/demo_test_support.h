#pragma once

// What the demo service's tests share: its key file as make run makes one, and requests.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/control_plane/fake_control_plane.h"

namespace fakes::control_plane::demotest {

// A key as `make run` makes one (`openssl genpkey -algorithm ed25519`), mode 600.
inline void writeDemoKey(const std::string& path) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  ASSERT_EQ(EVP_PKEY_keygen(ctx, &key), 1);
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ::fchmod(fileno(f), 0600);
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
}

inline RecordedRequest request(std::string method, std::string target, std::string body = "",
                               std::vector<std::pair<std::string, std::string>> headers = {}) {
  RecordedRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

}  // namespace fakes::control_plane::demotest

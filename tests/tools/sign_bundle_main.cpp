// Test fixture tool: reads a runtime bundle object (without "authenticity") on standard input and
// writes it signed with a deterministic test key. With --keys it prints the signing-keys variable
// value that makes the daemon trust that key instead.
//
//   vantorell_test_sign_bundle [--key-id ID] [--seed N] [--keys] < bundle.json

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "tests/tools/runtime_signing.h"

int main(int argc, char** argv) {
  std::string keyID = "test-key";
  int seed = 7;
  bool printKeys = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--key-id" && i + 1 < argc) {
      keyID = argv[++i];
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::atoi(argv[++i]);
    } else if (arg == "--keys") {
      printKeys = true;
    } else {
      std::cerr << "usage: vantorell_test_sign_bundle [--key-id ID] [--seed N] [--keys]\n";
      return 2;
    }
  }
  const auto key = testsigning::testKey(keyID, static_cast<uint8_t>(seed));
  if (printKeys) {
    std::cout << testsigning::signingKeysJSON({key}) << "\n";
    return 0;
  }
  const std::string bundle{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};
  try {
    std::cout << testsigning::signBundle(bundle, key);
  } catch (const std::exception& ex) {
    std::cerr << ex.what() << "\n";
    return 1;
  }
  return 0;
}

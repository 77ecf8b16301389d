// Puts the demo's private WireGuard server into the client's vault as the selected private
// server, the way an import on "My servers" and a choice of it would, so that one press on
// connect brings the demo tunnel up. `make run` uses it only on a throwaway keyring of its own.
//
//   vantorell-demo-vault select-private-server CONFIG_FILE NAME
//
// The configuration passes the client's own import; the vault is the secret service on the
// session bus, under the client's schema.

#include <fstream>
#include <iostream>
#include <sstream>

#include "client/src/features/private_servers/data/private_server_repository.h"
#include "client/src/features/private_servers/domain/private_server_parser.h"
#include "engine/plugins/secure_storage/vault_schema.h"

namespace ps = clientcore::private_servers;

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "select-private-server") {
    std::cerr << "usage: vantorell-demo-vault select-private-server CONFIG_FILE NAME\n";
    return 2;
  }
  std::ifstream in(argv[2]);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::cerr << "vantorell-demo-vault: cannot read " << argv[2] << "\n";
    return 2;
  }
  try {
    const ps::PrivateServerProfile profile = ps::PrivateServerParser().parse(text.str(), argv[3]);
    const std::string value = ps::encodePrivateServerRecord({profile}, profile.id());
    const std::string label = engine::plugins::vaultLabel(ps::PrivateServerRepository::kRecordKey);
    GError* error = nullptr;
    if (!secret_password_store_sync(engine::plugins::vaultSchema(), SECRET_COLLECTION_DEFAULT,
                                    label.c_str(), value.c_str(), nullptr, &error, "key",
                                    ps::PrivateServerRepository::kRecordKey, nullptr)) {
      std::cerr << "vantorell-demo-vault: the secret service refused: "
                << (error ? error->message : "unknown") << "\n";
      if (error) g_error_free(error);
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "vantorell-demo-vault: the configuration does not import: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

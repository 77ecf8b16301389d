/*
 * Exposes the stored selection as a future provider: building it watches the repository and asks
 * for the selected profile, with no value when none is selected.
 */
#include "client/src/features/private_servers/application/private_server_selection.h"

#include "client/src/features/private_servers/data/private_server_repository.h"

namespace clientcore::private_servers {

const base::state::FutureProvider<std::optional<PrivateServerProfile>>
    selectedPrivateServerProvider("selectedPrivateServerProvider", [](base::state::Ref& ref) {
      return ref.watch(privateServerRepositoryProvider)->getSelected();
    });

}  // namespace clientcore::private_servers

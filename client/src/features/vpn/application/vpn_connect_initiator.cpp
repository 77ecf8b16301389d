/*
 * Turns a connect initiator into its fixed text; a value outside the three enumerators falls past
 * the switch and gives the manual text.
 */
#include "client/src/features/vpn/application/vpn_connect_initiator.h"

namespace clientcore::vpn {

std::string_view textForm(VpnConnectInitiator initiator) {
  switch (initiator) {
    case VpnConnectInitiator::manual:
      return "VpnConnectInitiator.manual";
    case VpnConnectInitiator::autoConnect:
      return "VpnConnectInitiator.autoConnect";
    case VpnConnectInitiator::reconnect:
      return "VpnConnectInitiator.reconnect";
  }
  return "VpnConnectInitiator.manual";
}

}  // namespace clientcore::vpn

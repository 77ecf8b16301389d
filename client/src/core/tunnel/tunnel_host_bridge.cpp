/*
 * Puts a deadline on reads of the host's snapshot and makes the tunnel host available to the rest
 * of the client through state providers. The two derived providers both watch
 * tunnelHostBridgeProvider, whose default body throws, so an override has to be in place before
 * they can reach a host. The capability provider turns that throw, and later failures of the
 * export, into an empty set; the pause provider has no such catch.
 */
#include "client/src/core/tunnel/tunnel_host_bridge.h"

#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/json/json.h"

namespace clientcore::tunnel {
namespace {

// Takes the shared_ptr by value so that the coroutine frame owns a reference and the bridge
// outlives the suspended export.
base::async::Future<std::set<std::string>> runtimeCapabilities(
    std::shared_ptr<TunnelHostBridge> bridge) {
  std::set<std::string> none;
  try {
    base::async::Future<std::string> exporting = bridge->exportDiagnostics();
    std::string diagnostics = co_await exporting;
    auto parsed = base::json::parse(diagnostics);
    if (!parsed || !parsed->is_object()) co_return none;
    auto list = parsed->find("host_capabilities");
    if (list == parsed->end() || !list->is_array()) co_return none;
    std::set<std::string> names;
    for (const auto& item : *list) {
      // One entry of the wrong type discards the whole list: ["a", 1] gives the empty set, not
      // {"a"}.
      if (!item.is_string()) co_return none;
      names.insert(item.get<std::string>());
    }
    co_return names;
  } catch (...) {
    co_return none;
  }
}

}  // namespace

base::async::Future<TunnelSnapshot> readHostSnapshot(TunnelHostBridge& bridge) {
  return base::async::timeout(bridge.getSnapshot(), kHostSnapshotReadLimit);
}

tunnel_api::AppleNetworkExtensionRepairResult linuxAppleNetworkExtensionRepairResult() {
  // The values are positional, so they depend on the field order of the result type.
  return tunnel_api::AppleNetworkExtensionRepairResult{
      "linux", false,        "unsupported_platform", 0,           0, true,
      false,   std::nullopt, std::nullopt,           std::nullopt};
}

const base::state::Provider<std::shared_ptr<TunnelHostBridge>> tunnelHostBridgeProvider(
    "tunnelHostBridgeProvider", [](base::state::Ref&) -> std::shared_ptr<TunnelHostBridge> {
      throw base::async::UnimplementedError(
          "tunnelHostBridgeProvider must be overridden with a platform-specific implementation");
    });

const base::state::FutureProvider<std::set<std::string>> tunnelRuntimeCapabilitiesProvider(
    "tunnelRuntimeCapabilitiesProvider", [](base::state::Ref& ref) {
      std::shared_ptr<TunnelHostBridge> bridge;
      try {
        bridge = ref.watch(tunnelHostBridgeProvider);
      } catch (...) {
        // The watch throws before the coroutine starts, out of reach of its catch, so the same
        // empty answer is given here.
        return base::async::Future<std::set<std::string>>::ready({});
      }
      return runtimeCapabilities(bridge);
    });

const base::state::Provider<bool> nativePauseSupportedProvider("nativePauseSupportedProvider",
                                                               [](base::state::Ref& ref) {
                                                                 // The watched bridge is discarded: the answer is
                                                                 // false whichever one is installed.
                                                                 ref.watch(
                                                                     tunnelHostBridgeProvider);
                                                                 return false;
                                                               });

}  // namespace clientcore::tunnel

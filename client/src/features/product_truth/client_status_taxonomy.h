/*
 * Defines the input tuple, the presentation it resolves to and the functions that spell the enums.
 * A caller sets the conditions it knows, resolves the tuple and gets back a self-contained value
 * whose strings and vectors it owns. The name functions then turn the enum members of that value
 * into text.
 */
#pragma once

// A small status taxonomy for support packets: eight coarse conditions resolve to one of five
// fixed presentations. The member names travel as text, so each has a name function.

#include <string>
#include <string_view>
#include <vector>

namespace clientcore::product_truth {

// Six of the eight conditions, this one included, have a single enumerator and so cannot alter the
// outcome. A value added to one of them has no effect until the resolver reads it.
enum class ClientAccountCondition { linked };
enum class ClientEngineCondition { available };
enum class ClientServerCatalogCondition { fresh };
enum class ClientUpdateCondition { none, available, required, restartReady };
enum class ClientDiagnosticsCondition { none, needed };
enum class ClientManualFallbackCondition { none };
enum class ClientSupportCondition { none };
enum class ClientTunnelCondition { disconnected };

// The defaults describe a client with nothing to report: an untouched tuple resolves to
// ready_disconnected.
struct ClientStatusTuple {
  ClientAccountCondition account = ClientAccountCondition::linked;
  ClientEngineCondition engine = ClientEngineCondition::available;
  ClientServerCatalogCondition serverCatalog = ClientServerCatalogCondition::fresh;
  ClientUpdateCondition update = ClientUpdateCondition::none;
  ClientDiagnosticsCondition diagnostics = ClientDiagnosticsCondition::none;
  ClientManualFallbackCondition manualFallback = ClientManualFallbackCondition::none;
  ClientSupportCondition support = ClientSupportCondition::none;
  ClientTunnelCondition tunnel = ClientTunnelCondition::disconnected;
};

enum class ClientStatusSeverity { ok, info, warning, critical };
enum class ClientStatusActionId {
  connect,
  openUpdate,
  openDiagnostics,
  sendSupportPacket,
  contactSupport
};
enum class ClientStatusDiagnosticTag { updater, diagnostics };
enum class ClientSupportEscalation { none, supportPacketSuggested, selfServiceWithSupportFallback };

// The views from these four functions refer to string literals, so they stay valid after the call.
std::string_view clientStatusSeverityName(ClientStatusSeverity severity);
std::string_view clientStatusActionIdName(ClientStatusActionId id);
std::string_view clientStatusDiagnosticTagName(ClientStatusDiagnosticTag tag);
std::string_view clientSupportEscalationName(ClientSupportEscalation escalation);

struct ClientStatusAction {
  ClientStatusActionId id;
  std::string label;
  friend bool operator==(const ClientStatusAction&, const ClientStatusAction&) = default;
};

struct ClientStatusPresentation {
  std::string code;
  ClientStatusSeverity severity;
  std::string title;
  ClientStatusAction primaryAction;
  std::vector<ClientStatusAction> secondaryActions;
  std::vector<ClientStatusDiagnosticTag> diagnosticTags;
  ClientSupportEscalation supportEscalation;
  // Equality covers texts as well as enums, and the vectors compare in order, so the same
  // secondary actions in another sequence make two presentations unequal.
  friend bool operator==(const ClientStatusPresentation&,
                         const ClientStatusPresentation&) = default;
};

// Only the update and diagnostics conditions decide; the first matching row wins.
ClientStatusPresentation resolveClientStatusPresentation(const ClientStatusTuple& tuple);

}  // namespace clientcore::product_truth

/*
 * Picks one presentation for a status tuple by testing its conditions in a fixed order of
 * precedence, and spells the enum values as text. Each presentation is built from literals at its
 * return statement, with the buttons made by act, so an action carries the same label in whichever
 * presentation it appears. No state is kept between calls, so the result depends on the tuple
 * alone.
 */
#include "client/src/features/product_truth/client_status_taxonomy.h"

namespace clientcore::product_truth {
namespace {

using Id = ClientStatusActionId;
using Tag = ClientStatusDiagnosticTag;
using Esc = ClientSupportEscalation;
using Sev = ClientStatusSeverity;

// The last enumerator breaks to the final return, so every path yields an action. A value outside
// the enum would also come back as contactSupport, with that id and not the one passed in.
ClientStatusAction act(Id id) {
  switch (id) {
    case Id::connect:
      return {id, "Подключиться"};
    case Id::openUpdate:
      return {id, "Обновить"};
    case Id::openDiagnostics:
      return {id, "Открыть диагностику"};
    case Id::sendSupportPacket:
      return {id, "Передать отчёт"};
    case Id::contactSupport:
      break;
  }
  return {Id::contactSupport, "Написать в поддержку"};
}

}  // namespace

std::string_view clientStatusSeverityName(ClientStatusSeverity severity) {
  switch (severity) {
    case Sev::ok:
      return "ok";
    case Sev::info:
      return "info";
    case Sev::warning:
      return "warning";
    case Sev::critical:
      break;
  }
  return "critical";
}

std::string_view clientStatusActionIdName(ClientStatusActionId id) {
  switch (id) {
    case Id::connect:
      return "connect";
    case Id::openUpdate:
      return "openUpdate";
    case Id::openDiagnostics:
      return "openDiagnostics";
    case Id::sendSupportPacket:
      return "sendSupportPacket";
    case Id::contactSupport:
      break;
  }
  return "contactSupport";
}

// Anything that is not updater reads "diagnostics", so a third tag would need a branch of its own.
std::string_view clientStatusDiagnosticTagName(ClientStatusDiagnosticTag tag) {
  return tag == Tag::updater ? "updater" : "diagnostics";
}

std::string_view clientSupportEscalationName(ClientSupportEscalation escalation) {
  switch (escalation) {
    case Esc::none:
      return "none";
    case Esc::supportPacketSuggested:
      return "supportPacketSuggested";
    case Esc::selfServiceWithSupportFallback:
      break;
  }
  return "selfServiceWithSupportFallback";
}

ClientStatusPresentation resolveClientStatusPresentation(const ClientStatusTuple& tuple) {
  // Tested first because the first match returns: with update required and diagnostics needed the
  // result is update_required, and openDiagnostics stays reachable as a secondary action.
  if (tuple.update == ClientUpdateCondition::required) {
    return {"update_required",
            Sev::critical,
            "Нужно обновление",
            act(Id::openUpdate),
            {act(Id::openDiagnostics), act(Id::contactSupport)},
            {Tag::updater},
            Esc::selfServiceWithSupportFallback};
  }
  // Stands above the two milder update rows, so available together with needed gives
  // diagnostics_needed and the update button is not offered.
  if (tuple.diagnostics == ClientDiagnosticsCondition::needed) {
    return {"diagnostics_needed",
            Sev::warning,
            "Нужна диагностика",
            act(Id::openDiagnostics),
            {act(Id::sendSupportPacket), act(Id::contactSupport)},
            {Tag::diagnostics},
            Esc::supportPacketSuggested};
  }
  if (tuple.update == ClientUpdateCondition::restartReady) {
    return {"update_restart_ready",
            Sev::info,
            "Обновление готово",
            act(Id::openUpdate),
            {act(Id::openDiagnostics)},
            {Tag::updater},
            Esc::none};
  }
  if (tuple.update == ClientUpdateCondition::available) {
    return {"update_available",
            Sev::info,
            "Доступно обновление",
            act(Id::openUpdate),
            {act(Id::connect), act(Id::openDiagnostics)},
            {Tag::updater},
            Esc::none};
  }
  // Reached only when no update and no diagnostics are pending. The lone empty braces are the
  // diagnostic tags.
  return {"ready_disconnected",       Sev::ok, "Не подключено", act(Id::connect),
          {act(Id::openDiagnostics)}, {},      Esc::none};
}

}  // namespace clientcore::product_truth

/*
 * Checks the resolver through a table of update and diagnostics conditions with the full
 * presentation expected for each. Results pass through spell first, which turns every enum into
 * its text, so the name functions are tested along with the choice of row. The expected values are
 * written out as literals and do not use the production label code, so a changed label or name
 * shows up as a failure.
 */
#include "client/src/features/product_truth/client_status_taxonomy.h"

#include <gtest/gtest.h>

namespace clientcore::product_truth {
namespace {

using U = ClientUpdateCondition;
using Dg = ClientDiagnosticsCondition;

// A presentation with its enums as strings: gtest then prints readable values on a mismatch.
struct Spelled {
  std::string code, severity, title, primaryId, primaryLabel;
  std::vector<std::pair<std::string, std::string>> secondary;
  std::vector<std::string> tags;
  std::string escalation;
};

Spelled spell(const ClientStatusPresentation& p) {
  // The two empty braces keep the places of secondary and tags, which the loops below fill.
  // Without them the escalation text would land in the wrong member.
  Spelled s{p.code,
            std::string(clientStatusSeverityName(p.severity)),
            p.title,
            std::string(clientStatusActionIdName(p.primaryAction.id)),
            p.primaryAction.label,
            {},
            {},
            std::string(clientSupportEscalationName(p.supportEscalation))};
  for (const auto& a : p.secondaryActions) {
    // Id and label are kept as a pair, so a right label on a wrong action still fails.
    s.secondary.emplace_back(std::string(clientStatusActionIdName(a.id)), a.label);
  }
  for (auto tag : p.diagnosticTags) s.tags.emplace_back(clientStatusDiagnosticTagName(tag));
  return s;
}

TEST(ClientStatusTaxonomyTest, FivePresentationsAndPrecedence) {
  struct Case {
    const char* name;
    U update;
    Dg diagnostics;
    Spelled want;
  };
  // One expected value per presentation, shared by the rows below that must resolve to it.
  const Spelled updateRequired{
      "update_required",
      "critical",
      "Нужно обновление",
      "openUpdate",
      "Обновить",
      {{"openDiagnostics", "Открыть диагностику"}, {"contactSupport", "Написать в поддержку"}},
      {"updater"},
      "selfServiceWithSupportFallback"};
  const Spelled diagnosticsNeeded{
      "diagnostics_needed",
      "warning",
      "Нужна диагностика",
      "openDiagnostics",
      "Открыть диагностику",
      {{"sendSupportPacket", "Передать отчёт"}, {"contactSupport", "Написать в поддержку"}},
      {"diagnostics"},
      "supportPacketSuggested"};
  const Spelled restartReady{"update_restart_ready",
                             "info",
                             "Обновление готово",
                             "openUpdate",
                             "Обновить",
                             {{"openDiagnostics", "Открыть диагностику"}},
                             {"updater"},
                             "none"};
  const Spelled available{"update_available",
                          "info",
                          "Доступно обновление",
                          "openUpdate",
                          "Обновить",
                          {{"connect", "Подключиться"}, {"openDiagnostics", "Открыть диагностику"}},
                          {"updater"},
                          "none"};
  const Spelled ready{"ready_disconnected",
                      "ok",
                      "Не подключено",
                      "connect",
                      "Подключиться",
                      {{"openDiagnostics", "Открыть диагностику"}},
                      {},
                      "none"};
  // The rows with two conditions set pin the precedence: required wins over needed, while needed
  // wins over available and restartReady. Swapping two of those checks in the resolver would break
  // one of these rows.
  const Case cases[] = {
      {"required beats diagnostics", U::required, Dg::needed, updateRequired},
      {"required", U::required, Dg::none, updateRequired},
      {"diagnostics beats available", U::available, Dg::needed, diagnosticsNeeded},
      {"diagnostics beats restart ready", U::restartReady, Dg::needed, diagnosticsNeeded},
      {"restart ready", U::restartReady, Dg::none, restartReady},
      {"available", U::available, Dg::none, available},
      {"all default", U::none, Dg::none, ready},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tuple for each row, so the six conditions not set here keep their defaults and
    // nothing carries over from the row before.
    ClientStatusTuple tuple;
    tuple.update = c.update;
    tuple.diagnostics = c.diagnostics;
    const Spelled got = spell(resolveClientStatusPresentation(tuple));
    // Compared member by member, so a failure names the part that differs, and SCOPED_TRACE adds
    // the name of the row.
    EXPECT_EQ(got.code, c.want.code);
    EXPECT_EQ(got.severity, c.want.severity);
    EXPECT_EQ(got.title, c.want.title);
    EXPECT_EQ(got.primaryId, c.want.primaryId);
    EXPECT_EQ(got.primaryLabel, c.want.primaryLabel);
    EXPECT_EQ(got.secondary, c.want.secondary);
    EXPECT_EQ(got.tags, c.want.tags);
    EXPECT_EQ(got.escalation, c.want.escalation);
  }
}

}  // namespace
}  // namespace clientcore::product_truth

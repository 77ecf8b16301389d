// Fuzz target for the readers of the service's JSON answers. The first byte picks the reader (in
// the order of kReaders, wrapping around), the rest is the answer's body, decoded as the client
// decodes it. A reader refuses with the errors its callers handle and nothing else.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "base/async/errors.h"
#include "client/src/core/network/ad_blocking_state.h"
#include "client/src/core/network/client_auth_session.h"
#include "client/src/core/network/client_catalog.h"
#include "client/src/core/network/client_diagnostics_records.h"
#include "client/src/core/network/client_me_snapshot.h"
#include "client/src/core/network/client_referral.h"
#include "client/src/core/network/client_trial.h"
#include "client/src/core/network/client_update_manifest.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/device_addons.h"
#include "client/src/core/network/devices.h"
#include "client/src/core/network/native_config.h"
#include "client/src/core/network/news_inbox.h"
#include "client/src/core/network/plan_catalog.h"
#include "client/src/core/network/plan_change.h"
#include "client/src/core/network/runtime_bundle_response.h"
#include "client/src/core/network/sign_in_records.h"

namespace {

using base::json::Json;
using namespace clientcore;

// Checks that writing and reading a subscription state are inverse: a member that toJson loses or
// changes makes the two states differ, and the abort reports it as a crash.
void subscriptionRoundTrip(const Json& json) {
  // A refused answer throws here and is handled by the entry point, so only accepted states get as
  // far as the comparison.
  const auto state = network::ClientSubscriptionState::fromJson(json);
  // The cached form reads back as the same state.
  if (network::ClientSubscriptionState::fromJson(state.toJson()) != state) std::abort();
}

// One entry of the selector table: a reader together with the errors its callers can cope with.
struct Reader {
  // The callers of this reader handle a TypeError as a malformed answer too.
  bool typeErrorHandled;
  // The raw body is passed beside the parsed value because the runtime bundle reader takes both.
  // The other entries ignore it.
  std::function<void(const Json&, std::string_view body)> read;
};

// The position is the selector: byte 4 picks the runtime bundle reader, and with 29 entries byte
// 33 picks it too, since 33 % 29 is 4. Appending an entry moves the bytes that wrap around, while
// those below the old size keep their reader. The session reader gets a fixed time, so its run
// depends on the input and not on the clock.
const Reader kReaders[] = {
    {true,
     [](const Json& j, std::string_view) {
       (void)network::ClientAuthSession::fromJson(j, base::time::UtcMicros{});
     }},
    {true, [](const Json& j, std::string_view) { (void)network::ClientMeSnapshot::fromJson(j); }},
    {true, [](const Json& j, std::string_view) { subscriptionRoundTrip(j); }},
    {true,
     [](const Json& j, std::string_view) {
       (void)network::ClientCatalogResponse::fromJson(j, std::nullopt);
     }},
    // The session request retries on FormatException alone.
    {false,
     [](const Json& j, std::string_view body) {
       (void)network::ClientRuntimeBundleResponse::fromJson(j, body, "linux", "amneziawg");
     }},
    {true, [](const Json& j,
              std::string_view) { (void)network::ClientUpdateManifestResponse::fromJson(j); }},
    {true, [](const Json& j, std::string_view) { (void)notifications::NewsPage::fromJson(j); }},
    {true, [](const Json& j, std::string_view) { (void)notifications::NewsArticle::fromJson(j); }},
    {true, [](const Json& j, std::string_view) { (void)notifications::InboxPage::fromJson(j); }},
    {true, [](const Json& j, std::string_view) { (void)account::DevicesSnapshot::fromJson(j); }},
    {true, [](const Json& j, std::string_view) { (void)plans::PlanCatalog::fromJson(j); }},
    {true,
     [](const Json& j, std::string_view) { (void)network::DeviceAuthorization::fromJson(j); }},
    {true,
     [](const Json& j, std::string_view) { (void)network::DeviceAuthorizationPoll::fromJson(j); }},
    // Added after the first readers: new selectors go last, so the seeds keep their reader.
    {true, [](const Json& j,
              std::string_view) { (void)network::ClientDiagnosticsUploadReceipt::fromJson(j); }},
    {true, [](const Json& j,
              std::string_view) { (void)network::ClientDiagnosticsDeleteReceipt::fromJson(j); }},
    {true, [](const Json& j, std::string_view) { network::_checkObservabilityAcknowledgement(j); }},
    {true,
     [](const Json& j, std::string_view) { (void)native_configs::NativeConfig::fromJson(j); }},
    {true,
     [](const Json& j, std::string_view) { (void)account::DeviceReleaseResult::fromJson(j); }},
    {true, [](const Json& j, std::string_view) { (void)account::ClientReferral::fromJson(j); }},
    {true, [](const Json& j, std::string_view) { (void)settings::AdBlockingState::fromJson(j); }},
    {true, [](const Json& j, std::string_view) { (void)plans::ClientTrialOffer::fromJson(j); }},
    {true,
     [](const Json& j, std::string_view) { (void)plans::ClientPlanChangeOptions::fromJson(j); }},
    {true,
     [](const Json& j, std::string_view) { (void)plans::ClientPendingPlanChange::fromJson(j); }},
    {true,
     [](const Json& j, std::string_view) { (void)plans::ClientPlanChangeExecution::fromJson(j); }},
    {true,
     [](const Json& j, std::string_view) { (void)plans::ClientPlanChangeTopup::fromJson(j); }},
    {true, [](const Json& j, std::string_view) { (void)account::DeviceAddonPackage::fromJson(j); }},
    {true, [](const Json& j, std::string_view) { (void)account::DeviceAddonQuote::fromJson(j); }},
    {true, [](const Json& j,
              std::string_view) { (void)account::DeviceAddonPurchaseResult::fromJson(j); }},
    {true, [](const Json& j,
              std::string_view) { (void)network::ClientUpdateAppcastResponse::fromJson(j); }},
};

}  // namespace

// Called by libFuzzer over and over in one process. The expected refusals are swallowed here; any
// other exception escapes and ends the process, which is how the fuzzer learns of a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no selector, and data[0] would read past the end.
  if (size == 0) return 0;
  // The remainder makes each byte value a valid index, so no input is wasted on an unknown
  // selector.
  const Reader& reader = kReaders[data[0] % std::size(kReaders)];
  // Points into the fuzzer's buffer without copying, so it holds only during this call. An input
  // of one byte gives an empty body, which still goes to the decoder.
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  Json json;
  try {
    // Decoding has its own handler, which accepts FormatException alone. A TypeError thrown here
    // would escape, whatever the chosen reader allows.
    json = network::_decodeJson(body);
  } catch (const base::async::FormatException&) {
    // Text that does not decode is an ordinary refusal, and no reader would see it in the client
    // either.
    return 0;
  }
  try {
    // The parsed result is thrown away: what counts is how the reader ends, and for the
    // subscription entry the round trip as well.
    reader.read(json, body);
  } catch (const base::async::FormatException&) {
  } catch (const base::async::TypeError&) {
    // For an entry marked false the callers would not catch this error, so it is turned into a
    // crash. A TypeError from the runtime bundle reader aborts, while the same error from the news
    // reader is accepted.
    if (!reader.typeErrorHandled) std::abort();
  }
  return 0;
}

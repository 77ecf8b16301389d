/*
 * Describes the device from the host's labels, and derives a continuity digest from a raw machine
 * id. The profile resolver cleans vendor, product and host name with cleanClientDeviceLabel, then
 * falls back from host name to model to a platform name. The digest is worked out separately:
 * deriveDeviceContinuity checks that the id has the form its platform requires and hashes it with
 * a fixed prefix, and the resolver passes the result through unchanged. The label helpers
 * normalize a platform name first, but the resolver's Android check and the continuity code
 * compare it as given, so callers pass it in upper case.
 */
#include "client/src/features/session/data/device_profile.h"

#include <sys/utsname.h>

#include <clocale>
#include <set>

#include "base/text/text.h"
#include "client/src/core/text/js_regex.h"
#include "client/src/features/session/data/browser_auth_broker.h"

namespace clientcore::session {
namespace {

// Anchored at the end, so one suffix goes at a time: "box.home.arpa" becomes "box", but
// "a.local.lan" becomes "a.local".
const text::JsRegex& localNetworkSuffix() {
  static const text::JsRegex pattern(R"(\.(?:local|localdomain|lan|home\.arpa)$)",
                                     text::RegexFlags{true, false});
  return pattern;
}

// The closing word boundary keeps "macintosh" from matching, while "MacBook-Pro" and "mac mini" do
// match.
const text::JsRegex& macHostName() {
  static const text::JsRegex pattern(
      R"(^(?:macbook(?:[-\s]?(?:pro|air))?|imac|mac[-\s]?(?:mini|studio|pro))\b)",
      text::RegexFlags{true, false});
  return pattern;
}

std::string withoutLocalSuffix(std::string_view label) {
  std::string trimmed(base::text::trimSpace(label));
  // Trimmed again because blanks may have stood before the suffix: "desk .local" gives "desk".
  return std::string(base::text::trimSpace(localNetworkSuffix().replaceAll(trimmed, "")));
}

// Upper-cased and trimmed, runs of "-" and white space as "_".
std::string normalizedPlatform(std::string_view platform) {
  // A separator inside a name survives as "_", so "i-os" becomes "I_OS" and matches none of the
  // known platforms.
  static const text::JsRegex separators(R"([-\s]+)");
  std::string upper(base::text::trimSpace(platform));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return separators.replaceAll(upper, "_");
}

// True for empty text, so callers check the length as well.
bool isHex(std::string_view text) {
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Dashes are skipped so that a UUID of zeros counts as all zero too. Such an id would be shared by
// every machine that reports it.
bool notAllZero(std::string_view text) {
  for (char c : text) {
    if (c != '-' && c != '0') return true;
  }
  return false;
}

bool isUuid(std::string_view text) {
  static const text::JsRegex uuid(
      R"(^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$)");
  return uuid.search(text) && notAllZero(text);
}

// Leading zeros are refused: "0" and "1000" pass, "01" does not. One user thus has one spelling,
// and so one digest.
bool isUserId(std::string_view text) {
  static const text::JsRegex userId(R"(^(?:0|[1-9][0-9]*)$)");
  return userId.search(text);
}

// Needs at least two number groups after "S-1-": "S-1-5-21-1004" passes, "S-1-5" does not.
bool isSecurityIdentifier(std::string_view text) {
  static const text::JsRegex sid(R"(^S-1-[0-9]+(?:-[0-9]+)+$)");
  return sid.search(text);
}

// The two parts of "a:b", or none unless there is exactly one colon.
std::optional<std::pair<std::string_view, std::string_view>> twoParts(std::string_view raw) {
  auto colon = raw.find(':');
  if (colon == std::string_view::npos || raw.find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  // Both parts are views into the caller's text and must not outlive it.
  return std::make_pair(raw.substr(0, colon), raw.substr(colon + 1));
}

// Names the kind of id, or gives none if the id does not have the exact form for its platform.
// Android and iOS ids stand alone; the desktop ones are "machine:user", so two users of one
// machine get different digests.
std::optional<std::string> continuitySource(std::string_view platform, std::string_view raw) {
  if (platform == "ANDROID") {
    if (raw.size() == 16 && isHex(raw) && notAllZero(raw)) return "android_id";
    return std::nullopt;
  }
  if (platform == "IOS")
    return isUuid(raw) ? std::optional<std::string>("ios_keychain") : std::nullopt;
  auto parts = twoParts(raw);
  if (!parts) return std::nullopt;
  const auto [first, second] = *parts;
  if (platform == "MACOS" && isUuid(first) && isUserId(second)) return "macos_platform_uuid";
  if (platform == "WINDOWS" && isUuid(first) && isSecurityIdentifier(second)) {
    return "windows_machine_guid_sid";
  }
  if (platform == "LINUX" && first.size() == 32 && isHex(first) && notAllZero(first) &&
      isUserId(second)) {
    return "linux_machine_id_uid";
  }
  return std::nullopt;
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The table is in lower case and without suffixes, so the label is brought to that form first:
// "Vantorell Device.local" is looked up as "vantorell device". The empty entry makes a blank label
// technical.
bool isTechnicalClientDeviceLabel(std::string_view label) {
  static const std::set<std::string, std::less<>> technical = {"",
                                                               "localhost",
                                                               "localhost.localdomain",
                                                               "127.0.0.1",
                                                               "::1",
                                                               "unknown",
                                                               "device",
                                                               "android device",
                                                               "windows pc",
                                                               "linux pc",
                                                               "router / tv",
                                                               "other vpn client",
                                                               "external vpn device",
                                                               "vantorell device",
                                                               "null",
                                                               "undefined",
                                                               "n/a",
                                                               "na"};
  std::string lowered = base::text::asciiLower(base::text::trimSpace(label));
  return technical.count(withoutLocalSuffix(lowered)) != 0;
}

std::optional<std::string> cleanClientDeviceLabel(const std::optional<std::string>& label,
                                                  std::optional<std::string_view> platform) {
  if (!label) return std::nullopt;
  std::string cleaned = withoutLocalSuffix(*label);
  if (cleaned.empty() || isTechnicalClientDeviceLabel(cleaned)) return std::nullopt;
  // Without a platform the Mac check is skipped, as it is for the vendor name in the resolver.
  if (platform) {
    std::string p = normalizedPlatform(*platform);
    if ((p == "IOS" || p == "ANDROID") && macHostName().search(cleaned)) return std::nullopt;
  }
  return cleaned;
}

std::string platformDeviceFallback(std::string_view platform) {
  std::string p = normalizedPlatform(platform);
  if (p == "ANDROID") return "Android device";
  if (p == "IOS") return "iPhone";
  if (p == "MACOS") return "Mac";
  if (p == "WINDOWS") return "Windows PC";
  // Linux ends up here too, together with names that are not recognized.
  return "Vantorell device";
}

std::optional<network::DeviceContinuity> deriveDeviceContinuity(
    const std::optional<product_truth::CompiledClientProductContract>& contract,
    std::string_view platform, const std::optional<std::string>& rawId) {
  // The platform has to equal the contract's name in upper case, so "linux" is refused. The size
  // limit bounds the user part, whose pattern has no limit of its own: 32 digits, a colon and 223
  // more make 256 and pass, one more does not.
  if (!contract || asciiUpper(product_truth::platformName(contract->platform())) != platform ||
      !rawId || rawId->size() > 256) {
    return std::nullopt;
  }
  auto source = continuitySource(platform, *rawId);
  if (!source) return std::nullopt;
  // For a Linux build this is the prefix, then "LINUX|linux_direct|", then the id as received. A
  // change in the order, the separators or the id's letter case gives another digest, and so does
  // another distribution channel.
  std::string input = std::string(kDeviceContinuityPrefix) + std::string(platform) + "|" +
                      std::string(product_truth::channelWireName(contract->distributionChannel())) +
                      "|" + *rawId;
  return network::DeviceContinuity{*source, browser_auth_broker::computeCodeChallenge(input)};
}

ClientDeviceProfile resolveClientDeviceProfileForPlatform(
    std::optional<network::DeviceContinuity> continuity, const tunnel::DeviceMetadata& metadata,
    std::string_view platform) {
  auto manufacturer = cleanClientDeviceLabel(metadata.vendor);
  auto model = cleanClientDeviceLabel(metadata.productName, platform);
  // "Google" and "Pixel 8" give "Google Pixel 8", while a model that already starts with the
  // maker, in whatever case, stays as it is.
  if (platform == "ANDROID" && manufacturer && model &&
      !base::text::asciiLower(*model).starts_with(base::text::asciiLower(*manufacturer))) {
    model = *manufacturer + " " + *model;
  }
  auto name = cleanClientDeviceLabel(metadata.hostName, platform);
  // Uses the model after the step above, so on Android the device name carries the maker as well.
  if (!name) name = model;
  std::optional<std::string> osVersion;
  if (metadata.osPrettyName) {
    std::string trimmed(base::text::trimSpace(*metadata.osPrettyName));
    // A blank name leaves the version empty, so the caller can tell that it has to supply one.
    if (!trimmed.empty()) osVersion = trimmed;
  }
  return ClientDeviceProfile{name ? *name : platformDeviceFallback(platform), model, osVersion,
                             std::move(continuity)};
}

std::string operatingSystemVersion() {
  struct utsname names {};
  if (::uname(&names) != 0) return "Linux";
  return std::string(names.sysname) + " " + names.release;
}

std::string processLocaleName() {
  // A null locale only queries the setting. The returned text belongs to the C library and a later
  // setlocale call may overwrite it, so it is copied into the result.
  const char* name = std::setlocale(LC_MESSAGES, nullptr);
  return name != nullptr ? name : "C";
}

}  // namespace clientcore::session

#pragma once

// Router scripts from the WireGuard text of a router config: the file itself, or commands for
// Keenetic (CLI), OpenWrt (UCI) and MikroTik RouterOS that the user pastes into a router's root
// console. A script is built only from values that cannot change what a command does; anything
// else is left to the plain file. Pure text processing: nothing is run or written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clientcore::native_configs {

enum class RouterExportTarget { standardConf, keeneticCli, openWrtUci, mikroTikRouterOs };

inline constexpr std::array<RouterExportTarget, 4> kRouterExportTargets = {
    RouterExportTarget::standardConf, RouterExportTarget::keeneticCli,
    RouterExportTarget::openWrtUci, RouterExportTarget::mikroTikRouterOs};

// "standardConf", "keeneticCli", "openWrtUci", "mikroTikRouterOs".
std::string_view routerExportTargetName(RouterExportTarget target);
// The chip's label: ".conf", "Keenetic CLI", "OpenWrt UCI", "MikroTik".
std::string_view routerExportTargetLabel(RouterExportTarget target);
// "RouterExportTarget.openWrtUci": the form written to logs.
std::string routerExportTargetText(RouterExportTarget target);

inline constexpr char kScriptUnsupportedMessage[] =
    "Router script export is unsupported for this profile. Use .conf.";

struct ParsedWireGuardConfig {
  std::string privateKey;
  std::vector<std::string> addresses;
  std::vector<std::string> dnsServers;
  std::optional<int64_t> mtu;
  std::optional<int64_t> jc, jmin, jmax, s1, s2, h1, h2, h3, h4;
  std::string publicKey;
  std::optional<std::string> presharedKey;
  std::string endpoint;
  // "0.0.0.0/0" and "::/0" when the text names none.
  std::vector<std::string> allowedIps;
  std::optional<int64_t> persistentKeepalive;

  // FormatException "Invalid integer value for …" or "Missing [Interface] PrivateKey",
  // "Missing [Interface] Address", "Missing [Peer] PublicKey", "Missing [Peer] Endpoint".
  static ParsedWireGuardConfig parse(std::string_view text);

  // The host of the endpoint: inside "[…]", before the one ":" of host:port, or the whole text.
  std::string endpointHost() const;
  // The port after "]:" or after the one ":"; none when there is none or it is no integer.
  std::optional<int64_t> endpointPort() const;

  bool operator==(const ParsedWireGuardConfig&) const = default;
  size_t hash() const;
};

class RouterConfigExporter {
 public:
  // The targets the payload exports to, in target order; `standardConf` alone for any text that
  // is no plain single-peer configuration or holds a value unfit for a script. Never fails.
  static std::vector<RouterExportTarget> supportedTargets(std::string_view payload);
  // The payload unchanged for `standardConf`, else the target's script, lines joined by LF with
  // no final line feed. FormatException when the payload cannot go to that target.
  static std::string exportConfig(std::string_view payload, RouterExportTarget target);

  // Only the keys a plain configuration has, and exactly one peer; FormatException otherwise.
  static void _requireScriptCompatible(std::string_view text);
  // Every value a script writes is a key, an address, a host name or a port of plain
  // characters; FormatException with the unsupported message otherwise.
  static void _requireScriptValues(const ParsedWireGuardConfig& config);
  // Letters, digits, "_" and "-" of the trimmed name; "wg0" when nothing is left.
  static std::string _sanitizeInterfaceName(std::string_view name);

  static std::string _formatKeeneticCli(const ParsedWireGuardConfig& config,
                                        const std::string& interfaceName);
  static std::string _formatOpenWrtUci(const ParsedWireGuardConfig& config,
                                       const std::string& interfaceName);
  static std::string _formatMikroTikRouterOs(const ParsedWireGuardConfig& config,
                                             const std::string& interfaceName);
};

}  // namespace clientcore::native_configs

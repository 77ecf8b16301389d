#pragma once

// Tells whether a network drops TLS handshakes because of the server name they carry: two
// ClientHellos to one address at once, one with the name and one without, judged only by whether
// the answer starts like a ServerHello. No session is ever completed.

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"
#include "base/json/tokens.h"
#include "base/net/http/fd_watch.h"

namespace clientcore::network {

using ProbeBytes = std::vector<uint8_t>;

enum class SniProbeVerdict { bothReachable, sniBlockedIpReachable, ipUnreachable, inconclusive };

// The member name, which is also the JSON form.
std::string_view sniProbeVerdictName(SniProbeVerdict verdict);

// The tunnel engine's fragment settings that split the ClientHello into small pieces.
struct TlsClientHelloFragmentPolicy {
  static constexpr std::string_view kPackets = "tlshello";
  static constexpr std::string_view kLength = "80-250";
  static constexpr std::string_view kInterval = "10-100";

  base::json::Value toXrayFragmentJson() const;
  bool operator==(const TlsClientHelloFragmentPolicy&) const = default;
  size_t hash() const;
};

struct SniProbeResult {
  SniProbeVerdict verdict = SniProbeVerdict::inconclusive;
  bool withSniSucceeded = false;
  bool withoutSniSucceeded = false;
  std::optional<int64_t> withSniLatencyMs;
  std::optional<int64_t> withoutSniLatencyMs;

  base::json::Value toJson() const;
  std::optional<TlsClientHelloFragmentPolicy> recommendedFragmentPolicy() const;
  bool operator==(const SniProbeResult&) const = default;
};

struct SingleProbeAttempt {
  bool succeeded = false;
  bool responded = false;
  std::optional<int64_t> latencyMs;
  bool operator==(const SingleProbeAttempt&) const = default;
};

// Collects what a peer sends until six bytes are in or the stream ends. Dropping it stops
// listening; it never closes the socket.
class ResponsePrefixReader {
 public:
  static constexpr size_t kPrefixBytes = 6;
  ResponsePrefixReader(GMainContext* context, int fd);
  base::async::Future<ProbeBytes> result() const { return done_.future(); }

 private:
  void onReadable();
  base::async::Completer<ProbeBytes> done_;
  ProbeBytes collected_;
  std::unique_ptr<base::net::FdWatch> watch_;
};

class TlsSniProbe {
 public:
  // Sends one ClientHello to address:port and returns the first bytes of the answer.
  using HandshakeRunner = std::function<base::async::Future<ProbeBytes>(
      const std::string& address, uint16_t port, const ProbeBytes& clientHello,
      std::chrono::milliseconds timeout)>;

  static constexpr size_t kMaxServerNameBytes = 253;

  HandshakeRunner handshakeRunner = &TlsSniProbe::_defaultHandshakeRunner;
  std::chrono::milliseconds timeout{3000};
  uint16_t port = 443;

  // Raises ArgumentError "serverName" for a blank or over-long name.
  base::async::Future<SniProbeResult> probe(std::string address, std::string serverName) const;

  // The fixed ClientHello record; a blank or absent name leaves the server_name extension out.
  static ProbeBytes buildClientHello(std::optional<std::string_view> serverName = std::nullopt);
  static bool isValidServerHello(const ProbeBytes& bytes);
  static std::unique_ptr<ResponsePrefixReader> readResponsePrefix(GMainContext* context, int fd);

  // Never fails: every failure is an attempt that neither succeeded nor responded.
  base::async::Future<SingleProbeAttempt> _runSingleAttempt(std::string address,
                                                            ProbeBytes clientHello) const;

  // TCP on the GLib loop under one budget counted from the start; the socket is closed at once
  // in every case.
  static base::async::Future<ProbeBytes> _defaultHandshakeRunner(const std::string& address,
                                                                 uint16_t port,
                                                                 const ProbeBytes& clientHello,
                                                                 std::chrono::milliseconds timeout);
};

}  // namespace clientcore::network

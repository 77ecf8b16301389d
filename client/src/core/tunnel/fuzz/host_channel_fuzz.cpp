// Fuzz target for what the client reads from the host side: the engine's standard codec reading
// a message, a method call or a reply envelope, and the daemon's tunnel snapshot mapped to the
// client's state. The first byte picks the reader, the rest is the input. A message that decodes
// is written, read and written again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/json/json.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/core/tunnel/linux_daemon_tunnel_control_api.h"
#include "engine/standard_codec.h"
#include "packages/tunnel_api/tunnel_api.h"

namespace {

void readMessage(const std::vector<uint8_t>& bytes) {
  const engine::StandardMessageCodec codec;
  // Compared as written bytes: a NaN read is never equal to itself as a value.
  const auto written = codec.encodeMessage(codec.decodeMessage(bytes));
  if (codec.encodeMessage(codec.decodeMessage(written)) != written) std::abort();
}

void readMethodCall(const std::vector<uint8_t>& bytes) {
  const engine::StandardMethodCodec codec;
  const auto written = codec.encodeMethodCall(codec.decodeMethodCall(bytes));
  if (codec.encodeMethodCall(codec.decodeMethodCall(written)) != written) std::abort();
}

void readEnvelope(const std::vector<uint8_t>& bytes) {
  const engine::StandardMethodCodec codec;
  (void)codec.decodeEnvelope(bytes);
}

void readSnapshot(const std::vector<uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto json = base::json::parse(text);
  if (!json.ok() || !json->is_object()) return;
  try {
    const auto host = clientcore::tunnel::LinuxDaemonTunnelControlApi::decodeSnapshot(*json);
    (void)clientcore::tunnel::HostChannelTunnelBridge::mapSnapshot(host);
  } catch (const tunnel_api::HostCallError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<uint8_t> bytes(data + 1, data + size);
  try {
    switch (data[0] % 4) {
      case 0:
        readMessage(bytes);
        break;
      case 1:
        readMethodCall(bytes);
        break;
      case 2:
        readEnvelope(bytes);
        break;
      default:
        readSnapshot(bytes);
        break;
    }
  } catch (const engine::CodecError&) {
  }
  return 0;
}

// Fuzz target for the wire reader: every reader must stay inside the message on any input, and
// what it reads must keep its own invariants.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native/shared/desktopruntime/dnsforwarder/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto header = dnsforwarder::readHeader(message);
  if (header.has_value() != (size >= dnsforwarder::kHeaderSize)) std::abort();
  if (const auto q = dnsforwarder::readFirstQuestion(message)) {
    // A name in wire form ends with its root label and never exceeds 255 bytes.
    if (q->name.empty() || q->name.size() > 255 || q->name.back() != '\0') std::abort();
  }
  (void)dnsforwarder::carriesBlockedSignal(message);
  if (header) {
    const auto reply = dnsforwarder::servFailReply(message);
    if (reply.size() != size || !dnsforwarder::readHeader(reply)->isResponse()) std::abort();
  }
  return 0;
}

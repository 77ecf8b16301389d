// Fuzz target for the forwarder's wire reader and the answers it writes: every reader must stay
// inside the message on any input, what it reads must keep its own invariants, and a message
// answered and written back must read as the same question.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "native/shared/desktopruntime/dnsforwarder/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto header = dnsforwarder::readHeader(message);
  if (header.has_value() != (size >= dnsforwarder::kHeaderSize)) std::abort();
  const auto question = dnsforwarder::readFirstQuestion(message);
  if (question) {
    // A name in wire form ends with its root label and never exceeds 255 bytes.
    if (question->name.empty() || question->name.size() > 255 || question->name.back() != '\0') {
      std::abort();
    }
  }
  // A first name that is a pointer to itself or forward (the start of a loop) is refused.
  if (size >= dnsforwarder::kHeaderSize + 2 && (data[12] & 0xc0) == 0xc0 &&
      (((data[12] & 0x3f) << 8) | data[13]) >= 12 && question) {
    std::abort();
  }
  (void)dnsforwarder::carriesBlockedSignal(message);
  if (header) {
    const auto reply = dnsforwarder::servFailReply(message);
    const auto replyHeader = dnsforwarder::readHeader(reply);
    if (reply.size() != size || !replyHeader->isResponse() ||
        replyHeader->responseCode() != dnsforwarder::kResponseCodeServFail ||
        replyHeader->id != header->id) {
      std::abort();
    }
    // The reply carries the query's question unchanged.
    if (dnsforwarder::readFirstQuestion(reply) != question) std::abort();
  }
  // The probe written from any eight random bytes reads back as a query for its own name.
  if (size >= 8) {
    std::array<uint8_t, 8> random{};
    std::memcpy(random.data(), data, random.size());
    const auto probe = dnsforwarder::makeProbeQuery(random);
    const auto probeQuestion = dnsforwarder::readFirstQuestion(probe);
    const auto probeHeader = dnsforwarder::readHeader(probe);
    if (!probeQuestion || !probeHeader || probeHeader->isResponse() || probeQuestion->type != 1 ||
        probeQuestion->klass != 1 ||
        std::string_view(probeQuestion->name).find(dnsforwarder::kProbeLabel) ==
            std::string_view::npos) {
      std::abort();
    }
  }
  return 0;
}

#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/async/event_loop.h"
#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"

namespace clientcore::session::testing_support {

// The value of a query parameter of a URL the launcher was asked to open, as written; "" when
// it has none.
inline std::string urlParameter(const std::string& url, const std::string& name) {
  for (const char* sep : {"?", "&"}) {
    const size_t at = url.find(sep + name + "=");
    if (at == std::string::npos) continue;
    const size_t start = at + name.size() + 2;
    return url.substr(start, url.find('&', start) - start);
  }
  return "";
}

// The host side: answers the client's calls per channel and pushes calls to the client.
using engine::EncodableValue;

class FakeMessenger final : public engine::BinaryMessenger {
 public:
  using Answer = std::function<EncodableValue(const std::string& method)>;

  void send(const std::string& channel, Message message, Reply onReply) override {
    engine::MethodCall call = codec.decodeMethodCall(message);
    asked.push_back(channel + " " + call.method);
    Message reply;
    if (auto full = calls.find(channel); full != calls.end()) {
      reply = full->second(call);
    } else if (auto it = answers.find(channel); it != answers.end()) {
      reply = codec.encodeSuccessEnvelope(it->second(call.method));
    }
    base::async::EventLoop::current().post([onReply, reply] {
      if (onReply) onReply(reply);
    });
  }
  void setMessageHandler(const std::string& channel, Handler handler) override {
    if (handler) {
      handlers[channel] = std::move(handler);
    } else {
      handlers.erase(channel);
    }
  }
  void setObjectData(const std::string&, std::shared_ptr<void>) override {}
  void* objectData(const std::string&) const override { return nullptr; }

  void pushBytes(const std::string& channel, const Message& bytes) {
    auto it = handlers.find(channel);
    if (it != handlers.end()) it->second(bytes, [](const Message&) {});
  }
  void push(const std::string& channel, const std::string& method, EncodableValue argument) {
    pushBytes(channel, codec.encodeMethodCall({method, std::move(argument)}));
  }

  engine::StandardMethodCodec codec;
  std::map<std::string, Answer> answers;
  // A channel's whole answer envelope from the call, arguments included.
  std::map<std::string, std::function<Message(const engine::MethodCall&)>> calls;
  std::map<std::string, Handler> handlers;
  std::vector<std::string> asked;
};

}  // namespace clientcore::session::testing_support

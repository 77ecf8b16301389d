#pragma once

// A messenger for tests of generated calls: each message reaches the handler of its channel on a
// later turn of the current loop, as the engine delivers on its main loop; without a handler the
// reply is empty (nobody answered).

#include <map>
#include <string>
#include <vector>

#include "base/async/event_loop.h"
#include "packages/tunnel_api/tunnel_api.h"

namespace tunnel_api::testing {

class LoopMessenger : public engine::BinaryMessenger {
 public:
  void send(const std::string& channel, Message message, Reply onReply) override {
    sent.push_back(channel);
    base::async::EventLoop::current().post([this, channel, message, onReply] {
      auto it = handlers_.find(channel);
      if (it == handlers_.end()) {
        if (onReply) onReply({});
        return;
      }
      it->second(message, [onReply](const Message& reply) {
        if (onReply) onReply(reply);
      });
    });
  }
  void setMessageHandler(const std::string& channel, Handler handler) override {
    if (handler) {
      handlers_[channel] = std::move(handler);
    } else {
      handlers_.erase(channel);
    }
  }
  void setObjectData(const std::string&, std::shared_ptr<void>) override {}
  void* objectData(const std::string&) const override { return nullptr; }

  bool hasHandler(const std::string& channel) const { return handlers_.contains(channel); }
  // Calls the handler of channel at once, as the other side would; nothing when there is none.
  void deliver(const std::string& channel, const Message& message, Reply reply) {
    auto it = handlers_.find(channel);
    if (it != handlers_.end()) it->second(message, std::move(reply));
  }

  // Answers every message on channel with the encoded reply value.
  void answer(const std::string& channel, engine::EncodableValue reply) {
    setMessageHandler(channel, [reply](const Message&, Reply respond) {
      respond(tunnelApiCodec().encodeMessage(reply));
    });
  }

  std::vector<std::string> sent;

 private:
  std::map<std::string, Handler> handlers_;
};

}  // namespace tunnel_api::testing

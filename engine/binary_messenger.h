#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

// One side of the engine's message link between the host (runner and plug-ins) and the app
// (the client library). A message sent on one side reaches the handler that the other side
// set for the same channel name. Everything happens on the GTK main loop: handlers and reply
// callbacks always run from the loop, never inside send().
class BinaryMessenger {
 public:
  using Message = std::vector<uint8_t>;
  // An empty reply means nobody answered: no handler for the channel, or a handler that did
  // not know the message.
  using Reply = std::function<void(const Message& reply)>;
  using Handler = std::function<void(const Message& message, Reply reply)>;

  virtual ~BinaryMessenger() = default;

  virtual void send(const std::string& channel, Message message, Reply onReply = {}) = 0;
  // An empty handler removes the channel's handler.
  virtual void setMessageHandler(const std::string& channel, Handler handler) = 0;

  // Keeps `data` alive as long as this messenger, under `key` (a later value replaces it).
  virtual void setObjectData(const std::string& key, std::shared_ptr<void> data) = 0;
  virtual void* objectData(const std::string& key) const = 0;
};

// The two connected sides. Messages in flight when the link is destroyed are dropped.
class MessengerLink {
 public:
  MessengerLink();
  ~MessengerLink();
  MessengerLink(const MessengerLink&) = delete;
  MessengerLink& operator=(const MessengerLink&) = delete;

  BinaryMessenger& host();
  BinaryMessenger& app();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs `task` once on the GTK main loop (the default main context).
void postToMainLoop(std::function<void()> task);

}  // namespace engine

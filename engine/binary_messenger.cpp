/*
 * Carries messages between two sides in one process, posting each message and each reply to the
 * main loop as a task of its own. The peer's handler is looked up when the task runs, so one set
 * after send() still gets the message. Tasks hold the shared state weakly, which turns those still
 * queued into no-ops once the link is gone.
 */
#include "engine/binary_messenger.h"

#include <glib.h>

#include <utility>

namespace engine {

void postToMainLoop(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  // Sources of equal priority run in the order they were added, which keeps messages in sending
  // order. The function sits on the heap because GLib carries a single pointer; the last callback
  // deletes it, whether the task ran or its source was removed first.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// Answers once; a reply dropped without an answer sends the empty reply, so a caller never
// waits forever on a handler that forgot it.
class ReplyOnce {
 public:
  explicit ReplyOnce(BinaryMessenger::Reply deliver) : deliver_(std::move(deliver)) {}
  ~ReplyOnce() {
    if (deliver_) {
      deliver_({});
    }
  }
  void answer(const BinaryMessenger::Message& reply) {
    // Emptying deliver_ before the call makes a second answer do nothing, even one given from
    // inside deliver, and keeps the destructor silent afterwards.
    if (auto deliver = std::exchange(deliver_, nullptr)) {
      deliver(reply);
    }
  }

 private:
  BinaryMessenger::Reply deliver_;
};

}  // namespace

struct MessengerLink::State : std::enable_shared_from_this<MessengerLink::State> {
  class Side : public BinaryMessenger {
   public:
    Side(State& state, int index) : state_(state), index_(index) {}

    void send(const std::string& channel, Message message, Reply onReply) override {
      std::weak_ptr<State> weak = state_.shared_from_this();
      // The host is side 0 and the app side 1, so 1 - index_ names the other one.
      int peer = 1 - index_;
      postToMainLoop([weak, peer, channel, message = std::move(message),
                      onReply = std::move(onReply)]() mutable {
        auto state = weak.lock();
        if (!state) {
          return;
        }
        // The reply also travels through the loop, and only while the link lives.
        auto once = std::make_shared<ReplyOnce>([weak, onReply](const Message& reply) {
          if (!onReply) {
            return;
          }
          postToMainLoop([weak, onReply, reply] {
            if (weak.lock()) {
              onReply(reply);
            }
          });
        });
        auto& handlers = state->sides[peer]->handlers_;
        auto found = handlers.find(channel);
        if (found == handlers.end()) {
          once->answer({});
          return;
        }
        // A copy, so that a handler may replace itself while it runs.
        Handler handler = found->second;
        // The callback shares ownership of once. A handler may keep it and answer later; when the
        // last copy goes unused, the destructor of ReplyOnce sends the empty reply.
        handler(message, [once](const Message& reply) { once->answer(reply); });
      });
    }

    void setMessageHandler(const std::string& channel, Handler handler) override {
      if (handler) {
        handlers_[channel] = std::move(handler);
      } else {
        handlers_.erase(channel);
      }
    }

    void setObjectData(const std::string& key, std::shared_ptr<void> data) override {
      objectData_[key] = std::move(data);
    }

    void* objectData(const std::string& key) const override {
      auto found = objectData_.find(key);
      return found == objectData_.end() ? nullptr : found->second.get();
    }

    // Dropping handlers first breaks cycles of handlers that hold channels of this side.
    void clear() {
      handlers_.clear();
      objectData_.clear();
    }

   private:
    State& state_;
    int index_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, std::shared_ptr<void>> objectData_;
  };

  State() {
    sides[0] = std::make_unique<Side>(*this, 0);
    sides[1] = std::make_unique<Side>(*this, 1);
  }

  std::unique_ptr<Side> sides[2];
};

MessengerLink::MessengerLink() : state_(std::make_shared<State>()) {}

MessengerLink::~MessengerLink() {
  // A task that is running may still hold the state, so the sides are emptied here and not left to
  // its last owner.
  state_->sides[0]->clear();
  state_->sides[1]->clear();
}

BinaryMessenger& MessengerLink::host() { return *state_->sides[0]; }
BinaryMessenger& MessengerLink::app() { return *state_->sides[1]; }

}  // namespace engine

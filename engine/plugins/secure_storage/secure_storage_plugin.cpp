#include "engine/plugins/secure_storage/secure_storage_plugin.h"

#include <libsecret/secret.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/plugins/plugin_support.h"
#include "engine/plugins/secure_storage/vault_schema.h"

namespace engine::plugins {
namespace {

constexpr char kErrorCode[] = "secure-storage-unavailable";

// Owns the pending call while libsecret works on it; then runs once it has been answered.
struct Pending {
  std::unique_ptr<MethodResult> result;
  std::function<void()> then;
  ~Pending() {
    if (then) then();
  }
};

void answerError(MethodResult& result, GError* error) {
  result.error(kErrorCode, std::string(error != nullptr && error->message != nullptr
                                           ? error->message
                                           : "secret service failed"));
}

void onLookup(GObject*, GAsyncResult* async, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  g_autoptr(GError) error = nullptr;
  gchar* value = secret_password_lookup_finish(async, &error);
  if (error != nullptr) {
    answerError(*pending->result, error);
    return;
  }
  if (value == nullptr) {
    pending->result->success();
    return;
  }
  pending->result->success(EncodableValue(std::string(value)));
  secret_password_free(value);
}

void onStore(GObject*, GAsyncResult* async, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  g_autoptr(GError) error = nullptr;
  if (!secret_password_store_finish(async, &error)) {
    answerError(*pending->result, error);
    return;
  }
  pending->result->success();
}

void onClear(GObject*, GAsyncResult* async, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  g_autoptr(GError) error = nullptr;
  // False without an error only says nothing was stored under the key.
  secret_password_clear_finish(async, &error);
  if (error != nullptr) {
    answerError(*pending->result, error);
    return;
  }
  pending->result->success();
}

// Answers the call through libsecret; then runs once it has been answered.
void callService(const MethodCall& call, std::unique_ptr<MethodResult> result,
                 std::function<void()> then) {
  auto pending = std::unique_ptr<Pending>(new Pending{std::move(result), std::move(then)});
  CallArguments args(call.arguments);
  auto key = args.text("key");
  if (call.method != "read" && call.method != "write" && call.method != "delete") {
    pending->result->notImplemented();
    return;
  }
  if (!key) {
    answerBadArguments(*pending->result, "a text \"key\" is required");
    return;
  }
  if (call.method == "read") {
    secret_password_lookup(vaultSchema(), nullptr, onLookup, pending.release(), "key", key->c_str(),
                           nullptr);
  } else if (call.method == "write") {
    auto value = args.text("value");
    if (!value) {
      answerBadArguments(*pending->result, "a text \"value\" is required");
      return;
    }
    const std::string label = vaultLabel(*key);
    secret_password_store(vaultSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value->c_str(),
                          nullptr, onStore, pending.release(), "key", key->c_str(), nullptr);
  } else {
    secret_password_clear(vaultSchema(), nullptr, onClear, pending.release(), "key", key->c_str(),
                          nullptr);
  }
}

// libsecret opens the secret service and an encrypted session with it (a key exchange, the
// costly part) for a call when it has none open yet, and calls made while the first one waits
// each open one of their own: the session restore at start makes several at once. So the first
// call of the process goes alone and those that come meanwhile wait for its answer, by then
// with the service open; however the first ends, they then go on in their order as before.
class FirstCallAlone {
 public:
  static FirstCallAlone& shared() {
    static FirstCallAlone gate;
    return gate;
  }

  void call(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (answered_) {
      callService(call, std::move(result), {});
    } else if (running_) {
      held_.push_back({call, std::move(result)});
    } else {
      running_ = true;
      callService(call, std::move(result), [this] { release(); });
    }
  }

 private:
  struct Held {
    MethodCall call;
    std::unique_ptr<MethodResult> result;
  };

  void release() {
    answered_ = true;
    std::vector<Held> held = std::exchange(held_, {});
    for (auto& h : held) callService(h.call, std::move(h.result), {});
  }

  bool running_ = false;
  bool answered_ = false;
  std::vector<Held> held_;
};

void handleCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
  FirstCallAlone::shared().call(call, std::move(result));
}

}  // namespace

void registerSecureStoragePlugin(PluginRegistrar& registrar) {
  registerPluginChannel(registrar, kSecureStorageChannel, handleCall);
}

}  // namespace engine::plugins

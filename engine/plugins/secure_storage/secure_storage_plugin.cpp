#include "engine/plugins/secure_storage/secure_storage_plugin.h"

#include <libsecret/secret.h>

#include <memory>

#include "engine/plugins/plugin_support.h"
#include "engine/plugins/secure_storage/vault_schema.h"

namespace engine::plugins {
namespace {

constexpr char kErrorCode[] = "secure-storage-unavailable";

// Owns the pending call while libsecret works on it.
struct Pending {
  std::unique_ptr<MethodResult> result;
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

void handleCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
  CallArguments args(call.arguments);
  auto key = args.text("key");
  if (call.method != "read" && call.method != "write" && call.method != "delete") {
    result->notImplemented();
    return;
  }
  if (!key) {
    answerBadArguments(*result, "a text \"key\" is required");
    return;
  }
  if (call.method == "read") {
    secret_password_lookup(vaultSchema(), nullptr, onLookup, new Pending{std::move(result)}, "key",
                           key->c_str(), nullptr);
  } else if (call.method == "write") {
    auto value = args.text("value");
    if (!value) {
      answerBadArguments(*result, "a text \"value\" is required");
      return;
    }
    const std::string label = vaultLabel(*key);
    secret_password_store(vaultSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value->c_str(),
                          nullptr, onStore, new Pending{std::move(result)}, "key", key->c_str(),
                          nullptr);
  } else {
    secret_password_clear(vaultSchema(), nullptr, onClear, new Pending{std::move(result)}, "key",
                          key->c_str(), nullptr);
  }
}

}  // namespace

void registerSecureStoragePlugin(PluginRegistrar& registrar) {
  registerPluginChannel(registrar, kSecureStorageChannel, handleCall);
}

}  // namespace engine::plugins

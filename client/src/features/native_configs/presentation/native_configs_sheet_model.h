#pragma once

// What the three "Router & TV" sheets hold without a display: the list with its load, retry,
// add and remove; the add sheet's protocol, name, idempotency key and error; the config sheet's
// payload, export targets and the text to copy. Every request goes out with the session's access
// token and does nothing without one; a sheet that has closed ignores every late result.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"
#include "base/state/provider_container.h"
#include "client/src/core/network/native_config.h"
#include "client/src/features/native_configs/data/native_config_repository.h"
#include "client/src/features/native_configs/data/router_config_exporter.h"

namespace clientcore::native_configs {

// The repository and the signed-in session's access token (none when there is no session).
struct NativeConfigsServices {
  std::shared_ptr<NativeConfigRepository> repository;
  std::function<std::optional<std::string>()> accessToken;
};

namespace native_configs_texts {
std::string title(bool ru);
std::string retry(bool ru);
std::string empty(bool ru);
std::string add(bool ru);
std::string preparing(bool ru);
std::string remove(bool ru);
std::string cancel(bool ru);
// "Remove “label”?"
std::string removeQuestion(const std::string& label, bool ru);
std::string somethingWrong(bool ru);
std::string router(bool ru);
std::string tvAndBoxes(bool ru);
std::string name(bool ru);
std::string create(bool ru);
std::string scanOrCopy(bool ru);
std::string copy(bool ru);
std::string copied(bool ru);
}  // namespace native_configs_texts

// The repository and the access token of the container's session controller. The container
// must outlive what uses them.
NativeConfigsServices nativeConfigsServicesOf(base::state::ProviderContainer& container);

// 24 bytes of the secure random source as 48 lower-case hexadecimal digits.
std::string newIdempotencyKey();

class NativeConfigsListModel : public std::enable_shared_from_this<NativeConfigsListModel> {
 public:
  struct Events {
    std::function<void()> changed;
    // Shows the add sheet over the list; completes with the issued config or with none.
    std::function<base::async::Future<std::optional<NativeConfig>>()> openAdd;
    // Shows the config sheet of one config over the list.
    std::function<void(const NativeConfig&)> openConfig;
    // Asks before a removal; completes with the answer (false when dismissed).
    std::function<base::async::Future<bool>(const NativeConfig&)> confirmRemove;
    std::function<void(const std::string&)> snack;
  };

  NativeConfigsListModel(NativeConfigsServices services, bool russian, Events events);

  // None before the first successful load.
  const std::optional<std::vector<NativeConfig>>& configs() const { return configs_; }
  bool failed() const { return failed_; }
  bool addEnabled() const { return configs_.has_value(); }
  static bool opens(const NativeConfig& config) {
    return config.status == NativeConfigStatus::active;
  }
  static bool removable(const NativeConfig& config) {
    return config.status != NativeConfigStatus::revoking;
  }

  base::async::Future<void> load();
  base::async::Future<void> retry();
  base::async::Future<void> add();
  // Opens the config sheet, for an active config only.
  void tap(const NativeConfig& config);
  base::async::Future<void> remove(const NativeConfig& config);
  // The sheet is gone: late results change nothing.
  void dispose();
  bool disposed() const { return disposed_; }

 private:
  static base::async::Future<void> loadFrom(std::shared_ptr<NativeConfigsListModel> self,
                                            std::string token);
  static base::async::Future<void> addFrom(std::shared_ptr<NativeConfigsListModel> self);
  static base::async::Future<void> removeFrom(std::shared_ptr<NativeConfigsListModel> self,
                                              NativeConfig config);
  void notify();

  NativeConfigsServices services_;
  bool russian_;
  Events events_;
  bool disposed_ = false;
  std::optional<std::vector<NativeConfig>> configs_;
  bool failed_ = false;
};

// What a failed issue shows, from the "message" text of the service's error body.
std::string nativeConfigIssueErrorText(std::string_view message, bool ru);

class AddNativeConfigModel : public std::enable_shared_from_this<AddNativeConfigModel> {
 public:
  struct Events {
    std::function<void()> changed;
    // Closes the add sheet with the issued config.
    std::function<void(const NativeConfig&)> close;
  };

  // `newKey` makes idempotency keys (newIdempotencyKey unless a test gives its own).
  AddNativeConfigModel(NativeConfigsServices services, bool russian, Events events,
                       std::function<std::string()> newKey = newIdempotencyKey);

  NativeConfigProtocol protocol() const { return protocol_; }
  void setProtocol(NativeConfigProtocol protocol);
  bool busy() const { return busy_; }
  const std::optional<std::string>& errorText() const { return error_; }
  const std::string& idempotencyKey() const { return key_; }
  // "Home router" for a router, "TV" for a TV, in the interface language.
  std::string defaultName() const;

  base::async::Future<void> create(const std::string& nameFieldText);
  void dispose();

 private:
  static base::async::Future<void> createFrom(std::shared_ptr<AddNativeConfigModel> self,
                                              std::string token, std::string name);
  void notify();

  NativeConfigsServices services_;
  bool russian_;
  Events events_;
  std::function<std::string()> newKey_;
  bool disposed_ = false;
  NativeConfigProtocol protocol_ = NativeConfigProtocol::awg;
  std::string key_;
  std::optional<std::string> signature_;
  bool busy_ = false;
  std::optional<std::string> error_;
};

class NativeConfigQrModel : public std::enable_shared_from_this<NativeConfigQrModel> {
 public:
  struct Events {
    std::function<void()> changed;
  };

  NativeConfigQrModel(NativeConfigsServices services, NativeConfig config, Events events);

  const NativeConfig& config() const { return config_; }
  const std::optional<std::string>& payload() const { return payload_; }
  bool failed() const { return failed_; }
  bool loading() const { return !payload_ && !failed_; }

  std::vector<RouterExportTarget> supportedTargets() const;
  // The chosen target while it is supported, else `standardConf`.
  RouterExportTarget currentTarget() const;
  // Chips only for a router config with a payload and more than one target.
  bool showsTargets() const;
  void choose(RouterExportTarget target);
  // The payload for a TV config, the export for a router config; none without a payload.
  std::optional<std::string> textToCopy() const;

  base::async::Future<void> fetch();
  base::async::Future<void> retry();
  // The sheet is gone: the payload is forgotten and late results change nothing.
  void dispose();

 private:
  static base::async::Future<void> fetchFrom(std::shared_ptr<NativeConfigQrModel> self,
                                             std::string token);
  void notify();

  NativeConfigsServices services_;
  NativeConfig config_;
  Events events_;
  bool disposed_ = false;
  std::optional<std::string> payload_;
  bool failed_ = false;
  RouterExportTarget chosen_ = RouterExportTarget::standardConf;
};

}  // namespace clientcore::native_configs

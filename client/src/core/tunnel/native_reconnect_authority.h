#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/async/serial_queue.h"
#include "base/json/json.h"
#include "client/src/core/tunnel/daemon_channel.h"

namespace clientcore::tunnel {

// A binding prepared for one native connection, with the generation it was prepared at.
struct NativeReconnectBinding {
  std::string binding;
  uint64_t generation = 0;
};

// Ties tunnels started for private profiles to the signed-in session: a random binding kept in a
// private file beside the session id and published to the daemon, which admits private handoffs
// only with that value. Every file access and publication runs on one serial queue; the
// generation makes work overtaken by a newer sign-in or a sign-out give up. The session
// repository reaches it through authorize and retire, which its tests replace.
class NativeReconnectAuthority : public std::enable_shared_from_this<NativeReconnectAuthority> {
 public:
  using DirectoryProvider = std::function<base::async::Future<std::string>()>;
  // Sends a binding (none when retiring) to the daemon.
  using Publisher = std::function<base::async::Future<void>(std::optional<std::string> binding,
                                                            bool requireAcknowledgement)>;

  static constexpr char kFileName[] = "vantorell-reconnect-authority.json";

  NativeReconnectAuthority(DirectoryProvider directory, Publisher publisher, bool privateFiles,
                           bool enabled);
  virtual ~NativeReconnectAuthority() = default;

  bool enabled() const { return enabled_; }
  uint64_t generation() const { return generation_; }

  // True when this session's binding is stored and published; false when the caller must treat
  // the session as unconfirmed. A disabled authority answers true at once.
  virtual base::async::Future<bool> authorize(std::string sessionId, bool reuseExisting);
  // Writes nulls and publishes none; a failure to write still publishes none first.
  virtual base::async::Future<void> retire();

  // The binding stored in the file (not the one held in memory), or none.
  base::async::Future<std::optional<std::string>> currentBinding();
  // Re-publishes the binding in force when the file still holds it; none otherwise.
  base::async::Future<std::optional<NativeReconnectBinding>> prepareNativeConnection(
      bool requireAcknowledgement = true);
  bool isCurrent(const NativeReconnectBinding& binding) const;

  // The handoff with "native_session_binding" set; a text that is not a host handoff is wrapped
  // in one first. Throws base::async::FormatException when the text is not a JSON object.
  static std::string bindHandoff(const std::string& handoff, const std::string& binding);

  // The generic instance: disabled, no publisher, no file is ever touched.
  static std::shared_ptr<NativeReconnectAuthority> instance();

 protected:
  // A disabled authority without file or publisher, for stand-ins that replace its operations.
  NativeReconnectAuthority() : NativeReconnectAuthority({}, {}, false, false) {}

 private:
  base::async::Future<std::string> file();
  // The file's object, none when absent; a corrupt file fails with a FormatException.
  base::async::Future<std::optional<base::json::Json>> readFile();
  base::async::Future<bool> authorizeJob(std::string sessionId, bool reuseExisting,
                                         uint64_t generation);
  base::async::Future<void> retireJob();
  base::async::Future<void> publish(std::optional<std::string> binding,
                                    bool requireAcknowledgement);

  DirectoryProvider directoryProvider_;
  Publisher publisher_;
  bool privateFiles_;
  bool enabled_;
  base::async::SerialQueue queue_;
  std::optional<std::string> directory_;
  uint64_t generation_ = 0;
  std::optional<std::string> binding_;
};

// Sends "setNativeSessionBinding" through the runner. With acknowledgement not required, an
// unreachable daemon ("DAEMON_UNAVAILABLE", no channel handler) or one that does not know the
// method counts as success; every other failure is a HostCallError.
base::async::Future<void> publishLinuxNativeSessionBinding(DaemonChannel& channel,
                                                           std::optional<std::string> binding,
                                                           bool requireAcknowledgement);

// $XDG_DATA_HOME/vantorell, else ~/.local/share/vantorell.
std::string applicationSupportDirectory();
extern const base::state::Provider<std::string> applicationSupportDirectoryProvider;

// The Linux authority: enabled, private files below the application-support directory's
// "native-session", published over the engine messenger's daemon channel.
const std::shared_ptr<NativeReconnectAuthority>& linuxNativeReconnectAuthority();

// The Linux authority on "linux", the generic one elsewhere.
std::shared_ptr<NativeReconnectAuthority> platformNativeReconnectAuthority(
    const std::string& platform);

}  // namespace clientcore::tunnel

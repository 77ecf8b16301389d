#pragma once

// The client's one source of "vantorell://" links: the app-links plug-in, the runner's
// "vantorell/deep_link_events" channel and, last, the program's own arguments.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/async/stream.h"
#include "client/src/core/platform/uri.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

namespace clientcore::session {

inline constexpr char kDeepLinkEventsChannel[] = "vantorell/deep_link_events";
inline constexpr char kAppLinksChannel[] = "vantorell/app_links";

class AppLinksBrowserAuthLinkSource
    : public std::enable_shared_from_this<AppLinksBrowserAuthLinkSource> {
 public:
  // `messenger` must outlive the source; `entryArguments` are the program's arguments.
  static std::shared_ptr<AppLinksBrowserAuthLinkSource> create(
      engine::BinaryMessenger& messenger, std::vector<std::string> entryArguments);
  ~AppLinksBrowserAuthLinkSource();
  AppLinksBrowserAuthLinkSource(const AppLinksBrowserAuthLinkSource&) = delete;
  AppLinksBrowserAuthLinkSource& operator=(const AppLinksBrowserAuthLinkSource&) = delete;

  // The first link of this run: the plug-in's, the runner's first pushed link, the runner asked,
  // then the arguments.
  base::async::Future<std::optional<platform::Uri>> getInitialLink();
  // The most recent link: the runner's latest pushed link, the plug-in's, the runner asked, then
  // the arguments.
  base::async::Future<std::optional<platform::Uri>> getLatestLink();
  // Every link from the plug-in and the runner, in arrival order (duplicates included).
  base::async::Stream<platform::Uri> links() const { return controller_.stream(); }
  void dispose();

  bool channelInstalled() const { return channelInstalled_; }
  // Installs the handlers unless done; a failed install is tried again at the next use.
  void _ensureLinuxDeepLinkChannel();

 private:
  AppLinksBrowserAuthLinkSource(engine::BinaryMessenger& messenger,
                                std::vector<std::string> entryArguments);
  void installHandler(const char* channel, bool fromRunner);
  void onLink(const engine::MethodCall& call, bool fromRunner);
  static base::async::Future<std::optional<platform::Uri>> ask(engine::MethodChannel& channel,
                                                               const char* method);
  static base::async::Future<std::optional<platform::Uri>> lookUp(
      std::shared_ptr<AppLinksBrowserAuthLinkSource> self, bool initial);
  std::optional<platform::Uri> _linuxExecutableArgumentLink() const;

  engine::BinaryMessenger& messenger_;
  std::vector<std::string> entryArguments_;
  // Made only to ask on: the handlers are set on the messenger itself, so that a disposed
  // source never removes the handler of the source that took over.
  std::unique_ptr<engine::MethodChannel> appLinks_;
  std::unique_ptr<engine::MethodChannel> runner_;
  base::async::StreamController<platform::Uri> controller_ =
      base::async::StreamController<platform::Uri>::broadcast();
  bool channelInstalled_ = false;
  bool disposed_ = false;
  std::optional<platform::Uri> firstChannelLink_;
  std::optional<platform::Uri> latestChannelLink_;
};

// The source whose handler is on the channel; the last one to install wins.
std::shared_ptr<AppLinksBrowserAuthLinkSource> activeLinkSource();

// The text trimmed and parsed; none for anything but text that parses.
std::optional<platform::Uri> parseLinkText(const engine::EncodableValue& value);

}  // namespace clientcore::session

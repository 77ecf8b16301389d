/*
 * Collects deep links from pushes on two messenger channels, from questions asked over the same
 * channels and from the program's arguments, and offers them as look-ups and as a broadcast
 * stream. A push is decoded in the installed handler, filtered by onLink, remembered if the runner
 * sent it, and then added to the stream. A look-up first makes sure the handlers are in place,
 * then tries its sources in turn until one yields a link. One process-wide slot points weakly at
 * the source that installed last, and dispose consults it before it touches the handlers.
 */
#include "client/src/features/session/data/deep_link_source.h"

#include "base/text/text.h"
#include "engine/standard_codec.h"

namespace clientcore::session {

using base::async::Completer;
using base::async::Future;
using engine::EncodableValue;
using platform::Uri;

namespace {

constexpr char kScheme[] = "vantorell://";

// Weak, so the slot does not keep a source alive: once its last owner lets go, activeLinkSource()
// gives null.
std::weak_ptr<AppLinksBrowserAuthLinkSource>& activeSlot() {
  static std::weak_ptr<AppLinksBrowserAuthLinkSource> slot;
  return slot;
}

const engine::StandardMethodCodec& codec() {
  static const engine::StandardMethodCodec instance;
  return instance;
}

}  // namespace

std::shared_ptr<AppLinksBrowserAuthLinkSource> activeLinkSource() { return activeSlot().lock(); }

std::optional<Uri> parseLinkText(const EncodableValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return std::nullopt;
  std::string_view trimmed = base::text::trimSpace(*text);
  if (trimmed.empty()) return std::nullopt;
  return Uri::parse(trimmed);
}

AppLinksBrowserAuthLinkSource::AppLinksBrowserAuthLinkSource(engine::BinaryMessenger& messenger,
                                                             std::vector<std::string> arguments)
    : messenger_(messenger),
      entryArguments_(std::move(arguments)),
      appLinks_(std::make_unique<engine::MethodChannel>(messenger, kAppLinksChannel)),
      runner_(std::make_unique<engine::MethodChannel>(messenger, kDeepLinkEventsChannel)) {}

AppLinksBrowserAuthLinkSource::~AppLinksBrowserAuthLinkSource() = default;

// Installation waits until the shared_ptr exists, because weak_from_this() is still empty inside
// the constructor and the handlers would then find no source.
std::shared_ptr<AppLinksBrowserAuthLinkSource> AppLinksBrowserAuthLinkSource::create(
    engine::BinaryMessenger& messenger, std::vector<std::string> entryArguments) {
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<AppLinksBrowserAuthLinkSource> source(
      new AppLinksBrowserAuthLinkSource(messenger, std::move(entryArguments)));
  source->_ensureLinuxDeepLinkChannel();
  return source;
}

void AppLinksBrowserAuthLinkSource::installHandler(const char* channel, bool fromRunner) {
  // The messenger may hold this handler longer than the source lives, hence the weak pointer: a
  // late message is still answered but goes nowhere.
  messenger_.setMessageHandler(channel, [weak = weak_from_this(), fromRunner](
                                            const engine::BinaryMessenger::Message& message,
                                            engine::BinaryMessenger::Reply reply) {
    // Any local program can send here: nothing it sends may escape as a failure.
    try {
      engine::MethodCall call = codec().decodeMethodCall(message);
      if (auto self = weak.lock()) self->onLink(call, fromRunner);
    } catch (...) {
    }
    // The sender gets the same empty success whether its link was used, ignored or could not be
    // decoded.
    if (reply) reply(codec().encodeSuccessEnvelope(EncodableValue()));
  });
}

void AppLinksBrowserAuthLinkSource::_ensureLinuxDeepLinkChannel() {
  if (channelInstalled_ || disposed_) return;
  try {
    installHandler(kAppLinksChannel, false);
    installHandler(kDeepLinkEventsChannel, true);
    activeSlot() = weak_from_this();
    // Set last: if either handler fails to install, the flag stays false and the next call sets
    // both again.
    channelInstalled_ = true;
  } catch (...) {
    // Tried again at the next use.
  }
}

void AppLinksBrowserAuthLinkSource::onLink(const engine::MethodCall& call, bool fromRunner) {
  if (disposed_ || controller_.isClosed()) return;
  if (call.method != (fromRunner ? "onDeepLink" : "onAppLink")) return;
  std::optional<Uri> link = parseLinkText(call.arguments);
  if (!link) return;
  // Plug-in pushes reach the stream but are not remembered. Runner pushes A, B, A leave A as the
  // first and A as the latest, and the stream carries the three of them.
  if (fromRunner) {
    if (!firstChannelLink_) firstChannelLink_ = *link;
    latestChannelLink_ = *link;
  }
  controller_.add(*link);
}

// A response other than success and a call that throws both become an empty link, so lookUp simply
// moves on to its next source. The completer is captured by value because the answer may come
// after this method has returned.
Future<std::optional<Uri>> AppLinksBrowserAuthLinkSource::ask(engine::MethodChannel& channel,
                                                              const char* method) {
  Completer<std::optional<Uri>> done;
  try {
    channel.invokeMethod(method, EncodableValue(), [done](const engine::MethodResponse& r) mutable {
      if (done.isCompleted()) return;
      done.complete(r.kind == engine::MethodResponse::Kind::kSuccess ? parseLinkText(r.value)
                                                                     : std::nullopt);
    });
  } catch (...) {
    if (!done.isCompleted()) done.complete(std::nullopt);
  }
  return done.future();
}

std::optional<Uri> AppLinksBrowserAuthLinkSource::_linuxExecutableArgumentLink() const {
  for (const auto& argument : entryArguments_) {
    std::string_view trimmed = base::text::trimSpace(argument);
    if (!trimmed.starts_with(kScheme)) continue;
    // An argument with the right scheme that does not parse does not end the search; a later one
    // may still be used.
    if (auto link = Uri::parse(trimmed)) return link;
  }
  return std::nullopt;
}

Future<std::optional<Uri>> AppLinksBrowserAuthLinkSource::getInitialLink() {
  return lookUp(shared_from_this(), true);
}

Future<std::optional<Uri>> AppLinksBrowserAuthLinkSource::getLatestLink() {
  return lookUp(shared_from_this(), false);
}

// A static coroutine that takes the owner by value: its frame keeps the source alive across the
// awaits even if the caller drops its own pointer meanwhile.
Future<std::optional<Uri>> AppLinksBrowserAuthLinkSource::lookUp(
    std::shared_ptr<AppLinksBrowserAuthLinkSource> self, bool initial) {
  self->_ensureLinuxDeepLinkChannel();
  const char* method = initial ? "getInitialLink" : "getLatestLink";
  // A remembered runner push answers the latest-link question at once, without a question on
  // either channel.
  if (!initial && self->latestChannelLink_) co_return self->latestChannelLink_;
  Future<std::optional<Uri>> plugin = ask(*self->appLinks_, method);
  std::optional<Uri> fromPlugin = co_await plugin;
  if (fromPlugin) co_return fromPlugin;
  // Read after the await, so a link the runner pushed while the plug-in was being asked counts
  // too.
  if (initial && self->firstChannelLink_) co_return self->firstChannelLink_;
  Future<std::optional<Uri>> runner = ask(*self->runner_, method);
  std::optional<Uri> fromRunner = co_await runner;
  if (fromRunner) co_return fromRunner;
  co_return self->_linuxExecutableArgumentLink();
}

void AppLinksBrowserAuthLinkSource::dispose() {
  if (disposed_) return;
  // Set before the clean-up, so a later look-up cannot install the handlers again.
  disposed_ = true;
  if (channelInstalled_) {
    // A newer source has already replaced both handlers under the same channel names; removing
    // them here would silence that source.
    if (activeSlot().lock().get() == this) {
      activeSlot().reset();
      try {
        messenger_.setMessageHandler(kAppLinksChannel, {});
        messenger_.setMessageHandler(kDeepLinkEventsChannel, {});
      } catch (...) {
      }
    }
    channelInstalled_ = false;
  }
  // Runs even when the handlers were never installed, so listeners learn of the end either way.
  controller_.close();
}

}  // namespace clientcore::session

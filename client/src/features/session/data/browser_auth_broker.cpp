/*
 * Runs a sign-in through the system browser: a fresh verifier and state go into the vault, the
 * browser opens a page carrying only the challenge and state, and a later callback link is matched
 * against the stored state to give the code and verifier for the exchange. Waiting and resuming
 * both start from the stored pending sign-in and look at links already received; only waiting then
 * listens for new ones. The link stream also feeds trial links to their handler. The pending
 * entries are removed once a callback matches, so they serve one exchange. Disposal ends running
 * waits and stops link routing.
 */
#include "client/src/features/session/data/browser_auth_broker.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/async/call_as_future.h"
#include "base/async/timer.h"
#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "base/net/ip.h"
#include "base/text/text.h"
#include "base/time/iso8601.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/session/data/session_repository.h"

namespace clientcore::session::browser_auth_broker {

namespace {

// A failing random source raises an error here, so no verifier or state is made from weaker input.
// Three bytes give four characters and padding is off: 32 bytes become 43 characters, 16 become
// 22.
std::string randomText(size_t bytes) {
  auto random = base::crypto::randomBytes(bytes);
  if (!random) throw std::runtime_error(random.error().message());
  return base::crypto::base64UrlEncode(random->data(), random->size(), false);
}

// The character goes through unsigned char because std::tolower is undefined for negative values,
// which a plain char can hold for bytes above 0x7f.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The range starts at 0x21, so a space is refused along with control characters. That also refuses
// the \x01 placeholder parseBrowserAuthCallback puts in for a value that does not decode. The
// limit counts bytes.
bool printableAscii(const std::string& text, size_t limit) {
  return !text.empty() && text.size() <= limit &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

// Explicit ranges keep the test independent of the locale, and '=' is not among them, so padded
// base64url text fails.
bool urlSafeToken(const std::string& text, size_t limit) {
  return !text.empty() && text.size() <= limit && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// Used by the callback and trial-link parsers. _validatedWebBaseUri has a local lambda of the same
// name that logs and raises a launch exception instead.
[[noreturn]] void refuse(const char* message) {
  throw BrowserAuthInvalidCallbackException(message);
}

// The query's pairs in order, each side percent-decoded; a side that does not decode is none.
std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> queryPairs(
    const platform::Uri& uri) {
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> pairs;
  // Named so that the string views below have storage that lives for the whole loop.
  const std::string queryText = uri.query.value_or("");
  std::string_view query = queryText;
  while (!query.empty()) {
    // find gives npos when no '&' is left, and the clamp turns that into the end of the text. For
    // "code=a&state=b" end is 6, leaving "state=b"; the next round takes the rest and empties the
    // view.
    const size_t end = std::min(query.find('&'), query.size());
    std::string_view pair = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    // Empty pieces are dropped, so "a=1&&b=2" yields two pairs.
    if (pair.empty()) continue;
    // Only the first '=' splits, so a value may itself contain '='. A piece without '=' becomes a
    // key with an empty value.
    const size_t eq = pair.find('=');
    pairs.emplace_back(
        platform::decodeQueryComponent(pair.substr(0, eq)),
        platform::decodeQueryComponent(eq == std::string_view::npos ? std::string_view()
                                                                    : pair.substr(eq + 1)));
  }
  return pairs;
}

}  // namespace

// The resulting 43 characters are exactly the shortest verifier _validatedPendingState accepts
// when reading it back, so fewer bytes here would make every stored sign-in invalid.
std::string generatePkceVerifier() { return randomText(32); }

std::string generatePkceState() { return randomText(16); }

bool _isLoopbackHost(std::string_view host) {
  const std::string h = lower(base::text::trimSpace(host));
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  // One to four dotted numbers of up to three digits, each at most 255, the first 127.
  std::vector<int> parts;
  bool dotted = !h.empty();
  std::string_view rest = h;
  while (dotted) {
    const size_t dot = std::min(rest.find('.'), rest.size());
    std::string_view part = rest.substr(0, dot);
    // An empty part covers doubled or trailing dots. The three-digit cap also keeps std::stoi
    // below within range.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      dotted = false;
      break;
    }
    parts.push_back(std::stoi(std::string(part)));
    if (dot == rest.size()) break;
    rest.remove_prefix(dot + 1);
  }
  // Five or more parts are not judged here and go on to the IP parser. parts holds at least one
  // entry at this point, because an empty host starts with dotted false.
  if (dotted && parts.size() <= 4) {
    return parts[0] == 127 &&
           std::all_of(parts.begin(), parts.end(), [](int p) { return p <= 255; });
  }
  auto ip = base::net::IpAddress::parse(h);
  return ip && ip->isLoopback();
}

// The path is checked on the text as written and everything else on the parsed URI, so the
// traversal check does not depend on how parsing treats dot segments or escapes. An empty base has
// no acceptable scheme or host and is refused like any other bad one.
platform::Uri _validatedWebBaseUri(std::string_view webBaseUrl, bool prod,
                                   const std::function<void(std::string_view)>& log) {
  // It throws on each call, which is why the code after a refusal can dereference uri without
  // another test. The log callback may be empty.
  auto refuse = [&](const char* line) {
    if (log) log(line);
    throw BrowserAuthLaunchException();
  };
  const std::string text(base::text::trimSpace(webBaseUrl));
  // The path as written, before any decoding: what comes after scheme://authority.
  std::string rawPath;
  {
    // The fragment is cut before the query, since a '?' after '#' belongs to the fragment.
    std::string_view before = std::string_view(text).substr(0, text.find('#'));
    before = before.substr(0, before.find('?'));
    const size_t colon = before.find("://");
    const bool schemeOk =
        colon != std::string_view::npos && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(before[0])) &&
        std::all_of(before.begin() + 1, before.begin() + colon, [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
        });
    if (schemeOk) {
      const size_t authorityEnd = before.find('/', colon + 3);
      rawPath =
          authorityEnd == std::string_view::npos ? "" : std::string(before.substr(authorityEnd));
    }
  }
  std::optional<platform::Uri> uri = platform::Uri::parse(text);
  if (!uri) refuse("browserAuth.start: invalid web base URL");
  const std::string scheme = lower(uri->scheme);
  const std::string host(base::text::trimSpace(uri->host));
  const bool loopback = _isLoopbackHost(host);
  // With prod set, https to "localhost" fails and so does http to any host. Without it, https
  // passes for any non-empty host, while http still needs a loopback one.
  const bool accepted = !host.empty() && ((scheme == "https" && !(prod && loopback)) ||
                                          (!prod && scheme == "http" && loopback));
  if (!accepted) refuse("browserAuth.start: rejected web base URL scheme/host");
  // The presence of a query or fragment is enough for refusal, since _buildStartUri appends its
  // own query to this base.
  if (!uri->userInfo.empty() || uri->query || uri->fragment) {
    refuse("browserAuth.start: rejected web base URL authority/query");
  }
  bool traversal = false;
  // Each segment is compared both raw and decoded, so "%2e%2e" counts as "..". A segment that does
  // not decode is not a traversal by that fact alone.
  for (std::string_view path = rawPath; !traversal;) {
    const size_t slash = std::min(path.find('/'), path.size());
    std::string_view segment = path.substr(0, slash);
    auto decoded = platform::decodePathSegment(segment);
    traversal =
        segment == "." || segment == ".." || (decoded && (*decoded == "." || *decoded == ".."));
    if (slash == path.size()) break;
    path.remove_prefix(slash + 1);
  }
  const std::string lowerPath = lower(rawPath);
  // Escaped slashes, backslashes and dots are refused anywhere in the path, not just as whole
  // segments: "/a%2Fb" decodes to a single segment "a/b", which the loop above lets through.
  // Lowercasing first makes one spelling of each escape enough.
  for (const char* escape : {"%2f", "%5c", "%2e"}) {
    traversal = traversal || lowerPath.find(escape) != std::string::npos;
  }
  if (traversal) refuse("browserAuth.start: rejected web base URL path traversal");
  uri->scheme = scheme;
  uri->host = lower(uri->host);
  uri->userInfo.clear();
  return *uri;
}

// This tests shape only; query and fragment are not looked at. A link that fails is treated as
// someone else's and skipped, while one that passes but has bad parameters is an error in
// parseBrowserAuthCallback.
bool isBrowserAuthCallbackUri(const platform::Uri& uri) {
  return lower(uri.scheme) == "vantorell" && uri.hasAuthority && uri.userInfo.empty() &&
         !uri.port && lower(uri.host) == "auth" && uri.path == "/callback";
}

BrowserAuthCallback parseBrowserAuthCallback(const platform::Uri& uri) {
  if (!isBrowserAuthCallbackUri(uri)) refuse("URI is not a Vantorell auth callback");
  // The shape test above does not cover the fragment, so a callback-shaped link with one is
  // reported as malformed here.
  if (!uri.userInfo.empty() || uri.fragment) {
    refuse("Callback URI must not contain userinfo or fragment");
  }
  std::vector<std::string> codes;
  std::vector<std::string> states;
  for (const auto& [key, value] : queryPairs(uri)) {
    // A key that does not decode is empty and equals neither name, so it is refused here and the
    // dereference of key below is valid.
    if (key != "code" && key != "state")
      refuse("Callback URI contains unexpected query parameters");
    // A value that does not decode is kept as nothing readable: the value rules refuse it.
    (*key == "code" ? codes : states).push_back(value.value_or(std::string(1, '\x01')));
  }
  // Values are collected rather than overwritten so that repeats show up: "code=a&code=b&state=c"
  // gives two codes and is refused instead of one being picked.
  if (codes.size() != 1) refuse("Callback URI must contain exactly one code query parameter");
  if (states.size() != 1) refuse("Callback URI must contain exactly one state query parameter");
  if (codes[0].empty()) refuse("Missing code query parameter");
  if (!printableAscii(codes[0], 512)) refuse("Invalid code query parameter");
  if (states[0].empty()) refuse("Missing state query parameter");
  if (!urlSafeToken(states[0], 256)) refuse("Invalid state query parameter");
  return {codes[0], states[0]};
}

// ---- e-mail trial links -----------------------------------------------------------------------

bool _emailTrialTokenPattern(std::string_view text) {
  return text.size() == 43 && urlSafeToken(std::string(text), 43);
}

std::string parseEmailTrialLink(const platform::Uri& uri) {
  // The path must be empty, unlike the sign-in callback's, so a link with even "/" after the host
  // is not a trial link.
  const bool shape = lower(uri.scheme) == "vantorell" && uri.hasAuthority && uri.userInfo.empty() &&
                     !uri.port && lower(uri.host) == "email-trial" && uri.path.empty();
  if (!shape) refuse("Invalid email trial link");
  if (uri.fragment) refuse("Invalid email trial token");
  auto pairs = queryPairs(uri);
  // The size test comes first because the later ones index pairs[0]. One pair exactly means a
  // repeated token or any extra parameter refuses the link.
  if (pairs.size() != 1 || pairs[0].first != "token" || !pairs[0].second ||
      !_emailTrialTokenPattern(*pairs[0].second)) {
    refuse("Invalid email trial token");
  }
  return *pairs[0].second;
}

// The bare token is tried before URI parsing. Text without a scheme is reported as a bad token,
// while text with some other scheme reaches parseEmailTrialLink and is reported as a bad link.
std::string parseEmailTrialTokenOrLink(std::string_view text) {
  const std::string trimmed(base::text::trimSpace(text));
  if (_emailTrialTokenPattern(trimmed)) return trimmed;
  std::optional<platform::Uri> uri = platform::Uri::parse(trimmed);
  if (uri && !uri->scheme.empty()) return parseEmailTrialLink(*uri);
  refuse("Invalid email trial token");
}

// Only the invalid-link exception becomes none; anything else still reaches the caller.
std::optional<std::string> tryParseEmailTrialTokenOrLink(std::string_view text) {
  try {
    return parseEmailTrialTokenOrLink(text);
  } catch (const BrowserAuthInvalidCallbackException&) {
    return std::nullopt;
  }
}

// ---- the broker --------------------------------------------------------------------------------

using base::async::Completer;
using base::async::Future;
using platform::Uri;

std::string describeLink(const Uri& uri) { return uri.scheme + "://" + uri.host + uri.path; }

// The exception is rethrown so that catch clauses can tell its type, and the bare throw passes on
// the same object with its dynamic type intact.
void _throwPendingStatePersistenceError(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception&) {
    throw;
  } catch (...) {
    throw BrowserAuthPendingStatePersistenceException();
  }
}

// links_ is built from deps_, so deps_ must stay declared before it in the class. linkSource must
// be set.
BrowserAuthBroker::BrowserAuthBroker(Dependencies dependencies)
    : deps_(std::move(dependencies)), links_(deps_.linkSource->links()) {}

// Waits need no ending here: each running awaitNow holds a shared pointer to the broker, so the
// destructor cannot run while one is suspended.
BrowserAuthBroker::~BrowserAuthBroker() { _linkSubscription.cancel(); }

// Observation starts after construction because weak_from_this works only once a shared_ptr owns
// the object. The initial link is routed without holding up the caller, and its failures are
// logged inside the routine.
std::shared_ptr<BrowserAuthBroker> BrowserAuthBroker::_internal(Dependencies dependencies) {
  std::shared_ptr<BrowserAuthBroker> broker(new BrowserAuthBroker(std::move(dependencies)));
  broker->observe();
  _routeInitialEmailTrialLink(broker).onComplete([] {});
  return broker;
}

void BrowserAuthBroker::observe() {
  deps_.linkSource->_ensureLinuxDeepLinkChannel();
  // The handlers hold weak pointers because the broker owns the subscription; a strong one would
  // keep the broker alive through itself.
  _linkSubscription = links_.listen(
      [weak = weak_from_this()](const Uri& uri) {
        auto self = weak.lock();
        if (!self) return;
        // Links of every kind are kept and a newer one replaces the older, so _readAvailableLink
        // tests the shape again. It is not reset after use: a callback left from an earlier
        // sign-in fails the next one's state comparison.
        self->lastObservedLink_ = uri;
        self->_routeEmailTrialLink(uri);
        self->log("browserAuth.cache: observed " + describeLink(uri));
      },
      [weak = weak_from_this()](std::exception_ptr error) {
        if (auto self = weak.lock()) {
          self->log("browserAuth.cache: stream error " + platform::errorText(error));
        }
      });
}

base::time::UtcMicros BrowserAuthBroker::now() const {
  // Reduced to microseconds, the unit createdAt is held in, so ages are computed in one precision.
  return std::chrono::time_point_cast<std::chrono::microseconds>(deps_.clock->now());
}

void BrowserAuthBroker::log(std::string_view line) const {
  if (deps_.log) deps_.log(line);
}

// Only scheme and host are tested, so a trial link with a bad token still goes to the handler.
// Nothing is routed after disposal or without a handler.
void BrowserAuthBroker::_routeEmailTrialLink(const Uri& uri) {
  if (disposed_) return;
  if (lower(uri.scheme) != "vantorell" || lower(uri.host) != "email-trial") return;
  if (!deps_.emailTrialLinkHandler) return;
  Future<void> handled = base::async::callAsFuture(deps_.emailTrialLinkHandler, uri);
  handled.onComplete([weak = weak_from_this(), handled] {
    auto self = weak.lock();
    if (self && handled.hasError()) {
      // Only the error's class name is logged, not its message.
      self->log("emailTrial.link: " + platform::errorClassName(handled.error()));
    }
  });
}

// self is taken by value, as in the other static coroutines here, so the coroutine frame keeps the
// broker alive across each suspension.
Future<void> BrowserAuthBroker::_routeInitialEmailTrialLink(
    std::shared_ptr<BrowserAuthBroker> self) {
  std::exception_ptr failure;
  try {
    Future<std::optional<Uri>> initial = self->deps_.linkSource->getInitialLink();
    std::optional<Uri> link = co_await initial;
    if (link) self->_routeEmailTrialLink(*link);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) self->log("emailTrial.initialLink: " + platform::errorClassName(failure));
}

// An absent environment or a logic_error leaves the base empty, which validation then refuses, so
// the caller sees a launch exception. Other errors from the environment pass through.
std::string BrowserAuthBroker::_buildStartUri(const std::string& challenge,
                                              const std::string& state) const {
  std::string webBase;
  try {
    webBase = deps_.environment ? deps_.environment->effectiveWebBaseUrl() : std::string();
  } catch (const std::logic_error&) {
    // No web base and no API origin: nothing to open.
    webBase.clear();
  }
  const bool prod = deps_.environment && deps_.environment->isProd();
  Uri base = _validatedWebBaseUri(webBase, prod, deps_.log);
  std::string path;
  std::string_view rest = base.path;
  // Rebuilds the path without empty segments, so joining adds no doubled slash: "/app//x/" becomes
  // "/app/x", then "/app/x/mobile-auth". A base of "/" gives just "/mobile-auth".
  while (!rest.empty()) {
    const size_t slash = std::min(rest.find('/'), rest.size());
    if (slash > 0) path += "/" + std::string(rest.substr(0, slash));
    rest.remove_prefix(std::min(slash + 1, rest.size()));
  }
  path += "/mobile-auth";
  return base.origin() + path + "?code_challenge=" + platform::encodeQueryComponent(challenge) +
         "&state=" + platform::encodeQueryComponent(state) + "&platform=LINUX";
}

Future<BrowserAuthPendingState> BrowserAuthBroker::start() { return startNow(shared_from_this()); }

// The pending sign-in is stored before the browser opens, so a fast callback, or one read after a
// restart, finds it. The verifier stays in the vault; the URL carries only its challenge. A second
// start writes the same two keys and so replaces the earlier attempt.
Future<BrowserAuthPendingState> BrowserAuthBroker::startNow(
    std::shared_ptr<BrowserAuthBroker> self) {
  BrowserAuthPendingState pending;
  pending.codeVerifier = generatePkceVerifier();
  const std::string challenge = computeCodeChallenge(pending.codeVerifier);
  pending.state = generatePkceState();
  pending.createdAt = self->now();
  // The web base is checked before anything is stored.
  const std::string startUri = self->_buildStartUri(challenge, pending.state);
  Future<void> writing = _writePendingState(self, pending);
  co_await writing;
  self->log("browserAuth.start: pending state stored");
  const Uri parsed = *Uri::parse(startUri);
  // The query is left out of the log because it holds the challenge and state.
  self->log("browserAuth.start: launch " + parsed.origin() + parsed.path);
  // co_await is not allowed inside a catch handler, so the failure is kept and the cleanup runs
  // after the try block. The other coroutines follow the same pattern.
  std::exception_ptr failure;
  bool opened = false;
  try {
    Future<bool> launching = self->deps_.openExternalUrl(startUri);
    opened = co_await launching;
  } catch (...) {
    failure = std::current_exception();
  }
  if (opened && !failure) {
    self->log("browserAuth.start: browser launched");
    co_return pending;
  }
  // A browser that did not open and a launcher that threw end alike: the unused entries are
  // removed. If that removal fails, its error reaches the caller in place of the launch exception.
  Future<void> clearing = clearNow(self);
  co_await clearing;
  self->log(failure ? "browserAuth.start: launch failed " + platform::errorClassName(failure)
                    : std::string("browserAuth.start: launch failed"));
  throw BrowserAuthLaunchException();
}

// Two separate writes, state first. If the second fails on a fresh vault, the state alone remains,
// and readNow reports that as no pending sign-in. createdAt must be set, as startNow does.
Future<void> BrowserAuthBroker::_writePendingState(std::shared_ptr<BrowserAuthBroker> self,
                                                   BrowserAuthPendingState pending) {
  base::json::Json stored = base::json::Json::object();
  stored["state"] = pending.state;
  stored["createdAt"] = base::time::formatIso8601Utc(*pending.createdAt);
  std::exception_ptr failure;
  try {
    Future<void> state = self->deps_.vault->write(kPendingStateKey, stored.dump());
    co_await state;
    Future<void> verifier = self->deps_.vault->write(kPendingCodeVerifierKey, pending.codeVerifier);
    co_await verifier;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  self->log("browserAuth.pending: vault write failed " + platform::errorText(failure));
  _throwPendingStatePersistenceError(failure);
}

Future<std::optional<BrowserAuthPendingState>> BrowserAuthBroker::readPendingState() {
  return readNow(shared_from_this());
}

// Absent, incomplete and invalid entries all come back as none, but a failing vault raises an
// error, so callers can tell "nothing pending" from "could not read". A complete but invalid or
// expired pair is also removed.
Future<std::optional<BrowserAuthPendingState>> BrowserAuthBroker::readNow(
    std::shared_ptr<BrowserAuthBroker> self) {
  std::optional<std::string> state;
  std::optional<std::string> verifier;
  std::exception_ptr failure;
  try {
    Future<std::optional<std::string>> readingState = self->deps_.vault->read(kPendingStateKey);
    state = co_await readingState;
    Future<std::optional<std::string>> readingVerifier =
        self->deps_.vault->read(kPendingCodeVerifierKey);
    verifier = co_await readingVerifier;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    self->log("browserAuth.pending: vault read failed " + platform::errorText(failure));
    _throwPendingStatePersistenceError(failure);
  }
  // Half a pending sign-in is left as it is: a write may still be on its way.
  if (!state || !verifier) co_return std::nullopt;
  std::optional<BrowserAuthPendingState> pending;
  if (auto envelope = self->_parseVaultPendingState(*state)) {
    pending = self->_validatedPendingState(*envelope, *verifier);
  }
  if (pending) co_return pending;
  // A failed removal is only logged, so the caller still gets none rather than an error about
  // entries it cannot use.
  Future<void> clearing = _clearInvalidPendingStateBestEffort(self);
  co_await clearing;
  co_return std::nullopt;
}

std::optional<StoredPendingStateEnvelope> BrowserAuthBroker::_parseVaultPendingState(
    const std::string& stored) {
  const std::string text(base::text::trimSpace(stored));
  // Text that is not an object is taken as a bare state without a time. _validatedPendingState
  // then turns it down for the missing time, and readNow clears it.
  if (!text.starts_with("{")) return StoredPendingStateEnvelope{text, std::nullopt};
  base::json::Json json;
  try {
    json = base::json::Json::parse(text);
  } catch (const std::exception& e) {
    log(std::string("browserAuth.pending: malformed vault state ignored ") + e.what());
    return std::nullopt;
  }
  if (!json.is_object()) return std::nullopt;
  auto state = json.find("state");
  auto createdAt = json.find("createdAt");
  // Both members must be present as strings; there is no fallback to a state without a time once
  // the text is JSON.
  if (state == json.end() || !state->is_string() || createdAt == json.end() ||
      !createdAt->is_string()) {
    return std::nullopt;
  }
  const std::string created(base::text::trimSpace(createdAt->get<std::string>()));
  if (created.empty()) return std::nullopt;
  std::optional<base::time::UtcMicros> at = base::time::parseIso8601(created);
  if (!at) return std::nullopt;
  return StoredPendingStateEnvelope{state->get<std::string>(), at};
}

std::optional<BrowserAuthPendingState> BrowserAuthBroker::_validatedPendingState(
    const StoredPendingStateEnvelope& envelope, const std::string& verifier) {
  const std::string state(base::text::trimSpace(envelope.state));
  const std::string codeVerifier(base::text::trimSpace(verifier));
  // The state limit of 256 matches the one for callbacks. The verifier must have 43 to 128
  // characters, the length PKCE allows, counted after trimming.
  if (!urlSafeToken(state, 256) || codeVerifier.size() < 43 || !urlSafeToken(codeVerifier, 128)) {
    log("browserAuth.pending: invalid vault pending state ignored");
    return std::nullopt;
  }
  if (!envelope.createdAt) {
    log("browserAuth.pending: missing vault timestamp ignored");
    return std::nullopt;
  }
  if (_isExpiredPendingState(*envelope.createdAt)) {
    log("browserAuth.pending: expired vault pending state ignored");
    return std::nullopt;
  }
  return BrowserAuthPendingState{state, codeVerifier, envelope.createdAt};
}

// The limit works both ways because the wall clock can be moved. An entry created at 12:00:00 is
// accepted from 11:59:00 to 12:10:00, both ends included; a time further ahead than the 60-second
// skew counts as expired.
bool BrowserAuthBroker::_isExpiredPendingState(base::time::UtcMicros createdAt) const {
  const auto current = now();
  return createdAt - current > kPendingMaxSkew || current - createdAt > kPendingMaxAge;
}

Future<void> BrowserAuthBroker::_clearInvalidPendingStateBestEffort(
    std::shared_ptr<BrowserAuthBroker> self) {
  std::exception_ptr failure;
  try {
    Future<void> clearing = clearNow(self);
    co_await clearing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    self->log("browserAuth.pending: invalid state cleanup ignored " + platform::errorText(failure));
  }
}

Future<void> BrowserAuthBroker::clearPendingState() { return clearNow(shared_from_this()); }

// State goes first. If removing the verifier then fails, the verifier left alone reads as no
// pending sign-in, though the caller still gets the error.
Future<void> BrowserAuthBroker::clearNow(std::shared_ptr<BrowserAuthBroker> self) {
  std::exception_ptr failure;
  try {
    Future<void> state = self->deps_.vault->remove(kPendingStateKey);
    co_await state;
    Future<void> verifier = self->deps_.vault->remove(kPendingCodeVerifierKey);
    co_await verifier;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  self->log("browserAuth.pending: vault clear failed " + platform::errorText(failure));
  _throwPendingStatePersistenceError(failure);
}

// There are three outcomes: none for a link that is not a callback, an exception for a malformed
// or mismatched one, and a payload when the states agree. The state comparison ties the code to
// this client's own sign-in, and the verifier comes from storage, not from the link.
std::optional<BrowserAuthExchangePayload> BrowserAuthBroker::_resolveCallback(
    const Uri& uri, const BrowserAuthPendingState& pending) {
  if (!isBrowserAuthCallbackUri(uri)) {
    log("browserAuth.resolve: ignored " + describeLink(uri));
    return std::nullopt;
  }
  BrowserAuthCallback callback = parseBrowserAuthCallback(uri);
  if (callback.state != pending.state) {
    log("browserAuth.resolve: state mismatch");
    throw BrowserAuthStateMismatchException();
  }
  log("browserAuth.resolve: callback accepted");
  return BrowserAuthExchangePayload{callback.code, pending.codeVerifier};
}

// A link received earlier may belong to a previous attempt, so a mismatch or malformed callback
// here means "keep looking". The same link arriving on the stream during awaitNow ends that wait
// with an error.
std::optional<BrowserAuthExchangePayload> BrowserAuthBroker::_tryResolveCachedCallback(
    const Uri& uri, const BrowserAuthPendingState& pending) {
  try {
    return _resolveCallback(uri, pending);
  } catch (const BrowserAuthStateMismatchException&) {
    log("browserAuth.resolve: stale cached callback ignored");
  } catch (const BrowserAuthInvalidCallbackException& e) {
    log(std::string("browserAuth.resolve: malformed cached callback ignored: ") + e.what());
  }
  return std::nullopt;
}

// Sources are tried in order: the last observed link, the initial one, then the latest. The first
// with the callback shape wins; its state is not compared here, so the caller may still find it
// stale. A failing read is logged and the next source is tried.
Future<std::optional<Uri>> BrowserAuthBroker::_readAvailableLink(
    std::shared_ptr<BrowserAuthBroker> self) {
  if (self->lastObservedLink_) {
    self->log("browserAuth.link: observed " + describeLink(*self->lastObservedLink_));
    if (isBrowserAuthCallbackUri(*self->lastObservedLink_)) co_return self->lastObservedLink_;
    self->log("browserAuth.link: observed non-auth link ignored");
  }
  for (const bool initial : {true, false}) {
    const std::string name = initial ? "initial" : "latest";
    std::optional<Uri> link;
    std::exception_ptr failure;
    try {
      Future<std::optional<Uri>> reading = initial ? self->deps_.linkSource->getInitialLink()
                                                   : self->deps_.linkSource->getLatestLink();
      link = co_await reading;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      self->log("browserAuth.link: " + name + " read failed " + platform::errorText(failure));
      continue;
    }
    if (!link) continue;
    self->log("browserAuth.link: " + name + " " + describeLink(*link));
    if (isBrowserAuthCallbackUri(*link)) co_return link;
    self->log("browserAuth.link: " + name + " non-auth link ignored");
  }
  co_return std::nullopt;
}

Future<BrowserAuthExchangePayload> BrowserAuthBroker::awaitExchangePayload() {
  return awaitNow(shared_from_this());
}

Future<BrowserAuthExchangePayload> BrowserAuthBroker::awaitNow(
    std::shared_ptr<BrowserAuthBroker> self) {
  // After disposal no link would arrive, so the wait is refused at once instead of running to its
  // deadline.
  if (self->disposed_) throw SessionOperationCancelled();
  Future<std::optional<BrowserAuthPendingState>> reading = readNow(self);
  std::optional<BrowserAuthPendingState> pending = co_await reading;
  if (!pending) {
    self->log("browserAuth.await: missing pending state");
    throw BrowserAuthPendingStateMissingException();
  }
  Future<std::optional<Uri>> looking = _readAvailableLink(self);
  std::optional<Uri> cached = co_await looking;
  if (cached) {
    if (auto payload = self->_tryResolveCachedCallback(*cached, *pending)) {
      Future<void> clearing = clearNow(self);
      co_await clearing;
      self->log("browserAuth.await: resolved from cached link");
      co_return *payload;
    }
  }

  // The stream handler, the deadline, the latest-link read and dispose all hold copies of this
  // completer and rely on them sharing one result. Whichever comes first settles it, and the
  // isCompleted tests make the rest do nothing.
  Completer<BrowserAuthExchangePayload> done;
  std::weak_ptr<BrowserAuthBroker> weak = self;
  auto subscription = self->links_.listen(
      [weak, done, pending](const Uri& uri) mutable {
        auto broker = weak.lock();
        if (!broker) return;
        broker->log("browserAuth.await: stream link " + describeLink(uri));
        try {
          auto payload = broker->_resolveCallback(uri, *pending);
          // Other links on the stream give no payload and leave the wait running.
          if (payload && !done.isCompleted()) {
            broker->log("browserAuth.await: resolved from stream link");
            done.complete(*payload);
          }
        } catch (...) {
          if (done.isCompleted()) return;
          broker->log("browserAuth.await: stream error " +
                      platform::errorText(std::current_exception()));
          done.completeError(std::current_exception());
        }
      },
      [weak, done](std::exception_ptr error) mutable {
        if (done.isCompleted()) return;
        if (auto broker = weak.lock()) {
          broker->log("browserAuth.await: subscription error " + platform::errorText(error));
        }
        done.completeError(error);
      });
  // Disposal may have happened while the reads above were suspended, and it would have emptied
  // waits_ already. There is no suspension between this test and the registration below.
  if (self->disposed_) throw SessionOperationCancelled();
  self->waits_.push_back(done);
  // The 120 seconds count from here, not from when the browser was opened.
  base::async::Timer deadline = base::async::Timer::once(kCallbackWait, [weak, done]() mutable {
    if (done.isCompleted()) return;
    if (auto broker = weak.lock()) broker->log("browserAuth.await: timeout");
    done.completeError(std::make_exception_ptr(BrowserAuthTimeoutException()));
  });

  // A callback that landed between the cached read and the subscription.
  std::optional<Uri> latest;
  std::exception_ptr latestFailure;
  try {
    Future<std::optional<Uri>> reading = self->deps_.linkSource->getLatestLink();
    latest = co_await reading;
  } catch (...) {
    latestFailure = std::current_exception();
  }
  if (latestFailure) {
    self->log("browserAuth.await: latest-after-listen read failed " +
              platform::errorText(latestFailure));
  } else if (latest) {
    self->log("browserAuth.await: latest-after-listen " + describeLink(*latest));
    // The tolerant resolver is used because the latest link may be an old one; a stale callback
    // must not end a wait that has just begun.
    auto payload = self->_tryResolveCachedCallback(*latest, *pending);
    // The stream may already have delivered this same callback while the read was suspended.
    if (payload && !done.isCompleted()) {
      self->log("browserAuth.await: resolved from latest-after-listen");
      done.complete(*payload);
    }
  }

  std::optional<BrowserAuthExchangePayload> result;
  std::exception_ptr failure;
  try {
    Future<BrowserAuthExchangePayload> waiting = done.future();
    result = co_await waiting;
  } catch (...) {
    failure = std::current_exception();
  }
  // Both are cancelled on success and failure alike, before anything is rethrown.
  subscription.cancel();
  deadline.cancel();
  // Completers are matched by their future, so only this wait is dropped when several run. After
  // dispose the list is already empty and nothing is erased.
  std::erase_if(self->waits_, [&done](const auto& wait) { return wait.future() == done.future(); });
  // Rethrown before the cleanup, so after a timeout, mismatch or cancellation the pending entries
  // stay in the vault and a later wait or resume can use them until they expire.
  if (failure) std::rethrow_exception(failure);
  // Only a matched callback removes the pending entries. If the removal fails, the caller gets
  // that error and not the payload.
  Future<void> clearing = clearNow(self);
  co_await clearing;
  co_return *result;
}

Future<std::optional<BrowserAuthExchangePayload>>
BrowserAuthBroker::tryReadInitialExchangePayload() {
  return resumeNow(shared_from_this());
}

// Makes one pass over links already received and does not wait for new ones. Missing entries, no
// callback link and a stale callback all give none, while vault errors are raised.
Future<std::optional<BrowserAuthExchangePayload>> BrowserAuthBroker::resumeNow(
    std::shared_ptr<BrowserAuthBroker> self) {
  Future<std::optional<BrowserAuthPendingState>> reading = readNow(self);
  std::optional<BrowserAuthPendingState> pending = co_await reading;
  if (!pending) {
    self->log("browserAuth.resume: no pending state");
    co_return std::nullopt;
  }
  Future<std::optional<Uri>> looking = _readAvailableLink(self);
  std::optional<Uri> link = co_await looking;
  if (!link) {
    self->log("browserAuth.resume: no cached callback link");
    co_return std::nullopt;
  }
  self->log("browserAuth.resume: cached link " + describeLink(*link));
  auto payload = self->_tryResolveCachedCallback(*link, *pending);
  // A stale link leaves the pending sign-in in place, so awaitExchangePayload can still complete
  // it.
  if (payload) {
    Future<void> clearing = clearNow(self);
    co_await clearing;
  }
  co_return payload;
}

void BrowserAuthBroker::dispose() {
  // Set first, so trial links are no longer routed and new waits are refused from here on.
  disposed_ = true;
  _linkSubscription.cancel();
  deps_.linkSource->dispose();
  // No callback can arrive any more: a sign-in waiting for one ends now, not at its deadline.
  for (auto& wait : std::exchange(waits_, {})) {
    if (!wait.isCompleted()) {
      wait.completeError(std::make_exception_ptr(SessionOperationCancelled()));
    }
  }
}

}  // namespace clientcore::session::browser_auth_broker

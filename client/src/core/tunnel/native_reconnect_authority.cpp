/*
 * Keeps a random binding that ties the tunnel daemon to the current session, stored in a small
 * JSON file with a copy in memory. authorize makes or reuses a binding, publishes it to the daemon
 * and only then holds it; prepareNativeConnection checks it against the file and publishes it
 * again before a connect; retire drops it. File work runs one job at a time through queue_, but
 * generation_ and the held binding change as soon as a call is made. Jobs compare the generation
 * after waiting, so a newer call overrides those already queued.
 */
#include "client/src/core/tunnel/native_reconnect_authority.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/async/errors.h"
#include "base/async/offload.h"
#include "base/crypto/crypto.h"
#include "base/fs/state_file.h"
#include "base/fs/unique_fd.h"
#include "base/json/json.h"
#include "client/src/core/tunnel/host_call_error.h"

namespace clientcore::tunnel {
namespace {

using base::async::FileSystemException;
using base::async::FormatException;
using base::async::Future;
using base::json::Json;

constexpr char kLinkDirectory[] = "Reconnect directory must not be a link";
constexpr char kNotRegular[] = "Reconnect authority must be a regular file";
constexpr char kCannotProtect[] = "Cannot protect reconnect authority";
constexpr char kInvalidAuthority[] = "Invalid native reconnect authority";
constexpr char kHandoffSchema[] = "vantorell.host-runtime-handoff.v1";
// Files of exactly 65536 bytes still pass. Readers ask for one byte more, which is how a larger
// file is noticed without loading all of it.
constexpr size_t kAuthorityReadLimit = 64 * 1024;

// The name is kept apart from the directory so that writes can address it relative to an open
// directory descriptor.
struct File {
  std::string directory;
  std::string name;
  std::string path() const { return directory + "/" + name; }
};

// The directory, created with its parents, opened without following a link in its place and set
// to 0700; the caller owns the descriptor.
base::fs::UniqueFd openPrivateDirectory(const std::string& directory) {
  struct stat st {};
  // Refuses a link before anything is created. The open below uses O_NOFOLLOW, so a link that
  // takes this place in the meantime fails there too.
  if (::lstat(directory.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    throw FileSystemException(kLinkDirectory);
  }
  if (auto made = base::fs::makeDirs(directory, 0700); !made) {
    throw FileSystemException(made.error().message());
  }
  base::fs::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw FileSystemException(errno == ELOOP ? kLinkDirectory : kCannotProtect);
  // makeDirs may have found an existing directory with wider rights, so the mode is set on the
  // descriptor that was actually opened.
  if (::fchmod(fd.get(), 0700) != 0) throw FileSystemException(kCannotProtect);
  return fd;
}

// Absent or a regular file passes; true when it exists.
bool requireRegularFile(int dirFd, const std::string& name) {
  struct stat st {};
  // Looks at the entry itself and not at what it points to, so a link counts as not regular even
  // when its target is a plain file.
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw FileSystemException(kNotRegular);
  }
  if (!S_ISREG(st.st_mode)) throw FileSystemException(kNotRegular);
  return true;
}

// Shared directories are merely created with mode 0755. For private ones an authority file left
// from an earlier run is also tightened to 0600 before it is used.
void resolveFileOnWorker(const std::string& directory, bool privateFiles) {
  if (!privateFiles) {
    if (auto made = base::fs::makeDirs(directory, 0755); !made) {
      throw FileSystemException(made.error().message());
    }
    return;
  }
  base::fs::UniqueFd dir = openPrivateDirectory(directory);
  if (requireRegularFile(dir.get(), NativeReconnectAuthority::kFileName)) {
    // O_NONBLOCK keeps the open from hanging should the entry have become a pipe since the check.
    base::fs::UniqueFd file(::openat(dir.get(), NativeReconnectAuthority::kFileName,
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file || ::fchmod(file.get(), 0600) != 0) throw FileSystemException(kCannotProtect);
  }
}

// Writes the whole text to a second file and renames it over the first, so a reader finds either
// the old object or the new one, and a failed write leaves the old one in place.
void writeOnWorker(const File& file, const std::string& text, bool privateFiles) {
  const std::string pending = file.name + ".pending";
  // The shared branch creates nothing and relies on file() having made the directory earlier in
  // the same job.
  base::fs::UniqueFd dir =
      privateFiles
          ? openPrivateDirectory(file.directory)
          : base::fs::UniqueFd(::open(file.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) throw FileSystemException("Cannot open " + file.directory);
  requireRegularFile(dir.get(), file.name);
  // The pending name is checked as well, because the next step truncates whatever it opens there.
  requireRegularFile(dir.get(), pending);
  base::fs::UniqueFd out(::openat(dir.get(), pending.c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) throw FileSystemException("Cannot create " + file.path() + ".pending");
  // The mode given to openat applies only to a newly created file; a pending file left by an
  // interrupted write keeps its old mode until this call.
  if (::fchmod(out.get(), 0600) != 0) throw FileSystemException(kCannotProtect);
  if (auto written = base::fs::writeAll(out.get(), text, file.path()); !written) {
    throw FileSystemException(written.error().message());
  }
  // The data is flushed before the rename, or a crash could leave the final name on an incomplete
  // file.
  if (::fsync(out.get()) != 0) throw FileSystemException("Cannot flush " + file.path());
  if (::renameat(dir.get(), pending.c_str(), dir.get(), file.name.c_str()) != 0) {
    throw FileSystemException("Cannot replace " + file.path());
  }
}

// The file's object, or none when the file is absent.
std::optional<Json> readOnWorker(const File& file) {
  auto text = base::fs::readFileUpTo(file.path(), kAuthorityReadLimit + 1);
  if (!text) {
    // An absent file is a normal state and not an error. Other read failures throw
    // FileSystemException and bad content throws FormatException, a difference authorizeJob
    // depends on.
    if (text.error().isNotFound()) return std::nullopt;
    throw FileSystemException(text.error().message());
  }
  if (text->size() > kAuthorityReadLimit) throw FormatException(kInvalidAuthority);
  auto parsed = base::json::parse(*text);
  if (!parsed) throw FormatException(parsed.error().message());
  if (!parsed->is_object()) throw FormatException(kInvalidAuthority);
  return std::move(*parsed);
}

// Missing, null, empty and non-text members all give none, so a retired file reads as having no
// binding.
std::optional<std::string> nonEmptyText(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Both members are written in either state. A retired authority has null for both instead of
// having its file removed.
std::string authorityText(const std::optional<std::string>& sessionId,
                          const std::optional<std::string>& binding) {
  Json object = Json::object();
  object["session_id"] = sessionId ? Json(*sessionId) : Json(nullptr);
  object["binding"] = binding ? Json(*binding) : Json(nullptr);
  return base::json::writeCompact(object);
}

std::string newBinding() {
  // 32 bytes give 44 characters of padded URL-safe base64. Failing randomness throws, so a weaker
  // binding is never used in its place.
  auto bytes = base::crypto::randomBytes(32);
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return base::crypto::base64UrlEncode(bytes->data(), bytes->size(), true);
}

}  // namespace

NativeReconnectAuthority::NativeReconnectAuthority(DirectoryProvider directory, Publisher publisher,
                                                   bool privateFiles, bool enabled)
    : directoryProvider_(std::move(directory)),
      publisher_(std::move(publisher)),
      privateFiles_(privateFiles),
      enabled_(enabled) {}

Future<std::string> NativeReconnectAuthority::file() {
  auto self = shared_from_this();
  // The directory is remembered once the provider has delivered it, but the checks on the worker
  // run again on each call, since the disk can change between jobs.
  if (!directory_) directory_ = co_await directoryProvider_();
  std::string directory = *directory_;
  bool privateFiles = privateFiles_;
  Future<void> resolved = base::async::offload(
      [directory, privateFiles] { resolveFileOnWorker(directory, privateFiles); });
  co_await resolved;
  co_return directory;
}

Future<std::optional<Json>> NativeReconnectAuthority::readFile() {
  auto self = shared_from_this();
  Future<std::string> resolving = file();
  std::string directory = co_await resolving;
  File target{directory, kFileName};
  Future<std::optional<Json>> reading =
      base::async::offload([target] { return readOnWorker(target); });
  co_return co_await reading;
}

Future<void> NativeReconnectAuthority::publish(std::optional<std::string> binding,
                                               bool requireAcknowledgement) {
  // An authority without a publisher treats publishing as done, so callers need no special case.
  if (!publisher_) co_return;
  Future<void> published = publisher_(std::move(binding), requireAcknowledgement);
  co_await published;
}

Future<bool> NativeReconnectAuthority::authorize(std::string sessionId, bool reuseExisting) {
  // A disabled authority allows any session without touching the disk.
  if (!enabled_) return Future<bool>::ready(true);
  if (!reuseExisting) {
    // A fresh authorization takes the old binding out of force at once, before its job runs, and
    // makes queued jobs of the previous generation stop. Reuse leaves both as they are. The
    // generation is read after this step so that the job carries its own number.
    ++generation_;
    binding_.reset();
  }
  uint64_t generation = generation_;
  auto self = shared_from_this();
  return queue_.enqueue<bool>([self, sessionId, reuseExisting, generation] {
    return self->authorizeJob(sessionId, reuseExisting, generation);
  });
}

// Returns false when overtaken by a newer call or when the stored file does not fit the session;
// file system and publishing failures are thrown.
Future<bool> NativeReconnectAuthority::authorizeJob(std::string sessionId, bool reuseExisting,
                                                    uint64_t generation) {
  auto self = shared_from_this();
  Future<std::string> resolving = file();
  std::string directory = co_await resolving;
  File target{directory, kFileName};
  std::optional<Json> existing;
  if (reuseExisting) {
    Future<std::optional<Json>> reading =
        base::async::offload([target] { return readOnWorker(target); });
    try {
      existing = co_await reading;
    } catch (const FormatException&) {
      // Unreadable content means there is nothing to reuse. The file is not replaced, so the
      // caller has to ask for a fresh authorization.
      co_return false;
    }
  }
  if (generation_ != generation) co_return false;

  // Reuse with no file on disk falls through to here and makes a new binding, as a first run
  // would.
  if (!reuseExisting || !existing) {
    std::string binding = newBinding();
    std::string text = authorityText(sessionId, binding);
    bool privateFiles = privateFiles_;
    Future<void> writing = base::async::offload(
        [target, text, privateFiles] { writeOnWorker(target, text, privateFiles); });
    co_await writing;
    // The file may already hold the new text when the job is overtaken, but that binding is
    // neither published nor held.
    if (generation_ != generation) co_return false;
    Future<void> published = publish(binding, false);
    co_await published;
    if (generation_ != generation) co_return false;
    // Held only after publishing succeeded, so isCurrent cannot confirm a binding that the
    // publisher has refused.
    binding_ = binding;
    co_return true;
  }

  // A file of another session, or one without a usable binding, is left as it is.
  auto storedSession = existing->find("session_id");
  if (storedSession == existing->end() || !storedSession->is_string() ||
      storedSession->get_ref<const std::string&>() != sessionId) {
    co_return false;
  }
  std::optional<std::string> stored = nonEmptyText(*existing, "binding");
  if (!stored) co_return false;
  Future<void> published = publish(*stored, false);
  co_await published;
  if (generation_ != generation) co_return false;
  binding_ = stored;
  co_return true;
}

// The binding is out of force when this returns, even while the file still contains it. The future
// reports the later clearing of the file and the publication.
Future<void> NativeReconnectAuthority::retire() {
  ++generation_;
  binding_.reset();
  if (!enabled_) return Future<void>::ready();
  auto self = shared_from_this();
  return queue_.enqueue<void>([self] { return self->retireJob(); });
}

Future<void> NativeReconnectAuthority::retireJob() {
  auto self = shared_from_this();
  // The error is kept aside because the daemon must be told to drop the binding even if the file
  // could not be written, and co_await is not allowed inside a catch block. It is rethrown after
  // the publication.
  std::exception_ptr failure;
  try {
    Future<std::string> resolving = file();
    std::string directory = co_await resolving;
    File target{directory, kFileName};
    std::string text = authorityText(std::nullopt, std::nullopt);
    bool privateFiles = privateFiles_;
    Future<void> writing = base::async::offload(
        [target, text, privateFiles] { writeOnWorker(target, text, privateFiles); });
    co_await writing;
  } catch (...) {
    failure = std::current_exception();
  }
  Future<void> published = publish(std::nullopt, false);
  co_await published;
  if (failure) std::rethrow_exception(failure);
}

// Answers from the file, not from memory. Going through the queue lets writes requested earlier
// finish first.
Future<std::optional<std::string>> NativeReconnectAuthority::currentBinding() {
  if (!enabled_) return Future<std::optional<std::string>>::ready(std::nullopt);
  auto self = shared_from_this();
  return queue_.enqueue<std::optional<std::string>>([self]() -> Future<std::optional<std::string>> {
    Future<std::optional<Json>> reading = self->readFile();
    std::optional<Json> existing = co_await reading;
    if (!existing) co_return std::nullopt;
    co_return nonEmptyText(*existing, "binding");
  });
}

Future<std::optional<NativeReconnectBinding>> NativeReconnectAuthority::prepareNativeConnection(
    bool requireAcknowledgement) {
  using Answer = std::optional<NativeReconnectBinding>;
  // With nothing held there is no reason to queue. The values are copied here because the members
  // may change before the job runs.
  if (!enabled_ || !binding_) return Future<Answer>::ready(std::nullopt);
  uint64_t generation = generation_;
  std::string binding = *binding_;
  auto self = shared_from_this();
  return queue_.enqueue<Answer>(
      [self, generation, binding, requireAcknowledgement]() -> Future<Answer> {
        Future<std::optional<Json>> reading = self->readFile();
        std::optional<Json> existing = co_await reading;
        std::optional<std::string> stored =
            existing ? nonEmptyText(*existing, "binding") : std::nullopt;
        // An absent or retired file gives no stored value, which also differs from the held
        // binding. A file rewritten by another process is caught the same way, before anything is
        // published.
        if (self->generation_ != generation || stored != binding) co_return std::nullopt;
        Future<void> published = self->publish(binding, requireAcknowledgement);
        co_await published;
        // A retire during publishing already cleared the binding, so the caller must not connect
        // with it.
        if (self->generation_ != generation) co_return std::nullopt;
        co_return NativeReconnectBinding{binding, generation};
      });
}

bool NativeReconnectAuthority::isCurrent(const NativeReconnectBinding& binding) const {
  // The generation is compared as well as the text, so a binding prepared before a newer call
  // stays outdated. An unset binding equals no text.
  return enabled_ && binding.generation == generation_ && binding_ == binding.binding;
}

std::string NativeReconnectAuthority::bindHandoff(const std::string& handoff,
                                                  const std::string& binding) {
  auto parsed = base::json::parse(handoff);
  if (!parsed || !parsed->is_object()) {
    throw FormatException("Native reconnect requires a JSON object");
  }
  Json object = std::move(*parsed);
  auto schema = object.find("schema");
  // A text that is already a handoff keeps its members and only gains the binding. Anything else,
  // such as a bare profile, is wrapped first.
  if (schema == object.end() || *schema != kHandoffSchema) {
    // The bundle text goes in as it was passed, never re-encoded, so its signature still holds.
    object = Json::object();
    object["schema"] = kHandoffSchema;
    object["runtime_bundle_json"] = handoff;
  }
  // Replaces a binding that the handoff may already contain.
  object["native_session_binding"] = binding;
  return base::json::writeCompact(object);
}

// The shared authority for other platforms: it is disabled and has no publisher, so authorizing
// succeeds and no binding is ever in force.
std::shared_ptr<NativeReconnectAuthority> NativeReconnectAuthority::instance() {
  static const auto generic = std::make_shared<NativeReconnectAuthority>(
      [] { return Future<std::string>::ready(applicationSupportDirectory()); }, Publisher(), false,
      false);
  return generic;
}

Future<void> publishLinuxNativeSessionBinding(DaemonChannel& channel,
                                              std::optional<std::string> binding,
                                              bool requireAcknowledgement) {
  Json parameter = Json::object();
  parameter["native_session_binding"] = binding ? Json(*binding) : Json(nullptr);
  Future<engine::MethodResponse> invoked =
      channel.invoke("setNativeSessionBinding", base::json::writeCompact(parameter));
  engine::MethodResponse response = co_await invoked;
  // Without a required acknowledgement, a daemon that is absent or does not know the method is
  // acceptable. Other codes still fail, malformed replies included.
  auto tolerated = [&](const std::string& code) {
    return !requireAcknowledgement &&
           (code == "DAEMON_UNAVAILABLE" || code == "unsupported_method");
  };
  switch (response.kind) {
    case engine::MethodResponse::Kind::kNotImplemented:
      if (requireAcknowledgement) throw HostCallError("DAEMON_UNAVAILABLE");
      co_return;
    case engine::MethodResponse::Kind::kError:
      if (tolerated(response.code)) co_return;
      throw HostCallError(response.code, response.message);
    case engine::MethodResponse::Kind::kSuccess:
      break;
  }
  const auto* text = std::get_if<std::string>(&response.value);
  if (text == nullptr) throw HostCallError("DAEMON_INVALID_JSON");
  auto reply = base::json::parse(*text);
  if (!reply) throw HostCallError("DAEMON_INVALID_JSON");
  if (reply->is_object()) {
    auto ok = reply->find("ok");
    // Only the boolean true counts as success; a missing ok or the text "true" goes on to the
    // error handling.
    if (ok != reply->end() && ok->is_boolean() && ok->get<bool>()) co_return;
  }
  // An error text in the reply replaces this code and then gets the same tolerance as a transport
  // error. A reply with unsupported_method passes when no acknowledgement is required, whereas one
  // without an error text fails.
  std::string code = "DAEMON_INVALID_JSON";
  if (reply->is_object()) {
    auto error = reply->find("error");
    if (error != reply->end() && error->is_string()) code = error->get<std::string>();
  }
  if (tolerated(code)) co_return;
  throw HostCallError(code);
}

std::string applicationSupportDirectory() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the base directory rules ask. With /data the
  // application's folder lies directly below it; otherwise the usual .local/share below HOME is
  // used.
  if (dataHome != nullptr && dataHome[0] == '/') return std::string(dataHome) + "/vantorell";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/vantorell";
}

const base::state::Provider<std::string> applicationSupportDirectoryProvider(
    "applicationSupportDirectoryProvider",
    [](base::state::Ref&) { return applicationSupportDirectory(); });

// Created on first use and then shared, so everyone on Linux works with the same queue, generation
// and held binding.
const std::shared_ptr<NativeReconnectAuthority>& linuxNativeReconnectAuthority() {
  static const auto linux = std::make_shared<NativeReconnectAuthority>(
      [] { return Future<std::string>::ready(applicationSupportDirectory() + "/native-session"); },
      [](std::optional<std::string> binding, bool requireAcknowledgement) -> Future<void> {
        // Looked up for each publication, since the engine may be installed after this authority
        // was created.
        engine::BinaryMessenger* messenger = installedEngineMessenger();
        if (messenger == nullptr) {
          // Before start-up installed the engine there is no channel handler to reach.
          if (requireAcknowledgement) {
            return Future<void>::failed(
                std::make_exception_ptr(HostCallError("DAEMON_UNAVAILABLE")));
          }
          return Future<void>::ready();
        }
        auto channel = std::make_shared<EngineDaemonChannel>(*messenger);
        // The lambda object is gone once the call returns, while its coroutine may still be
        // waiting. Channel and binding are therefore parameters, which live in the coroutine
        // frame, and not captures.
        return [](std::shared_ptr<EngineDaemonChannel> ch, std::optional<std::string> b,
                  bool ack) -> Future<void> {
          Future<void> published = publishLinuxNativeSessionBinding(*ch, std::move(b), ack);
          co_await published;
        }(channel, std::move(binding), requireAcknowledgement);
      },
      true, true);
  return linux;
}

std::shared_ptr<NativeReconnectAuthority> platformNativeReconnectAuthority(
    const std::string& platform) {
  // The match is exact, so any other platform name gets the disabled authority.
  return platform == "linux" ? linuxNativeReconnectAuthority()
                             : NativeReconnectAuthority::instance();
}

}  // namespace clientcore::tunnel

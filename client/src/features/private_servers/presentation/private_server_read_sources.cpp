/*
 * Gives the import sheet its two ways to obtain configuration text, the desktop clipboard and a
 * picked file, each as a callable that starts one read when invoked and answers through a future.
 * A file read takes three steps: the file-selector channel returns a path, a worker opens and
 * checks the file, and the text comes back with a name suggested by the file's name. Dismissing
 * the picker ends in an empty result, not an error. Nothing is parsed here; size and encoding are
 * checked for files only.
 */
#include "client/src/features/private_servers/presentation/private_server_read_sources.h"

#include <fcntl.h>
#include <gtkmm/clipboard.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "base/async/offload.h"
#include "base/text/text.h"
#include "client/src/features/private_servers/domain/private_server_parser.h"
#include "client/src/features/private_servers/presentation/private_servers_texts.h"
#include "engine/method_channel.h"
#include "engine/plugins/file_selector/file_selector_plugin.h"

namespace clientcore::private_servers {

using base::async::Completer;
using base::async::Future;

namespace {

constexpr size_t kChunk = 16 * 1024;

// Closes the descriptor on every path out of the read.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A plain runtime_error, so the sheet shows its general read failure; only an oversized file is
// reported as PrivateServerImportException.
std::runtime_error readFailure() { return std::runtime_error("configuration file unreadable"); }

// Only `text` is lowered, so `suffix` must already be lower case: "Home.CONF" matches ".conf", but
// nothing would match ".CONF".
bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return base::text::asciiLower(text.substr(text.size() - suffix.size())) == suffix;
}

Future<std::optional<std::string>> pickFile(engine::BinaryMessenger& messenger, bool russian) {
  Completer<std::optional<std::string>> picked;
  auto channel =
      std::make_shared<engine::MethodChannel>(messenger, engine::plugins::kFileSelectorChannel);
  // The callback holds `channel`, which keeps it alive after this function returns and until the
  // answer arrives.
  channel->invokeMethod("openFile", openConfigurationFileArguments(russian),
                        [picked, channel](const engine::MethodResponse& r) mutable {
                          if (picked.isCompleted()) return;
                          if (r.kind != engine::MethodResponse::Kind::kSuccess) {
                            picked.completeError(std::make_exception_ptr(
                                std::runtime_error("file picker unavailable")));
                          } else if (const auto* path = std::get_if<std::string>(&r.value)) {
                            picked.complete(*path);
                          } else {
                            // A success without a string means that no file was chosen.
                            picked.complete(std::nullopt);
                          }
                        });
  return picked.future();
}

// `messenger` is a pointer and `russian` a value, so the coroutine frame keeps its own copies and
// does not depend on the source object that started it.
Future<std::optional<PrivateServerReadResult>> readFromFile(engine::BinaryMessenger* messenger,
                                                            bool russian) {
  Future<std::optional<std::string>> picking = pickFile(*messenger, russian);
  const std::optional<std::string> path = co_await picking;
  if (!path) co_return std::nullopt;
  Future<PrivateServerReadResult> reading =
      base::async::offload([p = *path] { return readConfigurationFile(p); });
  PrivateServerReadResult result = co_await reading;
  co_return result;
}

}  // namespace

PrivateServerReadSource clipboardReadSource() {
  return [] {
    Completer<std::optional<PrivateServerReadResult>> done;
    Glib::RefPtr<Gtk::Clipboard> clipboard = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
    // The slot keeps its own reference to the clipboard until the text arrives.
    clipboard->request_text([done, clipboard](const Glib::ustring& text) mutable {
      if (done.isCompleted()) return;
      if (text.empty()) {
        done.completeError(std::make_exception_ptr(std::runtime_error("clipboard has no text")));
      } else {
        done.complete(PrivateServerReadResult{text.raw(), std::nullopt});
      }
    });
    return done.future();
  };
}

PrivateServerReadSource fileReadSource(engine::BinaryMessenger& messenger, bool russian) {
  return [m = &messenger, russian] { return readFromFile(m, russian); };
}

engine::EncodableValue openConfigurationFileArguments(bool russian) {
  // The Apple type identifiers of this group mean nothing to the desktop's chooser.
  engine::EncodableMap group{
      {engine::EncodableValue("label"),
       engine::EncodableValue(std::string(texts::kChooseFile.in(russian)))},
      {engine::EncodableValue("mimeTypes"),
       engine::EncodableValue(
           engine::EncodableList{engine::EncodableValue("text/plain"),
                                 engine::EncodableValue("application/octet-stream")})},
      {engine::EncodableValue("extensions"),
       engine::EncodableValue(
           engine::EncodableList{engine::EncodableValue("conf"), engine::EncodableValue("txt")})},
  };
  return engine::EncodableValue(engine::EncodableMap{
      {engine::EncodableValue("acceptedTypeGroups"),
       engine::EncodableValue(engine::EncodableList{engine::EncodableValue(group)})}});
}

PrivateServerReadResult readConfigurationFile(const std::string& path) {
  // Non-blocking, so a FIFO without a writer fails below instead of hanging the worker.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) throw readFailure();
  struct stat st {};
  // Asking the open descriptor, not the path, makes the check apply to the very file that is read,
  // even if the path is replaced meanwhile.
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw readFailure();
  constexpr size_t kMax = PrivateServerParser::kMaxTextSize;
  if (st.st_size > static_cast<off_t>(kMax)) {
    throw PrivateServerImportException(PrivateServerImportError::tooLarge);
  }
  // The file may still grow while it is read: the limit holds for what is actually read.
  std::string bytes;
  std::array<char, kChunk> chunk{};
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw readFailure();
    }
    if (n == 0) break;
    // Checked before appending, so `bytes` never exceeds the limit: with 65,536 bytes held, one
    // more is refused, while exactly 65,536 followed by the end of the file passes.
    if (bytes.size() + static_cast<size_t>(n) > kMax) {
      throw PrivateServerImportException(PrivateServerImportError::tooLarge);
    }
    bytes.append(chunk.data(), static_cast<size_t>(n));
  }
  // Checked on the whole text, because a chunk border may split a multi-byte character.
  if (!base::text::validUtf8(bytes)) throw readFailure();
  const size_t slash = path.find_last_of('/');
  const std::string_view fileName = slash == std::string::npos
                                        ? std::string_view(path)
                                        : std::string_view(path).substr(slash + 1);
  return PrivateServerReadResult{std::move(bytes), suggestedServerName(fileName)};
}

std::optional<std::string> suggestedServerName(std::string_view fileName) {
  std::string_view name = fileName;
  // At most one extension goes: "home.conf.txt" becomes "home.conf", and "home.txt.conf" becomes
  // "home.txt".
  for (std::string_view extension : {".conf", ".txt"}) {
    if (endsWithNoCase(name, extension)) {
      name.remove_suffix(extension.size());
      break;
    }
  }
  if (!isValidPrivateServerName(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace clientcore::private_servers

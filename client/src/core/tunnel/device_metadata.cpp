/*
 * Gathers facts about the machine from small system files, the host name call and the user id.
 * Each source is read on its own, so one that fails leaves just its field unset. The root, host
 * name and user id can be supplied by the caller in place of the real ones.
 */
#include "client/src/core/tunnel/device_metadata.h"

#include <unistd.h>

#include <climits>

#include "base/async/offload.h"
#include "base/fs/state_file.h"
#include "base/text/text.h"

namespace clientcore::tunnel {
namespace {

constexpr size_t kReadLimit = 64 * 1024;

// A whole file as trimmed UTF-8 text; none on any failure, including a file over the bound.
std::optional<std::string> readTrimmed(const DeviceMetadataSources& sources, const char* path) {
  std::string full = sources.root;
  while (!full.empty() && full.back() == '/') full.pop_back();
  // Paths begin with a slash, so trailing ones are cut from the root first: "/tmp/r/" gives
  // "/tmp/r/etc/machine-id", and "/" becomes empty.
  full += path;
  // Asking for one byte beyond the bound tells a file of exactly 65536 bytes, which is accepted,
  // from a longer one, which is rejected rather than cut.
  auto text = base::fs::readFileUpTo(full, kReadLimit + 1);
  if (!text || text->size() > kReadLimit || !base::text::validUtf8(*text)) return std::nullopt;
  return std::string(base::text::trimSpace(*text));
}

bool isLineStart(std::string_view text, size_t pos) {
  if (pos == 0) return true;
  char previous = text[pos - 1];
  if (previous == '\n' || previous == '\r') return true;
  // U+2028 and U+2029 end lines too.
  return pos >= 3 && static_cast<unsigned char>(text[pos - 3]) == 0xE2 &&
         static_cast<unsigned char>(text[pos - 2]) == 0x80 &&
         (static_cast<unsigned char>(text[pos - 1]) == 0xA8 ||
          static_cast<unsigned char>(text[pos - 1]) == 0xA9);
}

}  // namespace

std::optional<std::string> osReleasePrettyName(std::string_view text) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  for (size_t pos = text.find(kKey); pos != std::string_view::npos;
       pos = text.find(kKey, pos + 1)) {
    if (!isLineStart(text, pos)) continue;
    size_t start = pos + kKey.size();
    if (start < text.size() && text[start] == '"') ++start;
    size_t end = text.find_first_of("\"\n", start);
    if (end == std::string_view::npos) end = text.size();
    // An empty value, as in PRETTY_NAME="", does not end the search; a later line with a value can
    // still win.
    if (end > start) return std::string(text.substr(start, end - start));
  }
  return std::nullopt;
}

DeviceMetadata readDeviceMetadataNow(const DeviceMetadataSources& sources) {
  DeviceMetadata m;
  if (auto osRelease = readTrimmed(sources, "/etc/os-release")) {
    m.osPrettyName = osReleasePrettyName(*osRelease);
  }
  if (sources.hostName) {
    m.hostName = sources.hostName;
  } else {
    char name[HOST_NAME_MAX + 1] = {};
    // The call gets one byte less than the zeroed buffer, so the name stays terminated even if it
    // is truncated.
    if (::gethostname(name, sizeof(name) - 1) == 0) m.hostName = std::string(name);
  }
  m.vendor = readTrimmed(sources, "/sys/class/dmi/id/sys_vendor");
  m.productName = readTrimmed(sources, "/sys/class/dmi/id/product_name");
  // An empty machine id would give every machine the same continuity id for one user.
  if (auto machineId = readTrimmed(sources, "/etc/machine-id"); machineId && !machineId->empty()) {
    uid_t uid = sources.uid.value_or(::getuid());
    // Machine id "abc" and user 1000 give "abc:1000", so users of one machine get different ids.
    m.continuityId = *machineId + ":" + std::to_string(uid);
  }
  return m;
}

base::async::Future<DeviceMetadata> readDeviceMetadata(DeviceMetadataSources sources) {
  // The sources are captured by value, since the work may run after this call has returned.
  return base::async::offload([sources] { return readDeviceMetadataNow(sources); });
}

}  // namespace clientcore::tunnel

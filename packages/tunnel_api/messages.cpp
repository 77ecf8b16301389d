/*
 * Turns the tunnel messages into positional lists and back, and carries them through the engine's
 * standard codec as extension values. On the way out, writeValue finds the message type inside an
 * extension value and writes its id byte, then its payload: an index for a phase, the list from
 * encode() for the others. On the way in, readValueOfType picks the type by id, reads the payload
 * as an ordinary value and hands lists to decode(), which takes them apart through FieldReader.
 * Fields have no names on the wire, so the order in each encode() must match the indices in its
 * decode(). Input that doesn't fit ends in CodecError.
 */
#include "packages/tunnel_api/tunnel_api.h"

namespace tunnel_api {
namespace {

using engine::CodecError;
using engine::EncodableList;
using engine::EncodableValue;

// An absent field becomes a null item instead of being left out, so the fields after it keep their
// positions.
template <typename T>
EncodableValue optionalValue(const std::optional<T>& value) {
  return value ? EncodableValue(*value) : EncodableValue();
}

// Reads one field of a message list; absent items (beyond the list) read as null.
class FieldReader {
 public:
  // Keeps a reference to the list and the bare pointer to the name, so both must outlive the
  // reader. The decoders below pass their own argument and a string literal.
  FieldReader(const EncodableList& list, const char* message) : list_(list), message_(message) {}

  const EncodableValue& at(size_t index) const {
    // Static, because at() returns a reference that must stay valid after the call.
    static const EncodableValue kNull;
    return index < list_.size() ? list_[index] : kNull;
  }

  // Null and beyond the end both give nullopt, but a value of another type throws. Nothing is
  // converted: an integer in a bool field is an error, not true.
  template <typename T>
  std::optional<T> optional(size_t index) const {
    const EncodableValue& value = at(index);
    if (value.isNull()) return std::nullopt;
    const T* typed = std::get_if<T>(&value);
    // fail() never returns, so typed is not null when it is dereferenced below.
    if (typed == nullptr) fail(index, "has the wrong type");
    return *typed;
  }

  // A missing item is reported like a null one: a LaunchableAppInfo list of one item fails with
  // "LaunchableAppInfo field 1 is null".
  template <typename T>
  T required(size_t index) const {
    std::optional<T> value = optional<T>(index);
    if (!value) fail(index, "is null");
    return *value;
  }

  // Counts items, null or not. A snapshot list of 18 fails with "TunnelSnapshot needs 19 fields,
  // got 18".
  void requireAtLeast(size_t count) const {
    if (list_.size() < count) {
      throw CodecError(std::string(message_) + " needs " + std::to_string(count) + " fields, got " +
                       std::to_string(list_.size()));
    }
  }

  [[noreturn]] void fail(size_t index, const char* why) const {
    throw CodecError(std::string(message_) + " field " + std::to_string(index) + " " + why);
  }

 private:
  const EncodableList& list_;
  const char* message_;
};

EncodableValue phaseValue(TunnelPhase phase) { return toEncodable(phase); }

}  // namespace

// The position of each item is its field number on the wire. Inserting or reordering items would
// make existing readers take the wrong field; a new one can only go at the end.
EncodableList TunnelSnapshot::encode() const {
  return EncodableList{
      phaseValue(phase),
      optionalValue(protocol),
      optionalValue(serverId),
      optionalValue(selectedProtocol),
      optionalValue(routingMode),
      optionalValue(connectedSinceMs),
      EncodableValue(txBytes),
      EncodableValue(rxBytes),
      optionalValue(lastHandshakeAtMs),
      EncodableValue(killSwitchArmed),
      EncodableValue(alwaysOnEnabled),
      EncodableValue(lockdownEnabled),
      optionalValue(includeAllNetworksEnabled),
      optionalValue(strictDnsRequired),
      optionalValue(dnsProofObserved),
      optionalValue(strictDnsProofId),
      optionalValue(lastErrorCode),
      optionalValue(lastErrorMessage),
      optionalValue(enforceRoutesEnabled),
      optionalValue(reservedInteger),
      optionalValue(filteringDegraded),
      optionalValue(killSwitchMode),
      optionalValue(killSwitchCapability),
      optionalValue(pauseResumesAtMs),
      optionalValue(pauseUnavailableReason),
      optionalValue(auxiliaryInteger1),
      optionalValue(auxiliaryText),
      optionalValue(auxiliaryInteger2),
      optionalValue(runtimeStartedAtMs),
  };
}

TunnelSnapshot TunnelSnapshot::decode(const EncodableList& list) {
  FieldReader f(list, "TunnelSnapshot");
  // Must come before the direct use of list[0] below, which has no bounds check of its own.
  f.requireAtLeast(kRequiredFieldCount);
  TunnelSnapshot s;
  if (list[0].isNull()) f.fail(0, "is null");
  // The phase is an extension value, which FieldReader's get_if on plain types can't unwrap. A
  // bare integer gives a null pointer here and is refused, even when it would be a valid index.
  // The null check above only gives that case its own error text.
  const TunnelPhase* phase = messageIn<TunnelPhase>(list[0]);
  if (phase == nullptr) f.fail(0, "has the wrong type");
  s.phase = *phase;
  s.protocol = f.optional<std::string>(1);
  s.serverId = f.optional<std::string>(2);
  s.selectedProtocol = f.optional<std::string>(3);
  s.routingMode = f.optional<std::string>(4);
  s.connectedSinceMs = f.optional<int64_t>(5);
  s.txBytes = f.required<int64_t>(6);
  s.rxBytes = f.required<int64_t>(7);
  s.lastHandshakeAtMs = f.optional<int64_t>(8);
  s.killSwitchArmed = f.required<bool>(9);
  s.alwaysOnEnabled = f.required<bool>(10);
  s.lockdownEnabled = f.required<bool>(11);
  // Fields 12 to 18 may be null, yet their items must exist because of the count check above.
  s.includeAllNetworksEnabled = f.optional<bool>(12);
  s.strictDnsRequired = f.optional<bool>(13);
  s.dnsProofObserved = f.optional<bool>(14);
  s.strictDnsProofId = f.optional<std::string>(15);
  s.lastErrorCode = f.optional<std::string>(16);
  s.lastErrorMessage = f.optional<std::string>(17);
  s.enforceRoutesEnabled = f.optional<bool>(18);
  // Items past the end read as null, which leaves the later fields absent.
  s.reservedInteger = f.optional<int64_t>(19);
  s.filteringDegraded = f.optional<bool>(20);
  s.killSwitchMode = f.optional<std::string>(21);
  s.killSwitchCapability = f.optional<std::string>(22);
  s.pauseResumesAtMs = f.optional<int64_t>(23);
  s.pauseUnavailableReason = f.optional<std::string>(24);
  s.auxiliaryInteger1 = f.optional<int64_t>(25);
  s.auxiliaryText = f.optional<std::string>(26);
  s.auxiliaryInteger2 = f.optional<int64_t>(27);
  s.runtimeStartedAtMs = f.optional<int64_t>(28);
  return s;
}

EncodableList AppleNetworkExtensionRepairResult::encode() const {
  return EncodableList{
      EncodableValue(platform),
      EncodableValue(supported),
      EncodableValue(action),
      EncodableValue(profileResetCount),
      EncodableValue(profileReloadCount),
      EncodableValue(thirdPartyProfilesUntouched),
      EncodableValue(onDemandRestored),
      optionalValue(reason),
      optionalValue(errorCode),
      optionalValue(errorMessage),
  };
}

AppleNetworkExtensionRepairResult AppleNetworkExtensionRepairResult::decode(
    const EncodableList& list) {
  FieldReader f(list, "AppleNetworkExtensionRepairResult");
  // Only the first seven items must exist. The reason and the two error fields may be null or
  // missing, though encode() writes them in any case.
  f.requireAtLeast(7);
  AppleNetworkExtensionRepairResult r;
  r.platform = f.required<std::string>(0);
  r.supported = f.required<bool>(1);
  r.action = f.required<std::string>(2);
  r.profileResetCount = f.required<int64_t>(3);
  r.profileReloadCount = f.required<int64_t>(4);
  r.thirdPartyProfilesUntouched = f.required<bool>(5);
  r.onDemandRestored = f.required<bool>(6);
  r.reason = f.optional<std::string>(7);
  r.errorCode = f.optional<std::string>(8);
  r.errorMessage = f.optional<std::string>(9);
  return r;
}

EncodableList LaunchableAppInfo::encode() const {
  return EncodableList{EncodableValue(packageId), EncodableValue(label)};
}

LaunchableAppInfo LaunchableAppInfo::decode(const EncodableList& list) {
  FieldReader f(list, "LaunchableAppInfo");
  // No count check is needed, since both fields are required and a missing one reads as null and
  // throws. Further items are ignored.
  return LaunchableAppInfo{f.required<std::string>(0), f.required<std::string>(1)};
}

EncodableList TunnelPermissionState::encode() const {
  return EncodableList{EncodableValue(flags[0]), EncodableValue(flags[1]),
                       EncodableValue(flags[2])};
}

TunnelPermissionState TunnelPermissionState::decode(const EncodableList& list) {
  FieldReader f(list, "TunnelPermissionState");
  // The outer braces build the struct, the inner ones its array. Braced items are evaluated left
  // to right, so the first bad flag is the one reported.
  return TunnelPermissionState{{f.required<bool>(0), f.required<bool>(1), f.required<bool>(2)}};
}

EncodableList TunnelInstallStatus::encode() const {
  return EncodableList{EncodableValue(flags[0]), EncodableValue(flags[1])};
}

TunnelInstallStatus TunnelInstallStatus::decode(const EncodableList& list) {
  FieldReader f(list, "TunnelInstallStatus");
  return TunnelInstallStatus{{f.required<bool>(0), f.required<bool>(1)}};
}

void TunnelApiCodecSerializer::writeValue(const EncodableValue& value,
                                          engine::ByteWriter& writer) const {
  const auto* custom = std::get_if<engine::CustomEncodableValue>(&value);
  if (custom == nullptr) {
    StandardCodecSerializer::writeValue(value, writer);
    return;
  }
  // The qualified call goes straight to the standard writer. That is enough for the lists passed
  // here, which hold only texts, integers, booleans and nulls.
  auto writeMessage = [&](uint8_t id, const EncodableList& fields) {
    writer.writeByte(id);
    StandardCodecSerializer::writeValue(EncodableValue(fields), writer);
  };
  if (const auto* phase = messageIn<TunnelPhase>(value)) {
    writer.writeByte(kTunnelPhaseId);
    // Widened to int64_t because the reader accepts only that type: index 7 is written as 129, 4,
    // 7 and seven zero bytes.
    writeValue(EncodableValue(static_cast<int64_t>(*phase)), writer);
  } else if (const auto* permission = messageIn<TunnelPermissionState>(value)) {
    writeMessage(kTunnelPermissionStateId, permission->encode());
  } else if (const auto* snapshot = messageIn<TunnelSnapshot>(value)) {
    writer.writeByte(kTunnelSnapshotId);
    // The snapshot's own phase is an extension value, so its list goes through this writer.
    writeValue(EncodableValue(snapshot->encode()), writer);
  } else if (const auto* install = messageIn<TunnelInstallStatus>(value)) {
    writeMessage(kTunnelInstallStatusId, install->encode());
  } else if (const auto* repair = messageIn<AppleNetworkExtensionRepairResult>(value)) {
    writeMessage(kAppleNetworkExtensionRepairResultId, repair->encode());
  } else if (const auto* app = messageIn<LaunchableAppInfo>(value)) {
    writeMessage(kLaunchableAppInfoId, app->encode());
  } else {
    StandardCodecSerializer::writeValue(value, writer);
  }
}

// The type byte is already consumed here; the payload is still in the reader.
EncodableValue TunnelApiCodecSerializer::readValueOfType(uint8_t type,
                                                         engine::ByteReader& reader) const {
  // Every nested value comes back through here, so this bounds the reader's recursion: a message
  // nested deeper than any of ours fails to decode instead of exhausting the stack.
  thread_local size_t depth = 0;
  // Checked before the increment and before leave exists, so a refused call doesn't change the
  // count. Depths 0 to 511 pass, and the 513th nested call throws.
  if (depth >= kMaxNesting) throw CodecError("message nested too deeply");
  ++depth;
  // Counts back on return and on exceptions alike. Without it a failed decode would leave the
  // thread's depth raised, and later messages would be refused.
  struct Leave {
    ~Leave() { --depth; }
  } leave;
  // Reads the payload as a complete value, which itself counts as one level deeper, then moves the
  // list out of the local value.
  auto readList = [&]() -> EncodableList {
    EncodableValue value = readValue(reader);
    auto* list = std::get_if<EncodableList>(&value);
    if (list == nullptr) throw CodecError("message " + std::to_string(type) + " is not a list");
    return std::move(*list);
  };
  switch (type) {
    case kTunnelPhaseId: {
      EncodableValue value = readValue(reader);
      if (value.isNull()) return EncodableValue();
      const auto* index = std::get_if<int64_t>(&value);
      if (index == nullptr) throw CodecError("tunnel phase is not an integer");
      // Checked before the cast, which would otherwise produce a TunnelPhase that matches no known
      // phase.
      if (*index < 0 || *index >= kTunnelPhaseCount) {
        throw CodecError("tunnel phase index " + std::to_string(*index) + " out of range");
      }
      return toEncodable(static_cast<TunnelPhase>(*index));
    }
    case kTunnelPermissionStateId:
      return toEncodable(TunnelPermissionState::decode(readList()));
    case kTunnelSnapshotId:
      return toEncodable(TunnelSnapshot::decode(readList()));
    case kTunnelInstallStatusId:
      return toEncodable(TunnelInstallStatus::decode(readList()));
    case kAppleNetworkExtensionRepairResultId:
      return toEncodable(AppleNetworkExtensionRepairResult::decode(readList()));
    case kLaunchableAppInfoId:
      return toEncodable(LaunchableAppInfo::decode(readList()));
    default:
      // Lists and other standard types are read here, and their items come back through this
      // method.
      return StandardCodecSerializer::readValueOfType(type, reader);
  }
}

// Built on the first call and shared from then on; initialization of a local static is
// thread-safe.
const engine::StandardMessageCodec& tunnelApiCodec() {
  static const engine::StandardMessageCodec codec(
      std::make_shared<const TunnelApiCodecSerializer>());
  return codec;
}

}  // namespace tunnel_api

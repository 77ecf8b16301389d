#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "base/json/json.h"

namespace clientcore::tunnel {

// The failure of a named-channel call to the tunnel host: a code, and an optional message and
// details as the host gave them. what() is the message when there is one, else the code.
class HostCallError : public std::runtime_error {
 public:
  explicit HostCallError(std::string code, std::optional<std::string> message = std::nullopt,
                         std::optional<base::json::Json> details = std::nullopt)
      : std::runtime_error(message.value_or(code)),
        code_(std::move(code)),
        message_(std::move(message)),
        details_(std::move(details)) {}

  const std::string& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }
  const std::optional<base::json::Json>& details() const { return details_; }

 private:
  std::string code_;
  std::optional<std::string> message_;
  std::optional<base::json::Json> details_;
};

}  // namespace clientcore::tunnel

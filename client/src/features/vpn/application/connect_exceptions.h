#pragma once

// The connect exceptions of tunnel control. Each carries its customer-facing reason and a
// message; what() is the text form: the class name, "(", the message and ")".

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "client/src/features/session/data/customer_connect_failure.h"

namespace clientcore::vpn {

class ConnectFailureWithMessage : public product_truth::CustomerConnectFailureException {
 public:
  ConnectFailureWithMessage(product_truth::CustomerConnectFailureReason reason,
                            std::string_view className, std::string message)
      : CustomerConnectFailureException(reason),
        message_(std::move(message)),
        text_(std::string(className) + "(" + message_ + ")") {}
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string message_;
  std::string text_;
};

// The subscription does not allow a connect; the reason says why (expired, device limit ...).
class SubscriptionBlockedException : public ConnectFailureWithMessage {
 public:
  SubscriptionBlockedException(product_truth::CustomerConnectFailureReason reason,
                               std::string message)
      : ConnectFailureWithMessage(reason, "SubscriptionBlockedException", std::move(message)) {}
};

// The platform cannot run the requested protocol or routing mode.
class PlatformProtocolUnsupportedException : public ConnectFailureWithMessage {
 public:
  explicit PlatformProtocolUnsupportedException(std::string message)
      : ConnectFailureWithMessage(product_truth::CustomerConnectFailureReason::protocolUnsupported,
                                  "PlatformProtocolUnsupportedException", std::move(message)) {}
};

// The service requires a newer client before it connects.
class UpdateRequiredException : public ConnectFailureWithMessage {
 public:
  explicit UpdateRequiredException(std::string message)
      : ConnectFailureWithMessage(product_truth::CustomerConnectFailureReason::updateRequired,
                                  "UpdateRequiredException", std::move(message)) {}
};

// A re-profile of a running tunnel could not go on; the cause, when known, is what stopped it.
class ActiveReprofileException : public std::runtime_error {
 public:
  explicit ActiveReprofileException(std::string message, std::exception_ptr cause = nullptr)
      : std::runtime_error("ActiveReprofileException(" + message + ")"),
        message_(std::move(message)),
        cause_(std::move(cause)) {}
  const std::string& message() const { return message_; }
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::string message_;
  std::exception_ptr cause_;
};

}  // namespace clientcore::vpn

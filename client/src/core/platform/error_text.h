#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace clientcore::platform {

// The text of a failure as logs show it: what() for standard exceptions, else its class name as
// errorClassName gives it.
std::string errorText(std::exception_ptr error);
// The failure's type name as the compiler has it, demangled and qualified
// ("base::async::FormatException"). Texts and log lines never show it: they use errorClassName.
std::string errorTypeName(std::exception_ptr error);

// A failure whose class name in texts is not its C++ name: names that begin with an underscore
// are reserved in C++, so such a class carries the name it goes by as a member.
class NamedErrorClass {
 public:
  virtual ~NamedErrorClass() = default;
  virtual std::string_view errorClassName() const noexcept = 0;
};

// The failure's class name as texts and log lines write it: the carried name of a
// NamedErrorClass, else the bare class name without namespace or template arguments
// ("StateError", "TimeoutException", "HostCallError"); "Null" without a failure.
std::string errorClassName(std::exception_ptr error);

}  // namespace clientcore::platform

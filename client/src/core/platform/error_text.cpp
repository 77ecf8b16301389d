/*
 * Turns a stored exception into text by rethrowing it and seeing which catch clause takes it.
 * errorText falls back to errorClassName for anything that is not a std::exception, and
 * errorClassName falls back to the demangled type name cut down to its last component.
 */
#include "client/src/core/platform/error_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace clientcore::platform {

std::string errorText(std::exception_ptr error) {
  // Lower case here, while the two name functions give "Null".
  if (!error) return "null";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return errorClassName(std::current_exception());
  }
}

std::string errorTypeName(std::exception_ptr error) {
  if (!error) return "Null";
  try {
    std::rethrow_exception(error);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) return "unknown";
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, so free releases it. If demangling fails, the
    // mangled name is returned instead.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? name.get() : type->name();
  }
}

namespace {

// "a::b<c::d>::E<f>" gives "E": the last scope component outside template brackets.
std::string bareClassName(std::string_view qualified) {
  // In the example above, the "::" between c and d is at depth 1 and is skipped; start ends at 12
  // and end at 13, which leaves "E".
  int depth = 0;
  size_t start = 0;
  size_t end = qualified.size();
  for (size_t i = 0; i < qualified.size(); ++i) {
    char c = qualified[i];
    if (c == '<') {
      if (depth == 0) end = i;
      ++depth;
    } else if (c == '>') {
      --depth;
    } else if (depth == 0 && c == ':' && i + 1 < qualified.size() && qualified[i + 1] == ':') {
      start = i + 2;
      end = qualified.size();
      ++i;
    }
  }
  if (end < start) end = qualified.size();
  return std::string(qualified.substr(start, end - start));
}

}  // namespace

std::string errorClassName(std::exception_ptr error) {
  if (!error) return "Null";
  try {
    std::rethrow_exception(error);
  } catch (const NamedErrorClass& named) {
    return std::string(named.errorClassName());
  } catch (...) {
    return bareClassName(errorTypeName(error));
  }
}

}  // namespace clientcore::platform

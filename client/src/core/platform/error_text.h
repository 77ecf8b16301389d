#pragma once

#include <exception>
#include <string>

namespace clientcore::platform {

// The text of a failure as logs show it (what() for standard exceptions).
std::string errorText(std::exception_ptr error);
// The failure's type name as the program knows it (demangled), for lines that must not carry the
// message itself.
std::string errorTypeName(std::exception_ptr error);

}  // namespace clientcore::platform

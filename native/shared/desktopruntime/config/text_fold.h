#pragma once

#include <string>
#include <string_view>

namespace desktopruntime::config {

// Every letter of a UTF-8 text in its lower-case form (simple Unicode mapping), so that
// selectors written in capitals of any script compare equal to their lower-case spelling.
std::string lowerText(std::string_view text);

// lowerText of the text with surrounding Unicode white space removed.
std::string trimLower(std::string_view text);

}  // namespace desktopruntime::config

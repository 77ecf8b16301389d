#pragma once

// The text the sign-in page shows for a failed browser sign-in.

#include <exception>
#include <string>

namespace clientcore::onboarding {

// A full device list names the counts when the refusal carries them; a time-out asks to check
// the connection; anything else is the generic text.
std::string browserSignInErrorMessage(const std::exception_ptr& failure, bool russian,
                                      const std::string& supportHandle);

}  // namespace clientcore::onboarding

#pragma once

// The texts of the sign-in page that depend on an outcome: a failed browser sign-in, a refused
// activation, and how many device slots other apps hold.

#include <exception>
#include <optional>
#include <string>

#include "client/src/features/onboarding/presentation/activation_submission.h"

namespace clientcore::onboarding {

// The text of a failure nothing more is known about.
std::string genericErrorText(bool russian);

// A full device list names the counts when the refusal carries them; a time-out asks to check
// the connection; anything else is the generic text.
std::string browserSignInErrorMessage(const std::exception_ptr& failure, bool russian,
                                      const std::string& supportHandle);

// None without an error code.
std::optional<std::string> activationErrorText(std::optional<ActivationUiErrorCode> code,
                                               bool russian);

enum class RussianPluralClass { one, few, many };
RussianPluralClass russianPluralClass(int64_t count);

// "2 slots are used" / "2 места заняты" (count at least 1), without the suffix.
std::string externalOccupancyText(int64_t count, bool russian);

// The account's device page on the web base URL: its path and query replaced, its other parts
// kept; none when the base cannot be parsed or the allow-list refuses the result.
std::optional<std::string> deviceManagementUrl(const std::string& webBaseUrl);

}  // namespace clientcore::onboarding

#pragma once

// The one-line location of the band layout, decided from the view model.

#include <optional>
#include <string>

#include "client/src/features/home/presentation/home_view_model.h"

namespace clientcore::home {

struct BandLocationLineModel {
  // No country chosen: a bolt and "Automatic" instead of a flag.
  bool automatic = false;
  std::optional<std::string> flagCode;
  // In the primary text colour.
  std::string primary;
  // After two blanks, in the tertiary text colour; absent when there is nothing to add.
  std::optional<std::string> secondary;
  bool operator==(const BandLocationLineModel&) const = default;
};

BandLocationLineModel bandLocationLine(const HomeViewModel& viewModel);

}  // namespace clientcore::home

#pragma once

// What ui tests read of a shown part by its keys: the keyed widget, which must carry its key as
// its accessible id too, whether it is drawn, and whether a text is drawn.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "packages/ui_kit/testing/widget_tree.h"

namespace brisel::testing {

// The widget keyed `key` under `root` (none when there is no root); one found without the key as
// its accessible id fails the test.
inline Gtk::Widget* keyedUnder(Gtk::Widget* root, const std::string& key) {
  Gtk::Widget* w = root != nullptr ? byKey(*root, key) : nullptr;
  if (w != nullptr) {
    EXPECT_EQ(accessibleId(*w), key);
  }
  return w;
}

inline bool drawnUnder(Gtk::Widget* root, const std::string& key) {
  Gtk::Widget* w = keyedUnder(root, key);
  return w != nullptr && w->get_mapped();
}

inline bool showsText(Gtk::Widget& root, const std::string& text) {
  const auto texts = shownTexts(root);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace brisel::testing

#pragma once

// A popup menu as the window logic builds it: entries in order, each a
// command id with its text and check mark, or a separator.

#include <string>
#include <vector>

#include "platform/window/window_messages.h"

namespace corvane::platform::window {

struct PopupMenu {
  struct Item {
    UINT id = 0;  // 0 for a separator
    std::string text;
    bool checked = false;
    bool separator = false;
  };
  std::vector<Item> items;

  void appendItem(UINT id, std::string text, bool checked = false) {
    items.push_back({id, std::move(text), checked, false});
  }
  void appendSeparator() { items.push_back({0, {}, false, true}); }
  bool has(UINT id) const {
    for (const auto& i : items)
      if (!i.separator && i.id == id) return true;
    return false;
  }
};

}  // namespace corvane::platform::window

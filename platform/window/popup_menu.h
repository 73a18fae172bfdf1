#pragma once

// A popup menu as the window logic builds it: entries in order, each a
// command id with its text, check mark and enabling, or a separator.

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
    bool disabled = false;  // shown greyed; cannot be chosen
  };
  std::vector<Item> items;

  void appendItem(UINT id, std::string text, bool checked = false, bool disabled = false) {
    items.push_back({id, std::move(text), checked, false, disabled});
  }
  void appendSeparator() { items.push_back({0, {}, false, true, false}); }
  bool has(UINT id) const { return find(id) != nullptr; }
  // Whether the id can be chosen: an item of the menu that is enabled.
  bool offers(UINT id) const {
    const Item* i = find(id);
    return i != nullptr && !i->disabled;
  }
  const Item* find(UINT id) const {
    for (const auto& i : items)
      if (!i.separator && i.id == id) return &i;
    return nullptr;
  }
};

}  // namespace corvane::platform::window

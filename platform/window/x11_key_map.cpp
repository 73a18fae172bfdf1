/*
 * Turns X11 keysyms into the virtual-key codes carried by key messages. Runs of consecutive
 * keysyms (letters of either case, digits, F1 to F24, keypad digits) map by offset from the first
 * keysym of the run, and the remaining keys map one by one in the switch. Any other keysym gives
 * 0, and the pump drops a key event with that code.
 */
#include "platform/window/x11_key_map.h"

#include <X11/keysym.h>

#include "platform/window/window_messages.h"

namespace corvane::platform::window {

int virtualKeyFromKeysym(std::uint64_t keysym) {
  // Both cases land on capitals by offset, e.g. XK_c is XK_a + 2, giving 'A' + 2 = 'C'.
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<int>('A' + (keysym - XK_a));
  if (keysym >= XK_A && keysym <= XK_Z) return static_cast<int>('A' + (keysym - XK_A));
  if (keysym >= XK_0 && keysym <= XK_9) return static_cast<int>('0' + (keysym - XK_0));
  // F5 is XK_F1 + 4, so it gives VK_F1 + 4.
  if (keysym >= XK_F1 && keysym <= XK_F24) return VK_F1 + static_cast<int>(keysym - XK_F1);
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return VK_NUMPAD0 + static_cast<int>(keysym - XK_KP_0);
  switch (keysym) {
    case XK_BackSpace: return VK_BACK;
    case XK_Tab: return VK_TAB;
    // Main Return and keypad Enter give the same code, so window logic cannot tell them apart.
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_Pause: return VK_PAUSE;
    case XK_Caps_Lock: return VK_CAPITAL;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_End: return VK_END;
    case XK_Home: return VK_HOME;
    case XK_Left: return VK_LEFT;
    case XK_Up: return VK_UP;
    case XK_Right: return VK_RIGHT;
    case XK_Down: return VK_DOWN;
    case XK_Insert: return VK_INSERT;
    case XK_Delete: return VK_DELETE;
    case XK_KP_Multiply: return VK_MULTIPLY;
    case XK_KP_Add: return VK_ADD;
    case XK_KP_Subtract: return VK_SUBTRACT;
    case XK_KP_Decimal: return VK_DECIMAL;
    case XK_KP_Divide: return VK_DIVIDE;
    case XK_Num_Lock: return VK_NUMLOCK;
    case XK_Scroll_Lock: return VK_SCROLL;
    case XK_Shift_L: return VK_LSHIFT;
    case XK_Shift_R: return VK_RSHIFT;
    case XK_Control_L: return VK_LCONTROL;
    case XK_Control_R: return VK_RCONTROL;
    case XK_Alt_L: return VK_LMENU;
    case XK_Alt_R:
    // AltGr (ISO_Level3_Shift) is reported as the right Alt key.
    case XK_ISO_Level3_Shift: return VK_RMENU;
    default: return 0;
  }
}

}  // namespace corvane::platform::window

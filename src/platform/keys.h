// The codes of the keys as a PC keyboard gives them, which the console acts
// on: a character code, or key_extended followed by the key's scan code for a
// cursor or function key. A terminal's bytes for a key are turned into these
// (decode_key), so the line editor and "Press any key" work as on the PC.
#pragma once

namespace platform {

constexpr int key_extended = 0;  // a scan code follows as the second code
constexpr int key_ctrl_a = 1;
constexpr int key_ctrl_c = 3;
constexpr int key_ctrl_d = 4;
constexpr int key_ctrl_f = 6;
constexpr int key_backspace = 8;
constexpr int key_enter = 13;
constexpr int key_ctrl_s = 19;
constexpr int key_escape = 27;

// What terminal_read_key gives in place of a key.
constexpr int key_break = -1;      // a break was noted while waiting
constexpr int key_input_end = -2;  // no keyboard, or it has gone

// The byte most terminals send for the Backspace key; it is key_backspace.
constexpr int byte_delete = 127;

// Scan codes, the second code of an extended key.
constexpr int scan_none = 0;  // a sequence of no PC key
constexpr int scan_ctrl_at = 3;
constexpr int scan_f1 = 59;  // F1 to F10 are 59 to 68
constexpr int scan_f6 = 64;
constexpr int scan_home = 71;
constexpr int scan_up = 72;
constexpr int scan_page_up = 73;
constexpr int scan_left = 75;
constexpr int scan_right = 77;
constexpr int scan_end = 79;
constexpr int scan_down = 80;
constexpr int scan_page_down = 81;
constexpr int scan_insert = 82;
constexpr int scan_delete = 83;

}  // namespace platform

// The player window's commands as its tool bar and menus show them: text,
// icon, group and the key that runs each in the view (the user's key map
// first, then the fixed keys), and the play state the tool bar's bitmap
// stands for.
#pragma once

#include <string>
#include <vector>

class EditorSettings;

enum class PlayerGroup { play, marks, edit, file };

struct PlayerCommandItem {
  int id;
  const char* text;  // menu text, without the key
  const char* icon;  // ":/icons/player/<icon>.svg"
  PlayerGroup group;
  bool checkable;
};

// Every view command, in menu and tool bar order.
const std::vector<PlayerCommandItem>& player_command_items();
const PlayerCommandItem* player_command_item(int id);
// The keys that run a command in the view, as a menu shows them ("D",
// "L, Right", "G"); empty when none.
std::string player_command_keys(const EditorSettings& settings, int id);
// "<text>\t<keys>" for a menu item; the text with "(keys)" for a tip.
std::string player_menu_text(const EditorSettings& settings, int id);
std::string player_tip_text(const EditorSettings& settings, int id);

// What a tool bar bitmap (140-158) shows: the play state (0 idle, 1
// forward, 2 reverse) at a speed (0 normal, 1 medium, 2 fast).
struct PlayStateShown {
  int play = 0;
  int speed = 0;
};
PlayStateShown play_state_of_bitmap(int bitmap_id);

/*
 * Describes the player view's commands: menu text, icon, group, whether checkable, and the keys
 * shown next to them. kKeys pairs each command id with its key-map entry and any fixed key.
 * player_command_keys joins the mapped key's name and the fixed key, and the menu and tip texts
 * add that to the item's text. play_state_of_bitmap turns a tool bar bitmap id into a play state
 * and speed.
 */
#include "app/editor/player_commands.h"

#include "app/editor/player_view.h"
#include "app/shell/editor_settings.h"

namespace {

// map_key is kNotMapped when the key map holds no entry for the command; fixed is null when no
// fixed key exists.
struct KeyOf {
  int id;
  KeyCommand map_key;
  const char* fixed;  // keys no map changes
};

// A command whose key the key map does not hold.
constexpr KeyCommand kNotMapped = KeyCommand(0);

// Looked up by id, first match. Each id in player_command_items has one entry here, so the order
// does not matter.
const KeyOf kKeys[] = {
    {pcmd::kPlayForward, KeyCommand::PlayForward, "Space"},
    {pcmd::kReversePlay, KeyCommand::PlayReverse, nullptr},
    {pcmd::kStepForward, KeyCommand::StepForward, "Right"},
    {pcmd::kStepBackward, KeyCommand::StepBackward, "Left"},
    {pcmd::kSpeedSwitch, KeyCommand::PlaySpeed, nullptr},
    {pcmd::kGoStart, KeyCommand::Home, "Home"},
    {pcmd::kGoEnd, KeyCommand::End, "End"},
    {pcmd::kJumpBack, KeyCommand::PageUp, "Up"},
    {pcmd::kJumpForward, KeyCommand::PageDown, "Down"},
    {pcmd::kPlaySegment, KeyCommand::PlaySegment, nullptr},
    {pcmd::kToggleAudio, KeyCommand::AudioToggle, nullptr},
    {pcmd::kMarkIn, KeyCommand::MarkIn, nullptr},
    {pcmd::kMarkOut, KeyCommand::MarkOut, nullptr},
    {pcmd::kMarkInsert, KeyCommand::MarkInsert, nullptr},
    {pcmd::kGotoMarkIn, KeyCommand::GotoMarkIn, "["},
    {pcmd::kGotoMarkOut, KeyCommand::GotoMarkOut, "]"},
    {pcmd::kGotoInsert, KeyCommand::GotoInsert, "\\"},
    {pcmd::kCut, KeyCommand::Cut, nullptr},
    {pcmd::kCopy, KeyCommand::Copy, nullptr},
    {pcmd::kPaste, KeyCommand::Paste, nullptr},
    {pcmd::kInsert, KeyCommand::Insert, nullptr},
    {pcmd::kMerge, kNotMapped, nullptr},
    {pcmd::kTrimLeft, KeyCommand::TrimLeft, nullptr},
    {pcmd::kTrimRight, KeyCommand::TrimRight, nullptr},
    {pcmd::kUndo, KeyCommand::Undo, nullptr},
    {pcmd::kRedo, KeyCommand::Redo, nullptr},
    {pcmd::kSave, KeyCommand::Save, nullptr},
    {pcmd::kGopTrim, KeyCommand::GopTrim, nullptr},
    {pcmd::kSnapshot, KeyCommand::Snapshot, nullptr},
    {pcmd::kFileInformation, KeyCommand::FileInformation, nullptr},
};

// Only digits and upper-case letters get a name; any other code gives an empty one, and only the
// fixed key is shown.
std::string key_name(int vk) {
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return std::string(1, char(vk));
  return {};
}

}  // namespace

const std::vector<PlayerCommandItem>& player_command_items() {
  using G = PlayerGroup;
  // Built once on first call; player_command_item returns pointers into it.
  static const std::vector<PlayerCommandItem> items = {
      {pcmd::kPlayForward, "Play Forward / Stop", "play", G::play, true},
      {pcmd::kReversePlay, "Reverse Play / Stop", "reverse", G::play, true},
      {pcmd::kStepBackward, "Step Backward", "step_backward", G::play, false},
      {pcmd::kStepForward, "Step Forward", "step_forward", G::play, false},
      {pcmd::kSpeedSwitch, "Speed Switch", "speed0", G::play, false},
      {pcmd::kGoStart, "Go to Start", "go_start", G::play, false},
      {pcmd::kJumpBack, "Jump Back", "jump_back", G::play, false},
      {pcmd::kJumpForward, "Jump Forward", "jump_forward", G::play, false},
      {pcmd::kGoEnd, "Go to End", "go_end", G::play, false},
      {pcmd::kPlaySegment, "Play Segment", "play_segment", G::play, true},
      {pcmd::kToggleAudio, "Toggle Audio", "audio", G::play, true},
      {pcmd::kMarkIn, "Mark In", "mark_in", G::marks, false},
      {pcmd::kMarkOut, "Mark Out", "mark_out", G::marks, false},
      {pcmd::kMarkInsert, "Mark Insert", "mark_insert", G::marks, false},
      {pcmd::kGotoMarkIn, "Goto Mark In", "goto_mark_in", G::marks, false},
      {pcmd::kGotoMarkOut, "Goto Mark Out", "goto_mark_out", G::marks, false},
      {pcmd::kGotoInsert, "Goto Insert", "goto_insert", G::marks, false},
      {pcmd::kUndo, "Undo", "undo", G::edit, false},
      {pcmd::kRedo, "Redo", "redo", G::edit, false},
      {pcmd::kCut, "Cut", "cut", G::edit, false},
      {pcmd::kCopy, "Copy to Video Clipboard", "copy", G::edit, false},
      {pcmd::kPaste, "Paste at Insert", "paste", G::edit, false},
      {pcmd::kInsert, "Insert...", "insert", G::edit, false},
      {pcmd::kMerge, "Merge", "merge", G::edit, false},
      {pcmd::kTrimLeft, "Trim Left", "trim_left", G::edit, false},
      {pcmd::kTrimRight, "Trim Right", "trim_right", G::edit, false},
      {pcmd::kSave, "Save...", "save", G::file, true},
      {pcmd::kGopTrim, "GOP Trim...", "gop_trim", G::file, true},
      {pcmd::kSnapshot, "Snapshot...", "snapshot", G::file, false},
      {pcmd::kFileInformation, "File Information...", "file_info", G::file, false},
  };
  return items;
}

// Linear search; an unknown id gives nullptr.
const PlayerCommandItem* player_command_item(int id) {
  for (const PlayerCommandItem& item : player_command_items())
    if (item.id == id) return &item;
  return nullptr;
}

std::string player_command_keys(const EditorSettings& settings, int id) {
  for (const KeyOf& k : kKeys) {
    if (k.id != id) continue;
    // A mapped 'L' for a command with fixed "Right" gives "L, Right". If the mapped key has no
    // name, only "Right" is shown.
    std::string out = k.map_key != kNotMapped ? key_name(settings.key(k.map_key)) : std::string();
    if (k.fixed) out += (out.empty() ? "" : ", ") + std::string(k.fixed);
    // Merge's key is its own only while no command of the map takes it.
    if (id == pcmd::kMerge) out = key_name(settings.merge_key());
    return out;
  }
  // An id with no kKeys entry has no keys.
  return {};
}

std::string player_menu_text(const EditorSettings& settings, int id) {
  const PlayerCommandItem* item = player_command_item(id);
  if (!item) return {};
  const std::string keys = player_command_keys(settings, id);
  // A command with keys reads as "Cut\tX"; with none, just the text.
  return keys.empty() ? item->text : std::string(item->text) + "\t" + keys;
}

std::string player_tip_text(const EditorSettings& settings, int id) {
  const PlayerCommandItem* item = player_command_item(id);
  if (!item) return {};
  std::string text = item->text;
  // A trailing "..." is dropped for tips: "Save..." with key "S" gives "Save (S)". A text of only
  // "..." is kept.
  if (text.size() > 3 && text.compare(text.size() - 3, 3, "...") == 0) text.resize(text.size() - 3);
  const std::string keys = player_command_keys(settings, id);
  return keys.empty() ? text : text + " (" + keys + ")";
}

PlayStateShown play_state_of_bitmap(int id) {
  // 151 is read as 141, and so on for the trim window's ids.
  if (id >= 150) id -= 10;  // the trim window's set
  switch (id) {
    // Forward at speed 0, 1, 2 is 141, 147, 144; reverse is 142, 148, 145; 146 and 143 are idle at
    // speeds 1 and 2. Any other id, 140 included, is idle at normal speed.
    case 141: return {1, 0};
    case 147: return {1, 1};
    case 144: return {1, 2};
    case 142: return {2, 0};
    case 148: return {2, 1};
    case 145: return {2, 2};
    case 146: return {0, 1};
    case 143: return {0, 2};
    default: return {0, 0};
  }
}

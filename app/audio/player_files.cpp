/*
 * Reads and writes the player's config file and play lists, and does the slow parts (file checks,
 * list reads, opening the saved track) as queued work whose returned closure then applies the
 * result. LoadConfig applies folders, volume, loop modes and equalizer at once, keeps the parsed
 * list in restoring_, and queues a probe whose result reaches FinishRestore, which installs the
 * list and reopens the saved track, place and segment. While restoring_ is set and the list is
 * still empty, SaveConfig writes back what was read. Every list replacement goes through
 * TakeListRead and ListRead. Calls that change the list or track take hold_feed first, so the
 * feeding thread never decodes meanwhile.
 */
#include <algorithm>

#include "app/audio/audio_player.h"
#include "app/shell/kept_file.h"
#include "platform/services.h"

namespace {

// Everything before the last slash: "a/b/c.m3u" gives "a/b". A path with no slash, or only a
// leading one as in "/x.m3u", gives an empty string.
std::string folder_of(const std::string& path) {
  const size_t p = path.find_last_of('/');
  return p == std::string::npos ? std::string() : path.substr(0, p);
}

}  // namespace

// Empty when there is no paths service or the config folder is empty. SaveConfig then writes
// nothing and LoadConfig returns defaults.
std::string AudioPlayer::config_path() const {
  const std::string folder = platform().paths ? platform().paths->config_folder() : std::string();
  return folder.empty() ? std::string() : folder + "/" + kPlayerConfigName;
}

bool AudioPlayer::SaveConfig(const std::array<int, 4>& window, std::time_t when) {
  const std::string path = config_path();
  if (path.empty()) return false;
  PlayerConfig c;
  c.track_index = current_;
  c.position = slider_;
  c.editor = editor_mode_ ? 1 : 0;
  // While a segment is marked (mark_state_ 2), the segment's loop is stored in place of the track
  // loop. Any other mark state is stored as 0.
  c.loop = int(mark_state_ == 2 ? segment_loop_ : loop_);
  c.loop_player = int(player_loop_);
  c.mark_state = mark_state_ == 2 ? 2 : 0;
  c.mark_start = mark_start_;
  c.mark_end = mark_end_;
  // Closed before the play list read was in: the list, track, place and
  // segment go back as they were read, not lost to an empty window.
  const bool unread = restoring_ && list_.empty();
  // Only list, track, place, editor and marks come from the read; folders, window and volume below
  // are always the current ones.
  if (unread) {
    const PlayerConfig& r = restoring_->read;
    c.track_index = r.track_index;
    c.position = r.position;
    c.editor = r.editor;
    c.mark_state = r.mark_state;
    c.mark_start = r.mark_start;
    c.mark_end = r.mark_end;
  }
  c.init_path = folders.track;
  c.list_path = folders.list;
  c.lyrics_path = folders.lyrics;
  c.insert_path = folders.insert;
  c.insert_scale[0] = folders.insert_scale[0];
  c.insert_scale[1] = folders.insert_scale[1];
  c.save_path = folders.save;
  c.left = window[0];
  c.top = window[1];
  c.right = window[2];
  c.bottom = window[3];
  c.volume = volume_;
  return write_kept_file(path, format_player_config(c, unread ? restoring_->listed : list_, equalizer, when));
}

// Returns the count of entries written and 0 on failure. An empty list written without error also
// gives 0.
int AudioPlayer::WriteTrackList(const std::string& path) {
  if (!write_kept_file(path, format_track_list(list_, equalizer))) return 0;
  return int(list_.size());
}

void AudioPlayer::WriteTrackListLater(const std::string& path, std::function<void(bool)> done) {
  // The text is formatted now, so edits made before the queued write runs do not reach the file.
  // done may be empty; it gets whether the write succeeded.
  writes_.add([path, text = format_track_list(list_, equalizer), done]() -> std::function<void()> {
    const bool written = write_kept_file(path, text);
    return [done, written] {
      if (done) done(written);
    };
  });
}

// Each stream entry (stream_id != 0) is numbered by how many entries of its file list_ already
// holds, plus one. With two "a.ts" entries listed, a new "a.ts" stream gets place 3. Entries with
// stream_id 0 get place 0.
void AudioPlayer::ListRead(std::vector<AudioTrackEntry> entries) {
  for (AudioTrackEntry& e : entries) {
    // The place of a stream is not stored: count the file's entries.
    e.place = 0;
    if (e.stream_id != 0) {
      e.place = 1;
      for (const AudioTrackEntry& x : list_) e.place += x.path == e.path ? 1 : 0;
    }
    AppendEntry(e);
  }
}

int AudioPlayer::ReadTrackList(const std::string& path) {
  auto hold = hold_feed();
  std::string text;
  // An unreadable file returns 0 and leaves list, pending adds and equalizer untouched.
  if (!read_kept_file(path, &text)) return 0;
  TrackListRead r = parse_track_list(text, file_readable);
  // Adds asked for before the list was replaced go with the old list.
  if (!r.entries.empty()) DropPending();
  return TakeListRead(std::move(r));
}

int AudioPlayer::TakeListRead(TrackListRead r) {
  // An empty read never replaces a non-empty list: 0 is returned and even a read equalizer is not
  // applied. Over an empty list the equalizer is still taken.
  if (r.entries.empty() && !list_.empty()) return 0;
  if (!r.entries.empty()) {
    // Play stops and the track closes before the new entries are appended, so nothing plays from a
    // cleared list.
    if (playing_) StopPlay();
    list_.clear();
    CloseTrack();
    ListRead(std::move(r.entries));
  }
  if (r.equalizer_read) equalizer = r.equalizer;
  changed();
  return int(list_.size());
}

void AudioPlayer::LoadPlayList(const std::string& path, bool play) {
  // Adds asked for before it land first and go with the old list; those
  // asked for after it land in the new one.
  probes_.add([this, path, play]() -> std::function<void()> {
    auto r = std::make_shared<TrackListRead>();
    std::string text;
    if (read_kept_file(path, &text)) *r = parse_track_list(text, file_readable);
    return [this, path, play, r] {
      auto hold = hold_feed();
      // The playing file's path is taken before the list is replaced. If the new list holds the
      // same file, that index is reopened; otherwise next_track_index from -1 picks the entry.
      const std::string playing_path = current_ >= 0 ? list_[size_t(current_)].path : std::string();
      if (TakeListRead(std::move(*r)) > 0) {
        folders.list = folder_of(path);
        int open = -1;
        for (size_t i = 0; i < list_.size() && open < 0; ++i)
          if (!playing_path.empty() && list_[i].path == playing_path) open = int(i);
        if (open < 0) open = next_track_index(list_, -1, LoopMode::None, {});
        if (open >= 0) OpenPlayTrackLater(open, play, false);
      }
      // Called whether or not the read gave entries.
      if (on_list_read) on_list_read();
    };
  });
}

PlayerConfig AudioPlayer::LoadConfig() {
  auto hold = hold_feed();
  PlayerConfig c;
  const std::string path = config_path();
  std::string text;
  // No path or no readable file: default values are returned and no player state changes.
  if (path.empty() || !read_kept_file(path, &text)) return c;
  c = parse_player_config(text);
  folders.track = c.init_path;
  folders.list = c.list_path;
  folders.lyrics = c.lyrics_path;
  folders.insert = c.insert_path;
  folders.insert_scale[0] = c.insert_scale[0];
  folders.insert_scale[1] = c.insert_scale[1];
  folders.save = c.save_path;
  // A negative volume is left unapplied, and the current volume stays.
  if (c.volume >= 0) SetVolume(c.volume);
  player_loop_ = LoopMode(c.loop_player);
  // Opening the track must not change the loop mode read.
  loop_ = LoopMode(c.loop);
  // The equalizer is the window's at once; checking the listed files
  // waits for the background.
  TrackListRead listed = parse_track_list(text, nullptr);
  if (listed.equalizer_read) equalizer = listed.equalizer;
  if (!listed.entries.empty()) {
    // Set before the probe is queued, so a SaveConfig before FinishRestore writes this list back.
    restoring_ = std::make_unique<Restore>(Restore{c, std::move(listed.entries)});
    probes_.add([this, text, c, open = deps_.open_track]() -> std::function<void()> {
      auto entries = std::make_shared<std::vector<AudioTrackEntry>>(parse_track_list(text, file_readable).entries);
      auto settled = std::make_shared<PlayerConfig>(c);
      // Settled against the checked entries' count, which may differ from the unchecked count used
      // for the returned config.
      settle_player_config(settled.get(), int(entries->size()));
      auto opened = std::make_shared<Opened>();
      if (!entries->empty() && settled->track_index >= 0)
        *opened = open_entry(open, (*entries)[size_t(settled->track_index)]);
      return [this, entries, settled, opened] { FinishRestore(std::move(*entries), *settled, std::move(*opened)); };
    });
  }
  settle_player_config(&c, int(restoring_ ? restoring_->listed.size() : list_.size()));
  changed();
  return c;
}

void AudioPlayer::FinishRestore(std::vector<AudioTrackEntry> entries, const PlayerConfig& c, Opened opened) {
  auto hold = hold_feed();
  restoring_.reset();
  AudioTrackEntry chosen;
  // The index is checked again and the entry copied before entries are moved into ListRead;
  // entry_index then finds its place in list_.
  const bool open = c.track_index >= 0 && c.track_index < int(entries.size());
  if (open) chosen = entries[size_t(c.track_index)];
  ListRead(std::move(entries));
  const int index = open ? entry_index(chosen) : -1;
  // Segment, seek and editor are restored only when the track installs.
  if (index >= 0 && InstallTrack(index, std::move(opened), false, false)) {
    if (c.mark_state == 2) {
      RestoreSegment(c.mark_start, c.mark_end, c.position);
    } else if (c.position) {
      Seek(c.position);
    }
    // The loop mode read is set after EnterEditor succeeds, so that value is the one kept.
    if (c.editor && EnterEditor()) player_loop_ = LoopMode(c.loop_player);
  }
  changed();
  if (on_list_read) on_list_read();
}

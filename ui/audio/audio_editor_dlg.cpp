/*
 * Runs a top-level audio player window whose state lives in an owned AudioPlayer, with
 * AudioEditCommands for editing and an AudioInsertSession for inserts. Tool buttons are made by
 * numeric id into buttons_ and wired to player or edit calls. The player reports back through
 * callbacks: on_changed leads to refresh(), which sets every icon, enabled state, slider, check
 * box and list selection from the player's state. Side windows (equalizer, lyrics editor, save and
 * insert dialogs) are held as raw pointers and cleared by their own close callbacks. One timer
 * drives playback ticks and another polls a running save. closeEvent saves the configuration and
 * shuts the player down once.
 */
#include "ui/audio/audio_editor_dlg.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QShortcut>
#include <QShowEvent>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/audio/audio_insert_operator.h"
#include "app/shell/file_utils.h"
#include "ui/audio/audio_dialogs.h"
#include "ui/audio/insert_dialog.h"
#include "ui/audio/equalizer_dlg.h"
#include "ui/audio/audio_save_dlg.h"
#include "ui/audio/lyrics_editor_dlg.h"
#include "platform/services.h"

namespace {

// Both filters are description|pattern pairs, ended by an empty pair.
constexpr const char* kListFilter = "Playlist Files (*.als)|*.als|All (*.*)|*.*||";
constexpr const char* kFilter =
    "MPEG Files(*.mp3;*.MP3;*.mpa;*.abs;*.mp2;*.mpg;*.*.dat)|*.mp3;*.MP3;*.mpa;*.abs;*.mp2;*.mpg;*.dat|All (*.*)|*.*||";

}  // namespace

// Black panel with the track's information (red), the time (green) and
// the lyric line (white).
class AudioDisplay : public QWidget {
 public:
  // The panel does not own the player. It reads the player's state on every paint.
  explicit AudioDisplay(AudioPlayer* p, QWidget* parent) : QWidget(parent), p_(p) {
    setObjectName(QStringLiteral("c1236"));
    setMinimumSize(300, 110);
  }
  // Set by refresh() just before update(). When empty, no lyric line is drawn.
  QString lyric;

 protected:
  // Text sits in 16-pixel rows inside a rectangle inset 6 px left and right and 4 px top and
  // bottom. Info lines run down the right side, while status, index and display text take rows 0,
  // 1 and 2 on the left. The time is drawn large and centred 8 px above the middle, and the lyric
  // sits in the bottom 22 px.
  void paintEvent(QPaintEvent*) override {
    QPainter g(this);
    g.fillRect(rect(), Qt::black);
    QFont info = font();
    info.setPixelSize(14);
    g.setFont(info);
    g.setPen(QColor(255, 0, 0));
    const QRect r = rect().adjusted(6, 4, -6, -4);
    int y = r.top();
    // With lyrics loaded, the display text row is left out and info_lines is asked for the
    // lyric-mode set.
    const bool lyrics = p_->lyric_count() > 0;
    for (const std::string& line : p_->info_lines(!lyrics)) {
      g.drawText(QRect(r.left(), y, r.width(), 16), Qt::AlignRight, QString::fromStdString(line));
      y += 16;
    }
    g.drawText(QRect(r.left(), r.top(), r.width(), 16), Qt::AlignLeft, QString::fromStdString(p_->status_text()));
    g.drawText(QRect(r.left(), r.top() + 16, r.width() / 2, 16), Qt::AlignLeft,
               QString::fromStdString(p_->index_text()));
    if (!lyrics)
      g.drawText(QRect(r.left(), r.top() + 32, r.width() * 2 / 3, 16), Qt::AlignLeft,
                 QString::fromStdString(p_->display_text()));
    QFont big = font();
    big.setPixelSize(36);
    g.setFont(big);
    g.setPen(QColor(0, 255, 0));
    g.drawText(rect().adjusted(0, 0, 0, -8), Qt::AlignCenter, QString::fromStdString(p_->time().text()));
    if (!lyric.isEmpty()) {
      QFont ly = font();
      ly.setPixelSize(18);
      g.setFont(ly);
      g.setPen(Qt::white);
      g.drawText(QRect(r.left(), r.bottom() - 22, r.width(), 22), Qt::AlignHCenter | Qt::AlignBottom, lyric);
    }
  }

 private:
  AudioPlayer* p_;
};

// Each id connected below must first be made by make_button, because connections read
// buttons_[id].
CAudioEditorDlg::CAudioEditorDlg(AudioPlayer::Deps deps)
    : QWidget(nullptr, Qt::Window),
      player_(std::make_unique<AudioPlayer>(std::move(deps))),
      edit_(std::make_unique<AudioEditCommands>(player_.get())) {
  setObjectName(QStringLiteral("d114"));
  // The window deletes itself after closing, so the destructor runs then.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(audio_window_name());
  setWindowIcon(QIcon(QStringLiteral(":/icons/audio_player.svg")));

  auto* top = new QVBoxLayout(this);
  auto* upper = new QHBoxLayout;
  display_ = new AudioDisplay(player_.get(), this);
  upper->addWidget(display_, 1);
  volume_ = new QSlider(Qt::Vertical, this);
  volume_->setObjectName(QStringLiteral("c1237"));
  // With the inverted appearance the slider's value is 80 minus the volume. A volume of 60 is
  // value 20, drawn near the top.
  volume_->setRange(0, 80);
  volume_->setPageStep(10);
  volume_->setTickInterval(10);
  volume_->setTickPosition(QSlider::TicksRight);
  // Top loudest: the slider shows 80 minus the volume.
  volume_->setInvertedAppearance(true);
  upper->addWidget(volume_);
  top->addLayout(upper);

  position_ = new QSlider(Qt::Horizontal, this);
  position_->setObjectName(QStringLiteral("c1235"));
  // refresh() moves this slider to player_->slider(). Seeks go back through actionTriggered.
  position_->setRange(0, AudioPlayer::kSlider);
  position_->setPageStep(50);
  top->addWidget(position_);

  auto* transport = new QHBoxLayout;
  transport->addWidget(make_button(1212, QStringLiteral("Play / Stop")));
  transport->addWidget(make_button(1204, QStringLiteral("Loop mode")));
  transport->addWidget(make_button(1210, QStringLiteral("Mark")));
  transport->addWidget(make_button(1198, QStringLiteral("Equalizer")));
  transport->addWidget(make_button(1202, QStringLiteral("Editor")));
  transport->addWidget(make_button(1208, QStringLiteral("Lyrics Editor")));
  transport->addWidget(make_button(1209, QStringLiteral("Load lyrics")));
  left_ = new QCheckBox(QStringLiteral("&Left"), this);
  left_->setObjectName(QStringLiteral("c1186"));
  right_ = new QCheckBox(QStringLiteral("&Right"), this);
  right_->setObjectName(QStringLiteral("c1187"));
  transport->addStretch(1);
  transport->addWidget(left_);
  transport->addWidget(right_);
  transport->addWidget(make_button(1211, QStringLiteral("Add MPEG Audio Track(s)")));
  top->addLayout(transport);

  editor_panel_ = new QWidget(this);
  editor_panel_->setObjectName(QStringLiteral("editor_panel"));
  auto* ed = new QHBoxLayout(editor_panel_);
  ed->setContentsMargins(0, 0, 0, 0);
  const std::pair<int, const char*> edit_buttons[] = {
      {1193, "Mark-In"}, {1194, "Mark-Out"}, {1197, "Undo"},   {1196, "Redo"}, {1189, "Cut"},
      {1190, "Cut Left"}, {1191, "Cut Right"}, {1192, "Insert"}, {1195, "Save"}, {1188, "Close editor"}};
  for (const auto& [id, tip] : edit_buttons) ed->addWidget(make_button(id, QString::fromUtf8(tip)));
  ed->addStretch(1);
  top->addWidget(editor_panel_);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("c1199"));
  list_->setHeaderHidden(true);
  list_->setRootIsDecorated(false);
  list_->setColumnCount(1);
  // Labels can be edited in place. on_item_changed turns the typed text into the entry's label.
  list_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  top->addWidget(list_, 1);

  auto* lists = new QHBoxLayout;
  for (const auto& [id, tip] : {std::pair<int, const char*>{1203, "Load Play List"}, {1205, "Save Play List"},
                                {1200, "Remove"}, {1201, "Clear"}, {1206, "Tick all"}})
    lists->addWidget(make_button(id, QString::fromUtf8(tip)));
  lists->addStretch(1);
  top->addLayout(lists);

  timer_ = new QTimer(this);
  timer_->setInterval(AudioPlayer::kInterval);
  // The player starts and stops this timer through on_timer, and each timeout advances playback.
  connect(timer_, &QTimer::timeout, this, [this] { player_->PlayTick(); });
  player_->on_timer = [this](bool run) {
    if (run)
      timer_->start();
    else
      timer_->stop();  // no timeout comes after stop()
  };
  player_->on_changed = [this] { refresh(); };

  connect(buttons_[1212], &QToolButton::clicked, this, [this] { player_->TogglePlay(); });
  connect(buttons_[1211], &QToolButton::clicked, this, [this] { on_add_tracks(); });
  connect(buttons_[1204], &QToolButton::clicked, this, [this] { player_->CycleLoop(); });
  // Mark means a segment switch in editor mode and a mark-in or mark-out press outside it.
  connect(buttons_[1210], &QToolButton::clicked, this, [this] {
    if (player_->editor_mode())
      edit_->SegmentSwitch();
    else
      player_->MarkButton();
  });
  connect(buttons_[1202], &QToolButton::clicked, this, [this] { on_editor_button(); });
  // Closing the editor closes the insert and save dialogs through their own close paths, so their
  // callbacks clear the pointers. It then drops undo history and re-lays the window.
  connect(buttons_[1188], &QToolButton::clicked, this, [this] {
    close_insert_dialog(false);
    close_save_dialog(false);
    edit_->ClearHistories();
    player_->LeaveEditor();
    apply_layout();
  });
  connect(buttons_[1193], &QToolButton::clicked, this, [this] { edit_->MarkIn(); });
  connect(buttons_[1194], &QToolButton::clicked, this, [this] { edit_->MarkOut(); });
  // Each button runs its edit command. The command value is captured by copy for each lambda.
  for (const auto& [id, command] : {std::pair<int, int>{1197, kAudioUndo}, {1196, kAudioRedo}, {1189, kAudioCut},
                                    {1190, kAudioCutLeft}, {1191, kAudioCutRight}})
    connect(buttons_[id], &QToolButton::clicked, this, [this, c = command] { edit_->ExecuteAudioEditCommand(c); });
  connect(buttons_[1195], &QToolButton::clicked, this, [this] { on_save_button(); });
  connect(buttons_[1192], &QToolButton::clicked, this, [this] { on_insert_button(); });
  // The insert session is made after the player and the edit commands it uses. edit_ reaches it
  // only through insert_operator.
  insert_ = std::make_unique<AudioInsertSession>(player_.get(), edit_.get());
  edit_->insert_operator = [this] { return insert_->InsertNow(); };
  edit_->on_track_restored = [this] { refresh_insert_dialog(); };
  insert_->on_landed = [this](AudioInsertSession::Shown shown) { show_insert_result(shown); };
  // The insert dialog shows its own busy cursor. refresh() lets the main window's cursor follow
  // insert_->busy() too.
  insert_->on_busy = [this](bool busy) {
    if (insert_dlg_) {
      if (busy)
        insert_dlg_->setCursor(Qt::BusyCursor);
      else
        insert_dlg_->unsetCursor();
    }
    refresh();
  };
  // Playback keeps the record's play time; the dialog's timer follows it.
  player_->on_insert_time = [this](double seconds) { insert_->params().play_position = seconds; };
  // Polls the running save every kPollMs and stops itself as soon as no save runs.
  save_timer_ = new QTimer(this);
  save_timer_->setInterval(AudioSaveJob::kPollMs);
  connect(save_timer_, &QTimer::timeout, this, [this] {
    edit_->SaveTick();
    if (!edit_->save_running()) save_timer_->stop();
  });
  // When a save ends, the open save dialog gets its Save button back.
  edit_->on_save_ended = [this] {
    if (save_dlg_) save_dlg_->EnableSaveButtons(1);
    refresh();
  };
  // After a removal the selection stays on the same row, or moves to the new last row. Removing
  // row 2 of 3 leaves 2 rows and selects min(2, 1) = 1.
  connect(buttons_[1200], &QToolButton::clicked, this, [this] {
    const int i = list_->currentIndex().row();
    player_->RemoveEntry(i);
    fill_list();
    const int n = list_->topLevelItemCount();
    if (n > 0) list_->setCurrentItem(list_->topLevelItem(std::min(i, n - 1)));
  });
  connect(buttons_[1201], &QToolButton::clicked, this, [this] {
    player_->ClearList();
    fill_list();
  });
  connect(buttons_[1206], &QToolButton::clicked, this, [this] {
    player_->TickAll();
    fill_list();
  });
  // actionTriggered comes before the new value is applied, so sliderPosition() already holds the
  // position the user moved to.
  connect(position_, &QSlider::actionTriggered, this, [this](int) {
    player_->Seek(position_->sliderPosition());
  });
  // The comparison skips a SetVolume when the slider already matches the player.
  connect(volume_, &QSlider::valueChanged, this, [this](int v) {
    if (80 - v != player_->volume()) player_->SetVolume(80 - v);
  });
  connect(left_, &QCheckBox::clicked, this, [this] { player_->ToggleLeft(); });
  connect(right_, &QCheckBox::clicked, this, [this] { player_->ToggleRight(); });
  connect(list_, &QTreeWidget::itemChanged, this, &CAudioEditorDlg::on_item_changed);
  // Double-clicking a row plays it. The list is refilled because its text and ticks may change.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    player_->PlayEntry(list_->indexOfTopLevelItem(item));
    fill_list();
  });

  // F1 opens the window's help page, as its menu's "&Help" does.
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(f1, &QShortcut::activated, this, [] { platform().help->show("help.chm::/htm/chap04-1.htm"); });
  connect(buttons_[1208], &QToolButton::clicked, this, [this] { on_lyrics_editor(); });
  connect(buttons_[1198], &QToolButton::clicked, this, [this] { on_equalizer(); });
  connect(buttons_[1209], &QToolButton::clicked, this, [this] {
    FileDialogRequest r;
    r.kind = FileDialogKind::Open;
    r.title = "Load Lyrics Text";
    r.filter = "Lyrics Files (*.lyr)|*.lyr|All (*.*)|*.*||";
    r.folder = player_->folders.lyrics;
    const FileDialogResult res = platform().dialogs->run(r);
    if (res.accepted && !res.paths.empty()) player_->LoadLyricsText(res.paths.front());
  });
  connect(buttons_[1203], &QToolButton::clicked, this, [this] { on_load_list(); });
  connect(buttons_[1205], &QToolButton::clicked, this, [this] { on_save_list(); });

  resize(460, 420);
  // A play list lands after its read: the configuration's may bring back
  // the editor layout with its track.
  player_->on_list_read = [this] {
    // Entered now: the editor layout closes these, as its button does.
    if (player_->editor_mode() && editor_panel_->isHidden()) close_side_windows();
    fill_list();
    apply_layout();
  };
  // The saved place is dropped to the corner if any edge lies off the screen, for example a left
  // of -20. At (0, 0) no move is made.
  const PlayerConfig c = player_->LoadConfig();
  if (c.window_read) {
    // A place off the screen now starts at the corner.
    ScreenInfo* screen = platform().screen;
    int x = c.left, y = c.top;
    if (screen && (c.left < 0 || c.top < 0 || c.right > screen->width() || c.bottom > screen->height())) x = y = 0;
    if (x || y) move(x, y);
  }
  fill_list();
  apply_layout();
  refresh();
}

// refresh() hands Play the focus only while the window is visible. The first show therefore runs
// it once more.
void CAudioEditorDlg::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Play/Stop takes the keyboard first: Space plays and stops.
  if (!shown_) {
    shown_ = true;
    refresh();
  }
}

// Playback stops while the file dialog is open. LoadPlayList is told whether it was playing, and
// play resumes afterwards if a track remains and nothing restarted it.
void CAudioEditorDlg::on_load_list() {
  const bool was = player_->playing();
  player_->StopPlay();
  FileDialogRequest r;
  r.kind = FileDialogKind::Open;
  r.title = "Load Play List";
  r.filter = kListFilter;
  r.folder = player_->folders.list;
  const FileDialogResult res = platform().dialogs->run(r);
  if (res.accepted && !res.paths.empty()) player_->LoadPlayList(res.paths.front(), was);
  // The track goes on while the list is read.
  if (was && player_->has_track() && !player_->playing()) player_->StartPlay();
  refresh();
}

// The list is written later. On success its folder becomes the list folder: "/a/b.als" gives "/a",
// and a path with no slash gives an empty folder.
void CAudioEditorDlg::on_save_list() {
  FileDialogRequest r;
  r.kind = FileDialogKind::Save;
  r.title = "Save Play List";
  r.filter = kListFilter;
  r.default_ext = "als";
  r.folder = player_->folders.list;
  const FileDialogResult res = platform().dialogs->run(r);
  if (!res.accepted || res.paths.empty()) return;
  const std::string path = res.paths.front();
  player_->WriteTrackListLater(path, [this, path](bool written) {
    if (written) {
      const size_t slash = path.find_last_of('/');
      player_->folders.list = slash == std::string::npos ? std::string() : path.substr(0, slash);
    } else {
      platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok, "<" + path + ">: cannot open to write");
    }
  });
}

// Drops the player and edit callbacks set up to capture this, so they no longer call into the
// window being destroyed.
CAudioEditorDlg::~CAudioEditorDlg() {
  player_->on_changed = nullptr;
  player_->on_timer = nullptr;
  player_->on_insert_time = nullptr;
  player_->on_list_read = nullptr;
  edit_->insert_operator = nullptr;
  edit_->on_track_restored = nullptr;
}

// The object name is "c" plus the id, so 1212 gives "c1212". The icon is set later by set_icon.
QToolButton* CAudioEditorDlg::make_button(int id, const QString& tip) {
  auto* b = new QToolButton(this);
  b->setObjectName(QStringLiteral("c%1").arg(id));
  b->setToolTip(tip);
  b->setAccessibleName(tip);
  b->setIconSize(QSize(24, 24));
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::StrongFocus);
  buttons_[id] = b;
  return b;
}

// Returns nullptr for an id never made.
QToolButton* CAudioEditorDlg::button(int id) const {
  auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

// Returns an empty string for an id whose icon was never set.
QString CAudioEditorDlg::icon_name(int id) const {
  auto it = icons_.find(id);
  return it == icons_.end() ? QString() : it->second;
}

// A disabled command appends "_no": ("play", false) loads ":/icons/audio/play_no.svg". The icon
// reloads only when its name changes, while the enabled state is set every time.
void CAudioEditorDlg::set_icon(int id, const char* name, bool enabled) {
  QToolButton* b = button(id);
  if (!b) return;
  // A disabled command shows the second picture of its pair.
  const QString n = QString::fromUtf8(name) + (enabled ? QString() : QStringLiteral("_no"));
  if (icons_[id] != n) {
    icons_[id] = n;
    b->setIcon(QIcon(QStringLiteral(":/icons/audio/%1.svg").arg(n)));
  }
  b->setEnabled(enabled);
}

// Rebuilds every control from the player's state, so it can run after any change. Signal blockers
// stop its own writes from reaching the handlers.
void CAudioEditorDlg::refresh() {
  AudioPlayer& p = *player_;
  const bool any = !p.entries().empty();
  const bool track = p.has_track();
  set_icon(1212, p.playing() ? "stop" : "play", any);
  // A disabled button cannot take the focus: Play takes it once it can.
  if (any && !focus_given_ && isVisible()) {
    focus_given_ = true;
    buttons_[1212]->setFocus(Qt::OtherFocusReason);
  }
  set_icon(1211, "open", true);
  const char* loops[] = {"loop_no", "loop_one", "loop_all", "loop_rnd"};
  // While mark_state is 2, the loop button shows loop_none. Otherwise the loop value, 0 to 3,
  // indexes the four pictures.
  set_icon(1204, p.mark_state() == 2 ? "loop_none" : loops[int(p.loop())], true);
  if (p.editor_mode())
    set_icon(1210, p.mark_state() == 2 ? "mark_no" : "mark_on", track);
  else
    set_icon(1210, p.mark_state() == 0 ? "mark_in" : p.mark_state() == 1 ? "mark_out" : "mark_no", track);
  // The equalizer's button shows whether its window is open.
  set_icon(1198, "eqzr", !equalizer_);
  buttons_[1198]->setEnabled(true);
  // A list saved or loaded while files are read would miss what they add.
  set_icon(1203, "load", !p.busy());
  set_icon(1205, "save", any && !p.busy());
  set_icon(1200, "cut", any);
  set_icon(1201, "cut_all", any);
  set_icon(1206, "sel_all", p.any_unticked());
  set_icon(1202, track ? "ed_rec" : "lst_help", true);
  set_icon(1208, "lyr_edit", !lyrics_editor_);
  buttons_[1208]->setEnabled(true);
  set_icon(1209, "lyr_open", track);
  // Each undo, redo and cut button is enabled by its own bit of this mask.
  const int mask = edit_->UpdateMask();
  set_icon(1193, "mark_in", track);
  set_icon(1194, "mark_out", track);
  set_icon(1197, "ed_undo", mask & kMaskUndo);
  set_icon(1196, "ed_redo", mask & kMaskRedo);
  set_icon(1189, "ed_cut", mask & kMaskCut);
  set_icon(1190, "ed_cut_l", mask & kMaskCutLeft);
  set_icon(1191, "ed_cut_r", mask & kMaskCutRight);
  // The button stays enabled while the insert dialog is open, so it can close that dialog.
  set_icon(1192, insert_dlg_ ? "ed_ins_no" : "ed_ins", track || insert_dlg_);
  // One picture while a save runs, another while its dialog is open.
  const bool saving = edit_->save_running();
  // Save shows ed_recon while a save runs and ed_recno while its dialog is open. The button stays
  // checked in both cases.
  set_icon(1195, saving ? "ed_recon" : save_dlg_ ? "ed_recno" : "ed_rec", track || saving || save_dlg_);
  buttons_[1195]->setCheckable(true);
  buttons_[1195]->setChecked(save_dlg_ || saving);
  set_icon(1188, "ed_close", true);
  // The position slider is not moved while the user holds it.
  if (!position_->isSliderDown() && position_->value() != p.slider()) {
    const QSignalBlocker block(position_);
    position_->setValue(p.slider());
  }
  if (volume_->value() != 80 - p.volume()) {
    const QSignalBlocker block(volume_);
    volume_->setValue(80 - p.volume());
  }
  // Bit 1 is the left channel and bit 2 the right, so 3 ticks both.
  left_->setChecked(p.channels() & 1);
  right_->setChecked(p.channels() & 2);
  // The list is refilled only when its row count differs from the player's entries.
  if (list_->topLevelItemCount() != int(p.entries().size())) fill_list();
  if (p.current() >= 0 && p.current() < list_->topLevelItemCount() &&
      list_->currentItem() != list_->topLevelItem(p.current())) {
    const QSignalBlocker block(list_);
    list_->setCurrentItem(list_->topLevelItem(p.current()));
  }
  // The editor layout entered by the model (a press that waited for its
  // track) closes these, as its button does.
  if (p.editor_mode() && editor_panel_->isHidden()) {
    close_side_windows();
    apply_layout();
  }
  // busy_shown_ keeps the cursor from being set again on every refresh.
  const bool busy = p.busy() || (insert_ && insert_->busy());
  if (busy != busy_shown_) {
    busy_shown_ = busy;
    if (busy_shown_)
      setCursor(Qt::BusyCursor);
    else
      unsetCursor();
  }
  display_->lyric = QString::fromStdString(p.lyric_line());
  display_->update();
}

// filling_ and the blocker keep on_item_changed from treating the rebuilt rows as user edits.
void CAudioEditorDlg::fill_list() {
  filling_ = true;
  const QSignalBlocker block(list_);
  list_->clear();
  for (const AudioTrackEntry& e : player_->entries()) {
    auto* item = new QTreeWidgetItem(list_, QStringList{QString::fromStdString(track_list_text(e))});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
    item->setCheckState(0, e.play ? Qt::Checked : Qt::Unchecked);
  }
  filling_ = false;
}

// Rows outside the player's entries are ignored. A changed tick updates the play flag, and typed
// text differing from the entry's list text becomes its label through strip_list_time.
void CAudioEditorDlg::on_item_changed(QTreeWidgetItem* item, int) {
  if (filling_) return;
  const int i = list_->indexOfTopLevelItem(item);
  if (i < 0 || i >= int(player_->entries().size())) return;
  const AudioTrackEntry& e = player_->entries()[size_t(i)];
  const int play = item->checkState(0) == Qt::Checked ? 1 : 0;
  if (play != e.play) player_->SetPlayFlag(i, play);
  // Label editing: the text typed replaces the label; the list text is
  // rebuilt from it.
  const std::string typed = item->text(0).toStdString();
  if (typed != track_list_text(e)) {
    player_->SetLabel(i, strip_list_time(typed));
    fill_list();
  }
}

// Up to 4096 files can be chosen at once. Cancelling restarts play only if it was playing before.
void CAudioEditorDlg::on_add_tracks() {
  const bool was = player_->playing();
  player_->StopPlay();
  FileDialogRequest r;
  r.kind = FileDialogKind::OpenMulti;
  r.title = "Add MPEG Audio Track(s)";
  r.filter = kFilter;
  r.folder = player_->folders.track;
  r.max_files = 4096;
  const FileDialogResult res = platform().dialogs->run(r);
  if (!res.accepted || res.paths.empty()) {
    if (was) player_->StartPlay();
    return;
  }
  player_->AddTracks(res.paths);
  fill_list();
  refresh();
}

// Acts as a toggle. When no editor is open, it opens with the current entry's lyrics file if
// lyrics are loaded and an entry is current, starting at the heard time in whole seconds.
void CAudioEditorDlg::on_lyrics_editor() {
  if (lyrics_editor_) {
    lyrics_editor_->close_by_owner();
    lyrics_editor_ = nullptr;
    refresh();
    return;
  }
  AudioPlayer& p = *player_;
  const std::string file =
      p.lyric_count() && p.current() >= 0 ? p.entries()[size_t(p.current())].lyrics : std::string();
  lyrics_editor_ = new CLyricsEditorDlg(file, p.folders.lyrics, int(p.heard_time()));
  lyrics_editor_->on_closed = [this](const std::string& folder) {
    if (!folder.empty()) player_->folders.lyrics = folder;
    lyrics_editor_ = nullptr;
    refresh();
  };
  lyrics_editor_->on_saved = [this](const std::string& f) { player_->LoadLyricsText(f); };
  const QRect r = frameGeometry();
  lyrics_editor_->move(r.right() + 1, r.top());
  lyrics_editor_->show();
  refresh();
}

// Also a toggle: close() on an open equalizer reaches on_event. Event 1 keeps the window tracked,
// and any other event drops the pointer and refreshes.
void CAudioEditorDlg::on_equalizer() {
  if (equalizer_) {
    equalizer_->close();
    return;
  }
  equalizer_ = new CEqualizerDlg(player_->equalizer.gains, player_->equalizer.preamp);
  equalizer_->model().on_event = [this](const GainSet& g, int preamp, int event) {
    EqualizerSelection sel;
    sel.gains = g;
    sel.preamp = preamp;
    player_->HandleEqualizerEvent(sel, event);
    if (event != 1) {
      equalizer_ = nullptr;
      refresh();
    }
  };
  const QRect r = frameGeometry();
  equalizer_->move(r.right() + 1, r.top());
  equalizer_->show();
  refresh();
}

// With no track and no read under way, the button opens the help page instead. The layout changes
// only if EnterEditor succeeds.
void CAudioEditorDlg::on_editor_button() {
  if (!player_->has_track() && !player_->busy()) {
    platform().help->show("help.chm::/htm/chap05-1.htm");
    return;
  }
  close_side_windows();
  if (player_->EnterEditor()) apply_layout();
}

void CAudioEditorDlg::close_side_windows() {
  if (equalizer_) equalizer_->close();
  // on_lyrics_editor closes an open editor, since it acts as a toggle.
  if (lyrics_editor_) on_lyrics_editor();
}

// Leaving editor mode restores the player title only if the title starts with " Quarvel".
// Otherwise the title from audio_window_name() stays.
void CAudioEditorDlg::apply_layout() {
  editor_panel_->setVisible(player_->editor_mode());
  if (player_->editor_mode())
    setWindowTitle(QStringLiteral(" Quarvel MPEG Audio Editor "));
  else if (windowTitle().startsWith(QStringLiteral(" Quarvel")))
    setWindowTitle(QStringLiteral(" Quarvel MPEG Audio Player "));
  refresh();
}

void CAudioEditorDlg::OpenTrack(const std::string& path) {
  player_->OpenTrack(path);
  fill_list();
  refresh();
}

// The F1 shown on Help is only a label. The key itself is handled by the shortcut made in the
// constructor.
void CAudioEditorDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* help = menu.addAction(QStringLiteral("&Help"));
  help->setShortcut(QKeySequence(Qt::Key_F1));
  menu.addSeparator();
  QAction* about = menu.addAction(QStringLiteral("&About Quarvel MPEG Audio Editor"));
  QAction* chosen = menu.exec(event->globalPos());
  if (chosen == help) platform().help->show("help.chm::/htm/chap04-1.htm");
  if (chosen == about) show_about();
}

void CAudioEditorDlg::show_about() {
  CAudioAboutDlg about(this);
  about.exec();
}

// Save does one of four things. It shows progress while a save runs, closes an open save dialog,
// does nothing without a track, or otherwise prepares settings and opens the dialog.
void CAudioEditorDlg::on_save_button() {
  if (edit_->save_running()) {
    edit_->job().show_progress();
    return;
  }
  if (save_dlg_) {
    close_save_dialog(false);
    return;
  }
  if (!player_->has_track()) return;
  edit_->PrepareSaveSettings(player_->folders.track);
  save_dlg_ = new AudioSaveDialogWidget(&edit_->save_settings());
  CAudioSaveDlg& m = save_dlg_->model();
  if (m.folder.empty()) m.folder = player_->folders.save;
  m.on_close = [this](const std::string& folder) {
    if (!folder.empty()) player_->folders.save = folder;
    save_dlg_ = nullptr;
    refresh();
  };
  // A started save is polled by save_timer_. Otherwise Save is re-enabled on the next event-loop
  // turn, after the dialog has finished its request.
  m.on_save = [this](const std::string&) {
    edit_->ExecuteAudioEditCommand(kAudioSave);
    if (edit_->save_running()) {
      save_timer_->start();
    } else {
      // Nothing runs (a project file, or a refusal): Save comes back once
      // the dialog has finished its request.
      QTimer::singleShot(0, this, [this] {
        if (save_dlg_ && !edit_->save_running()) save_dlg_->EnableSaveButtons(1);
      });
    }
    refresh();
  };
  const QRect r = frameGeometry();
  save_dlg_->move(r.right() + 1, r.top());
  save_dlg_->show();
  refresh();
}

// Closing by the owner clears the pointer first and uses close_by_owner. A plain close leaves the
// pointer to be cleared by on_close.
void CAudioEditorDlg::close_save_dialog(bool by_owner) {
  if (!save_dlg_) return;
  AudioSaveDialogWidget* d = save_dlg_;
  if (by_owner) {
    save_dlg_ = nullptr;
    d->close_by_owner();
  } else {
    d->close();
  }
}

// A close refused during a save is ignored. closed_ makes the teardown run once, and later close
// events are simply accepted.
void CAudioEditorDlg::closeEvent(QCloseEvent* event) {
  if (!closed_ && !edit_->ConfirmCloseDuringSave()) {
    event->ignore();
    return;
  }
  if (!closed_) {
    closed_ = true;
    save_timer_->stop();
    close_insert_dialog(true);
    close_save_dialog(true);
    timer_->stop();
    if (equalizer_) equalizer_->close();
    if (lyrics_editor_) on_lyrics_editor();
    const QRect g = frameGeometry();
    // Right and bottom are stored one past the last pixel: left 100 with width 460 gives right()
    // 559, stored as 560.
    player_->SaveConfig({g.left(), g.top(), g.right() + 1, g.bottom() + 1}, std::time(nullptr));
    player_->Shutdown();
    if (close_cb_) close_cb_();
  }
  event->accept();
}

// Also a toggle. If Open() returns no clip, no dialog is made. insert_dlg_ is set before Create(),
// so callbacks from then on find it.
void CAudioEditorDlg::on_insert_button() {
  if (insert_dlg_) {
    close_insert_dialog(false);
    return;
  }
  std::unique_ptr<EClip> whole = insert_->Open();
  if (!whole) return;
  auto* d = new CAudioInsertDlg(&insert_->params(), this, InsertMode::audio);
  d->set_action_callback([this](int code) { on_insert_action(code); });
  d->set_close_callback([this](int) {
    insert_dlg_ = nullptr;
    insert_->Closed();
    refresh();
  });
  const QRect r = frameGeometry();
  d->set_position(r.right() + 1, r.top());
  d->set_folder(player_->folders.insert);
  d->SetInputClip(*whole);
  insert_dlg_ = d;
  d->Create();
  refresh();
}

// Closing by the owner skips the close callback, so this path cancels the session and keeps the
// scales itself. A plain close leaves that to the callback.
void CAudioEditorDlg::close_insert_dialog(bool by_owner) {
  if (!insert_dlg_) return;
  CAudioInsertDlg* d = insert_dlg_;
  if (by_owner) {
    // The window goes: no callback, but the strips' scales are kept.
    insert_dlg_ = nullptr;
    d->set_suppress_close_callback(true);
    d->close();
    insert_->Cancel();
    insert_->KeepScales();
  } else {
    d->close();
  }
}

// Remove always redraws the dialog. Apply and Test say what to redraw.
void CAudioEditorDlg::on_insert_action(int code) {
  AudioInsertSession::Shown shown = AudioInsertSession::Shown::dialog;
  if (code == CAudioInsertDlg::kRemove) insert_->Remove();
  else shown = code == CAudioInsertDlg::kApply ? insert_->Apply() : insert_->Test();
  show_insert_result(shown);
}

// Any other Shown value redraws nothing.
void CAudioEditorDlg::show_insert_result(AudioInsertSession::Shown shown) {
  if (shown == AudioInsertSession::Shown::dialog) refresh_insert_dialog();
  else if (shown == AudioInsertSession::Shown::window) refresh();
}

// The dialog's clip is replaced only when TrackForDialog returns one.
void CAudioEditorDlg::refresh_insert_dialog() {
  if (!insert_dlg_) return;
  if (std::unique_ptr<EClip> whole = insert_->TrackForDialog()) insert_dlg_->SetInputClip(*whole);
}

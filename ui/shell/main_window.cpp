/*
 * Builds the program's main window: an MDI area holding the editor windows and other child
 * windows, plus toolbars, menus and a status bar. Every bar button and menu item runs its id
 * through a route of command tables: the active editor view's target first, then the window's own
 * table, then the application's. Button and item states are refreshed by a 250 ms timer and
 * whenever a menu opens. The window also keeps the stored geometry up to date, handles clip and
 * file drops, and runs the close sequence. The constructor hands the application callbacks into
 * this window, and the destructor clears them.
 */
#include "ui/shell/main_window.h"
#include "ui/shell/options_sheet.h"

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "app/editor/player_commands.h"
#include "app/editor/player_view.h"
#include "app/shell/clip_drag.h"
#include "app/shell/command_ids.h"
#include "app/shell/editor_settings.h"
#include "app/shell/file_utils.h"
#include "app/shell/main_window_fit.h"
#include "app/shell/program_title.h"
#include "platform/dsaudio.h"
#include "platform/services.h"
#include "ui/shell/about_dialog.h"
#include "ui/shell/editor_window.h"
#include "ui/editor/player_pane.h"

// Resources of a static library are registered by hand, outside any
// namespace.
static void init_icon_resources() { Q_INIT_RESOURCE(icons); }

namespace {

// The one help page that all four help commands open.
constexpr const char* kHelpIndex = "help.chm::/htm/chap00-1.htm";

// A closed editor frees its pictures and buffers, but the C library keeps
// the freed pages unless asked: without this the program's resident size
// never shrinks after its editors close.
void release_freed_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// Resolves a bare name to an SVG in the linked icons resource, so "open" becomes
// ":/icons/open.svg". It only finds anything after init_icon_resources has run.
QIcon program_icon(const char* name) { return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name))); }

}  // namespace

MainWindow::MainWindow(CEditorApp* app, QWidget* parent) : QMainWindow(parent), app_(app) {
  // This must come first, because the window icon and every bar icon below are read from the
  // resource.
  init_icon_resources();
  setObjectName(QStringLiteral("main_window"));
  setWindowIcon(program_icon("tamsel"));
  mdi_ = new QMdiArea(this);
  mdi_->setObjectName(QStringLiteral("mdi_area"));
  // A window larger than the client area (a movie in the small first-run
  // main window) stays reachable.
  mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(mdi_);
  // The title names the active editor, so it changes on every activation.
  connect(mdi_, &QMdiArea::subWindowActivated, this, [this] { update_title(); });
  commands_.add(cmd::kExit, [this] { close(); });
  for (int id : {cmd::kHelpTopics, cmd::kHelp, cmd::kContextHelp, cmd::kDefaultHelp})
    commands_.add(id, [] { show_help(kHelpIndex); });
  commands_.add(cmd::kAbout, [this] {
    AboutDialog about(this);
    about.exec();
  });
  // The bars come before the menus and before the application calls below, because show_volume,
  // reached through UpdateVolumeSlider, writes to the slider that build_bars creates.
  build_bars();
  build_menus();
  update_title();
  setAcceptDrops(true);
  // Bar buttons follow their commands' rules while the program idles.
  auto* updates = new QTimer(this);
  connect(updates, &QTimer::timeout, this, &MainWindow::update_commands);
  // Polled every 250 ms, because command states can change without any event reaching this window.
  updates->start(250);
  update_commands();
  app_->set_window_host(this);
  app_->set_volume_display([this](int v) { show_volume(v); });
  app_->set_timer_starter([this](int ms, std::function<void()> tick) { QTimer::singleShot(ms, this, tick); });
  app_->UpdateVolumeSlider();
}

// The application keeps lambdas that capture this window, so they are cleared before it goes.
MainWindow::~MainWindow() {
  if (app_) {
    app_->set_window_host(nullptr);
    app_->set_volume_display(nullptr);
    app_->set_timer_starter(nullptr);
  }
}

// Names the action "b" followed by the id, and records it in actions_ so update_commands enables
// and checks it like a menu item.
void MainWindow::add_bar_command(QToolBar* bar, int id, const char* icon, const QString& tip) {
  auto* a = new QAction(program_icon(icon), tip, bar);
  a->setObjectName(QString::fromStdString("b" + std::to_string(id)));
  a->setToolTip(tip);
  a->setStatusTip(tip);
  connect(a, &QAction::triggered, this, [this, id] { run_command(id); });
  bar->addAction(a);
  actions_.emplace_back(id, a);
}

void MainWindow::build_bars() {
  main_bar_ = new QToolBar(QStringLiteral("Main Control"), this);
  main_bar_->setObjectName(QStringLiteral("main_control"));
  // Keeping the main bar at the top matters to drop_clip, which only counts the bar's height when
  // it sits there.
  main_bar_->setAllowedAreas(Qt::TopToolBarArea);
  add_bar_command(main_bar_, cmd::kOpenMovie, "open", QStringLiteral("Open MPEG movie and Editor Project"));
  add_bar_command(main_bar_, cmd::kLoadProject, "load_project",
                  QStringLiteral("Load Editor Project to Video Clipboard"));
  add_bar_command(main_bar_, cmd::kSaveClipboard, "save_project",
                  QStringLiteral("Save Video Clipboard to Editor Project"));
  main_bar_->addSeparator();
  add_bar_command(main_bar_, cmd::kHelpTopics, "help", QStringLiteral("Help Topics"));
  add_bar_command(main_bar_, cmd::kAbout, "about", QStringLiteral("About MPEG-Tamsel"));

  tools_bar_ = new QToolBar(QStringLiteral("Tools Control"), this);
  tools_bar_->setObjectName(QStringLiteral("tools_control"));
  add_bar_command(tools_bar_, cmd::kMultiplexer, "multiplexer", QStringLiteral("MPEG Multiplexer (F2)"));
  add_bar_command(tools_bar_, cmd::kDemultiplexer, "demultiplexer", QStringLiteral("MPEG DeMultiplexer (F3)"));
  add_bar_command(tools_bar_, cmd::kStreamConvertor, "convertor",
                  QStringLiteral("MPEG Systems Stream Convertor (F4)"));
  add_bar_command(tools_bar_, cmd::kBatchSave, "batch_save", QStringLiteral("Batch Save Manager (F5)"));
  add_bar_command(tools_bar_, cmd::kVideoClipList, "clip_list", QStringLiteral("Video Clip List (F6)"));
  add_bar_command(tools_bar_, cmd::kGopFixer, "gop_fixer", QStringLiteral("MPEG Video GOP Fixer (F7)"));
  add_bar_command(tools_bar_, cmd::kMbsScan, "mbs_scan", QStringLiteral("MPEG MBS Scan"));

  // The audio bar's second place holds the volume slider.
  audio_bar_ = new QToolBar(QStringLiteral("Audio Control"), this);
  audio_bar_->setObjectName(QStringLiteral("audio_control"));
  add_bar_command(audio_bar_, cmd::kAudioPlayer, "audio_player", QStringLiteral("MPEG Audio Player + Editor"));
  volume_ = new QSlider(Qt::Horizontal, audio_bar_);
  volume_->setObjectName(QString::fromStdString(control_name(cmd::kVolumeSlider)));
  // The slider uses the same 0 to 80 range that show_volume clamps to.
  volume_->setRange(0, 80);
  volume_->setPageStep(10);
  volume_->setTickInterval(10);
  volume_->setTickPosition(QSlider::TicksBelow);
  volume_->setFixedWidth(120);
  volume_->setToolTip(QStringLiteral("Audio Volume"));
  volume_->setStatusTip(QStringLiteral("Audio Volume"));
  // Moving the slider writes the shared audio_volume directly; it does not go through the command
  // route.
  connect(volume_, &QSlider::valueChanged, this, [](int v) { audio_volume = v; });
  audio_bar_->addWidget(volume_);
  add_bar_command(audio_bar_, cmd::kAudioConfigure, "audio_config", QStringLiteral("Audio Configure"));

  addToolBar(Qt::TopToolBarArea, main_bar_);
  addToolBar(Qt::TopToolBarArea, tools_bar_);
  addToolBar(Qt::TopToolBarArea, audio_bar_);

  // Status bar: a stretching message pane, a narrow sunken one, a 200-pixel one.
  auto* pane1 = new QLabel(this);
  pane1->setObjectName(QStringLiteral("status_pane1"));
  pane1->setFixedWidth(8);
  pane1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  auto* pane2 = new QLabel(this);
  pane2->setObjectName(QStringLiteral("status_pane2"));
  pane2->setFixedWidth(200);
  statusBar()->addPermanentWidget(pane1);
  statusBar()->addPermanentWidget(pane2);

  // Each view toggle is always enabled and shows as checked while its bar is visible.
  auto toggle = [this](int id, QToolBar* bar) {
    commands_.add(
        id, [bar] { bar->setVisible(bar->isHidden()); }, [bar] { return CommandState{true, !bar->isHidden()}; });
  };
  commands_.add(cmd::kOptions, [this] {
    OptionsSheet sheet(&editor_settings(), this);
    sheet.exec();
    // Stored options outlive a later crash.
    if (sheet.stored()) save_config();
  });
  toggle(cmd::kViewToolbar, main_bar_);
  toggle(cmd::kViewTools, tools_bar_);
  toggle(cmd::kViewAudio, audio_bar_);
  commands_.add(
      cmd::kViewStatusBar, [this] { statusBar()->setVisible(statusBar()->isHidden()); },
      [this] { return CommandState{true, !statusBar()->isHidden()}; });
}

// Clamps the value first, so 95 becomes 80. The slider is set only when it differs. audio_volume
// is written as well, because the slider's handler does not fire when the slider already shows v
// or does not exist.
void MainWindow::show_volume(int v) {
  v = std::clamp(v, 0, 80);
  if (volume_ && volume_->value() != v) volume_->setValue(v);
  if (audio_volume.load() != v) audio_volume = v;
}

// Every editor view drops its unsaved edits; non-editor children are skipped.
void MainWindow::forget_unsaved_edits() {
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (auto* w = qobject_cast<EditorWindow*>(sub))
      if (EditorView* v = w->view()) v->forget_unsaved_edits();
}

bool MainWindow::is_child_zoomed() const {
  QMdiSubWindow* sub = mdi_->activeSubWindow();
  return sub && sub->isMaximized();
}

void MainWindow::build_menus() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  add_command_action(file, cmd::kOpenMovie, QStringLiteral("&Open MPEG movie and Editor Project ..."),
                     QKeySequence(Qt::CTRL | Qt::Key_O));
  add_command_action(file, cmd::kLoadProject, QStringLiteral("&Load Editor Project to Video Clipboard ..."),
                     QKeySequence(Qt::CTRL | Qt::Key_L));
  add_command_action(file, cmd::kSaveClipboard, QStringLiteral("&Save Video Clipboard to Editor Project ..."),
                     QKeySequence(Qt::CTRL | Qt::Key_S));
  file->addSeparator();
  // The recent files, shown once there are some (numbered as they stand).
  std::vector<QAction*> recent;
  // One hidden item is made for each RecentFiles slot, with consecutive ids starting at
  // kRecentFile1. The aboutToShow handler then reveals them.
  for (int i = 0; i < RecentFiles::kSize; ++i) {
    recent.push_back(add_command_action(file, cmd::kRecentFile1 + i, QString()));
    recent.back()->setVisible(false);
  }
  QAction* recent_end = file->addSeparator();
  recent_end->setVisible(false);
  // With two stored paths, items 0 and 1 show as "&1 path" and "&2 path", the rest stay hidden,
  // and the closing separator appears.
  connect(file, &QMenu::aboutToShow, this, [this, recent, recent_end] {
    const std::vector<std::string>& paths = app_->recent_files().paths();
    for (size_t i = 0; i < recent.size(); ++i) {
      recent[i]->setVisible(i < paths.size());
      if (i >= paths.size()) continue;
      QString name = QString::fromStdString(paths[i]);
      name.replace(QLatin1Char('&'), QStringLiteral("&&"));  // no mnemonic
      recent[i]->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(name));
    }
    recent_end->setVisible(!paths.empty());
  });
  // The active editor window's saves.
  for (int id : {pcmd::kSave, pcmd::kGopTrim, pcmd::kSnapshot, pcmd::kFileInformation}) add_player_action(file, id);
  file->addSeparator();
  add_command_action(file, cmd::kExit, QStringLiteral("E&xit"));

  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  add_command_action(edit, cmd::kDeleteClip, QStringLiteral("&Delete Clip in Video Clipboard"),
                     QKeySequence(Qt::CTRL | Qt::Key_X));
  add_command_action(edit, cmd::kUndoClipboard, QStringLiteral("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z));
  // The active editor window's edits and marks, each with its key.
  PlayerGroup last = PlayerGroup::play;
  for (const PlayerCommandItem& item : player_command_items()) {
    if (item.group != PlayerGroup::edit && item.group != PlayerGroup::marks) continue;
    if (item.group != last) edit->addSeparator();
    last = item.group;
    add_player_action(edit, item.id);
  }

  QMenu* view = menuBar()->addMenu(tr("&View"));
  add_command_action(view, cmd::kViewToolbar, QStringLiteral("&Toolbar"));
  add_command_action(view, cmd::kViewStatusBar, QStringLiteral("&Status Bar"));
  add_command_action(view, cmd::kViewTools, QStringLiteral("&Tools"));
  add_command_action(view, cmd::kViewAudio, QStringLiteral("&Audio"));
  view->addSeparator();
  add_command_action(view, cmd::kClipIcons, QStringLiteral("Clip &Icons"));
  add_command_action(view, cmd::kDetailsReport, QStringLiteral("Details &Report"));
  // The active editor window's playback.
  view->addSeparator();
  for (const PlayerCommandItem& item : player_command_items())
    if (item.group == PlayerGroup::play) add_player_action(view, item.id);
  // These text refreshes are connected after add_command_action's state refresh, so the key names
  // are read again each time a menu opens.
  connect(edit, &QMenu::aboutToShow, this, &MainWindow::update_player_texts);
  connect(view, &QMenu::aboutToShow, this, &MainWindow::update_player_texts);
  connect(file, &QMenu::aboutToShow, this, &MainWindow::update_player_texts);

  QMenu* tools = menuBar()->addMenu(tr("&Tools"));
  add_command_action(tools, cmd::kMultiplexer, QStringLiteral("Multiplexer\tF2"));
  add_command_action(tools, cmd::kDemultiplexer, QStringLiteral("DeMultiplexer\tF3"));
  add_command_action(tools, cmd::kStreamConvertor, QStringLiteral("Stream Convertor\tF4"));
  add_command_action(tools, cmd::kBatchSave, QStringLiteral("Batch Save Manager\tF5"));
  add_command_action(tools, cmd::kVideoClipList, QStringLiteral("Video Clip List\tF6"));
  add_command_action(tools, cmd::kGopFixer, QStringLiteral("GOP Fixer\tF7"));
  add_command_action(tools, cmd::kMbsScan, QStringLiteral("MPEG MBS Scan"));
  tools->addSeparator();
  add_command_action(tools, cmd::kAudioPlayer, QStringLiteral("MPEG Audio Player + Editor"));
  add_command_action(tools, cmd::kAudioConfigure, QStringLiteral("&Configure"));
  tools->addSeparator();
  add_command_action(tools, cmd::kOptions, QStringLiteral("Options..."));
  add_command_action(tools, cmd::kResetOptions, QStringLiteral("Reset Options to Initial Values"));

  QMenu* window = menuBar()->addMenu(tr("&Window"));
  QAction* close_one = window->addAction(tr("Cl&ose"), mdi_, &QMdiArea::closeActiveSubWindow);
  // Ctrl+F4 belongs to the main window; create_editor_window removes it from each editor's system
  // menu.
  close_one->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4));
  window->addAction(tr("Close &All"), mdi_, &QMdiArea::closeAllSubWindows);
  window->addSeparator();
  window->addAction(tr("&Cascade"), mdi_, &QMdiArea::cascadeSubWindows);
  window->addAction(tr("&Tile"), mdi_, &QMdiArea::tileSubWindows);
  // The open windows, the active one checked.
  QAction* list_start = window->addSeparator();
  connect(window, &QMenu::aboutToShow, this, [this, window, list_start] { list_windows(window, list_start); });

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  add_command_action(help, cmd::kHelpTopics, QStringLiteral("&Help Topics"), QKeySequence(Qt::Key_F1));
  help->addSeparator();
  add_command_action(help, cmd::kAbout, QStringLiteral("&About MPEG-Tamsel..."));
}

// Deletes the items after list_start, then adds one checkable item per child window in the area's
// order. The first nine get a digit mnemonic; the tenth shows only its title. Each item holds a
// QPointer, so a window that closed before the click is simply skipped.
void MainWindow::list_windows(QMenu* window, QAction* list_start) {
  const QList<QAction*> all = window->actions();
  for (int i = int(all.indexOf(list_start)) + 1; i < all.size(); ++i) {
    delete all[i];  // the menu is about to show: no item of it runs now
  }
  const QList<QMdiSubWindow*> open = mdi_->subWindowList();
  list_start->setVisible(!open.isEmpty());
  int n = 0;
  for (QMdiSubWindow* sub : open) {
    ++n;
    QString title = sub->windowTitle();
    title.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* a = window->addAction(n < 10 ? QStringLiteral("&%1 %2").arg(n).arg(title) : title);
    a->setObjectName(QStringLiteral("window_%1").arg(n));
    a->setCheckable(true);
    a->setChecked(sub == mdi_->activeSubWindow());
    connect(a, &QAction::triggered, this, [this, sub = QPointer<QMdiSubWindow>(sub)] {
      if (sub) mdi_->setActiveSubWindow(sub);
    });
  }
}

QAction* MainWindow::add_player_action(QMenu* menu, int id) {
  // The text includes the command's current key from the key map, and update_player_texts rewrites
  // it later.
  QAction* a = add_command_action(menu, id, QString::fromStdString(player_menu_text(editor_settings(), id)));
  player_actions_.emplace_back(id, a);
  return a;
}

void MainWindow::update_player_texts() {
  // The keys follow the key map as it is now.
  for (auto& [id, a] : player_actions_) a->setText(QString::fromStdString(player_menu_text(editor_settings(), id)));
}

// Registers the item in actions_ for state updates. UniqueConnection ties a menu's aboutToShow to
// update_commands only once, however many items the menu has.
QAction* MainWindow::add_command_action(QMenu* menu, int id, const QString& text, const QKeySequence& keys) {
  auto* a = new QAction(text, this);
  a->setObjectName(QString::fromStdString(action_name(id)));
  if (!keys.isEmpty()) a->setShortcut(keys);
  connect(a, &QAction::triggered, this, [this, id] { run_command(id); });
  menu->addAction(a);
  actions_.emplace_back(id, a);
  // Items follow their commands' rules whenever their menu opens.
  connect(menu, &QMenu::aboutToShow, this, &MainWindow::update_commands, Qt::UniqueConnection);
  return a;
}

CommandRoute MainWindow::route() const {
  CommandRoute r;
  // Only an active child whose widget implements EditorView contributes a target, and that target
  // may be null.
  if (QMdiSubWindow* sub = mdi_->activeSubWindow())
    if (auto* v = dynamic_cast<EditorView*>(sub->widget())) r.push_back(v->command_target());
  r.push_back(&commands_);
  r.push_back(&app_->commands());
  return r;
}

bool MainWindow::run_command(int id) { return route_command(route(), id); }

CommandState MainWindow::command_state(int id) const { return route_update(route(), id); }

// setCheckable is called only when the state's checked flag differs from the action's. So an
// action becomes checkable the first time its command reports checked.
void MainWindow::update_commands() {
  for (auto& [id, action] : actions_) {
    const CommandState s = command_state(id);
    action->setEnabled(s.enabled);
    if (s.checked != action->isChecked()) {
      action->setCheckable(true);
      action->setChecked(s.checked);
    }
  }
}

// With no active editor, or an editor without an entry, the editor part of the title is empty.
void MainWindow::update_title() {
  std::string editor;
  if (QMdiSubWindow* sub = mdi_->activeSubWindow())
    if (auto* w = qobject_cast<EditorWindow*>(sub))
      if (w->entry()) editor = w->entry()->title;
  setWindowTitle(QString::fromStdString(main_window_title(editor)));
}

// Used for non-editor children, which get the program icon and are shown at once but are not
// activated.
QMdiSubWindow* MainWindow::add_child_window(QWidget* widget, const QString& title) {
  QMdiSubWindow* sub = mdi_->addSubWindow(widget);
  sub->setWindowTitle(title);
  sub->setWindowIcon(windowIcon());
  sub->show();
  return sub;
}

// Finds the editor window by comparing entry pointers, and returns null when the entry has no
// window.
QMdiSubWindow* MainWindow::editor_window(const EditorEntry* entry) const {
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (auto* w = qobject_cast<EditorWindow*>(sub))
      if (w->entry() == entry) return w;
  return nullptr;
}

// Stops playback in the active editor before a new one opens. The view comes from view_factory_
// when one is set, otherwise from a PlayerPane. A factory that returns null makes this return
// false with nothing added.
bool MainWindow::create_editor_window(EditorEntry* entry, int x, int y) {
  if (auto* active = qobject_cast<EditorWindow*>(mdi_->activeSubWindow()))
    if (EditorView* v = active->view()) v->stop_playback();
  QWidget* view = view_factory_ ? view_factory_(entry, nullptr) : new PlayerPane(entry);
  if (!view) return false;
  auto* window = new EditorWindow(app_, entry, view);
  window->setWindowIcon(windowIcon());
  // A child's own keys act on the focused child only: as window-wide
  // shortcuts of every child they would cancel out. Ctrl+F4 is the main
  // window's (it closes the active child wherever the focus is).
  if (QMenu* menu = window->systemMenu())
    for (QAction* a : menu->actions()) {
      if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_F4)) a->setShortcut(QKeySequence());
      a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
  mdi_->addSubWindow(window);
  // Left to itself the area may hand the activation to the Video Clipboard,
  // and the next Ctrl+F4 would close nothing: the topmost editor takes over.
  connect(window, &QObject::destroyed, this, [this] {
    QTimer::singleShot(0, this, [this] {
      release_freed_memory();
      if (qobject_cast<EditorWindow*>(mdi_->activeSubWindow())) return;
      const QList<QMdiSubWindow*> open = mdi_->subWindowList(QMdiArea::StackingOrder);
      for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (qobject_cast<EditorWindow*>(*it)) {
          mdi_->setActiveSubWindow(*it);
          return;
        }
    });
  });
  // The picture's size, at least 352 x 240, inside the frame's margins.
  window->resize(editor_window_size(window, view->sizeHint().expandedTo(QSize(352, 240))));
  window->move(x, y);
  // The main window may grow to show the new editor, before that editor is shown and activated.
  make_room_for(window);
  window->show();
  mdi_->setActiveSubWindow(window);
  view->setFocus(Qt::OtherFocusReason);
  update_title();
  return true;
}

bool MainWindow::editor_window_position(const EditorEntry* entry, int* x, int* y) {
  QMdiSubWindow* w = editor_window(entry);
  if (!w) return false;
  *x = w->x();
  *y = w->y();
  return true;
}

// Adds the frame's margins: a 400 x 300 window with 390 x 270 contents turns an inner size into
// that size plus 10 x 30.
QSize MainWindow::editor_window_size(QMdiSubWindow* window, const QSize& inner) {
  return inner + (window->size() - window->contentsRect().size());
}

// Everything of the main window that is not the MDI area's contents: bars, menu, status bar and
// frame.
QSize MainWindow::chrome_size() {
  // Before the first show the bars have no places yet.
  if (layout()) layout()->activate();
  return size() - mdi_->contentsRect().size();
}

// The stored rectangle is left, top, right and bottom, so {100, 50, 900, 650} gives 800 x 600 at
// (100, 50). The zoom flag is applied after the normal geometry, which stays as the restore size.
void MainWindow::restore_geometry_from_settings() {
  const EditorSettings& s = editor_settings();
  const int32_t* r = s.window_rect;
  if (main_window_rect_is_default(s)) {
    // Nothing stored: room for one editor with a PAL picture at full size.
    const QSize picture(kFirstRunPictureWidth, kFirstRunPictureHeight);
    // The probe lives on the stack in the area's viewport, only so its frame can be measured; it
    // goes away at the end of this block.
    QMdiSubWindow probe(mdi_->viewport());  // its frame as the area draws it
    probe.setWidget(new QWidget);
    const QSize editor = editor_window_size(&probe, PlayerPane::size_for_picture(picture));
    const QSize chrome = chrome_size();
    const ScreenBox b = first_main_window_box(editor.width(), editor.height(), picture.width(), picture.height(),
                                              chrome.width(), chrome.height(), platform().screen->available());
    setGeometry(b.left, b.top, b.width, b.height);
  } else {
    setGeometry(r[0], r[1], r[2] - r[0], r[3] - r[1]);
  }
  if (s.window_zoomed) setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::make_room_for(QMdiSubWindow* window) {
  // A hidden or minimised window has no area to measure.
  if (!isVisible() || isMinimized()) return;
  // The growth rule works on the outer frame. inner is kept so the result can be turned back into
  // client geometry below.
  const QRect frame = frameGeometry(), inner = geometry();
  const QSize area = mdi_->contentsRect().size();
  const ScreenBox now{frame.left(), frame.top(), frame.width(), frame.height()};
  const ScreenBox g = grown_main_window(now, isMaximized() || isFullScreen(), area.width(), area.height(), window->x(),
                                        window->y(), window->width(), window->height(), platform().screen->available());
  // When the rule returns the same box, no geometry is set.
  if (g == now) return;
  // The rule counts the window manager's frame; geometry is inside it.
  setGeometry(QRect(g.left, g.top, g.width, g.height)
                  .adjusted(inner.left() - frame.left(), inner.top() - frame.top(), inner.right() - frame.right(),
                            inner.bottom() - frame.bottom()));
}

// Only a visible, normal window is stored, so maximising or minimising keeps the last normal
// rectangle. Right and bottom are stored as left plus width and top plus height.
void MainWindow::store_geometry() {
  EditorSettings& s = editor_settings();
  if (isMaximized() || isMinimized() || !isVisible()) return;
  const QRect g = geometry();
  s.window_rect[0] = g.left();
  s.window_rect[1] = g.top();
  s.window_rect[2] = g.left() + g.width();
  s.window_rect[3] = g.top() + g.height();
}

// Each move and each resize writes the rectangle into the settings.
void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  store_geometry();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  store_geometry();
}

// Every editor's playback is stopped, even after a running job has been found. job_running is
// called before the OR, so every view is asked.
bool MainWindow::stop_playback_and_find_jobs() {
  bool running = false;
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (auto* w = qobject_cast<EditorWindow*>(sub))
      if (EditorView* v = w->view()) {
        v->stop_playback();
        running = v->job_running() || running;
      }
  return running;
}

void MainWindow::stop_and_join_jobs() {
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (auto* w = qobject_cast<EditorWindow*>(sub))
      if (EditorView* v = w->view()) v->stop_and_join_jobs();
}

// Reports the viewport's size, and always succeeds.
bool MainWindow::client_size(int* width, int* height) {
  const QSize size = mdi_->viewport()->size();
  *width = size.width();
  *height = size.height();
  return true;
}

// Returns false when the payload does not decode or no clip_drop_ handler is set. The point is
// moved down by the main bar's height and the client height grows by the same amount, so
// place_clip_drop sees coordinates that include the bar.
bool MainWindow::drop_clip(const std::string& drag, const QPoint& p) {
  ClipDragPayload payload;
  if (!decode_clip_drag(drag, &payload)) return false;
  // The frame's client area holds the main bar above the editor windows.
  const int bar = main_bar_->isVisible() && toolBarArea(main_bar_) == Qt::TopToolBarArea ? main_bar_->height() : 0;
  const QSize client = mdi_->viewport()->size();
  app_->place_clip_drop(p.x(), p.y() + bar, bar, client.width(), client.height() + bar);
  return clip_drop_ && clip_drop_(payload);
}

// Non-local URLs are dropped silently; the remaining paths go to the application in the order they
// were dropped.
void MainWindow::drop_urls(const QList<QUrl>& urls) {
  std::vector<std::string> paths;
  for (const QUrl& u : urls)
    if (u.isLocalFile()) paths.push_back(u.toLocalFile().toStdString());
  app_->open_dropped_files(paths);
}

// Only URL or clip drags are accepted on entry; any other drag is refused here.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* m = event->mimeData();
  if (m->hasUrls() || m->hasFormat(QLatin1String(kClipDragMimeType))) event->acceptProposedAction();
}

// Once a drag has been accepted on entry, every position inside the window accepts it.
void MainWindow::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void MainWindow::dropEvent(QDropEvent* event) {
  const QMimeData* m = event->mimeData();
  if (m->hasFormat(QLatin1String(kClipDragMimeType))) {
    // The drop point is mapped into the viewport, the space drop_clip measures from.
    const QPoint p = mdi_->viewport()->mapFrom(this, event->position().toPoint());
    if (drop_clip(m->data(QLatin1String(kClipDragMimeType)).toStdString(), p)) event->acceptProposedAction();
    return;
  }
  if (m->hasUrls()) {
    event->acceptProposedAction();
    const QList<QUrl> urls = m->urls();
    // Message boxes of the open road must not run inside the drag's loop.
    QMetaObject::invokeMethod(this, [this, urls] { drop_urls(urls); }, Qt::QueuedConnection);
  }
}

// Runs in this order: store the zoom state and geometry, ask each editor about unsaved edits,
// confirm with the application, then close the children and the tool windows. A refusal at any
// step ignores the event and the program stays open.
void MainWindow::closeEvent(QCloseEvent* event) {
  EditorSettings& s = editor_settings();
  s.window_zoomed = isMaximized() ? 1 : 0;
  // This must come before the hide below, because store_geometry skips a hidden window.
  store_geometry();
  // Unsaved edits are asked about while their windows can still be seen.
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (auto* w = qobject_cast<EditorWindow*>(sub))
      if (EditorView* v = w->view()) {
        // Each editor is activated before its question, so the user sees which window is being
        // asked about.
        mdi_->setActiveSubWindow(w);
        if (!v->query_close()) {
          event->ignore();
          return;
        }
      }
  // The check's questions stand alone; a maximised editor is restored first.
  const bool had_child = mdi_->activeSubWindow() != nullptr;
  if (had_child) {
    if (QMdiSubWindow* sub = mdi_->activeSubWindow(); sub->isMaximized()) sub->showNormal();
    hide();
  }
  // When the application declines, the hidden window is shown again, but only if it was hidden
  // here.
  if (!app_->confirm_close()) {
    if (had_child) show();
    event->ignore();
    return;
  }
  mdi_->closeAllSubWindows();
  // A window that refused to close keeps the program open.
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (qobject_cast<EditorWindow*>(sub)) {
      show();
      event->ignore();
      return;
    }
  // Tool windows close through their own close path, which writes their
  // files; a parentless one would otherwise keep the program running.
  app_->tools().close_all();
  event->accept();
}

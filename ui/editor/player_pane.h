// The editor window's widgets over the view's rules (app/editor): the
// tool bar with the position slider ("c32822") and position field
// ("c32827"), and the picture (QtPlayerView: keys, wheel, painting with
// the aspect modes and a grey border, the context menu). PlayerPane holds
// both and is what an editor window shows.
#pragma once

#include <QLineEdit>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/editor/player_view.h"
#include "app/editor/save_job.h"
#include "ui/shell/editor_view.h"

struct EditorEntry;
class QtPlayerView;
class CAudioInsertDlg;
class QAction;
class QMenu;

// The slider: the selection from mark in to mark out and ticks at the
// marks painted over it; a click beside the thumb moves the thumb there.
class PlayerSlider : public QSlider {
  Q_OBJECT

 public:
  PlayerSlider(PlayerToolBarModel* model, QWidget* parent = nullptr);
  // Window x of a slider position.
  int x_of(int position) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  PlayerToolBarModel* model_;
};

// The position field: digits, ":", Delete, Left, Right, Backspace, Home,
// End and select-all; Enter moves there, Escape gives the typing up.
class PositionField : public QLineEdit {
  Q_OBJECT

 public:
  PositionField(PlayerToolBarModel* model, QWidget* parent = nullptr);
  // The pane's model goes before the widgets do: a focus lost while the
  // window is taken down must not read it.
  void detach_model() { model_ = nullptr; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  PlayerToolBarModel* model_;
};

// The tool bar: the slider on a row of its own, then the command buttons
// and the position field, wrapped onto as many rows as the width needs.
class QtPlayerToolBar : public QWidget {
  Q_OBJECT

 public:
  QtPlayerToolBar(PlayerToolBarModel* model, QWidget* parent = nullptr);
  PlayerSlider* slider() const { return slider_; }
  PositionField* field() const { return field_; }
  // Buttons for the actions (object names "b<id>"), the field after the
  // play group.
  void add_buttons(const std::vector<std::pair<int, QAction*>>& actions);
  // Shows the model's state (slider, field, button bitmap).
  void refresh();
  // The height the bar needs at a width.
  int height_for(int width) const;

 private:
  PlayerToolBarModel* model_;
  PlayerSlider* slider_;
  PositionField* field_;
  QWidget* buttons_;
};

class QtPlayerView : public QWidget {
  Q_OBJECT

 public:
  QtPlayerView(CQuarvelPlayerView* model, QWidget* parent = nullptr);
  // Fills the context menu (the pane's commands); without one, the
  // aspect modes only.
  std::function<void(QMenu*)> fill_menu;
  QSize sizeHint() const override;
  // Where the picture goes in a window of this size.
  QRect picture_rect() const;
  QRect picture_rect(const FrameSlot::Picture& pic) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  CQuarvelPlayerView* model_;
};

class PlayerPane : public QWidget, public EditorView, public PlayerViewHost, public SaveJobHost {
  Q_OBJECT

 public:
  // The entry's editor, attached at once; entry may be null in tests that
  // attach an editor themselves.
  explicit PlayerPane(EditorEntry* entry, QWidget* parent = nullptr);
  ~PlayerPane() override;

  CQuarvelPlayerView* model() { return model_.get(); }
  // The command's action (tool bar button and menu item), or null.
  QAction* action(int id) const;
  // The window's menu: every view command with its key, then the aspect
  // modes.
  void fill_context_menu(QMenu* menu);
  // Enabled and checked states from the commands' rules, the key texts
  // from the key map and the play state's icons.
  void update_actions();
  QtPlayerView* view() const { return view_; }
  QtPlayerToolBar* toolbar() const { return toolbar_; }
  const CommandTarget* command_target() const override { return &model_->command_target(); }
  void detach_editor() override;
  void stop_playback() override { model_->stop_playback(true); }
  bool job_running() const override { return jobs_->is_saving() || jobs_->is_trimming(); }
  void stop_and_join_jobs() override { jobs_->stop_and_join(); }
  bool may_close() override { return jobs_->check_close() != 0 && query_close(); }
  bool query_close() override;
  void forget_unsaved_edits() override { model_->forget_unsaved_edits(); }
  PlayerSaveJobs* jobs() const { return jobs_.get(); }
  QSize sizeHint() const override;

  // PlayerViewHost
  void start_retry_timer(int ms) override;
  void stop_retry_timer() override;
  void frame_ready() override;
  void take_focus() override;
  void notify_copy(int start, int count) override;
  void aspect_changed() override;
  bool save() override;
  bool gop_trim() override;
  bool run_insert_dialog(InsertParams* record, const EClip& clip, std::string* folder, bool from_drop,
                         double effect_seconds) override;
  void refresh_insert_dialog(const EClip& clip) override;
  JobCommandState save_job_state() override;
  JobCommandState trim_job_state() override;
  void close_window() override;

  // The clip a clip-list drag names (the Video Clipboard's rows); null when
  // the drag is not one of this program's or its row is gone.
  using ClipResolver = std::function<std::unique_ptr<EClip>(const std::string& drag)>;
  static void set_clip_resolver(ClipResolver resolver);
  // The pane's size for a picture: the picture under the whole tool bar.
  static QSize size_for_picture(const QSize& picture);
  static std::unique_ptr<EClip> resolve_clip(const std::string& drag);
  bool file_information(const EClip& clip, FileInfoTimes* times, std::unique_ptr<EClip>* edited) override;

  // SaveJobHost
  bool run_save_dialog(CSaveDlg& dialog) override;
  void start_poll_timer(int id, int ms) override;
  void stop_poll_timer(int id) override;
  void announce(const std::string& path) override;

 private:
  EditorEntry* entry_;
  std::unique_ptr<CQuarvelPlayerView> model_;
  QtPlayerToolBar* toolbar_;
  QtPlayerView* view_;
  QTimer retry_;
  QTimer save_poll_, trim_poll_;
  std::unique_ptr<PlayerSaveJobs> jobs_;
  CAudioInsertDlg* open_insert_ = nullptr;  // while the modal Insert dialog runs
  std::vector<std::pair<int, QAction*>> actions_;
  QTimer updates_;
};

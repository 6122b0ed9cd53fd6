/*
 * Provides the Qt side of the player pane over a CQuarvelPlayerView model. The model owns the
 * position state, the toolbar model and the command rules. User input from the slider, the
 * position field, the picture view and one QAction per player command goes straight to the model.
 * The model reports back through the toolbar's changed hook and through the pane's methods, which
 * start and stop timers, repaint frames and run the insert, save and stream-info dialogs. Action
 * states are re-read on each change, after each checkable command and on a 250 ms timer. Save and
 * trim work goes through PlayerSaveJobs, which the pane polls with two timers.
 */
#include "ui/editor/player_pane.h"

#include "ui/editor/save_dialog_widget.h"

#include <QAction>
#include <QActionGroup>
#include <QFrame>
#include <QIcon>
#include <QLayout>
#include <QToolButton>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

#include "app/editor/player_commands.h"
#include "app/shell/editor_app.h"
#include "app/shell/editor_settings.h"
#include "app/shell/ieditor.h"
#include "app/shell/clip_drag.h"
#include "ui/audio/insert_dialog.h"
#include "ui/shell/dib_image.h"
#include "ui/shell/key_codes.h"
#include "ui/tools/stream_info_dialog.h"

// ---------------------------------------------------------------- slider

PlayerSlider::PlayerSlider(PlayerToolBarModel* model, QWidget* parent) : QSlider(Qt::Horizontal, parent), model_(model) {
  setObjectName(QStringLiteral("c32822"));
  // Positions run from 0 to the model's kRange; a page step moves 100 of those units.
  setRange(0, PlayerToolBarModel::kRange);
  setPageStep(100);
  setMinimumWidth(200);
  // sliderMoved fires only while the thumb is dragged; keyboard and page steps reach the model
  // through actionTriggered below.
  connect(this, &QSlider::sliderMoved, this, [this](int v) { model_->slider_moved(v); });
  connect(this, &QSlider::actionTriggered, this, [this](int action) {
    // SliderMove comes with each drag step, which sliderMoved already reports, so passing it on
    // here would report the move twice.
    if (action == SliderMove || action == SliderNoAction) return;
    // Page and arrow steps: the position after the step.
    model_->slider_moved(sliderPosition());
  });
  connect(this, &QSlider::sliderReleased, this, [this] { model_->slider_released(); });
}

// Maps a model position to the pixel centre of the handle at that position: the travel span is the
// width less one handle. For example, with a width of 300, a 20 px handle and a position halfway
// through the range, the result is 140 + 10 = 150.
int PlayerSlider::x_of(int position) const {
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  const int span = width() - handle.width();
  return QStyle::sliderPositionFromValue(minimum(), maximum(), position, span) + handle.width() / 2;
}

void PlayerSlider::paintEvent(QPaintEvent* event) {
  QSlider::paintEvent(event);
  QPainter p(this);
  // The band from mark in to mark out is drawn 6 px tall around the vertical middle in translucent
  // blue, over the slider's own painting.
  const int x0 = x_of(model_->mark_in_pos()), x1 = x_of(model_->mark_out_pos());
  const int mid = height() / 2;
  p.fillRect(QRect(QPoint(x0, mid - 3), QPoint(x1, mid + 2)), QColor(0, 90, 200, 110));
  p.setPen(QColor(0, 0, 0));
  // A 5 px tick at the bottom edge marks each of mark in, mark out and the insert point.
  for (int pos : {model_->mark_in_pos(), model_->mark_out_pos(), model_->insert_pos()}) {
    const int x = x_of(pos);
    p.drawLine(x, height() - 5, x, height() - 1);
  }
}

// A left click off the handle jumps the slider to the clicked place first. click_position converts
// the x to a position from the handle and groove sizes, and the model is told at once.
void PlayerSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QPoint at = event->position().toPoint();
    if (!handle.contains(at)) {
      const int pos =
          PlayerToolBarModel::click_position(at.x(), handle.width(), groove.left(), groove.width());
      setSliderPosition(pos);
      model_->slider_moved(pos);
    }
  }
  // The thumb is under the pointer now: the press grabs it for a drag.
  QSlider::mousePressEvent(event);
}

// ---------------------------------------------------------------- field

PositionField::PositionField(PlayerToolBarModel* model, QWidget* parent) : QLineEdit(parent), model_(model) {
  setObjectName(QStringLiteral("c32827"));
  QFont f(QStringLiteral("Arial"));
  f.setPixelSize(18);
  f.setBold(false);
  setFont(f);
  // The input is capped at 19 characters, while the width fits ten '8' digits plus 8 px.
  setMaxLength(19);
  setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("8888888888")) + 8);
}

// Losing focus drops any unconfirmed typing for the model's text. model_ is tested because the
// pane's destructor detaches it before this field is deleted.
void PositionField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (model_) setText(QString::fromStdString(model_->text()));
}

void PositionField::keyPressEvent(QKeyEvent* event) {
  const int k = event->key();
  // The model parses the typed text; the field then shows the model's own text, so input that
  // cannot be read is replaced rather than kept.
  if (k == Qt::Key_Return || k == Qt::Key_Enter) {
    model_->type_position(text().toStdString());
    setText(QString::fromStdString(model_->text()));
    return;
  }
  if (k == Qt::Key_Escape) {
    // Typing given up: the field follows the picture again.
    setText(QString::fromStdString(model_->text()));
    return;
  }
  // Editing and cursor keys, and select-all, pass through whatever field_accepts allows.
  if (k == Qt::Key_Delete || k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Backspace ||
      k == Qt::Key_Home || k == Qt::Key_End || event->matches(QKeySequence::SelectAll)) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  const QString t = event->text();
  // Only a single ASCII character is offered to field_accepts; non-ASCII characters and
  // multi-character input fall through and are swallowed.
  if (t.size() == 1 && t[0].unicode() < 128 && PlayerToolBarModel::field_accepts(char(t[0].unicode()))) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  event->accept();  // anything else is swallowed
}

// ---------------------------------------------------------------- tool bar

namespace {

// Lays its items out left to right, starting a new row where the next one
// would not fit: a narrow window clips no button.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(1);
  }
  // Only the QLayoutItem wrappers are deleted here; the widgets they hold are children of the
  // parent widget.
  ~FlowLayout() override {
    while (QLayoutItem* item = FlowLayout::takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[size_t(i)] : nullptr; }
  QLayoutItem* takeAt(int i) override {
    if (i < 0 || i >= count()) return nullptr;
    QLayoutItem* item = items_[size_t(i)];
    items_.erase(items_.begin() + i);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  // With height-for-width on, the parent asks for the height a given width needs, so the bar can
  // grow by whole rows as it narrows.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }
  // The smallest size is that of the largest single item, so the layout can shrink to one item per
  // row.
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override {
    QSize size;
    for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    return size;
  }

 private:
  // Places items in order and wraps when the next item would pass the right edge, unless the row
  // is still empty, so an item wider than the rect gets a row of its own. It returns the total
  // height. With width 100, spacing 1 and three 40×24 items, x goes 0, 41, 82; 82 + 40 passes 100,
  // so the third item starts row two at y = 25 and the height is 49. With apply false, only the
  // height is measured.
  int arrange(const QRect& rect, bool apply) const {
    int x = rect.x(), y = rect.y(), line = 0;
    for (QLayoutItem* item : items_) {
      const QSize size = item->sizeHint();
      if (x + size.width() > rect.right() + 1 && line > 0) {
        x = rect.x();
        y += line + spacing();
        line = 0;
      }
      if (apply) item->setGeometry(QRect(QPoint(x, y), size));
      x += size.width() + spacing();
      line = std::max(line, size.height());
    }
    return y + line - rect.y();
  }
  std::vector<QLayoutItem*> items_;
};

QIcon player_icon(const char* name) {
  // Icons are SVGs from the Qt resource tree, named by the command item's icon name.
  return QIcon(QStringLiteral(":/icons/player/%1.svg").arg(QLatin1String(name)));
}

}  // namespace

QtPlayerToolBar::QtPlayerToolBar(PlayerToolBarModel* model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      slider_(new PlayerSlider(model, this)),
      field_(new PositionField(model, this)),
      buttons_(new QWidget(this)) {
  setObjectName(QStringLiteral("player_toolbar"));
  // The height is fixed but follows the width, so the pane gives the bar exactly the rows its
  // buttons need.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(2);
  column->addWidget(slider_);
  auto* flow = new FlowLayout(buttons_);
  // The field is the only item until add_buttons, which removes it and places it again among the
  // buttons.
  flow->addWidget(field_);
  column->addWidget(buttons_);
  refresh();
}

// Adds one auto-raised tool button per action in the given order and puts a sunken divider
// wherever the command group changes. The position field goes straight after the divider that
// follows the play group. If no such divider occurs, the field is placed last.
void QtPlayerToolBar::add_buttons(const std::vector<std::pair<int, QAction*>>& actions) {
  auto* flow = static_cast<FlowLayout*>(buttons_->layout());
  flow->removeWidget(field_);
  const PlayerCommandItem* last = nullptr;
  for (const auto& [id, action] : actions) {
    const PlayerCommandItem* item = player_command_item(id);
    // An id with no command item never starts a divider, and it leaves last null, so the next item
    // does not either.
    if (last && item && item->group != last->group) {
      auto* gap = new QFrame(buttons_);
      gap->setFrameShape(QFrame::VLine);
      gap->setFrameShadow(QFrame::Sunken);
      gap->setFixedSize(6, 24);
      flow->addWidget(gap);
      // The position field sits after the play group.
      if (last->group == PlayerGroup::play) flow->addWidget(field_);
    }
    auto* button = new QToolButton(buttons_);
    button->setObjectName(QStringLiteral("b%1").arg(id));
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    flow->addWidget(button);
    last = item;
  }
  if (flow->indexOf(field_) < 0) flow->addWidget(field_);
  updateGeometry();
}

// Computes the bar's height for a width without laying anything out: margins, the slider's hint,
// the spacing, and the flow layout's height for the inner width.
int QtPlayerToolBar::height_for(int width) const {
  const QMargins m = layout()->contentsMargins();
  const int inner = width - m.left() - m.right();
  return m.top() + m.bottom() + slider_->sizeHint().height() + layout()->spacing() +
         buttons_->layout()->heightForWidth(inner);
}

void QtPlayerToolBar::refresh() {
  if (!slider_->isSliderDown()) {
    // Signals are blocked while the model's position is written in, so the write-back raises no
    // slider signals; while the thumb is held, the user's drag wins.
    const QSignalBlocker block(slider_);
    slider_->setValue(model_->slider_position());
  }
  // Every move shows, focused or not; only a position being typed stays
  // until Enter or Escape.
  if (!field_->isModified()) field_->setText(QString::fromStdString(model_->text()));
  // The play-state bitmap is kept as a property; the slider repaints so its marks follow the
  // model.
  setProperty("bitmap", model_->bitmap());
  slider_->update();
}

// ---------------------------------------------------------------- view

QtPlayerView::QtPlayerView(CQuarvelPlayerView* model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("player_view"));
  setFocusPolicy(Qt::StrongFocus);
  // Opaque painting is safe here because paintEvent covers every pixel, with grey where no picture
  // falls.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAcceptDrops(true);
}

void QtPlayerView::dragEnterEvent(QDragEnterEvent* event) {
  // Only clip drags are accepted here, so other drops never reach dropEvent.
  if (event->mimeData()->hasFormat(QLatin1String(kClipDragMimeType))) event->acceptProposedAction();
}

// A clip from the Video Clipboard goes in at the current frame.
void QtPlayerView::dropEvent(QDropEvent* event) {
  const QMimeData* m = event->mimeData();
  if (!m->hasFormat(QLatin1String(kClipDragMimeType))) return;
  // The resolver turns the drag payload into a clip; with no resolver set, or an unknown payload,
  // the drop stays unaccepted.
  std::unique_ptr<EClip> clip = PlayerPane::resolve_clip(m->data(QLatin1String(kClipDragMimeType)).toStdString());
  if (!clip) return;
  event->acceptProposedAction();
  // The insert opens a modal dialog: not inside the drag's own loop.
  std::shared_ptr<EClip> dropped(std::move(clip));
  // The deferred call owns the clip through the shared pointer, so the clip lives until the model
  // has taken it.
  QTimer::singleShot(0, this, [this, dropped] { model_->drop_clip(*dropped); });
}

QSize QtPlayerView::sizeHint() const {
  const auto pic = model_->frame_slot().latest();
  // With no valid picture the hint is 352×240, and a real picture is never hinted smaller. Height
  // uses abs because a negative DIB height marks a top-down image.
  if (!pic->valid) return {352, 240};
  return QSize(pic->header.header.biWidth, std::abs(pic->header.header.biHeight)).expandedTo(QSize(352, 240));
}

QRect QtPlayerView::picture_rect() const { return picture_rect(*model_->frame_slot().latest()); }

QRect QtPlayerView::picture_rect(const FrameSlot::Picture& pic) const {
  // An invalid picture is fitted as 352×240. aspect_fit's right and bottom lie one past the last
  // pixel, hence the -1 for QRect's inclusive corners.
  const int pw = pic.valid ? int(pic.header.header.biWidth) : 352;
  const int ph = pic.valid ? std::abs(int(pic.header.header.biHeight)) : 240;
  const FitRect r = aspect_fit(model_->aspect_mode(), width(), height(), pw, ph);
  return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

void QtPlayerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Shared, not copied: the playback thread stores its next picture beside it.
  const auto pic = model_->frame_slot().latest();
  const QImage image = pic->valid ? dib_to_image(&pic->header, pic->bits.data()) : QImage();
  const QColor grey(0x80, 0x80, 0x80);
  if (image.isNull()) {
    p.fillRect(rect(), grey);
    return;
  }
  const QRect target = picture_rect(*pic);
  // Only the strips outside the picture are filled grey, so the picture area is not painted twice.
  if (target != rect()) {
    QRegion rest(rect());
    rest -= QRegion(target);
    for (const QRect& r : rest) p.fillRect(r, grey);
  }
  p.drawImage(target, image);
}

void QtPlayerView::keyPressEvent(QKeyEvent* event) {
  const int vk = vk_from_qt_key(event->key());
  // Keys with no mapping go on to the default handling; mapped keys go to the model with Ctrl,
  // Shift and Alt and are not passed on.
  if (!vk) {
    QWidget::keyPressEvent(event);
    return;
  }
  const Qt::KeyboardModifiers m = event->modifiers();
  model_->key_down(vk, m & Qt::ControlModifier, m & Qt::ShiftModifier, m & Qt::AltModifier);
}

void QtPlayerView::wheelEvent(QWheelEvent* event) {
  const int d = event->angleDelta().y();
  // Only vertical wheel motion is sent; the event is accepted either way, so the wheel never
  // scrolls a parent.
  if (d != 0) model_->wheel(d);
  event->accept();
}

void QtPlayerView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  // When the pane has set fill_menu, its full command menu is shown; the aspect-only menu below is
  // used otherwise.
  if (fill_menu) {
    fill_menu(&menu);
    menu.exec(event->globalPos());
    return;
  }
  auto* group = new QActionGroup(&menu);
  const char* names[4] = {"Default", "16 : 9", "4 : 3", "Fit to Window"};
  const int ids[4] = {pcmd::kAspectDefault, pcmd::kAspect16x9, pcmd::kAspect4x3, pcmd::kAspectFit};
  for (int i = 0; i < 4; ++i) {
    QAction* a = menu.addAction(QString::fromLatin1(names[i]));
    a->setObjectName(QStringLiteral("a%1").arg(ids[i]));
    a->setCheckable(true);
    // The check goes to the entry whose index equals aspect_mode(), so modes 0 to 3 must follow
    // the order of names.
    a->setChecked(model_->aspect_mode() == i);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, id = ids[i]] { model_->run_command(id); });
  }
  menu.exec(event->globalPos());
}

// ---------------------------------------------------------------- pane

PlayerPane::PlayerPane(EditorEntry* entry, QWidget* parent)
    : QWidget(parent), entry_(entry), model_(std::make_unique<CQuarvelPlayerView>(&editor_settings(), this)) {
  setObjectName(QStringLiteral("player_pane"));
  // The toolbar model is part of model_, so the bar must not outlive it.
  toolbar_ = new QtPlayerToolBar(&model_->toolbar(), this);
  view_ = new QtPlayerView(model_.get(), this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(toolbar_);
  column->addWidget(view_, 1);
  // Focus given to the pane goes to the view, which is where keys are handled.
  setFocusProxy(view_);
  // The retry timer repeats until stop_retry_timer is called.
  retry_.setSingleShot(false);
  connect(&retry_, &QTimer::timeout, this, [this] { model_->on_retry_timer(); });
  // Each model change refreshes the bar and the action states; the destructor clears this hook.
  model_->toolbar().changed = [this] {
    toolbar_->refresh();
    update_actions();
  };
  for (const PlayerCommandItem& item : player_command_items()) {
    auto* a = new QAction(player_icon(item.icon), QString(), this);
    a->setObjectName(QString::fromStdString(action_name(item.id)));
    a->setCheckable(item.checkable);
    // The button's own toggling would fight the rules: they set the check.
    connect(a, &QAction::triggered, this, [this, a, id = item.id] {
      model_->run_command(id);
      if (a->isCheckable()) update_actions();
    });
    actions_.emplace_back(item.id, a);
  }
  toolbar_->add_buttons(actions_);
  view_->fill_menu = [this](QMenu* menu) { fill_context_menu(menu); };
  // The 250 ms poll keeps enabled states current for changes that raise no event.
  connect(&updates_, &QTimer::timeout, this, &PlayerPane::update_actions);
  updates_.start(250);
  // update_actions returns early until jobs_ exists, so hook calls made during construction do
  // nothing.
  jobs_ = std::make_unique<PlayerSaveJobs>(&editor_settings(), this);
  connect(&save_poll_, &QTimer::timeout, this, [this] { jobs_->poll_save_job(); });
  connect(&trim_poll_, &QTimer::timeout, this, [this] { jobs_->poll_trim_job(); });
  // With no entry or no editor, the pane stays detached; size_for_picture relies on this for its
  // probe.
  if (entry_ && entry_->editor) {
    model_->attach_editor(entry_->editor.get(), entry_->slot, entry_->trim_window);
    jobs_->set_editor(entry_->editor.get());
  }
  toolbar_->refresh();
  update_actions();
}

QAction* PlayerPane::action(int id) const {
  for (const auto& [i, a] : actions_)
    if (i == id) return a;
  return nullptr;
}

void PlayerPane::update_actions() {
  if (!model_ || !jobs_) return;
  const EditorSettings& keys = editor_settings();
  for (const auto& [id, a] : actions_) {
    const CommandState st = model_->update_command(id);
    // A command is enabled only if the model allows it and an editor is attached; an action that
    // is not checkable is always left unchecked.
    a->setEnabled(st.enabled && model_->editor());
    a->setChecked(a->isCheckable() && st.checked);
    // Texts follow the key map; set only when changed, or every button
    // would repaint on each update.
    const QString text = QString::fromStdString(player_menu_text(keys, id));
    if (a->text() != text) {
      a->setText(text);
      a->setToolTip(QString::fromStdString(player_tip_text(keys, id)));
    }
  }
  // The play state's bitmap: the play buttons and the speed.
  const PlayStateShown shown = play_state_of_bitmap(model_->toolbar().bitmap());
  static const char* const kSpeed[3] = {"speed0", "speed1", "speed2"};
  if (QAction* a = action(pcmd::kPlayForward)) a->setIcon(player_icon(shown.play == 1 ? "play_on" : "play"));
  if (QAction* a = action(pcmd::kReversePlay)) a->setIcon(player_icon(shown.play == 2 ? "reverse_on" : "reverse"));
  if (QAction* a = action(pcmd::kSpeedSwitch)) a->setIcon(player_icon(kSpeed[std::clamp(shown.speed, 0, 2)]));
  toolbar_->setProperty("play_state", shown.play);
  toolbar_->setProperty("speed", shown.speed);
}

void PlayerPane::fill_context_menu(QMenu* menu) {
  // The menu reuses the toolbar's QActions, refreshed first, so both always show the same states;
  // a separator goes between groups, as on the bar.
  update_actions();
  const PlayerCommandItem* last = nullptr;
  for (const auto& [id, a] : actions_) {
    const PlayerCommandItem* item = player_command_item(id);
    if (last && item && item->group != last->group) menu->addSeparator();
    menu->addAction(a);
    last = item;
  }
  menu->addSeparator();
  QMenu* aspect = menu->addMenu(QStringLiteral("Display Aspect"));
  auto* group = new QActionGroup(aspect);
  const char* names[4] = {"Default", "16 : 9", "4 : 3", "Fit to Window"};
  const int ids[4] = {pcmd::kAspectDefault, pcmd::kAspect16x9, pcmd::kAspect4x3, pcmd::kAspectFit};
  for (int i = 0; i < 4; ++i) {
    QAction* a = aspect->addAction(QString::fromLatin1(names[i]));
    a->setObjectName(QStringLiteral("a%1").arg(ids[i]));
    a->setCheckable(true);
    a->setChecked(model_->aspect_mode() == i);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, id = ids[i]] { model_->run_command(id); });
  }
}

PlayerPane::~PlayerPane() {
  // Child widgets are deleted in QWidget's destructor, after model_ is gone. Detaching the field
  // first keeps a late focus-out from reaching the freed model. The jobs go before the editor is
  // detached, and the hook is cleared last.
  toolbar_->field()->detach_model();
  jobs_.reset();
  model_->detach_editor();
  model_->toolbar().changed = nullptr;
}

void PlayerPane::detach_editor() {
  // The jobs own their editors and records: they only lose the window's.
  jobs_->set_editor(nullptr);
  model_->detach_editor();
}

QSize PlayerPane::sizeHint() const {
  const QSize picture = view_->sizeHint();
  // The pane's hint is the picture's hint plus the bar's height once its buttons wrap to that
  // width.
  return picture + QSize(0, toolbar_->height_for(picture.width()));
}

QSize PlayerPane::size_for_picture(const QSize& picture) {
  // The bar's buttons wrap by the width: measured on a pane with no editor.
  const PlayerPane probe(nullptr);
  // A complete throwaway pane is built just to measure its toolbar at the given width.
  return picture + QSize(0, probe.toolbar_->height_for(picture.width()));
}

void PlayerPane::start_retry_timer(int ms) { retry_.start(ms); }
void PlayerPane::stop_retry_timer() { retry_.stop(); }
void PlayerPane::frame_ready() { view_->update(); }
void PlayerPane::take_focus() { view_->setFocus(Qt::OtherFocusReason); }
void PlayerPane::aspect_changed() { view_->update(); }

void PlayerPane::notify_copy(int start, int count) {
  if (!entry_ || !entry_->app) return;
  // The entry is the message to the app: the kind and the frame range are filled in before the
  // callback reads them.
  entry_->kind = EditorEntry::kCopy;
  entry_->start_frame = start;
  entry_->frame_count = count;
  entry_->app->editor_callback(entry_);
}

bool PlayerPane::file_information(const EClip& clip, FileInfoTimes* times, std::unique_ptr<EClip>* edited) {
  // The dialog is seeded from times. On cancel, false is returned and neither times nor edited is
  // touched.
  CStreamInfoDlg info(clip);
  info.time_format = times->time_format;
  if (times->frame_rate > 0) info.frame_rate = times->frame_rate;
  // The copy-in is by position while the read-back uses kStart, kEnd, kInsert and kOffset, so
  // those must be 0 to 3 in this order.
  const double values[4] = {times->start, times->end, times->insert, times->offset};
  std::copy(std::begin(values), std::end(values), info.values);
  if (!run_stream_info_dialog(&info, this)) return false;
  times->time_format = info.time_format;
  times->start = info.values[CStreamInfoDlg::kStart];
  times->end = info.values[CStreamInfoDlg::kEnd];
  times->insert = info.values[CStreamInfoDlg::kInsert];
  times->offset = info.values[CStreamInfoDlg::kOffset];
  *edited = std::make_unique<EClip>(info.project());
  return true;
}

bool PlayerPane::save() {
  jobs_->set_editor(model_->editor());
  // The edits as they stand now are what this save writes.
  const int serial = model_->edit_serial();
  jobs_->set_saved_callback([this, serial] { model_->mark_saved(serial); });
  jobs_->save_edited_movie(model_->mark_in, model_->mark_out);
  return true;
}

bool PlayerPane::query_close() {
  // The title comes from the entry when there is one, and from the window otherwise; a non-zero
  // model answer lets the close go ahead.
  return model_->query_close(entry_ ? entry_->title : windowTitle().toStdString()) != 0;
}

JobCommandState PlayerPane::save_job_state() {
  if (!jobs_) return {};
  // The pair is busy and window-open; with no jobs, both read as the default.
  return {jobs_->is_saving(), jobs_->save_window() != nullptr};
}

JobCommandState PlayerPane::trim_job_state() {
  if (!jobs_) return {};
  return {jobs_->is_trimming(), jobs_->trim_window() != nullptr};
}

void PlayerPane::close_window() {
  // Later: the save that asked is still in its own call.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) {
      QTimer::singleShot(0, sub, &QWidget::close);
      return;
    }
}

bool PlayerPane::gop_trim() {
  jobs_->set_editor(model_->editor());
  // The trim covers the model's mark-in to mark-out range, like the save.
  jobs_->trim_to_file(model_->mark_in, model_->mark_out);
  return true;
}

bool PlayerPane::run_insert_dialog(InsertParams* record, const EClip& clip, std::string* folder, bool from_drop,
                                   double effect_seconds) {
  // Runs the insert dialog in video mode as a modal at the pane's top-left in screen coordinates.
  // A drop locks its file controls. open_insert_ is set only while it runs, so
  // refresh_insert_dialog can reach it. The folder is written back only if the dialog left one.
  CAudioInsertDlg dlg(record, this, InsertMode::video);
  const QPoint at = mapToGlobal(QPoint(0, 0));
  dlg.set_position(at.x(), at.y());
  dlg.set_folder(*folder);
  dlg.set_file_controls_locked(from_drop);
  dlg.set_default_effect_length(effect_seconds);
  dlg.SetInputClip(clip);
  open_insert_ = &dlg;
  const bool ok = dlg.run_modal();
  open_insert_ = nullptr;
  if (!dlg.folder().empty()) *folder = dlg.folder();
  return ok;
}

void PlayerPane::refresh_insert_dialog(const EClip& clip) {
  // Outside a running insert dialog this does nothing.
  if (open_insert_) open_insert_->SetInputClip(clip);
}

namespace {
PlayerPane::ClipResolver& clip_resolver() {
  // A single resolver is shared by all panes and stays empty until set_clip_resolver is called.
  static PlayerPane::ClipResolver resolver;
  return resolver;
}
}  // namespace

void PlayerPane::set_clip_resolver(ClipResolver resolver) { clip_resolver() = std::move(resolver); }

std::unique_ptr<EClip> PlayerPane::resolve_clip(const std::string& drag) {
  return clip_resolver() ? clip_resolver()(drag) : nullptr;
}

bool PlayerPane::run_save_dialog(CSaveDlg& dialog) {
  SaveDialogWidget widget(&dialog, this);
  return widget.exec() == QDialog::Accepted;
}

void PlayerPane::start_poll_timer(int id, int ms) {
  (id == PlayerSaveJobs::kSaveTimer ? save_poll_ : trim_poll_).start(ms);
}

void PlayerPane::stop_poll_timer(int id) { (id == PlayerSaveJobs::kSaveTimer ? save_poll_ : trim_poll_).stop(); }

void PlayerPane::announce(const std::string& path) {
  // Reports a written file the same way notify_copy reports a copy: fill the entry, then call the
  // app.
  if (!entry_ || !entry_->app) return;
  entry_->kind = EditorEntry::kFileWritten;
  entry_->file_name = path;
  entry_->app->editor_callback(entry_);
}

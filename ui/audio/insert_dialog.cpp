/*
 * Builds the Insert dialog, which edits a working copy of InsertParams and writes it back to the
 * caller's record only on Apply, Test, Remove and close. Field edits, list picks and slider moves
 * each go through an insert_* rule or the views_ object, then show_fields repaints only the values
 * the rule changed, and after_input_change or redraw_window refreshes the strips, the sliders and
 * the enabled state. The guard_ flag, saved and restored around every programmatic change, keeps
 * the handlers from treating the dialog's own updates as user input. Input files are read as jobs
 * of reads_; the function a job returns carries the result back, and the rest of the action runs
 * in its callback. In audio mode the dialog is modeless and a 500 ms timer follows the record's
 * play position; in video mode it runs modally with OK and Cancel.
 */
#include "ui/audio/insert_dialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/shell/file_utils.h"
#include "platform/services.h"

// One of the two black strips; the dialog paints it.
class InsertStrip : public QWidget {
 public:
  // The strip has a fixed size; both strips are built with the sizes given to views_, so the
  // painting and the geometry agree.
  InsertStrip(CAudioInsertDlg* dlg, bool overview, int w, int h) : QWidget(dlg), dlg_(dlg), overview_(overview) {
    setFixedSize(w, h);
    // Each paint fills the whole strip black first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (overview_) dlg_->paint_overview(p);
    else dlg_->paint_insertion(p);
  }

 private:
  CAudioInsertDlg* dlg_;
  bool overview_;
};

namespace {

constexpr int kStripWidth = 440;
constexpr int kOverviewHeight = 48;
constexpr int kInsertionHeight = 64;

QLineEdit* edit(const char* id, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(id));
  return e;
}

QPushButton* button(const QString& text, const char* id, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(id));
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

// The insertion slider spans the strip's drawing only, its handle's travel
// from the drawing's left edge to its right one: the handle sits over the
// insertion line it moves (across the whole dialog it ran ahead of it).
QHBoxLayout* under_strip(QSlider* s, const StripGeometry& strip) {
  // Example: with a 20 px handle and a strip margin of 20, the spacing is 10 and the slider is
  // strip.width + 20 wide, so the handle's centre runs from x = 20, the drawing's left edge, to 20
  // + strip.width, its right edge. A margin smaller than half the handle gives no spacing.
  const int handle = s->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, s);
  s->setFixedWidth(strip.width + handle);
  auto* row = new QHBoxLayout;
  row->addSpacing(std::max(0, strip.margin - handle / 2));
  row->addWidget(s);
  row->addStretch();
  return row;
}

// Range 0 to max with a page step of 2 and a tick every 10 positions; the scale and offset sliders
// use 100 and the insertion slider 200.
QSlider* slider(const char* id, int max, QWidget* parent) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setObjectName(QString::fromLatin1(id));
  s->setRange(0, max);
  s->setPageStep(2);
  s->setTickInterval(10);
  s->setTickPosition(QSlider::TicksBelow);
  return s;
}

QString one_decimal(double v) { return QString::asprintf("%.1f", v); }

// Only an existing regular file the process may read passes; a folder or a partly typed path
// fails.
bool readable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

const QColor kGreen(0, 255, 0), kYellow(255, 255, 0), kRed(255, 0, 0), kWhite(255, 255, 255);

void draw_segments(QPainter& p, const std::vector<StripSegment>& segs, const StripGeometry& g,
                   const std::function<int(double)>& x) {
  // Green segments are drawn in the first pass and yellow ones in the second, so yellow always
  // lies on top where they overlap.
  for (int pass = 0; pass < 2; ++pass) {
    for (const StripSegment& s : segs) {
      if (s.yellow != (pass == 1)) continue;
      const int x0 = x(s.t0), x1 = x(s.t1);
      const int y = g.row_y + s.row * g.thickness;
      // Width and height are at least 1 px, so a segment whose start and end fall on the same x
      // still shows as one column.
      p.fillRect(QRect(x0, y, std::max(1, x1 - x0), std::max(1, g.thickness)), s.yellow ? kYellow : kGreen);
    }
  }
}

}  // namespace

CAudioInsertDlg::CAudioInsertDlg(InsertParams* record, QWidget* parent, InsertMode mode)
    : QDialog(parent), record_(record), mode_(mode) {
  // The dialog works on its own copy; the record stays as it was until Apply, Test, Remove or
  // close writes to it.
  work_ = *record_;
  ops_ = insert_operators(mode_);
  loader_ = insert_input_loader(mode_);
  views_.set_play_position(work_.insertion);
  // Started only in audio mode by OnInitDialog; on_close stops it.
  timer_.setInterval(500);
  connect(&timer_, &QTimer::timeout, this, [this] { on_timer(); });
  // A file being read shows on the dialog; it stays movable and closable.
  reads_.set_busy_observer([this](bool busy) {
    if (busy)
      setCursor(Qt::BusyCursor);
    else
      unsetCursor();
  });
  build();
}

CAudioInsertDlg::~CAudioInsertDlg() {
  timer_.stop();
  // The remembered zoom goes back with the working copy.
  work_.scale_position = views_.scale_position();
  work_.offset_position = views_.offset_position();
}

// The context bundles the operator list, whether the input is a still image, and the default
// length, as the insert rules read them.
InsertContext CAudioInsertDlg::context() const { return InsertContext{&ops_, still_, default_length_}; }

QWidget* CAudioInsertDlg::overview() const { return overview_; }
QWidget* CAudioInsertDlg::insertion_view() const { return insertion_view_; }

void CAudioInsertDlg::build() {
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  top->addLayout(grid);
  int row = 0;
  grid->addWidget(new QLabel(QStringLiteral("File"), this), row, 0);
  file_ = edit("c1370", this);
  grid->addWidget(file_, row, 1, 1, 4);
  browse_ = button(QStringLiteral("..."), "c1365", this);
  grid->addWidget(browse_, row, 5);
  ++row;
  grid->addWidget(new QLabel(QStringLiteral("Offset (sec)"), this), row, 0);
  offset_ = edit("c1377", this);
  grid->addWidget(offset_, row, 1);
  grid->addWidget(new QLabel(QStringLiteral("Length (sec)"), this), row, 2);
  length_ = edit("c1373", this);
  grid->addWidget(length_, row, 3);
  all_ = button(QStringLiteral("All"), "c1363", this);
  grid->addWidget(all_, row, 4);
  ++row;
  grid->addWidget(new QLabel(QStringLiteral("Insertion (sec)"), this), row, 0);
  insertion_ = edit("c1372", this);
  grid->addWidget(insertion_, row, 1);
  grid->addWidget(new QLabel(QStringLiteral("Total (sec)"), this), row, 2);
  total_ = edit("c1374", this);
  grid->addWidget(total_, row, 3);
  ++row;
  grid->addWidget(new QLabel(QStringLiteral("Start"), this), row, 0);
  start_list_ = new QComboBox(this);
  start_list_->setObjectName(QStringLiteral("c1369"));
  grid->addWidget(start_list_, row, 1);
  grid->addWidget(new QLabel(QStringLiteral("Length (sec)"), this), row, 2);
  start_length_ = edit("c1380", this);
  grid->addWidget(start_length_, row, 3);
  ++row;
  grid->addWidget(new QLabel(QStringLiteral("End"), this), row, 0);
  end_list_ = new QComboBox(this);
  end_list_->setObjectName(QStringLiteral("c1368"));
  grid->addWidget(end_list_, row, 1);
  grid->addWidget(new QLabel(QStringLiteral("Length (sec)"), this), row, 2);
  end_length_ = edit("c1379", this);
  grid->addWidget(end_length_, row, 3);

  overview_ = new InsertStrip(this, true, kStripWidth, kOverviewHeight);
  overview_->setObjectName(QStringLiteral("c1386"));
  top->addWidget(overview_);
  auto* zoom = new QGridLayout;
  top->addLayout(zoom);
  zoom->addWidget(new QLabel(QStringLiteral("Scale"), this), 0, 0);
  scale_ = slider("c1385", 100, this);
  zoom->addWidget(scale_, 0, 1);
  scale_readout_ = new QLabel(this);
  scale_readout_->setObjectName(QStringLiteral("c1384"));
  zoom->addWidget(scale_readout_, 0, 2);
  zoom->addWidget(new QLabel(QStringLiteral("Offset"), this), 1, 0);
  offset_slider_ = slider("c1383", 100, this);
  zoom->addWidget(offset_slider_, 1, 1);
  offset_readout_ = new QLabel(this);
  offset_readout_->setObjectName(QStringLiteral("c1382"));
  zoom->addWidget(offset_readout_, 1, 2);
  length_readout_ = new QLabel(this);
  length_readout_->setObjectName(QStringLiteral("c1381"));
  zoom->addWidget(length_readout_, 1, 3);
  insertion_view_ = new InsertStrip(this, false, kStripWidth, kInsertionHeight);
  insertion_view_->setObjectName(QStringLiteral("c1367"));
  top->addWidget(insertion_view_);
  insertion_slider_ = slider("c1376", 200, this);
  views_.set_overview_size(kStripWidth, kOverviewHeight);
  views_.set_insertion_size(kStripWidth, kInsertionHeight);
  top->addLayout(under_strip(insertion_slider_, views_.insertion_geometry()));

  auto* buttons = new QHBoxLayout;
  top->addLayout(buttons);
  apply_ = button(QStringLiteral("Apply"), "c1364", this);
  test_ = button(QStringLiteral("Test"), "c1378", this);
  remove_ = button(QStringLiteral("Remove"), "c1375", this);
  close_button_ = button(QStringLiteral("Close"), "c1366", this);
  help_ = button(QStringLiteral("Help"), "c1371", this);
  for (QPushButton* b : {apply_, test_, remove_, close_button_, help_}) buttons->addWidget(b);

  connect(file_, &QLineEdit::textEdited, this, [this] { on_file_edited(); });
  connect(offset_, &QLineEdit::textEdited, this, [this] { on_offset_edited(); });
  connect(length_, &QLineEdit::textEdited, this, [this] { on_length_edited(); });
  connect(insertion_, &QLineEdit::textEdited, this, [this] { on_insertion_edited(); });
  connect(start_length_, &QLineEdit::textEdited, this, [this] { on_start_length_edited(); });
  connect(end_length_, &QLineEdit::textEdited, this, [this] { on_end_length_edited(); });
  connect(all_, &QPushButton::clicked, this, [this] { on_all(); });
  connect(browse_, &QPushButton::clicked, this, [this] { on_browse(); });
  connect(start_list_, &QComboBox::activated, this, [this](int i) { on_start_list(i); });
  connect(end_list_, &QComboBox::activated, this, [this](int i) { on_end_list(i); });
  connect(scale_, &QSlider::valueChanged, this, [this](int v) { on_scale(v); });
  connect(offset_slider_, &QSlider::valueChanged, this, [this](int v) { on_offset_slider(v); });
  connect(insertion_slider_, &QSlider::valueChanged, this, [this](int v) { on_insertion_slider(v); });
  connect(apply_, &QPushButton::clicked, this, [this] { on_apply(); });
  connect(test_, &QPushButton::clicked, this, [this] { on_test(); });
  connect(remove_, &QPushButton::clicked, this, [this] { on_remove(); });
  connect(close_button_, &QPushButton::clicked, this, [this] { on_close(); });
  connect(help_, &QPushButton::clicked, this, [] { platform().help->show("help.chm::/htm/chap06-1.htm"); });
}

// Before the dialog runs, only the clip copy and its bars are kept; running_ is set at the end of
// OnInitDialog.
void CAudioInsertDlg::SetInputClip(const EClip& clip) {
  clip_ = std::make_unique<EClip>(clip);
  bars_ = track_bars(*clip_, mode_);
  if (!running_) return;
  // The new track length comes from the record, and an insertion past the end moves to it, e.g. 42
  // s on a track now 30 s long becomes 30 s and the insertion field is rewritten.
  work_.track_length = record_->track_length;
  const InsertParams before = work_;
  if (work_.insertion > work_.track_length) work_.insertion = work_.track_length;
  show_fields(before);
  show_field(total_, work_.track_length);
  views_.recompute_overview(&work_);
  views_.recompute_window(&work_);
  show_sliders();
  if (work_.insertion != before.insertion) show_field(insertion_, work_.insertion);
  redraw();
}

void CAudioInsertDlg::show_sliders() {
  {
    const bool g = guard_;
    guard_ = true;
    scale_->setValue(views_.scale_position());
    offset_slider_->setValue(views_.offset_position());
    insertion_slider_->setValue(views_.insertion_slider());
    guard_ = g;
  }
  offset_slider_->setEnabled(views_.offset_slider_enabled());
  update_readouts();
}

void CAudioInsertDlg::OnInitDialog() {
  setWindowTitle(mode_ == InsertMode::audio ? QStringLiteral(" Sorvane: Insert ")
                                            : QStringLiteral(" MPEG-Tamsel: Insert "));
  total_->setReadOnly(true);
  // The lists are filled first, since count_ is set there and the operator checks below depend on
  // it; an operator past the offered count is cleared.
  fill_effect_lists();
  if (work_.start_operator >= count_) insert_clear_start(&work_);
  if (work_.end_operator >= count_) insert_clear_end(&work_);
  show_all_fields();
  const bool lengths = count_ >= 2;
  start_length_->setEnabled(lengths);
  end_length_->setEnabled(lengths);
  update_end_effect();
  // The views are set up from the working copy before the sliders read their positions from them.
  views_.setup(&work_);
  views_.set_play_position(work_.play_position);
  show_sliders();
  show_field(insertion_, work_.insertion);
  if (pos_x_ || pos_y_) move(pos_x_, pos_y_);
  // A file already named in the record is read again; its fields are refreshed when the read
  // returns, possibly after this method has ended.
  if (!work_.file_name.empty()) set_input_file(work_.file_name, true);
  if (mode_ == InsertMode::video) {
    apply_->setText(QStringLiteral("OK"));
    close_button_->setText(QStringLiteral("Cancel"));
    test_->setEnabled(false);
    remove_->setEnabled(false);
  } else {
    timer_.start();
  }
  update_input_controls();
  update_apply_button();
  // A locked dialog keeps the input file and its range fixed; update_input_controls returns early
  // so it never enables them again.
  if (locked_)
    for (QWidget* w : std::initializer_list<QWidget*>{file_, browse_, offset_, length_, all_}) w->setEnabled(false);
  // Set last, so clip changes reported during setup only store the clip.
  running_ = true;
}

void CAudioInsertDlg::Create() {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  OnInitDialog();
  show();
}

// Returns true only when the dialog ended by accept(), which apply_input calls in video mode.
bool CAudioInsertDlg::run_modal() {
  OnInitDialog();
  return exec() == QDialog::Accepted;
}

void CAudioInsertDlg::fill_effect_lists() {
  const int registry = int(ops_.size());
  // count_ depends on the mode, the number of operators and whether a file is named, so it is
  // recomputed whenever the file changes.
  count_ = offered_operator_count(mode_, registry, !work_.file_name.empty());
  const bool g = guard_;
  guard_ = true;
  for (QComboBox* list : {start_list_, end_list_}) {
    while (list->count() > count_) list->removeItem(list->count() - 1);
    for (int i = list->count(); i < count_; ++i) list->addItem(QString::fromStdString(ops_[size_t(i)].name));
  }
  // An operator index outside the list shows as the first entry.
  start_list_->setCurrentIndex(work_.start_operator < count_ ? work_.start_operator : 0);
  end_list_->setCurrentIndex(work_.end_operator < count_ ? work_.end_operator : 0);
  guard_ = g;
}

bool CAudioInsertDlg::read(QLineEdit* e, double* v) const {
  // An empty field counts as 0 and is accepted; text with no leading number, or an infinite or NaN
  // value, is refused and the handler returns. strtod reads the leading number, so "12x" reads as
  // 12.
  const std::string text = e->text().trimmed().toStdString();
  if (text.empty()) {
    *v = 0;
    return true;
  }
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(d)) return false;
  *v = d;
  return true;
}

void CAudioInsertDlg::show_field(QLineEdit* e, double v) {
  // The previous guard value is restored rather than cleared, so a caller that already holds the
  // guard keeps it.
  const bool g = guard_;
  guard_ = true;
  e->setText(QString::fromStdString(insert_seconds_text(v)));
  guard_ = g;
}

void CAudioInsertDlg::show_all_fields() {
  const bool g = guard_;
  guard_ = true;
  file_->setText(QString::fromStdString(work_.file_name));
  guard_ = g;
  show_field(offset_, work_.offset);
  show_field(length_, work_.length);
  show_field(insertion_, work_.insertion);
  show_field(total_, work_.track_length);
  show_field(start_length_, work_.start_length);
  show_field(end_length_, work_.end_length);
}

// Shows the fields a rule changed; the field being typed in only when the
// rule corrected what was typed.
void CAudioInsertDlg::show_fields(const InsertParams& before, QLineEdit* except, double typed) {
  const std::pair<QLineEdit*, double InsertParams::*> fields[] = {
      {offset_, &InsertParams::offset},           {length_, &InsertParams::length},
      {insertion_, &InsertParams::insertion},     {total_, &InsertParams::track_length},
      {start_length_, &InsertParams::start_length}, {end_length_, &InsertParams::end_length},
  };
  for (const auto& [e, field] : fields) {
    // The field being typed in is compared against the typed value: e.g. offset typed as 5 and
    // clamped by the rule to 3 is rewritten to 3, while an offset the rule keeps at 5 leaves the
    // user's text, such as "5.0", alone.
    const double was = e == except ? typed : before.*field;
    if (work_.*field != was) show_field(e, work_.*field);
  }
  const bool g = guard_;
  guard_ = true;
  // A list is moved only when the stored operator is within its entries.
  if (start_list_->currentIndex() != work_.start_operator && work_.start_operator < start_list_->count())
    start_list_->setCurrentIndex(work_.start_operator);
  if (end_list_->currentIndex() != work_.end_operator && work_.end_operator < end_list_->count())
    end_list_->setCurrentIndex(work_.end_operator);
  guard_ = g;
}

void CAudioInsertDlg::update_end_effect() {
  // When no end effect is available, a chosen end operator is cleared with its length, and the
  // list is disabled and shown on its first entry.
  const bool on = insert_end_effect_available(work_);
  if (!on && work_.end_operator) {
    insert_clear_end(&work_);
    show_field(end_length_, 0);
  }
  end_list_->setEnabled(on);
  // The end length needs both an available end effect and at least two offered operators.
  end_length_->setEnabled(on && count_ >= 2);
  if (!on) {
    const bool g = guard_;
    guard_ = true;
    end_list_->setCurrentIndex(0);
    guard_ = g;
  }
}

void CAudioInsertDlg::update_input_controls() {
  if (locked_) return;
  const InsertInputControls c = insert_input_controls(work_, context());
  offset_->setEnabled(c.offset);
  length_->setEnabled(c.length);
  all_->setEnabled(c.all);
}

void CAudioInsertDlg::update_apply_button() {
  // In audio mode Test follows the same rule as Apply; in video mode Test stays disabled.
  const bool on = insert_apply_enabled(work_);
  apply_->setEnabled(on);
  if (mode_ == InsertMode::audio) test_->setEnabled(on);
}

void CAudioInsertDlg::update_readouts() {
  offset_readout_->setText(one_decimal(views_.readout_offset()));
  length_readout_->setText(one_decimal(views_.readout_length()));
  scale_readout_->setText(one_decimal(views_.readout_scale()));
}

void CAudioInsertDlg::redraw_window() {
  const double before = work_.insertion;
  // Recomputing the window can move the insertion point into it; the field and the insertion
  // slider then show the new values.
  views_.recompute_window(&work_);
  if (work_.insertion != before) show_field(insertion_, work_.insertion);
  const bool g = guard_;
  guard_ = true;
  insertion_slider_->setValue(views_.insertion_slider());
  guard_ = g;
  redraw();
}

void CAudioInsertDlg::redraw() {
  overview_->update();
  insertion_view_->update();
}

void CAudioInsertDlg::load_input(const std::string& name, bool quiet, std::function<void()> then) {
  if (name.empty()) return;
  // A file already loaded is not read again; the follow-up runs at once, before load_input
  // returns.
  if (name == last_loaded_) {
    if (then) then();
    return;
  }
  // The loader is copied into the job, and the name, quiet flag and follow-up are captured by
  // value.
  reads_.add([this, loader = loader_, name, quiet, then = std::move(then)]() -> std::function<void()> {
    double seconds = 0;
    bool still = false;
    const bool ok = loader && loader(name, &seconds, &still);
    // The returned function applies the result to the dialog; a failed read shows a message and
    // skips the follow-up, leaving the working copy unchanged.
    return [this, ok, name, quiet, seconds, still, then] {
      if (!ok) {
        platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok, insert_invalid_input_message(mode_, name));
        return;
      }
      take_input(name, quiet, seconds, still);
      if (then) then();
    };
  });
}

void CAudioInsertDlg::take_input(const std::string& name, bool quiet, double seconds, bool still) {
  const InsertParams before = work_;
  work_.input_length = seconds;
  // Only video mode can have a still-image input; in audio mode the flag is always cleared.
  still_ = mode_ == InsertMode::video && still;
  work_.file_name = name;
  last_loaded_ = name;
  folder_ = split_path(name);
  // The rule fits the range to the new input's length; quiet leaves the fields unshown, as when
  // Apply follows, which rewrites all fields anyway.
  insert_fit_to_input(&work_);
  if (!quiet) show_fields(before);
}

void CAudioInsertDlg::after_input_change(const InsertParams& before) {
  // The end effect is re-checked only when the length moves to or from zero, e.g. 0 to 4 s, not 4
  // to 6 s.
  if (work_.length != before.length && (before.length == 0 || work_.length == 0)) update_end_effect();
  redraw_window();
  update_input_controls();
  update_apply_button();
}

void CAudioInsertDlg::set_input_file(const std::string& name, bool from_setup) {
  const InsertParams before = work_;
  // The state before the read is captured now, so after_input_change compares against the values
  // before the file was taken.
  load_input(name, false, [this, name, from_setup, before] { input_file_loaded(name, from_setup, before); });
}

void CAudioInsertDlg::input_file_loaded(const std::string& name, bool from_setup, const InsertParams& before) {
  // A file loaded during setup leaves no browse folder, so the file dialog opens without one.
  if (from_setup) folder_.clear();
  const bool g = guard_;
  guard_ = true;
  file_->setText(QString::fromStdString(name));
  guard_ = g;
  if (still_) {
    const InsertParams pre = work_;
    // A still image gets its own length rules applied after loading, and the changed fields are
    // shown.
    insert_still_image_loaded(&work_, context());
    show_fields(pre);
  }
  fill_effect_lists();
  after_input_change(before);
}

void CAudioInsertDlg::on_file_edited() {
  if (guard_) return;
  const std::string name = file_->text().trimmed().toStdString();
  if (name == work_.file_name) return;
  const InsertParams before = work_;
  // Clearing the name clears the input and the remembered load, so the same file typed again is
  // read afresh.
  if (name.empty()) {
    work_.file_name.clear();
    last_loaded_.clear();
    still_ = false;
    insert_clear_input(&work_);
    show_fields(before);
  } else if (readable_file(name)) {
    load_input(name, false, [this, before] {
      fill_effect_lists();
      after_input_change(before);
    });
    return;
  } else {
    return;
  }
  fill_effect_lists();
  after_input_change(before);
}

void CAudioInsertDlg::on_offset_edited() {
  double v = 0;
  // An unchanged value returns early, so typing "5.0" over 5 runs no rule.
  if (guard_ || !read(offset_, &v) || v == work_.offset) return;
  const InsertParams before = work_;
  insert_set_offset(&work_, v);
  show_fields(before, offset_, v);
  after_input_change(before);
}

void CAudioInsertDlg::on_length_edited() {
  double v = 0;
  if (guard_ || !read(length_, &v) || v == work_.length) return;
  const InsertParams before = work_;
  insert_set_length(&work_, v, context());
  show_fields(before, length_, v);
  after_input_change(before);
}

void CAudioInsertDlg::on_insertion_edited() {
  double v = 0;
  if (guard_ || !read(insertion_, &v) || v == work_.insertion) return;
  // Outside the window the text stays and the point keeps its value.
  const InsertParams before = work_;
  // The views refuse a point outside the zoom window; the working copy and the typed text then
  // stay as they are.
  if (!views_.accept_insertion(&work_, v, context())) return;
  show_fields(before, insertion_, v);
  redraw_window();
  update_apply_button();
}

void CAudioInsertDlg::on_start_length_edited() {
  double v = 0;
  if (guard_ || !read(start_length_, &v) || v == work_.start_length) return;
  const InsertParams before = work_;
  insert_set_start_length(&work_, v, context());
  show_fields(before, start_length_, v);
  redraw_window();
  update_apply_button();
}

void CAudioInsertDlg::on_end_length_edited() {
  double v = 0;
  if (guard_ || !read(end_length_, &v) || v == work_.end_length) return;
  // Only the end length changes here, so no other field is repainted.
  insert_set_end_length(&work_, v);
  redraw_window();
  update_apply_button();
}

void CAudioInsertDlg::on_all() {
  const InsertParams before = work_;
  insert_select_all(&work_);
  show_fields(before);
  after_input_change(before);
}

void CAudioInsertDlg::on_browse() {
  FileDialogRequest req;
  req.kind = FileDialogKind::Open;
  req.folder = folder_;
  req.filter = mode_ == InsertMode::audio ? "Audio File (*.mp2;*.mp3;*.mpa;*.wav)|*.mp2;*.mp3;*.mpa;*.wav|All (*.*)|*.*||"
                                          : "Movie File (*.mpg;*.m2v;*.vob;*.bmp;*.jpg)|*.mpg;*.m2v;*.vob;*.bmp;*.jpg|All (*.*)|*.*||";
  const FileDialogResult res = platform().dialogs->run(req);
  if (!res.accepted || res.paths.empty()) return;
  set_input_file(res.paths[0], false);
}

void CAudioInsertDlg::on_start_list(int index) {
  if (guard_ || index == work_.start_operator) return;
  const InsertParams before = work_;
  insert_select_start(&work_, index, context());
  show_fields(before);
  // Choosing the first entry always leaves the list on it, whatever operator the rule stored.
  if (index == 0) {
    const bool g = guard_;
    guard_ = true;
    start_list_->setCurrentIndex(0);
    guard_ = g;
  }
  // For a still image the chosen start can change which input fields are enabled.
  if (still_) update_input_controls();
  redraw_window();
  update_apply_button();
}

void CAudioInsertDlg::on_end_list(int index) {
  if (guard_ || index == work_.end_operator) return;
  const InsertParams before = work_;
  insert_select_end(&work_, index, context());
  show_fields(before);
  redraw_window();
  update_apply_button();
}

void CAudioInsertDlg::on_scale(int position) {
  if (guard_) return;
  const InsertParams before = work_;
  views_.scale_moved(&work_, position);
  const bool g = guard_;
  guard_ = true;
  // The scale changes the offset slider's position and range; the guard keeps on_offset_slider
  // from running a second time.
  offset_slider_->setValue(views_.offset_position());
  guard_ = g;
  offset_slider_->setEnabled(views_.offset_slider_enabled());
  update_readouts();
  if (work_.insertion != before.insertion) show_field(insertion_, work_.insertion);
  redraw_window();
}

void CAudioInsertDlg::on_offset_slider(int position) {
  if (guard_) return;
  const InsertParams before = work_;
  views_.offset_moved(&work_, position);
  update_readouts();
  if (work_.insertion != before.insertion) show_field(insertion_, work_.insertion);
  redraw_window();
}

void CAudioInsertDlg::on_insertion_slider(int position) {
  if (guard_) return;
  const InsertParams before = work_;
  views_.insertion_slider_moved(&work_, position, context());
  // The views may settle on another slider position than the one dragged to; the slider is put
  // back to it.
  if (insertion_slider_->value() != views_.insertion_slider()) {
    const bool g = guard_;
    guard_ = true;
    insertion_slider_->setValue(views_.insertion_slider());
    guard_ = g;
  }
  show_fields(before);
  update_apply_button();
  redraw();
}

void CAudioInsertDlg::on_apply() {
  // Enter in an edit field must not apply: only the focused button acts.
  if (!apply_->hasFocus()) return;
  const std::string name = file_->text().trimmed().toStdString();
  if (name.empty())
    apply_input();
  else
    load_input(name, true, [this] { apply_input(); });
}

void CAudioInsertDlg::apply_input() {
  InsertContext ctx = context();
  // When no selection can be prepared, nothing is written and the dialog stays as it was.
  if (!insert_prepare_apply(&work_, ctx)) {
    platform().prompter->message(PromptIcon::Question, PromptButtons::Ok, "No selection");
    return;
  }
  const InsertParams keep = *record_;
  *record_ = work_;
  // The record's play position is kept, since the timer follows it from outside.
  record_->play_position = keep.play_position;
  // After a successful apply, the working copy is reset for the next insertion and every field,
  // list and control is refreshed.
  insert_clear_for_next(&work_);
  still_ = false;
  last_loaded_.clear();
  fill_effect_lists();
  show_all_fields();
  update_end_effect();
  redraw_window();
  update_input_controls();
  update_apply_button();
  if (action_) action_(kApply);
  if (mode_ == InsertMode::video) accept();
}

void CAudioInsertDlg::on_test() {
  const double play = record_->play_position;
  *record_ = work_;
  record_->play_position = play;
  if (action_) action_(kTest);
  // The play line moves to the test start and is redrawn only when the position differs.
  const double p = insert_test_position(work_, context());
  if (p != views_.play_position()) {
    views_.set_play_position(p);
    insertion_view_->update();
  }
}

void CAudioInsertDlg::on_remove() {
  record_->insertion = work_.insertion;
  if (action_) action_(kRemove);
}

void CAudioInsertDlg::on_timer() {
  // The strips are redrawn only when the record's play position moves by 0.5 s or more, e.g. 10.2
  // to 10.6 does not redraw.
  if (std::fabs(record_->play_position - views_.play_position()) >= 0.5) {
    views_.set_play_position(record_->play_position);
    insertion_view_->update();
    overview_->update();
  }
}

void CAudioInsertDlg::on_close(bool from_close_event) {
  // Runs once: reject, the Close button and the close event all land here, and the zoom positions
  // go back to the record on the first call only.
  if (closed_) return;
  closed_ = true;
  timer_.stop();
  record_->scale_position = views_.scale_position();
  record_->offset_position = views_.offset_position();
  // The owner's callback gets 1 unless the owner closed the dialog itself.
  if (!suppress_close_ && close_) close_(1);
  // In video mode reject ends exec() for run_modal; in audio mode close() fires closeEvent, which
  // returns early here.
  if (mode_ == InsertMode::video) QDialog::reject();
  else if (!from_close_event) close();
}

void CAudioInsertDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();  // Enter alone does nothing
    return;
  }
  QDialog::keyPressEvent(event);
}

// Escape and other rejects go through the same single close path.
void CAudioInsertDlg::reject() { on_close(); }

void CAudioInsertDlg::closeEvent(QCloseEvent* event) {
  // QDialog's own handling would call reject() again and keep the window.
  on_close(true);
  event->accept();
}

void CAudioInsertDlg::paint_overview(QPainter& p) {
  const StripGeometry& g = views_.overview_geometry();
  p.fillRect(overview_->rect(), Qt::black);
  draw_segments(p, views_.overview_segments(bars_), g, [this](double t) { return views_.overview_x(t); });
  int x0 = 0, x1 = 0;
  views_.zoom_window_x(&x0, &x1);
  p.setPen(kRed);
  // The zoom window is a red box inset by an eighth of the height, e.g. rows 6 to 41 for a 48 px
  // strip; the insertion line is red and the play line white.
  p.drawRect(QRect(QPoint(x0, g.height / 8), QPoint(x1, g.height - g.height / 8 - 1)));
  const int xi = views_.overview_x(work_.insertion);
  p.drawLine(xi, 0, xi, g.height - 1);
  p.setPen(kWhite);
  const int xp = views_.overview_x(views_.play_position());
  p.drawLine(xp, 0, xp, g.height - 1);
}

void CAudioInsertDlg::paint_insertion(QPainter& p) {
  const StripGeometry& g = views_.insertion_geometry();
  p.fillRect(insertion_view_->rect(), Qt::black);
  draw_segments(p, views_.insertion_segments(bars_, work_, context()), g,
                [this](double t) { return views_.insertion_x(t); });
  p.setPen(kRed);
  const int xi = views_.insertion_x(work_.insertion);
  p.drawLine(xi, 0, xi, g.height - 1);
  // The play line is drawn only while the views report it visible in the zoom window.
  if (views_.play_line_visible()) {
    p.setPen(kWhite);
    const int xp = views_.insertion_x(views_.play_position());
    p.drawLine(xp, 0, xp, g.height - 1);
  }
}

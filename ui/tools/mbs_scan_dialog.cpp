/*
 * Scans one MPEG file for segment files and lets the user hand the chosen ones to open_file_. A
 * path comes from the constructor or the browse button and goes to the MbsScan model, which reads
 * it in the background and reports through a callback. Scan starts, pauses or resumes the model's
 * job, and while it is busy the base's timer calls polled to move the bar. Every other change ends
 * in refresh, which redraws all controls from the model. OK takes the model's files only when it
 * is idle, saves the auto-start choice and closes.
 */
#include "ui/tools/mbs_scan_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "app/shell/editor_settings.h"
#include "app/shell/file_utils.h"
#include "ui/tools/tool_widgets.h"

namespace {

// Right-aligns a value in ten characters with no decimals, rounding, e.g. 1234.6 becomes "
// 1235"; wider values widen the field, and snprintf stops at 31 characters.
QString number(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%10.0f", v);
  return QString::fromLatin1(t);
}

}  // namespace

MbsScanDialog::MbsScanDialog(const std::string& path, std::function<void(const std::string&)> open_file,
                             std::function<void()> closed, QWidget* parent)
    : ToolDialog(std::move(closed), ToolJob::kAdapterPollMs, parent), open_file_(std::move(open_file)) {
  setObjectName(QStringLiteral("mbs_scan"));
  setWindowTitle(QStringLiteral("scan"));
  auto* rows = new QVBoxLayout(this);
  auto* in_row = new QHBoxLayout;
  input_ = new QLineEdit(this);
  input_->setObjectName(QStringLiteral("input"));
  input_->setReadOnly(true);
  browse_ = tool_button(" ... ", "browse", this);
  in_row->addWidget(input_);
  in_row->addWidget(browse_);
  rows->addLayout(in_row);

  auto* run_row = new QHBoxLayout;
  scan_ = tool_button("Scan", "scan", this);
  stop_ = tool_button("Stop", "stop", this);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  run_row->addWidget(scan_);
  run_row->addWidget(stop_);
  run_row->addWidget(bar_, 1);
  rows->addLayout(run_row);
  auto_start_ = new QCheckBox(QStringLiteral("Start the scanning process automatically."), this);
  // Any nonzero stored value checks the box; the choice is written back only in accept_files, so
  // closing by Cancel keeps the old setting.
  auto_start_->setChecked(editor_settings().mbs_scan_auto_start != 0);
  rows->addWidget(auto_start_);

  auto* kinds = new QGroupBox(QStringLiteral("change type:"), this);
  auto* kl = new QHBoxLayout(kinds);
  // Kinds run from 1 to 3, so kinds_[0] is never made and stays null.
  for (int k = 1; k <= 3; ++k) {
    kinds_[k] = new QRadioButton(QString::fromLatin1(mbs_kind_name(k)), kinds);
    kinds_[k]->setObjectName(QStringLiteral("kind_%1").arg(k));
    kl->addWidget(kinds_[k]);
    // Picking a kind only changes which list the model selects; refresh then rebuilds the tree
    // from that kind's segments.
    connect(kinds_[k], &QRadioButton::clicked, this, [this, k] {
      model_.select_kind(k);
      refresh();
    });
  }
  info_ = tool_button("Encoder Info", "info", kinds);
  kl->addWidget(info_);
  rows->addWidget(kinds);

  list_box_ = new QGroupBox(QStringLiteral("List of Segment Files"), this);
  auto* ll = new QVBoxLayout(list_box_);
  list_ = new QTreeWidget(list_box_);
  list_->setObjectName(QStringLiteral("segments"));
  list_->setHeaderLabels({QStringLiteral("Segment File"), QStringLiteral("Start"), QStringLiteral("Length")});
  list_->setRootIsDecorated(false);
  ll->addWidget(list_);
  rows->addWidget(list_box_);

  auto* buttons = new QHBoxLayout;
  ok_ = tool_button("OK", "ok", this);
  cancel_ = tool_button("Cancel", "cancel", this);
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  rows->addLayout(buttons);

  // A cancelled file dialog leaves the input as it was; a new file starts a scan only once the
  // model reports it taken and auto-start is checked.
  connect(browse_, &QPushButton::clicked, this, [this] {
    std::string p;
    if (!open_mpeg_file_dialog(&p)) return;
    set_input(p, [this](bool taken) {
      if (taken && auto_start_->isChecked()) start_scan();
    });
  });
  connect(scan_, &QPushButton::clicked, this, [this] { start_scan(); });
  connect(stop_, &QPushButton::clicked, this, [this] {
    model_.stop();
    refresh();
  });
  connect(info_, &QPushButton::clicked, this, [this] { show_info(); });
  connect(ok_, &QPushButton::clicked, this, [this] { accept_files(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { close(); });

  // A path from the caller is loaded without a follow-up, so auto-start does not apply to it.
  if (!path.empty()) set_input(path);
  refresh();
  resize(520, 420);
}

MbsScanDialog::~MbsScanDialog() = default;

// Refreshes twice: once now, so the window shows the read under way, and again from the model's
// callback when the read ends. The return value is the model's immediate answer, not whether the
// file was taken.
bool MbsScanDialog::set_input(const std::string& path, std::function<void(bool)> then) {
  const bool ok = model_.set_input(path, [this, then](bool taken) {
    refresh();
    if (then) then(taken);
  });
  refresh();
  return ok;
}

void MbsScanDialog::start_scan() {
  // One call toggles the job; the poll timer starts only when the model is busy afterwards.
  model_.scan_or_pause();
  if (model_.busy()) timer_->start();
  refresh();
}

// Each tick moves only the bar; the full refresh runs on user actions and model callbacks.
void MbsScanDialog::polled() { bar_->setValue(model_.percent()); }

void MbsScanDialog::refresh() {
  const bool busy = model_.busy();
  input_->setText(QString::fromStdString(model_.input()));
  bar_->setValue(model_.percent());
  // Kept on through a read: a disabled button would hand the keyboard to
  // the next control. The model takes no second file until the read ends.
  browse_->setEnabled(!busy);
  stop_->setEnabled(busy);
  // Scan stays on during a scan so it can act as Pause and Resume; it is off only with no input or
  // while the file is still being read.
  scan_->setEnabled(!model_.input().empty() && !model_.reading());
  show_reading(this, model_.reading());
  // Idle shows "Scan", a paused job "Resume" and a running one "Pause".
  scan_->setText(!busy ? QStringLiteral("Scan") : model_.paused() ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  for (int k = 1; k <= 3; ++k) {
    const size_t n = model_.segments(k).size();
    // A kind with segments shows its count, e.g. three segments give "name (3)"; an empty kind
    // shows the bare name and cannot be picked.
    kinds_[k]->setText(n ? QStringLiteral("%1 (%2)").arg(QString::fromLatin1(mbs_kind_name(k))).arg(n)
                         : QString::fromLatin1(mbs_kind_name(k)));
    kinds_[k]->setEnabled(n > 0 && !busy);
    kinds_[k]->setChecked(model_.kind() == k);
  }
  // Rows are rebuilt from scratch each time; the length column is end minus start, e.g. start 100
  // and end 350 show 250.
  list_->clear();
  for (const MbsSegment& s : model_.segments(model_.kind()))
    new QTreeWidgetItem(list_, {QString::fromStdString(s.file), number(s.start), number(s.end - s.start)});
  // The first row is selected whenever the list has any rows.
  if (list_->topLevelItemCount()) list_->setCurrentItem(list_->topLevelItem(0));
  list_box_->setTitle(list_->topLevelItemCount()
                          ? QStringLiteral("List of Segment Files (%1)").arg(list_->topLevelItemCount())
                          : QStringLiteral("List of Segment Files"));
  info_->setEnabled(list_->topLevelItemCount() > 0);
  // OK needs an idle model and a loaded input; Cancel only needs an idle model.
  ok_->setEnabled(!busy && !model_.input().empty());
  cancel_->setEnabled(!busy);
}

// Opens a modal window that shows one segment of the current kind at a time, with Prev and Next to
// step through them.
void MbsScanDialog::show_info() {
  const auto& segs = model_.segments(model_.kind());
  if (segs.empty()) return;
  QDialog d(this);
  d.setWindowTitle(QStringLiteral("Info"));
  auto* rows = new QVBoxLayout(&d);
  auto* box = new QGroupBox(QStringLiteral("MPEG File: <%1>;  number of segments: %2 ")
                                .arg(QString::fromStdString(model_.input()))
                                .arg(segs.size()),
                            &d);
  auto* bl = new QVBoxLayout(box);
  std::vector<QLabel*> lines;
  // Ten labels are made; mbs_info_lines text past the tenth line is not shown.
  for (int i = 0; i < 10; ++i) {
    lines.push_back(new QLabel(box));
    bl->addWidget(lines.back());
  }
  rows->addWidget(box);
  auto* nav = new QHBoxLayout;
  auto* prev = tool_button("Prev", "prev", &d);
  auto* next = tool_button("Next", "next", &d);
  nav->addWidget(prev);
  nav->addWidget(next);
  rows->addLayout(nav);
  // Shared through a pointer so that show and both button handlers step one common index.
  auto index = std::make_shared<int>(0);
  auto show = [&segs, lines, prev, next, index] {
    const std::vector<std::string> text = mbs_info_lines(segs[size_t(*index)], *index);
    for (size_t i = 0; i < lines.size() && i < text.size(); ++i) lines[i]->setText(QString::fromStdString(text[i]));
    const int n = int(segs.size());
    // With one segment both buttons are off; e.g. with three segments at index 2, Next is off and
    // Prev on.
    next->setEnabled(n >= 2 && *index < n - 1);
    prev->setEnabled(n >= 2 && *index > 0);
  };
  connect(next, &QPushButton::clicked, &d, [show, index, &segs] {
    if (*index + 1 < int(segs.size())) ++*index;
    show();
  });
  connect(prev, &QPushButton::clicked, &d, [show, index] {
    if (*index > 0) --*index;
    show();
  });
  show();
  // segs and the labels are used by reference only while exec runs, and the handlers go with d
  // when the function returns.
  d.exec();
}

void MbsScanDialog::accept_files() {
  // Nothing is handed over while a job runs.
  if (model_.busy()) return;
  const std::vector<std::string> files = model_.ok_files();
  editor_settings().mbs_scan_auto_start = auto_start_->isChecked() ? 1 : 0;
  if (open_file_)
    for (const std::string& f : files) open_file_(f);
  close();
}


/*
 * Shows a CSaveProgressDlg model as a non-modal top-level window. The buttons and the single-shot
 * close timer forward to the model's on_close, on_stop, on_pause and on_close_timer handlers.
 * refresh pulls every text, the percent and the enabled states from the model, and it shows the
 * window on the first call. The model keeps the window's position: moveEvent writes it and the
 * constructor restores it. install registers a factory so that every save progress window made
 * afterwards is this widget.
 */
#include "ui/shell/save_progress_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMoveEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

// With no parent, this is a top-level window of its own.
SaveProgressWidget::SaveProgressWidget(CSaveProgressDlg* model) : QDialog(nullptr), model_(model) {
  setObjectName(QStringLiteral("d123"));
  setModal(false);
  // A window of its own, yet closing the main window ends the program even
  // while this one still shows a finished job.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle(QStringLiteral("  Saving Progress "));
  job_ = new QLabel(this);
  job_->setObjectName(QStringLiteral("c1293"));
  percent_ = new QLabel(this);
  percent_->setObjectName(QStringLiteral("c1295"));
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("c1296"));
  // The range 0 to 100 matches model_->percent, which refresh writes into the bar unchanged.
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  time_ = new QLabel(this);
  time_->setObjectName(QStringLiteral("c1298"));
  close_ = new QPushButton(QStringLiteral("Close"), this);
  close_->setObjectName(QStringLiteral("c1"));
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  stop_->setObjectName(QStringLiteral("c2"));
  pause_ = new QPushButton(QStringLiteral("Pause"), this);
  pause_->setObjectName(QStringLiteral("c1294"));
  pause_->setAutoDefault(false);
  stop_->setAutoDefault(false);
  // Close is the default button. Pause and Stop have auto-default turned off, so Enter goes to
  // Close even when one of them has focus.
  close_->setDefault(true);

  auto* top = new QHBoxLayout;
  top->addWidget(job_, 1);
  top->addWidget(percent_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(time_, 1);
  buttons->addWidget(pause_);
  buttons->addWidget(stop_);
  buttons->addWidget(close_);
  auto* column = new QVBoxLayout(this);
  column->addLayout(top);
  column->addWidget(bar_);
  column->addLayout(buttons);
  setMinimumWidth(420);

  connect(close_, &QPushButton::clicked, this, [this] { model_->on_close(); });
  connect(stop_, &QPushButton::clicked, this, [this] { model_->on_stop(); });
  connect(pause_, &QPushButton::clicked, this, [this] { model_->on_pause(); });
  // start_close_timer arms exactly one on_close_timer call; starting it again restarts the count.
  close_timer_.setSingleShot(true);
  connect(&close_timer_, &QTimer::timeout, this, [this] { model_->on_close_timer(); });
  // A stored position of (0,0) counts as none, and the window system places the window.
  if (model_->position_x || model_->position_y) move(model_->position_x, model_->position_y);
}

void SaveProgressWidget::refresh() {
  setWindowTitle(QString::fromStdString(model_->title()));
  job_->setText(QString::fromStdString(model_->job_text()));
  percent_->setText(QString::fromStdString(model_->percent_text()));
  time_->setText(QString::fromStdString(model_->time_text()));
  bar_->setValue(model_->percent);
  pause_->setVisible(model_->pausable != 0);
  pause_->setText(QString::fromStdString(model_->pause_text()));
  close_->setEnabled(model_->close_enabled());
  stop_->setEnabled(model_->stop_enabled());
  // The window first appears on the first refresh, not at construction.
  if (!isVisible()) show();
}

void SaveProgressWidget::start_close_timer(int ms) { close_timer_.start(ms); }

// The timer is stopped before hiding, so a pending timeout cannot reach on_close_timer after the
// window is put away.
void SaveProgressWidget::destroy() {
  close_timer_.stop();
  hide();
}

// Escape and the title bar's close both reach reject, so they act as Stop rather than closing the
// window.
void SaveProgressWidget::reject() { model_->on_stop(); }

void SaveProgressWidget::moveEvent(QMoveEvent* event) {
  // The position is stored on every move, so a window made later from the same model opens at this
  // spot.
  model_->position_x = event->pos().x();
  model_->position_y = event->pos().y();
  QDialog::moveEvent(event);
}

void SaveProgressWidget::install() {
  set_save_progress_window_factory(
      [](CSaveProgressDlg* model) -> std::unique_ptr<SaveProgressWindow> {
        return std::make_unique<SaveProgressWidget>(model);
      });
}

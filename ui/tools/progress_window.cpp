/*
 * Shows a save job's progress in a top-level Qt window for a CSaveProgressDlg model.
 * qt_progress_views returns a factory that builds one ToolProgressWindow per model. The model
 * drives the view through refresh, start_close_timer and destroy, while the Pause and Stop buttons
 * and the single-shot close timer call back into the model. The QDialog is parented to the given
 * widget and watched through a QPointer, so the view notices when the parent has already deleted
 * it.
 */
#include "ui/tools/progress_window.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

class ToolProgressWindow : public SaveProgressWindow {
 public:
  ToolProgressWindow(QWidget* parent, CSaveProgressDlg* model) : model_(model) {
    // The window belongs to parent, which may delete it first; window_ is a QPointer for that
    // reason.
    window_ = new QDialog(parent, Qt::Window);
    window_->setObjectName(QStringLiteral("tool_progress"));
    text_ = new QLabel(window_);
    percent_ = new QLabel(window_);
    bar_ = new QProgressBar(window_);
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    pause_ = new QPushButton(QStringLiteral("Pause"), window_);
    pause_->setObjectName(QStringLiteral("pause"));
    auto* stop = new QPushButton(QStringLiteral("Stop"), window_);
    stop->setObjectName(QStringLiteral("stop"));
    auto* rows = new QVBoxLayout(window_);
    rows->addWidget(text_);
    rows->addWidget(percent_);
    rows->addWidget(bar_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(pause_);
    buttons->addWidget(stop);
    rows->addLayout(buttons);
    QObject::connect(pause_, &QPushButton::clicked, window_, [this] { model_->on_pause(); });
    QObject::connect(stop, &QPushButton::clicked, window_, [this] { model_->on_stop(); });
    close_timer_ = new QTimer(window_);
    // Single-shot: each start_close_timer call gives one timeout, which tells the model.
    close_timer_->setSingleShot(true);
    QObject::connect(close_timer_, &QTimer::timeout, window_, [this] { model_->on_close_timer(); });
    window_->resize(360, 130);
  }
  ~ToolProgressWindow() override {
    // Deleted later: the model may go while one of the window's buttons runs.
    if (window_) {
      window_->hide();
      window_->deleteLater();
    }
  }
  void refresh() override {
    // Once the window is gone, updates are ignored.
    if (!window_) return;
    window_->setWindowTitle(QString::fromStdString(model_->title()));
    text_->setText(QString::fromStdString(model_->job_text()));
    percent_->setText(QString::fromStdString(model_->percent_text()));
    bar_->setValue(model_->percent);
    pause_->setText(QString::fromStdString(model_->pause_text()));
    // The window is shown by its first refresh, not by the constructor.
    if (!window_->isVisible()) window_->show();
  }
  void start_close_timer(int ms) override { close_timer_->start(ms); }
  void destroy() override {
    // Only hides; the QDialog is deleted in the destructor.
    if (!window_) return;
    close_timer_->stop();
    window_->hide();
  }

 private:
  CSaveProgressDlg* model_;
  QPointer<QDialog> window_;
  QLabel* text_ = nullptr;
  QLabel* percent_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* pause_ = nullptr;
  QTimer* close_timer_ = nullptr;
};

}  // namespace

ProgressViewFactory qt_progress_views(QWidget* parent) {
  // Held as a QPointer, so a parent deleted before a view is made yields a null parent and an
  // unparented window.
  QPointer<QWidget> owner = parent;
  return [owner](CSaveProgressDlg* model) -> std::unique_ptr<SaveProgressWindow> {
    return std::make_unique<ToolProgressWindow>(owner.data(), model);
  };
}

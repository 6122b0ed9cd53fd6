/*
 * A batch save window: a Qt dialog over a CBatchSaveDlg model that holds the project rows, the
 * input and output texts and the job state. Each button runs one model operation, then starts the
 * poll timer if a job, job mode or loading is under way. tick polls the model and stops the timer
 * once none of the three is left, and refresh copies rows, field texts, captions and enabled
 * states from the model into the widgets. Closing writes the column widths, the window rectangle
 * and the settings file only through Close or after a confirmed stop; Cancel closes without
 * writing. install_batch_save registers the dialog as a tool window.
 */
#include "ui/tools/batch_save_dialog.h"

#include <algorithm>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/editor/save_dialog.h"
#include "app/shell/command_ids.h"
#include "app/shell/editor_app.h"
#include "app/shell/editor_settings.h"
#include "app/shell/file_utils.h"
#include "platform/services.h"
#include "ui/editor/save_dialog_widget.h"
#include "ui/tools/tool_widgets.h"

// Returns an empty path when no program folder is known; closeEvent then skips writing the
// settings.
std::string batch_settings_path() {
  const std::string folder = editor_settings().program_folder;
  return folder.empty() ? std::string() : folder + "/" + kBatchSettingsFile;
}

// Opens the editor's save dialog on the row's record as a batch entry, starting from the record's
// second file name. The result is true only when the dialog is accepted.
bool run_batch_save_dialog(QWidget* parent, EditorRecordData& record, IEditor* editor) {
  CSaveDlg dialog(&record, editor);
  dialog.from_batch = 1;
  dialog.file_name = record.second_file_name;
  dialog.init();
  SaveDialogWidget widget(&dialog, parent);
  return widget.exec() == QDialog::Accepted;
}

void BatchRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem o = option;
  initStyleOption(&o, index);
  const bool selected = o.state & QStyle::State_Selected;
  // Colours come from the active or inactive palette group, following the view's focus state.
  const QPalette::ColorGroup group = o.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
  const QColor highlight = o.palette.color(group, QPalette::Highlight);
  const QColor highlight_text = o.palette.color(group, QPalette::HighlightedText);
  painter->save();
  // A selected cell fills with Highlight and draws its text in HighlightedText. An unselected cell
  // swaps the two, filling with HighlightedText and drawing in Highlight.
  painter->fillRect(o.rect, selected ? highlight : highlight_text);
  const int column = index.column();
  const QFontMetrics fm(o.font);
  // batch_cell_text fits the text to the cell width, measuring each candidate string with this
  // font's metrics.
  const std::string cut = batch_cell_text(o.text.toStdString(), column, o.rect.width(), [&fm](const std::string& s) {
    return fm.horizontalAdvance(QString::fromStdString(s));
  });
  painter->setPen(selected ? highlight_text : highlight);
  painter->setFont(o.font);
  const int horizontal = int(o.displayAlignment & Qt::AlignHorizontal_Mask);
  // Each column has its own left inset. TextDontClip is safe here because the text was already
  // fitted to the width.
  painter->drawText(o.rect.adjusted(batch_cell_inset(column), 0, 0, 0),
                    horizontal | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, QString::fromStdString(cut));
  painter->restore();
}

BatchSaveDialog::BatchSaveDialog(std::function<void()> closed, QWidget* parent, BatchProjectLoader loader,
                                 BatchWorkFactory factory)
    : QDialog(parent, Qt::Window), model_(std::move(loader), std::move(factory)), closed_(std::move(closed)) {
  // An accepted close deletes the dialog, so the destructor runs right after closeEvent.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("batch_save"));
  setWindowTitle(QString::fromLatin1(kBatchSaveCaption));
  setAcceptDrops(true);

  auto* editor_box = new QGroupBox(QStringLiteral("Project Editor "), this);
  auto* eg = new QGridLayout(editor_box);
  add_file_row(eg, 0, "Input", editor_box, "input", &input_, "input_browse", &input_browse_);
  add_file_row(eg, 1, "Output", editor_box, "output", &output_, "output_browse", &output_browse_);
  auto* eb = new QHBoxLayout;
  add_ = tool_button("Add", "add", editor_box);
  update_ = tool_button("Update", "update", editor_box);
  delete_ = tool_button("Delete", "delete", editor_box);
  encoders_ = tool_button("Encoders", "encoders", editor_box);
  for (QPushButton* b : {add_, update_, delete_, encoders_}) eb->addWidget(b);
  eg->addLayout(eb, 2, 0, 1, 3);

  auto* list_box = new QGroupBox(QStringLiteral(" Project List "), this);
  auto* lv = new QVBoxLayout(list_box);
  list_ = new QTreeWidget(list_box);
  list_->setObjectName(QStringLiteral("list"));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHeaderLabels({QStringLiteral("Clip List"), QStringLiteral("Output File"), QStringLiteral("Estimate")});
  list_->headerItem()->setTextAlignment(2, Qt::AlignCenter);
  list_->setItemDelegate(new BatchRowDelegate(list_));
  // The list refuses drops, so file drops over it reach the dialog's own dragEnterEvent and
  // dropEvent.
  list_->setAcceptDrops(false);
  lv->addWidget(list_);
  bar_ = new QProgressBar(list_box);
  bar_->setObjectName(QStringLiteral("progress"));
  bar_->setRange(0, 100);
  percent_ = new QLabel(list_box);
  percent_->setObjectName(QStringLiteral("percent"));
  auto* pr = new QHBoxLayout;
  pr->addWidget(bar_, 1);
  pr->addWidget(percent_);
  lv->addLayout(pr);
  auto* lb = new QHBoxLayout;
  load_ = tool_button("Load List", "load_list", list_box);
  save_list_ = tool_button("Save List", "save_list", list_box);
  clear_ = tool_button("Clear List", "clear_list", list_box);
  for (QPushButton* b : {load_, save_list_, clear_}) lb->addWidget(b);
  lv->addLayout(lb);

  auto* buttons = new QHBoxLayout;
  save_one_ = tool_button("Save One", "save_one", this);
  save_all_ = tool_button("Save All", "save_all", this);
  close_ = tool_button("Close", "close", this);
  cancel_ = tool_button("Cancel", "cancel", this);
  help_ = tool_button("Help", "help", this);
  for (QPushButton* b : {save_one_, save_all_, close_, cancel_, help_}) buttons->addWidget(b);
  auto* rows = new QVBoxLayout(this);
  rows->addWidget(editor_box);
  rows->addWidget(list_box, 1);
  rows->addLayout(buttons);

  auto act = [this](QPushButton* b, void (CBatchSaveDlg::*op)()) {
    connect(b, &QPushButton::clicked, this, [this, op] {
      (model_.*op)();
      // Only these buttons start the poll timer; tick stops it again.
      if (model_.is_job_running() || model_.job_mode() || model_.loading()) timer_->start();
      refresh();
    });
  };
  act(input_browse_, &CBatchSaveDlg::browse_input);
  act(output_browse_, &CBatchSaveDlg::browse_output);
  act(add_, &CBatchSaveDlg::add);
  act(update_, &CBatchSaveDlg::update);
  act(delete_, &CBatchSaveDlg::remove);
  act(encoders_, &CBatchSaveDlg::encoders);
  act(load_, &CBatchSaveDlg::open_project_list);
  act(save_list_, &CBatchSaveDlg::save_project_list);
  act(clear_, &CBatchSaveDlg::clear_list);
  act(save_one_, &CBatchSaveDlg::save_one);
  act(save_all_, &CBatchSaveDlg::save_all);
  connect(help_, &QPushButton::clicked, this, [] { show_help(kBatchHelp); });
  connect(close_, &QPushButton::clicked, this, [this] { close_writing(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { QDialog::close(); });
  for (QLineEdit* e : {input_, output_})
    connect(e, &QLineEdit::textEdited, this, [this] {
      model_.input_text = input_->text().toStdString();
      model_.output_text = output_->text().toStdString();
      model_.update_buttons();
    });
  connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    model_.select_row(list_->indexOfTopLevelItem(item));
    refresh();
  });
  model_.open_editor = engine_batch_editor;
  model_.run_encoders = [this](EditorRecordData& record, IEditor* editor) {
    // With a null editor, this returns false without showing any dialog.
    return editor && run_batch_save_dialog(this, record, editor);
  };

  timer_ = new QTimer(this);
  timer_->setInterval(CBatchSaveDlg::kPollMs);
  connect(timer_, &QTimer::timeout, this, [this] { tick(); });

  resize(640, 420);
  // The settings are read before the position and column widths are set, because both come from
  // them. A stored left/top of (0,0) counts as none.
  model_.read_batch_config(batch_settings_path());
  const int* w = batch_folders().window;
  if (w[0] != 0 || w[1] != 0) move(w[0], w[1]);
  const int* c = model_.columns;
  // When no width is stored, two equal columns and a 75-pixel Estimate column share the list's
  // width. For example, a width of 600 with a 1-pixel frame gives (600-2-75-5)/2 = 259, so the
  // columns are 259, 259 and 75. Each half is never below 40.
  if (c[0] <= 0 && c[1] <= 0 && c[2] <= 0) {
    // A hidden list has its width only once every nested layout has run
    // (its viewport is sized when it is shown).
    layout()->activate();
    for (QWidget* child : findChildren<QWidget*>())
      if (child->layout()) child->layout()->activate();
    const int half = std::max(40, (list_->width() - 2 * list_->frameWidth() - 75 - 5) / 2);
    list_->setColumnWidth(0, half);
    list_->setColumnWidth(1, half);
    list_->setColumnWidth(2, 75);
  } else {
    for (int i = 0; i < 3; ++i)
      if (c[i] > 0) list_->setColumnWidth(i, c[i]);
  }
  fill_rows();
  // From here on, every change the model reports calls refresh.
  model_.on_changed = [this] { refresh(); };
  model_.update_buttons();
  refresh();
}

BatchSaveDialog::~BatchSaveDialog() {
  // The callbacks are cleared before stop_and_join, so a job that ends during the join cannot call
  // refresh or open the encoders dialog on a dialog being destroyed.
  model_.on_changed = nullptr;
  model_.run_encoders = nullptr;
  model_.stop_and_join();
  // closeEvent calls this too, so a dialog deleted without a close event still reports that it has
  // closed.
  tell_closed_once(&closed_);
}

void BatchSaveDialog::tick() {
  model_.poll();
  // The timer stops only when there is no running job, no job mode and no loading.
  if (!model_.is_job_running() && !model_.job_mode() && !model_.loading()) timer_->stop();
  refresh();
}

void BatchSaveDialog::fill_rows() {
  list_->clear();
  for (const BatchRow& r : model_.rows()) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(r.project));
    item->setText(1, QString::fromStdString(r.output));
    item->setText(2, QString::fromStdString(CBatchSaveDlg::estimate_text(r.estimate_mb)));
    item->setTextAlignment(2, Qt::AlignCenter);
    if (!r.failure.empty()) item->setToolTip(1, QString::fromStdString(r.failure));
    list_->addTopLevelItem(item);
  }
}

void BatchSaveDialog::refresh() {
  // When the row count changes, the list is rebuilt. Otherwise the items are updated in place,
  // which keeps their selection and scroll position. The tooltip is set even when empty, so a
  // cleared failure loses its tip.
  if (list_->topLevelItemCount() != int(model_.rows().size())) fill_rows();
  else
    for (int i = 0; i < int(model_.rows().size()); ++i) {
      const BatchRow& r = model_.rows()[size_t(i)];
      QTreeWidgetItem* item = list_->topLevelItem(i);
      item->setText(0, QString::fromStdString(r.project));
      item->setText(1, QString::fromStdString(r.output));
      item->setText(2, QString::fromStdString(CBatchSaveDlg::estimate_text(r.estimate_mb)));
      item->setToolTip(1, QString::fromStdString(r.failure));
    }
  // A selection below 0 or past the last row leaves the current item as it is.
  if (const int s = model_.selected(); s >= 0 && s < list_->topLevelItemCount()) {
    list_->setCurrentItem(list_->topLevelItem(s));
    list_->scrollToItem(list_->topLevelItem(s));
  }
  // Setting the text only when it differs keeps the cursor where it is while the user types.
  if (input_->text().toStdString() != model_.input_text) input_->setText(QString::fromStdString(model_.input_text));
  if (output_->text().toStdString() != model_.output_text)
    output_->setText(QString::fromStdString(model_.output_text));
  const bool idle = model_.controls_enabled();
  for (QWidget* w : {static_cast<QWidget*>(input_), static_cast<QWidget*>(output_),
                     static_cast<QWidget*>(input_browse_), static_cast<QWidget*>(output_browse_),
                     static_cast<QWidget*>(load_), static_cast<QWidget*>(save_list_)})
    w->setEnabled(idle);
  for (QWidget* w : {close_, cancel_, help_}) w->setEnabled(model_.close_enabled());
  show_reading(this, model_.loading());
  add_->setEnabled(model_.add_enabled);
  update_->setEnabled(model_.update_enabled);
  delete_->setEnabled(model_.delete_enabled);
  clear_->setEnabled(model_.clear_enabled);
  encoders_->setEnabled(model_.encoders_enabled);
  save_one_->setText(QString::fromStdString(model_.save_one_caption()));
  save_all_->setText(QString::fromStdString(model_.save_all_caption()));
  save_one_->setEnabled(model_.save_one_enabled());
  save_all_->setEnabled(model_.save_all_enabled());
  // The progress bar and the percent label are visible only in job mode.
  bar_->setVisible(model_.job_mode());
  percent_->setVisible(model_.job_mode());
  bar_->setValue(model_.percent());
  percent_->setText(QString::fromStdString(model_.percent_text()));
}

void BatchSaveDialog::close_writing() {
  // writing_ tells closeEvent to store the widths, the position and the settings file; Cancel
  // closes without it.
  writing_ = true;
  QDialog::close();
}

void BatchSaveDialog::closeEvent(QCloseEvent* event) {
  // While a job runs, the user is asked first. No keeps the dialog open and clears writing_. Yes
  // stops and joins the job, then writes even when the close came from Cancel.
  if (model_.is_job_running() || model_.job_mode()) {
    if (platform().prompter->message(PromptIcon::Question, PromptButtons::YesNo, kStopCurrentProcess) !=
        PromptAnswer::Yes) {
      writing_ = false;
      event->ignore();
      return;
    }
    model_.stop_and_join();
    writing_ = true;
  }
  if (writing_) {
    for (int i = 0; i < 3; ++i) model_.columns[i] = list_->columnWidth(i);
    // A minimized window keeps its last stored rectangle. right() and bottom() are inclusive,
    // hence +1: a window with left 100 and width 640 stores 740.
    if (!isMinimized()) {
      const QRect g = geometry();
      int* w = batch_folders().window;
      w[0] = g.left();
      w[1] = g.top();
      w[2] = g.right() + 1;
      w[3] = g.bottom() + 1;
    }
    std::string why;
    const std::string path = batch_settings_path();
    // A write that fails is reported with the path and the reason, but the dialog still closes.
    if (!path.empty() && !model_.write_batch_config(path, &why))
      platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok, "<" + path + ">: " + why);
  }
  event->accept();
  tell_closed_once(&closed_);
}

void BatchSaveDialog::dragEnterEvent(QDragEnterEvent* event) {
  // File drags are accepted only while the controls are enabled; otherwise no drop reaches
  // dropEvent.
  if (event->mimeData()->hasUrls() && model_.controls_enabled()) event->acceptProposedAction();
}

void BatchSaveDialog::dropEvent(QDropEvent* event) {
  std::vector<std::string> files;
  for (const QUrl& u : event->mimeData()->urls())
    if (u.isLocalFile()) files.push_back(u.toLocalFile().toStdString());
  model_.drop_files(files);
  refresh();
}

void install_batch_save(CEditorApp* app, QWidget* owner) {
  // The batch save command opens this dialog under the CloseUnlessBusy rerun rule.
  app->tools().add(
      cmd::kBatchSave,
      [owner](std::function<void()> closed) -> ToolWindow* {
        auto* w = new BatchSaveDialog(std::move(closed), owner);
        w->show();
        return w;
      },
      ToolRerun::CloseUnlessBusy);
  // The batch manager opener runs the same tool command, so both ways of opening it share one
  // path.
  set_batch_manager_opener([app] { app->tools().run(cmd::kBatchSave); });
}

/*
 * Builds the Systems Stream Convertor window over the StreamConvertor model held by ToolDialog,
 * plus a separate Select PID dialog. Each button, list or radio action calls one model method and
 * then refresh(), which rebuilds both stream lists and sets the controls' text, check and enabled
 * state from the model, so the model alone carries the state. Reading an input runs in the
 * background: load() takes a callback that runs when the read ends. Convert starts the inherited
 * poll timer only when the model accepts the job. Column widths are placed once, on first show,
 * from the saved settings, and handed back to the model at Convert and at close.
 */
#include "ui/tools/convertor_dialog.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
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

// Filter index passed to file_dialog when choosing the output file.
constexpr int kSystemsFilter = 6;

// Builds one three-column stream list (ID, Type, PID) with fixed starting widths and no tree
// indentation. showEvent later replaces these widths with the stored ones.
QTreeWidget* make_list(QWidget* parent, const char* name) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setHeaderLabels({QStringLiteral(" ID"), QStringLiteral("Type"), QStringLiteral("PID")});
  list->setRootIsDecorated(false);
  // Widths as set and kept, the last column's too.
  list->header()->setStretchLastSection(false);
  list->setColumnWidth(0, 40);
  list->setColumnWidth(1, 85);
  list->setColumnWidth(2, 85);
  return list;
}

}  // namespace

// The fields start from select_pid_shown(*pids), not from the raw values. On OK, select_pid_accept
// turns the three texts back into PIDs against those shown values; note its argument order is PMT,
// video, audio. On Cancel, *pids is left untouched and the function returns false.
bool run_select_pid_dialog(QWidget* parent, TransportPids* pids) {
  QDialog d(parent);
  d.setWindowTitle(QStringLiteral(" MPEG-2 Transport Stream: Select PID"));
  const TransportPids shown = select_pid_shown(*pids);
  auto* video = new QLineEdit(QString::number(shown.video), &d);
  auto* audio = new QLineEdit(QString::number(shown.audio), &d);
  auto* pmt = new QLineEdit(QString::number(shown.pmt), &d);
  video->setObjectName(QStringLiteral("video_pid"));
  audio->setObjectName(QStringLiteral("audio_pid"));
  pmt->setObjectName(QStringLiteral("pmt_pid"));
  auto* form = new QFormLayout(&d);
  form->addRow(QStringLiteral("Video Elementary Stream"), video);
  form->addRow(QStringLiteral("Audio Elementary Stream"), audio);
  form->addRow(QStringLiteral("Program Map Table"), pmt);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
  form->addRow(box);
  QObject::connect(box, &QDialogButtonBox::accepted, &d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, &d, &QDialog::reject);
  if (d.exec() != QDialog::Accepted) return false;
  *pids = select_pid_accept(shown, pmt->text().toStdString(), video->text().toStdString(),
                            audio->text().toStdString());
  return true;
}

// Builds the controls and then refreshes them at once, so the window opens matching the model's
// state. ToolDialog polls at ToolJob::kPollMs.
ConvertorDialog::ConvertorDialog(std::function<void()> closed, QWidget* parent)
    : ToolDialog(std::move(closed), ToolJob::kPollMs, parent) {
  setObjectName(QStringLiteral("stream_convertor"));
  setWindowTitle(QString::fromLatin1(kConvertorCaption));
  build();
  refresh();
}

ConvertorDialog::~ConvertorDialog() = default;

void ConvertorDialog::build() {
  auto* rows = new QVBoxLayout(this);
  auto* in_row = new QHBoxLayout;
  input_edit_ = new QLineEdit(this);
  input_edit_->setObjectName(QStringLiteral("input_file"));
  input_edit_->setReadOnly(true);
  // The dialog has no caption beside its two file fields: each says what it holds.
  input_edit_->setPlaceholderText(QStringLiteral("Input File"));
  input_browse_ = tool_button("...", "input_browse", this);
  in_row->addWidget(input_edit_);
  in_row->addWidget(input_browse_);
  rows->addLayout(in_row);

  input_group_ = new QGroupBox(QStringLiteral("MPEG Systems Stream"), this);
  auto* grid = new QGridLayout(input_group_);
  in_list_ = make_list(input_group_, "input_list");
  out_list_ = make_list(input_group_, "output_list");
  add_ = tool_button("Add", "add", this);
  all_ = tool_button("All", "all", this);
  remove_ = tool_button("Remove", "remove", this);
  clear_ = tool_button("Clear", "clear", this);
  grid->addWidget(new QLabel(QStringLiteral("Input"), input_group_), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("Output"), input_group_), 0, 2);
  grid->addWidget(in_list_, 1, 0);
  auto* mid = new QVBoxLayout;
  mid->addWidget(add_);
  mid->addWidget(all_);
  mid->addStretch();
  mid->addWidget(remove_);
  mid->addWidget(clear_);
  grid->addLayout(mid, 1, 1);
  grid->addWidget(out_list_, 1, 2);
  rows->addWidget(input_group_);

  auto* out_row = new QHBoxLayout;
  output_edit_ = new QLineEdit(this);
  output_edit_->setObjectName(QStringLiteral("output_file"));
  output_edit_->setReadOnly(true);
  output_edit_->setPlaceholderText(QStringLiteral("Output File"));
  output_browse_ = tool_button("...", "output_browse", this);
  out_row->addWidget(output_edit_);
  out_row->addWidget(output_browse_);
  rows->addLayout(out_row);

  auto* formats = new QGroupBox(this);
  auto* fl = new QGridLayout(formats);
  // Slot 0 is null so that each index f is the format number 1..4 the model uses; radios_[0] is
  // never created and the loops below skip it.
  const char* names[5] = {nullptr, "  MPEG-1 System Stream", "  MPEG-1 System Stream Video CD",
                          "  MPEG-2 Program Stream", "  MPEG-2 Transport Stream"};
  for (int f = 1; f <= 4; ++f) {
    radios_[f] = new QRadioButton(QString::fromLatin1(names[f]), formats);
    radios_[f]->setObjectName(QStringLiteral("format_%1").arg(f));
    fl->addWidget(radios_[f], f - 1, 0);
    // refresh() re-checks the radios from model_.format(), so the checked button always follows
    // what the model actually holds after set_format.
    connect(radios_[f], &QRadioButton::clicked, this, [this, f] {
      model_.set_format(f);
      refresh();
    });
  }
  select_pid_ = tool_button("Select PID", "select_pid", formats);
  fl->addWidget(select_pid_, 3, 1);
  estimate_ = new QLineEdit(formats);
  estimate_->setObjectName(QStringLiteral("estimate"));
  estimate_->setReadOnly(true);
  disks_ = new QComboBox(formats);
  disks_->setObjectName(QStringLiteral("disk_space"));
  fl->addWidget(new QLabel(QStringLiteral("Estimated Size (MB)"), formats), 0, 1);
  fl->addWidget(estimate_, 0, 2);
  fl->addWidget(new QLabel(QStringLiteral("Disk Space"), formats), 1, 1);
  fl->addWidget(disks_, 1, 2);
  rows->addWidget(formats);

  auto* buttons = new QHBoxLayout;
  convert_ = tool_button("Convert", "convert", this);
  close_ = tool_button("Close", "close", this);
  auto* help = tool_button("Help", "help", this);
  buttons->addStretch();
  buttons->addWidget(convert_);
  buttons->addWidget(close_);
  buttons->addWidget(help);
  rows->addLayout(buttons);

  connect(input_browse_, &QPushButton::clicked, this, [this] { browse_input(); });
  connect(output_browse_, &QPushButton::clicked, this, [this] { browse_output(); });
  // Row of the list's current item, or 0 when nothing is selected, so Add or Remove with no
  // selection acts on the first row.
  auto row_of = [](QTreeWidget* list) { return list->currentItem() ? list->indexOfTopLevelItem(list->currentItem()) : 0; };
  connect(add_, &QPushButton::clicked, this, [this, row_of] {
    model_.add(row_of(in_list_));
    refresh();
  });
  // Double-clicking an input row does the same as Add; double-clicking an output row does the same
  // as Remove.
  connect(in_list_, &QTreeWidget::itemDoubleClicked, this, [this, row_of] {
    model_.add(row_of(in_list_));
    refresh();
  });
  connect(all_, &QPushButton::clicked, this, [this] {
    model_.add_all();
    refresh();
  });
  connect(remove_, &QPushButton::clicked, this, [this, row_of] {
    model_.remove(row_of(out_list_));
    refresh();
  });
  connect(out_list_, &QTreeWidget::itemDoubleClicked, this, [this, row_of] {
    model_.remove(row_of(out_list_));
    refresh();
  });
  connect(clear_, &QPushButton::clicked, this, [this] {
    model_.clear();
    refresh();
  });
  connect(select_pid_, &QPushButton::clicked, this, [this] { select_pid(); });
  // The widths are handed over before convert() so the model has the lists' current layout. The
  // timer starts only if the job was accepted, and the refresh runs either way to show the new
  // state.
  connect(convert_, &QPushButton::clicked, this, [this] {
    hand_columns();
    if (model_.convert()) timer_->start();
    refresh();
  });
  connect(close_, &QPushButton::clicked, this, [this] { close(); });
  connect(help, &QPushButton::clicked, this, [] { show_help(kConvertorHelp); });
}

// Rebuilds both lists from the model, keeping the selected row number but clamping it to the new
// size. For example, row 3 selected and two rows left selects row 1; an empty list ends with no
// selection.
void ConvertorDialog::fill_lists() {
  auto fill = [](QTreeWidget* list, const std::vector<ConvertRow>& rows, auto pid_text) {
    const int current = list->currentItem() ? list->indexOfTopLevelItem(list->currentItem()) : 0;
    list->clear();
    for (size_t i = 0; i < rows.size(); ++i) {
      char id[16];
      // Right-aligns the id in four characters, so 224 becomes " 224" and the column lines up.
      std::snprintf(id, sizeof id, "%4d", rows[i].stream_id);
      auto* item = new QTreeWidgetItem(list, {QString::fromLatin1(id),
                                              rows[i].video() ? QStringLiteral("Video") : QStringLiteral("Audio"),
                                              QString::fromStdString(pid_text(int(i)))});
      // Each row carries its model key in column 0's user data.
      item->setData(0, Qt::UserRole, uint(rows[i].key()));
    }
    if (list->topLevelItemCount() > 0)
      list->setCurrentItem(list->topLevelItem(std::min(current, list->topLevelItemCount() - 1)));
  };
  const auto& in = model_.input_rows();
  // The input list shows the PID with a leading space when it is 1 or more (481 becomes " 481")
  // and leaves the cell blank otherwise. The output list takes its PID text from the model.
  fill(in_list_, in, [&in](int i) { return in[size_t(i)].pid >= 1 ? " " + std::to_string(in[size_t(i)].pid) : std::string(); });
  fill(out_list_, model_.output_rows(), [this](int i) { return model_.output_pid_text(i); });
}

void ConvertorDialog::refresh() {
  refreshing_ = true;
  const bool busy = model_.busy();
  fill_lists();
  input_edit_->setText(QString::fromStdString(model_.input_name()));
  input_group_->setTitle(model_.input_name().empty() ? QStringLiteral("MPEG Systems Stream")
                                                     : QString::fromStdString(model_.group_caption()));
  output_edit_->setText(QString::fromStdString(model_.output_name()));
  // Add and All need input rows, Remove and Clear need output rows, and all four are also off
  // while a job runs.
  const bool has_in = !model_.input_rows().empty(), has_out = !model_.output_rows().empty();
  // Nothing that changes the job's inputs while it runs.
  // Kept on through a read: a disabled button would hand the keyboard to
  // the next control. The model takes no second file until the read ends.
  input_browse_->setEnabled(!busy);
  output_browse_->setEnabled(!busy);
  show_reading(this, model_.reading());
  add_->setEnabled(!busy && has_in);
  all_->setEnabled(!busy && has_in);
  remove_->setEnabled(!busy && has_out);
  clear_->setEnabled(!busy && has_out);
  in_list_->setEnabled(!busy);
  out_list_->setEnabled(!busy);
  for (int f = 1; f <= 4; ++f) {
    // A format radio is usable only when idle and when the model allows that format. The check
    // follows the model's format even when the radio is disabled.
    radios_[f]->setEnabled(!busy && model_.format_enabled(f));
    radios_[f]->setChecked(model_.format() == f);
  }
  // The model decides whether Select PID shows at all; while a job runs it stays visible but
  // disabled.
  select_pid_->setVisible(model_.select_pid_shown());
  select_pid_->setEnabled(!busy);
  estimate_->setText(QString::fromStdString(model_.estimate_text()));
  fill_disk_list(disks_, model_.disks(), model_.disk_index());
  // Convert's state comes from the model alone rather than from busy.
  convert_->setEnabled(model_.convert_enabled());
  close_->setEnabled(!busy);
  refreshing_ = false;
}

// load() returns at once with whether the read started. The immediate refresh shows the reading
// state; the callback refreshes again when the read ends and saves the folder only on a successful
// load.
bool ConvertorDialog::load_input(const std::string& path) {
  const bool ok = model_.load(path, [this, path](bool loaded) {
    if (loaded) editor_settings().convertor_in_folder = split_path(path);
    refresh();
  });
  refresh();
  return ok;
}

// The saved folder comes from the name the model keeps after choose_output, not from the path
// passed in.
bool ConvertorDialog::set_output(const std::string& path) {
  const bool ok = model_.choose_output(path);
  if (ok) editor_settings().convertor_out_folder = split_path(model_.output_name());
  refresh();
  return ok;
}

void ConvertorDialog::browse_input() {
  std::string path;
  if (open_mpeg_file_dialog(&path, editor_settings().convertor_in_folder)) load_input(path);
}

// Opens a save dialog whose default extension comes from the model for the current format,
// starting in the last output folder; set_output runs only when a name was chosen.
void ConvertorDialog::browse_output() {
  std::string path;
  if (file_dialog(&path, 1, kSystemsFilter, nullptr, model_.output_extension(), editor_settings().convertor_out_folder,
                  "Output File"))
    set_output(path);
}

// Edits a copy of the PIDs, so the model changes only on OK. The refresh runs either way.
void ConvertorDialog::select_pid() {
  TransportPids p = model_.pids();
  if (run_select_pid_dialog(this, &p)) model_.set_pids(p);
  refresh();
}

// Reads all three column widths of each list into StreamConvertor::Columns for the model to keep.
void ConvertorDialog::hand_columns() {
  auto widths = [](QTreeWidget* list) {
    return StreamConvertor::Columns{list->columnWidth(0), list->columnWidth(1), list->columnWidth(2)};
  };
  model_.set_columns(widths(in_list_), widths(out_list_));
}

// The stored widths are applied only on the first show, when the viewport's width is known. Later
// shows keep whatever the user has set since.
void ConvertorDialog::showEvent(QShowEvent* event) {
  ToolDialog::showEvent(event);
  if (columns_placed_) return;
  // The stored widths are judged against the list as laid out.
  columns_placed_ = true;
  const int width = in_list_->viewport()->width();
  const EditorSettings& s = editor_settings();
  const StreamConvertor::Columns in = StreamConvertor::start_columns(s.convertor_in_columns, width);
  const StreamConvertor::Columns out = StreamConvertor::start_columns(s.convertor_out_columns, width);
  for (int i = 0; i < 3; ++i) {
    in_list_->setColumnWidth(i, in[size_t(i)]);
    out_list_->setColumnWidth(i, out[size_t(i)]);
  }
}

// Widths are handed over before ToolDialog's close handling so the model keeps the final layout.
void ConvertorDialog::closeEvent(QCloseEvent* event) {
  hand_columns();
  ToolDialog::closeEvent(event);
}

/*
 * Manages a list of save projects that are written out one after another. Each row pairs a project
 * file with an output file and an estimated size in MB. The list is stored as "BatchSave:" entries
 * closed by a total trailer, both in the manager's config file and in separate project lists. Any
 * action that needs a project reads it through load_then, on a loading thread into a copy that is
 * then committed to record_ before the action goes on. Saves run on one ToolJob whose end handler,
 * job_ended, records the row's outcome and then starts the next row or ends the batch.
 */
#include "app/tools/batch_save.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>

#include "app/shell/editor_settings.h"
#include "app/shell/file_utils.h"
#include "app/shell/kept_file.h"
#include "app/shell/mpeg_editor_adapter.h"
#include "app/shell/text_lines.h"
#include "app/tools/tool_text.h"
#include "clips/text_fields.h"
#include "engine/editor_record.h"
#include "engine/mpeg_editor.h"
#include "platform/services.h"

namespace {

// The manager currently open. Its constructor sets it; its destructor clears it if it is still the
// same one. add_batch_job uses it.
CBatchSaveDlg* g_open_manager = nullptr;
// Opens a manager when none is open; set through set_batch_manager_opener.
std::function<void()> g_opener;

PromptAnswer say(PromptIcon icon, PromptButtons buttons, const std::string& text) {
  return platform().prompter->message(icon, buttons, text);
}

std::string formatted(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The batch's own percentage is shown in the manager: its job makes no
// progress window.
class InlineProgress : public SaveProgressWindow {
 public:
  // Does nothing: the manager takes the job's percentage in poll and shows it itself.
  void refresh() override {}
  void start_close_timer(int) override {}
  void destroy() override {}
};

ProgressViewFactory inline_progress() {
  // A new do-nothing window for each job's progress model.
  return [](CSaveProgressDlg*) -> std::unique_ptr<SaveProgressWindow> { return std::make_unique<InlineProgress>(); };
}

bool valid_save_kind(StreamKind kind) {
  // Kinds a batch may save: none, or any MPEG video kind except SVCD.
  return kind == StreamKind::none || (is_mpeg_video_kind(kind) && kind != StreamKind::svcd);
}

// Key of the trailer line that closes a list with its entry count.
constexpr const char* kTrailerKey = "// total:";

}  // namespace

// The first column has an inset of its own.
int batch_cell_inset(int column) { return column == 0 ? kBatchFirstCellInset : kBatchCellInset; }

std::string batch_cell_text(const std::string& text, int column, int column_width, const TextExtent& extent) {
  // Fits the text to the column width less its inset, with an ellipsis when it is cut.
  return fit_text_ellipsis(text, column_width - batch_cell_inset(column), kBatchCellMargin, extent);
}

BatchFolders& batch_folders() {
  // Folders and window state shared by the whole program, kept in one static.
  static BatchFolders folders;
  return folders;
}

// ------------------------------------------------------------------ list files

std::string write_batch_entries(const std::vector<BatchRow>& rows) {
  std::string out;
  for (const BatchRow& r : rows) {
    // Each entry is four lines: "BatchSave:", then the project, the output and the estimate to
    // three decimals, each indented four spaces. The list ends with "//", "// total: N" and "//";
    // two rows end "// total: 2".
    out += "BatchSave:\n    " + r.project + "\n    " + r.output + "\n" + formatted("    %.3f\n", r.estimate_mb);
  }
  return out + "//\n" + kTrailerKey + " " + std::to_string(rows.size()) + "\n//\n";
}

std::vector<BatchRow> read_batch_entries(const std::string& text) {
  const std::vector<std::string> lines = text_lines(text);
  std::vector<BatchRow> rows;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!key_line(lines[i], "BatchSave:")) continue;
    // An entry needs three lines after its key; one cut short at the end stops the read.
    if (i + 3 >= lines.size()) break;
    BatchRow r;
    r.project = utils_strip_spaces(lines[i + 1]);
    r.output = utils_strip_spaces(lines[i + 2]);
    char* end = nullptr;
    const std::string mb = utils_strip_spaces(lines[i + 3]);
    const double v = std::strtod(mb.c_str(), &end);
    // A size that is no number is only a display value: it reads 0.
    r.estimate_mb = end != mb.c_str() && std::isfinite(v) && v >= 0 && v < 1e12 ? v : 0.0;
    // The three lines are consumed even when the project is empty, so such an entry is skipped
    // whole.
    i += 3;
    if (!r.project.empty()) rows.push_back(std::move(r));
  }
  return rows;
}

std::string append_batch_entry(const std::string& text, const BatchRow& row) {
  std::vector<std::string> lines = text_lines(text);
  // The old trailer goes; the new one counts every entry.
  const size_t n = lines.size();
  // Only a trailer at the very end, shaped as write_batch_entries writes it, is taken off.
  if (n >= 3 && lines[n - 1] == "//" && key_line(lines[n - 2], kTrailerKey) && lines[n - 3] == "//") lines.resize(n - 3);
  std::string head;
  for (const std::string& l : lines) head += l + "\n";
  // Rows are read again from the text and the new one is appended, so the trailer count matches.
  // Duplicates are not checked here.
  std::vector<BatchRow> rows = read_batch_entries(head);
  rows.push_back(row);
  const std::string entries = write_batch_entries(rows);
  // Everything but the entries is kept as it was, then the entries.
  std::string kept;
  // The same walk as read_batch_entries, dropping each entry's four lines.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (key_line(lines[i], "BatchSave:")) {
      // An entry cut short at the end goes with it.
      if (i + 3 >= lines.size()) break;
      i += 3;
      continue;
    }
    kept += lines[i] + "\n";
  }
  // Other lines keep their order, and every entry moves after them.
  return kept + entries;
}

// ------------------------------------------------------------------ engine

bool engine_load_project(const std::string& project, EditorRecordData* record) {
  // The opened editor is dropped when the function returns; only the record is kept. A result of 0
  // counts as success.
  std::unique_ptr<MPEG_Editor> editor;
  return editor_record_load(record, project.c_str(), &editor, 0) == 0;
}

// The project's editor opens every clip: built on the job's thread.
ToolJob::Work engine_batch_work(const EditorRecordData& record, std::string*) {
  // The record is copied into shared storage, so the work keeps its own copy after the caller's
  // record changes.
  auto rec = std::make_shared<EditorRecordData>(record);
  return [rec](JobControl& control) {
    std::unique_ptr<MPEG_Editor> editor = MPEG_Editor::create(rec->project, 0);
    // A clip's file still counted from samples would map the project's
    // frames to other pictures: measured exactly, then opened again.
    if (editor && measure_estimated_files(*editor)) editor = MPEG_Editor::create(rec->project, 0);
    if (!editor) {
      control.finish(JobOutcome::failed, 0, "the project's clips cannot be opened");
      return;
    }
    rec->record(editor.get(), &control);
  };
}

std::unique_ptr<IEditor> engine_batch_editor(const EditorRecordData& record) {
  return MpegEditorAdapter::from_clip(record.project, 0);
}

bool save_project_file(const EditorRecordData& record, const std::string& path) {
  // The save writes beside the file and renames it into place.
  return !path.empty() && record.save(path.c_str(), path.c_str()) == 0;
}

// ------------------------------------------------------------------ manager

CBatchSaveDlg::CBatchSaveDlg(BatchProjectLoader loader, BatchWorkFactory factory)
    : loader_(std::move(loader)), factory_(std::move(factory)), job_(inline_progress()) {
  // The destructor clears this handler before stopping the job, so no job end reaches a manager
  // that is being destroyed.
  job_.set_on_end([this](const ToolJob::End& e) { job_ended(e); });
  // A load starting or ending re-evaluates the buttons, since they are all off while loading.
  loads_.set_busy_observer([this](bool) { update_buttons(); });
  g_open_manager = this;
}

CBatchSaveDlg::~CBatchSaveDlg() {
  // Observers go first, then pending loads are cancelled and the job is stopped, so no callback
  // runs into a half-destroyed manager.
  loads_.set_busy_observer(nullptr);
  loads_.cancel();
  job_.set_on_end(nullptr);
  job_.stop_and_join();
  // Cleared only if no later manager has replaced it.
  if (g_open_manager == this) g_open_manager = nullptr;
}

CBatchSaveDlg* CBatchSaveDlg::open_manager() { return g_open_manager; }

void CBatchSaveDlg::changed() {
  if (on_changed) on_changed();
}

std::string CBatchSaveDlg::estimate_text(double estimate_mb) { return formatted(" %.1f MB", estimate_mb); }

// A row is identified by project and output together, so one project may be listed with different
// outputs.
int CBatchSaveDlg::find_row(const std::string& project, const std::string& output) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].project == project && rows_[i].output == output) return int(i);
  return -1;
}

bool CBatchSaveDlg::add_row(const std::string& project, const std::string& output, double estimate_mb,
                            bool select) {
  if (project.empty()) return false;
  // A duplicate is refused with a message giving its 0-based index.
  if (const int at = find_row(project, output); at >= 0) {
    char head[96];
    std::snprintf(head, sizeof head, "Save project is already in the list: \n    Item No: %d\n", at);
    say(PromptIcon::Stop, PromptButtons::Ok,
        std::string(head) + "    Input:   <" + project + ">\n    Output:  <" + output + ">\n");
    return false;
  }
  rows_.push_back({project, output, estimate_mb, {}});
  if (select) select_row(int(rows_.size()) - 1);
  changed();
  return true;
}

void CBatchSaveDlg::select_row(int row) {
  // The edits belong to the row whose project is being read.
  if (loading() || row < 0 || row >= int(rows_.size())) return;
  selected_ = row;
  input_text = rows_[size_t(row)].project;
  output_text = rows_[size_t(row)].output;
  // Rows hold MB, while current_estimate_ holds bytes.
  current_estimate_ = rows_[size_t(row)].estimate_mb * 1e6;
  record_edited_ = false;
  update_buttons();
}

void CBatchSaveDlg::update_buttons() {
  // Add needs an input and a project/output pair not yet listed.
  add_enabled = !input_text.empty() && find_row(input_text, output_text) < 0;
  update_enabled = false;
  if (!rows_.empty() && selected_ >= 0 && selected_ < int(rows_.size())) {
    const BatchRow& r = rows_[size_t(selected_)];
    // An input shorter than two characters counts as unchanged.
    const bool input_differs = input_text.size() >= 2 && input_text != r.project;
    // Update is offered when the edits differ from the selected row: another output, an estimate
    // off by more than 100000 bytes, another project, or an edited record. Example: a row of 12.0
    // MB against 12.05e6 bytes is 50000 off, which is not enough.
    update_enabled = output_text != r.output || std::fabs(current_estimate_ - r.estimate_mb * 1e6) > 100000.0 ||
                     input_differs || record_edited_;
  }
  delete_enabled = !rows_.empty();
  // Emptying the list under a running batch would pull its rows away.
  clear_enabled = !rows_.empty() && !job_mode_;
  encoders_enabled = !input_text.empty();
  // While a job runs or a project is read, every editing button is off.
  if (job_mode_ || loading()) add_enabled = update_enabled = delete_enabled = clear_enabled = encoders_enabled = false;
  changed();
}

void CBatchSaveDlg::load_then(const std::string& project, std::function<void(bool)> next,
                              std::function<void(const EditorRecordData&)> also_read) {
  // The reading thread fills its own copy; the record changes only here.
  auto read = std::make_shared<EditorRecordData>(record_);
  // loader_ is captured by value, so the reading thread never touches the member.
  loads_.add([this, loader = loader_, project, read, next = std::move(next),
              also_read = std::move(also_read)]() mutable -> std::function<void()> {
    // A missing loader counts as a failed read.
    const bool loaded = loader && loader(project, read.get());
    // Extra work done on the reading thread with the freshly read copy.
    if (loaded && also_read) also_read(*read);
    // The returned function finishes the job: on success it commits the copy to record_ and
    // remembers the project, on failure it forgets which project is loaded, and in both cases it
    // then calls next.
    return [this, project, read, loaded, next = std::move(next)] {
      if (loaded) {
        record_ = *read;
        loaded_ = project;
        record_edited_ = false;
      } else {
        loaded_.clear();
      }
      next(loaded);
    };
  });
}

// record_'s estimate is in bytes; rows keep MB.
double CBatchSaveDlg::record_estimate_mb() { return record_.estimate_output_size() * 1e-6; }

// ------------------------------------------------------------------ settings

std::string CBatchSaveDlg::config_text() const {
  const BatchFolders& f = batch_folders();
  char line[128];
  // The text is a header, window and columns, the four folders, selection and save type, then the
  // entries in list format. The config file therefore also reads as a project list.
  std::string out = "//\n// multiple save project batch job\n//\n";
  std::snprintf(line, sizeof line, "%s %d %d %d %d\n", "BatchWindow:", f.window[0], f.window[1], f.window[2],
                f.window[3]);
  out += line;
  std::snprintf(line, sizeof line, "%s %d %d %d\n", "BatchColumns:", columns[0], columns[1], columns[2]);
  out += line;
  out += "BatchInitInputPath: " + f.input + "\n";
  out += "BatchInitOutputPath: " + f.output + "\n";
  out += "BatchInitOpenPath: " + f.open + "\n";
  out += "BatchInitSavePath: " + f.save + "\n";
  // BatchSaveType stores the stream kind's numeric code.
  std::snprintf(line, sizeof line, "%s %d\n%s %d\n", "BatchInitSelect:", selected_, "BatchSaveType:",
                stream_kind_code(record_.output_type));
  return out + line + write_batch_entries(rows_);
}

void CBatchSaveDlg::read_batch_config(const std::string& path) {
  BatchFolders& f = batch_folders();
  // The folders are reset before reading, so a missing file leaves the defaults and no rows.
  f = BatchFolders{};
  std::string text;
  if (!read_kept_file(path, &text)) return;
  for (const std::string& line : text_lines(text)) {
    int kind = -1;
    read_keyed_line(line,
                    {{"BatchInitInputPath:", &f.input},
                     {"BatchInitOutputPath:", &f.output},
                     {"BatchInitOpenPath:", &f.open},
                     {"BatchInitSavePath:", &f.save}},
                    {{"BatchWindow:", f.window, 4},
                     {"BatchColumns:", columns, 3},
                     {"BatchInitSelect:", &stored_select_, 1},
                     {"BatchSaveType:", &kind, 1}});
    const StreamKind stored = stream_kind_of_code(kind);
    // Lines without the key leave kind at -1. A code is taken when it is 0, or maps to a kind
    // other than none, and the kind is one a batch may save.
    if ((kind == 0 || stored != StreamKind::none) && valid_save_kind(stored)) record_.output_type = stored;
  }
  // Column widths outside 0..10000 read as 0.
  for (int& c : columns)
    if (c < 0 || c > 10000) c = 0;
  // add_row refuses duplicates with a message, so an entry stored twice is listed once.
  for (const BatchRow& r : read_batch_entries(text)) add_row(r.project, r.output, r.estimate_mb, false);
  // A stored selection that is out of range falls back to the first row.
  if (!rows_.empty()) select_row(stored_select_ >= 0 && stored_select_ < int(rows_.size()) ? stored_select_ : 0);
}

bool CBatchSaveDlg::write_batch_config(const std::string& path, std::string* error) {
  return write_kept_file(path, config_text(), error);
}

// ------------------------------------------------------------------ buttons

void CBatchSaveDlg::browse_input() {
  std::string path;
  // A picked project's folder is remembered for the next browse.
  if (!file_dialog(&path, 0, 0, kProjectFilter, ".rec", batch_folders().input, "Open Save Project Files")) return;
  batch_folders().input = split_path(path);
  input_text = path;
  update_buttons();
}

void CBatchSaveDlg::browse_output() {
  std::string path;
  if (!file_dialog(&path, 1, 0, nullptr, nullptr, batch_folders().output, "Save MPEG Stream")) return;
  batch_folders().output = split_path(path);
  output_text = path;
  update_buttons();
}

void CBatchSaveDlg::add() {
  // Nothing starts while a job runs, a project is being read, or the input is empty.
  if (job_mode_ || loading() || input_text.empty()) return;
  const std::string project = input_text;
  load_then(project, [this, project](bool loaded) {
    if (!loaded) {
      say(PromptIcon::Stop, PromptButtons::Ok, text_with_name("<%s>: is NOT a valid editor save project", project));
      input_text.clear();
      update_buttons();
      return;
    }
    // Without an output the project's own is taken.
    if (output_text.empty()) output_text = record_.second_file_name;
    // A true result from check_file_sharing stops the add.
    if (check_file_sharing(output_text)) return;
    add_row(project, output_text, record_estimate_mb(), true);
  });
}

void CBatchSaveDlg::update() {
  if (job_mode_ || loading() || input_text.empty() || selected_ < 0 || selected_ >= int(rows_.size())) return;
  const int row = selected_;
  const BatchRow& r = rows_[size_t(row)];
  const std::string project = input_text;
  // The record may hold another row's project: only this one's is
  // written back into this file.
  if (project != r.project || loaded_ != r.project)
    load_then(project, [this, row, project](bool loaded) { update_loaded(row, project, loaded); });
  else
    update_loaded(row, project, true);
}

// The row is the one selected when Update was pressed: a click on another
// row while its project was read does not move the update there.
void CBatchSaveDlg::update_loaded(int row, const std::string& project, bool loaded) {
  if (!loaded) {
    say(PromptIcon::Stop, PromptButtons::Ok, text_with_name("<%s>: loading an editor save project has failed", project));
    return;
  }
  // The row may have gone while the project was being read.
  if (row < 0 || row >= int(rows_.size())) return;
  BatchRow& r = rows_[size_t(row)];
  // A changed input replaces the row's project, output and estimate without writing any file.
  if (project != r.project) {
    r.project = project;
    r.output = output_text;
    r.estimate_mb = record_estimate_mb();
    r.failure.clear();
    current_estimate_ = r.estimate_mb * 1e6;
    update_buttons();
    return;
  }
  // With the project unchanged, the output is written into the project file itself before the row
  // is updated.
  if (!output_text.empty()) record_.second_file_name = output_text;
  if (!save_project_file(record_, r.project)) {
    say(PromptIcon::Stop, PromptButtons::Ok, text_with_name("<%s>: cannot open to write", r.project));
    return;
  }
  r.output = output_text;
  r.estimate_mb = record_estimate_mb();
  r.failure.clear();
  current_estimate_ = r.estimate_mb * 1e6;
  record_edited_ = false;
  update_buttons();
}

void CBatchSaveDlg::remove() {
  if (job_mode_ || loading() || selected_ < 0 || selected_ >= int(rows_.size())) return;
  const int at = selected_;
  // After a delete, the row that moves into the place is selected, or the first row when the last
  // one went.
  rows_.erase(rows_.begin() + at);
  selected_ = -1;
  if (!rows_.empty()) select_row(at < int(rows_.size()) ? at : 0);
  else update_buttons();
}

void CBatchSaveDlg::clear_list() {
  if (job_mode_ || loading() || rows_.empty()) return;
  // Only Yes clears the list.
  if (say(PromptIcon::Question, PromptButtons::YesNo, "Would you like to clear the project list ?") !=
      PromptAnswer::Yes)
    return;
  rows_.clear();
  selected_ = -1;
  update_buttons();
}

void CBatchSaveDlg::encoders() {
  if (job_mode_ || loading() || input_text.empty()) return;
  const std::string project = input_text;
  // The editor is opened on the reading thread too: it opens every clip.
  auto editor = std::make_shared<std::unique_ptr<IEditor>>();
  // A copy of the hook, so the reading thread never touches the member.
  auto open = open_editor;
  const auto also_open = [open, editor](const EditorRecordData& r) {
    if (open) *editor = open(r);
  };
  load_then(
      project,
      [this, project, editor, opened = bool(open)](bool loaded) {
        if (!loaded) {
          say(PromptIcon::Stop, PromptButtons::Ok,
              text_with_name("<%s>: loading an editor save project has failed", project));
          input_text.clear();
          update_buttons();
          return;
        }
        // With a hook set, an editor that did not open stops here. Without a hook, run_encoders_on
        // gets null.
        if (opened && !*editor) {
          say(PromptIcon::Stop, PromptButtons::Ok, "The project's clips cannot be opened.");
          return;
        }
        run_encoders_on(editor->get());
      },
      also_open);
}

void CBatchSaveDlg::run_encoders_on(IEditor* editor) {
  if (!output_text.empty()) record_.second_file_name = output_text;
  // The copy lets the code tell afterwards whether the encoders changed the record.
  const EditorRecordData copy = record_;
  // Without a hook, or when the hook returns false, nothing more happens.
  if (!run_encoders || !run_encoders(record_, editor)) return;
  if (record_.second_file_name != output_text) output_text = record_.second_file_name;
  // The change counts only for the selected row, and only when its project is the one in the
  // input.
  const bool selected_project =
      selected_ >= 0 && selected_ < int(rows_.size()) && rows_[size_t(selected_)].project == input_text;
  if (selected_project) {
    record_edited_ = record_ != copy;
    // Kept in bytes; update_buttons compares it with the row's MB times 1e6.
    current_estimate_ = record_.estimate_output_size();
  }
  update_buttons();
}

void CBatchSaveDlg::open_project_list() {
  if (job_mode_ || loading()) return;
  std::string path;
  if (!file_dialog(&path, 0, 0, kProjectListFilter, ".edl", batch_folders().open, "Open Project List")) return;
  std::string text;
  if (!read_kept_file(path, &text)) {
    say(PromptIcon::Stop, PromptButtons::Ok, text_with_name("<%s>: cannot open to read", path));
    return;
  }
  const std::vector<BatchRow> entries = read_batch_entries(text);
  if (entries.empty()) {
    say(PromptIcon::Stop, PromptButtons::Ok, text_with_name("<%s>: no project record found", path));
    return;
  }
  // The current list may be saved first; answering No drops it.
  if (!rows_.empty() && say(PromptIcon::Question, PromptButtons::YesNo,
                            "Would you like to save the current project list ?") == PromptAnswer::Yes)
    save_project_list();
  rows_.clear();
  selected_ = -1;
  // Duplicates inside the file are refused one by one, each with a message.
  for (const BatchRow& r : entries) add_row(r.project, r.output, r.estimate_mb, false);
  batch_folders().open = split_path(path);
  select_row(0);
  update_buttons();
}

void CBatchSaveDlg::save_project_list() {
  std::string path;
  if (!file_dialog(&path, 1, 0, kProjectListFilter, ".edl", batch_folders().save, "Save Project List")) return;
  if (!write_kept_file(path, write_batch_entries(rows_))) {
    say(PromptIcon::Stop, PromptButtons::Ok, text_with_name("<%s>: cannot open to write", path));
    return;
  }
  batch_folders().save = split_path(path);
}

void CBatchSaveDlg::drop_files(const std::vector<std::string>& files) {
  if (job_mode_ || loading()) return;
  drop_next(std::make_shared<const std::vector<std::string>>(files), 0);
}

// One dropped file at a time, each read before the next is looked at.
void CBatchSaveDlg::drop_next(std::shared_ptr<const std::vector<std::string>> files, size_t at) {
  if (at >= files->size()) return;
  const std::string& file = (*files)[at];
  // Only a check that the file opens; the real read is the load.
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) {
    say(PromptIcon::Exclamation, PromptButtons::Ok, text_with_name("<%s>: cannot open to read\n", file));
    // A file that cannot be opened also stops the rest of the drop.
    return;
  }
  std::fclose(f);
  load_then(file, [this, files, at](bool loaded) {
    const std::string& name = (*files)[at];
    if (!loaded) say(PromptIcon::Stop, PromptButtons::Ok, text_with_name("<%s>: is NOT a valid editor save project", name));
    else add_row(name, record_.second_file_name, record_estimate_mb(), true);
    // The next file is taken only after this one's read has finished, so reads never overlap and
    // messages come in order.
    drop_next(files, at + 1);
  });
}

// ------------------------------------------------------------------ the job

std::string CBatchSaveDlg::percent_text() const { return std::to_string(percent_) + "%"; }

void CBatchSaveDlg::save_one() {
  // While a job runs, this button asks whether to stop it instead of starting a save.
  if (job_.running()) {
    if (say(PromptIcon::Question, PromptButtons::YesNo, "Stop the Save job ?") == PromptAnswer::Yes)
      job_.stop(false);
    return;
  }
  if (input_text.empty() || loading() || job_mode_) return;
  const std::string project = input_text;
  load_then(project, [this, project](bool loaded) { start_one_loaded(project, loaded); });
}

void CBatchSaveDlg::start_one_loaded(const std::string& project, bool loaded) {
  if (!loaded) {
    say(PromptIcon::Stop, PromptButtons::Ok, text_with_name("<%s>: is NOT a valid editor save project", project));
    return;
  }
  // Without an output the project's own is saved.
  if (output_text.empty()) output_text = record_.second_file_name;
  if (check_file_sharing(output_text)) return;
  record_.second_file_name = output_text;
  // Puts the walk at its end, so no further row follows this save.
  next_row_ = int(rows_.size());
  save_one_flag_ = true;
  // The job belongs to the selected row only when that row's project and output are the ones being
  // saved. Otherwise it is -1, and a failure is then shown as a message instead of being stored on
  // a row.
  job_row_ = selected_ >= 0 && selected_ < int(rows_.size()) && rows_[size_t(selected_)].project == project &&
                     rows_[size_t(selected_)].output == output_text
                 ? selected_
                 : -1;
  if (!start_batch_thread()) return;
  set_job_mode(true);
  // Selected again so that the edits show the row being saved.
  if (job_row_ >= 0) select_row(job_row_);
}

void CBatchSaveDlg::save_all() {
  // walking means a Save All batch is on; between two saves it may be reading the next project.
  const bool walking = job_mode_ && !save_one_flag_;
  if (job_.running() || (walking && loading())) {
    if (say(PromptIcon::Question, PromptButtons::YesNo, "Stop the batch job ?") == PromptAnswer::Yes) {
      // No row is left to start, however the batch stops.
      next_row_ = int(rows_.size());
      if (job_.running()) {
        job_.stop(false);
      } else {
        // Between two saves: the next project's read is dropped.
        loads_.cancel();
        end_batch_job();
      }
    }
    return;
  }
  if (rows_.empty() || loading() || job_mode_) return;
  save_one_flag_ = false;
  next_row_ = 0;
  // Old failures are cleared so the closing report covers only this run.
  for (BatchRow& r : rows_) r.failure.clear();
  set_job_mode(true);
  start_next_batch_job();
}

bool CBatchSaveDlg::row_not_started(int row, const std::string& why) {
  rows_[size_t(row)].failure = why;
  // At the last row there is nothing to continue to, so it returns false without asking. Example:
  // with 3 rows, a failure at row 2 finds next_row_ already at 3.
  if (next_row_ >= int(rows_.size())) return false;
  return say(PromptIcon::Question, PromptButtons::YesNo, "Would you like to continue ?") == PromptAnswer::Yes;
}

// The next row's save, its project read first; the batch ends when no
// row is left to start.
void CBatchSaveDlg::start_next_batch_job() {
  // Each pass selects a row. It either skips the row, when its output cannot be written, or starts
  // reading its project and returns. The read's continuation starts the save, or on failure asks
  // whether to go on and comes back here.
  while (next_row_ < int(rows_.size())) {
    const int row = next_row_++;
    select_row(row);
    job_row_ = row;
    const BatchRow r = rows_[size_t(row)];
    if (check_file_sharing(r.output)) {
      if (!row_not_started(row, "the output cannot be written")) break;
      continue;
    }
    load_then(r.project, [this, row, output = r.output](bool loaded) {
      if (loaded) {
        record_.second_file_name = output;
        if (start_batch_thread()) return;
      }
      // When the read succeeded but the save did not start, the failure text stored by
      // start_batch_thread is kept.
      if (row_not_started(row, loaded ? rows_[size_t(row)].failure : "is NOT a valid editor save project"))
        start_next_batch_job();
      else
        end_batch_job();
    });
    return;
  }
  end_batch_job();
}

bool CBatchSaveDlg::start_batch_thread() {
  // The current audio CRC setting goes into every save.
  record_.audio_crc = editor_settings().audio_crc ? 1 : 0;
  std::string why;
  ToolJob::Work work = factory_ ? factory_(record_, &why) : ToolJob::Work{};
  if (!work || !job_.start(std::move(work), {"Saving", record_.second_file_name, 0.0, 0})) {
    // The factory's reason is used as the failure text when it gave one.
    if (job_row_ >= 0) rows_[size_t(job_row_)].failure = why.empty() ? "the save cannot start" : why;
    // Only a single save reports at once; a walk reports at its end.
    if (save_one_flag_)
      say(PromptIcon::Stop, PromptButtons::Ok,
          "<" + record_.second_file_name + ">: " + (why.empty() ? "the save cannot start" : why));
    return false;
  }
  percent_ = 0;
  changed();
  return true;
}

void CBatchSaveDlg::poll() {
  if (!job_.running()) return;
  job_.poll();
  // The percentage shown never goes back.
  if (job_.running() && job_.shown_percent() > percent_) {
    percent_ = job_.shown_percent();
    changed();
  }
}

void CBatchSaveDlg::job_ended(const ToolJob::End& e) {
  // The thread is joined: the record may take the next project now.
  percent_ = 100;
  if (job_row_ >= 0 && job_row_ < int(rows_.size())) {
    BatchRow& r = rows_[size_t(job_row_)];
    // Success clears any failure left on the row from an earlier run.
    if (e.outcome == JobOutcome::failed) r.failure = e.message.empty() ? "the save has failed" : e.message;
    else r.failure.clear();
  } else if (e.outcome == JobOutcome::failed) {
    say(PromptIcon::Stop, PromptButtons::Ok,
        "<" + record_.second_file_name + ">: " + (e.message.empty() ? "the save has failed" : e.message));
  }
  // A finished save that has something to say about its file (a player
  // may stall on it) keeps the file; the walk says it once at its end.
  if (e.outcome == JobOutcome::done && !e.message.empty()) {
    // Warnings gather across a walk and are shown by end_batch_job. A single save reaches
    // end_batch_job straight away, so it shows its own at once.
    warnings_ += "    ";
    if (job_row_ >= 0) warnings_ += "Item No: " + std::to_string(job_row_) + "  ";
    warnings_ += "<" + record_.second_file_name + ">: " + e.message + "\n";
  }
  // A single save ends here; a walk moves on to the next row.
  if (save_one_flag_) end_batch_job();
  else start_next_batch_job();
}

void CBatchSaveDlg::end_batch_job() {
  job_row_ = -1;
  set_job_mode(false);
  std::string failed;
  // The report lists each row still marked as failed, by 0-based index and output.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (!rows_[i].failure.empty())
      failed += "    Item No: " + std::to_string(i) + "  <" + rows_[i].output + ">: " + rows_[i].failure + "\n";
  std::string text = failed.empty() ? std::string() : "These saves have failed:\n" + failed;
  if (!warnings_.empty()) text += "These saves have warnings:\n" + warnings_;
  // Cleared so that the next batch starts with no warnings.
  warnings_.clear();
  if (!text.empty()) say(PromptIcon::Exclamation, PromptButtons::Ok, text);
}

void CBatchSaveDlg::set_job_mode(bool on) {
  job_mode_ = on;
  percent_ = 0;
  // Only the caption of the button that started the job changes to Stop and back.
  if (save_one_flag_) save_one_caption_ = on ? "Stop" : "Save";
  else save_all_caption_ = on ? "Stop" : "Save All";
  // After a walk, the edits are filled again from the selected row.
  if (!on && !save_one_flag_ && selected_ >= 0) select_row(selected_);
  update_buttons();
}

void CBatchSaveDlg::stop_and_join() {
  // Worked out before the loads are cancelled.
  const bool between_saves = job_mode_ && !job_.running() && loading();
  loads_.cancel();
  if (between_saves) {
    // With its read cancelled, the walk is ended here.
    next_row_ = int(rows_.size());
    end_batch_job();
  }
  if (!job_.running()) return;
  next_row_ = int(rows_.size());
  job_.stop_and_join();
}

// ------------------------------------------------------------------ from the Save dialog

void set_batch_manager_opener(std::function<void()> opener) { g_opener = std::move(opener); }

// Writes the record to a project file, asking for a name when none is given, and appends it as an
// entry to the list at config_path. It then adds the row to an open manager, or opens one. It
// returns false, with a message, when either file cannot be written.
bool add_batch_job(const EditorRecordData& record, std::string project, const std::string& config_path) {
  if (project.empty()) {
    if (!file_dialog(&project, 1, 0, kProjectFilter, ".rec", batch_folders().input,
                     "Open Record Configuration Files"))
      return false;
    batch_folders().input = split_path(project);
  }
  if (!save_project_file(record, project)) {
    say(PromptIcon::Stop, PromptButtons::Ok, text_with_name("<%s>: cannot open to write", project));
    return false;
  }
  // The estimate is taken from a copy of the record, and the row's output is the record's own
  // output file.
  EditorRecordData copy = record;
  const BatchRow row{project, record.second_file_name, copy.estimate_output_size() * 1e-6, {}};
  std::string text;
  // A config file that cannot be read starts an empty list.
  const bool had = read_kept_file(config_path, &text);
  if (!write_kept_file(config_path, append_batch_entry(had ? text : std::string(), row))) {
    say(PromptIcon::Stop, PromptButtons::Ok, text_with_name("<%s>: cannot open to update", config_path));
    return false;
  }
  if (CBatchSaveDlg* m = CBatchSaveDlg::open_manager()) {
    // A running batch reaches the new row too; the manager writes it back
    // at its close.
    m->add_row(row.project, row.output, row.estimate_mb, !m->is_job_running());
  } else if (g_opener) {
    g_opener();
  }
  return true;
}

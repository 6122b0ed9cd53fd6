/*
 * Wraps the platform's file dialogs, prompter, disk and help services for the windows, and does
 * the path-string work they share. A dialog's filter comes from dialog_filter: an explicit text
 * first, else a save filter matched to the default extension, else an entry of kFilters; each text
 * is pairs of label|pattern ended by ||. A save dialog's chosen name goes through
 * check_file_sharing, which confirm_replace also uses, so a name that is in use or cannot be
 * written is refused with a message before anything writes to it. Path splitting treats '/', '\\'
 * and ':' alike as separators.
 */
#include "app/shell/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "foundation/write_cause.h"
#include "platform/help.h"
#include "platform/paths.h"
#include "platform/services.h"

namespace {

// Indexed by file_dialog's filter_index; file_filter_text turns any index outside
// 0..kFileFilterCount-1 into entry 0.
const char* const kFilters[kFileFilterCount] = {
    "MPEG Files (*.mpg;*.vob;*.mp2;*.m2t;*.ts;*.tp;*.m2v;*.dat;*.mpv;*.qme;*.vro;*.rec;*.mbs)|"
    "*.mpg;*.vob;*.mp2;*.m2t;*.ts;*.tp;*.m2v;*.dat;*.mpv;*.qme;*.vro;*.rec;*.mbs|Image Files "
    "(*.bmp;*.jpg)|*.bmp;*.jpg|Editor Project Files (*.qme)|*.qme|Segment Files (*.mbs)|*.mbs|All "
    "(*.*)|*.*||",
    "Editor Project Files (*.qme) |*.qme|All (*.*)|*.*||",
    "Image Files (*.bmp;*.jpg) |*.bmp;*.jpg|All (*.*)|*.*||",
    "Input Files (*.qme;*.bmp;*.mpg;*.vob;*.mp2;*.m2v;*.dat;*,mpv;*.qme;*.vro;*.rec;*.mp3) "
    "|*.qme;*.bmp;*.mpg;*vob;*.mp2;*.m2v;*.dat;*.mpv;*.qme;*.vro;*.rec;*.mp3;|All (*.*)|*.*||",
    "MPEG Video Files (*.mpg;*.vob;*.m2v;*.mpv;*.qme;*.vro;*.rec) |*.mpg;*.vob;*.m2v;*.mpv;*.qme;*.vro;*.rec|All "
    "(*.*)|*.*||",
    "MPEG Audio Files (*.mpg;*.mpa;*.mp2;*.mp3;*.ac3;*.abs) |*.mpg;*.mpa;*.mp2;*.mp3;*.ac3;*.abs|All (*.*)|*.*||",
    "MPEG Systems Files (*.mpg;*.vob;*.mp2;*.dat;*.vcd;*.mps;*.mts;*.ts;*.tp;*.vro;*.rec) "
    "|*.mpg;*.vob;*.mp2;*.dat;*.vcd;*.mps;*.mts;*.ts;*.tp;*.vro;*.rec|All (*.*)|*.*||",
    "Editor Save Configuration Files (*.rec) |*.rec|All (*.*)|*.*||",
    "Editor Save Project List Files (*.edl) |*.edl|All (*.*)|*.*||",
    "DLL Library Files (*.dll) |*.dll|All (*.*)|*.*||",
    "All (*.*)|*.*||",
};

struct ExtFilter {
  const char* ext;
  const char* filter;
};
// Searched in order, and the first entry whose ext occurs anywhere in the default extension wins,
// so ".mpg" and "mpg" both pick the MPEG entry.
const ExtFilter kSaveFilters[] = {
    {"qme", "Editor Project Files (*.qme) |*.qme|All (*.*)|*.*||"},
    {"mpg", "MPEG Files (*.mpg) |*.mpg|All (*.*)|*.*||"},
    {"mpv", "MPEG Video Only Files (*.mpv) |*.mpv|All (*.*)|*.*||"},
    {"mpa", "MPEG Audio Only Files (*.mpa) |*.mpa|All (*.*)|*.*||"},
    {"dat", "Video-CD Files (*.dat) |*.dat|All (*.*)|*.*||"},
    {"m2t", "MPEG-2 Transport Files (*.ts;*.tp;*.m2t) |*.ts;*.tp;*.m2t|All (*.*)|*.*||"},
    {"ac3", "AC-3 Audio Files (*.ac3) |*.ac3|All (*.*)|*.*||"},
};

// ':' counts so that a drive prefix such as "C:name.mpg" splits after the colon.
bool is_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

}  // namespace

const char* file_filter_text(int index) {
  return kFilters[index >= 0 && index < kFileFilterCount ? index : 0];
}

// A substring match, not equality; nullptr when no entry's ext appears, and dialog_filter then
// falls back to the table.
const char* save_filter_for_extension(const std::string& default_ext) {
  for (const auto& f : kSaveFilters)
    if (default_ext.find(f.ext) != std::string::npos) return f.filter;
  return nullptr;
}

std::string dialog_filter(bool save, int filter_index, const char* filter, const char* default_ext) {
  // An explicit filter wins; the extension's save filter is tried only for save dialogs, then the
  // indexed table entry.
  if (filter) return filter;
  if (save && default_ext)
    if (const char* f = save_filter_for_extension(default_ext)) return f;
  return file_filter_text(filter_index);
}

int file_dialog(std::string* path, int save, int filter_index, const char* filter, const char* default_ext,
                const std::string& folder, const std::string& title) {
  if (!path) return 0;
  // Index 9 (the library filter) always gives an open dialog, whatever save asks.
  if (filter_index == 9) save = 0;
  FileDialogRequest r;
  r.kind = save ? FileDialogKind::Save : FileDialogKind::Open;
  r.title = title;
  r.folder = folder;
  r.filter = dialog_filter(save != 0, filter_index, filter, default_ext);
  if (default_ext) r.default_ext = default_ext;
  // Opening needs an existing file; saving asks before overwriting.
  r.must_exist = !save;
  r.overwrite_prompt = save != 0;
  const FileDialogResult res = platform().dialogs->run(r);
  if (!res.accepted || res.paths.empty()) return 0;
  *path = res.paths.front();
  // *path already holds the choice here, but a name check_file_sharing refuses still returns 0.
  if (save && check_file_sharing(*path)) return 0;
  return 1;
}

int file_dialog_multi(std::vector<std::string>* paths, int max_count, int filter_index, const char* filter,
                      const char* default_ext, const std::string& folder, const std::string& title) {
  // A null list or room for fewer than one file returns 0 without showing a dialog.
  if (!paths || max_count < 1) return 0;
  FileDialogRequest r;
  r.kind = FileDialogKind::OpenMulti;
  r.title = title;
  r.folder = folder;
  r.filter = dialog_filter(false, filter_index, filter, default_ext);
  if (default_ext) r.default_ext = default_ext;
  r.max_files = max_count;
  const FileDialogResult res = platform().dialogs->run(r);
  // Cancel leaves *paths as it was; acceptance replaces its contents.
  if (!res.accepted) return 0;
  paths->clear();
  for (const auto& p : res.paths) {
    // Keeps the first max_count names even when the dialog returned more; the result is how many
    // were kept.
    if (int(paths->size()) >= max_count) break;
    paths->push_back(p);
  }
  return int(paths->size());
}

int open_mpeg_file_dialog(std::string* path, const std::string& folder) {
  return file_dialog(path, 0, 0, kOpenMpegFilter, nullptr, folder, {});
}

int check_file_sharing(const std::string& path) {
  // 0 when the path may be written; 1 after a Stop message, or at once for an empty path, so the
  // dialog refuses the name.
  if (path.empty()) return 1;
  FileUse* use = platform().file_use;
  if (use->in_use(path)) {
    platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok,
                                 "File sharing error:\n\t<" + path + "> is in use.\nPlease select a new file name.\n");
    return 1;
  }
  if (use->writable(path)) return 0;
  // Not another's file: a read-only or missing folder, a read-only file
  // or disk; the message says which.
  std::string why = output_write_refusal(path);
  // A fallback so the message never ends in an empty reason.
  if (why.empty()) why = "the file cannot be opened for writing";
  platform().prompter->message(PromptIcon::Stop, PromptButtons::Ok,
                               "Cannot write\n\t<" + path + ">:\n" + why + ".\nPlease select a new file name.\n");
  return 1;
}

int confirm_replace(const std::string& path) {
  if (path.empty()) return 0;
  // Existence, not readability: a file this user cannot read is still
  // someone's file to ask about.
  struct stat st;
  // Returns 1 (go ahead) only when lstat reports the name absent; any other lstat failure, or a
  // dangling link, counts as an existing file and is asked about.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return 1;
  // A file that is in use or cannot be written is refused without asking: 0.
  if (check_file_sharing(path)) return 0;
  return platform().prompter->message(PromptIcon::Information, PromptButtons::YesNo,
                                      path + " already exists.\nDo you wnat to replace it?") == PromptAnswer::Yes
             ? 1
             : 0;
}

std::string split_path(const std::string& path) {
  size_t end = std::string::npos;
  // Scans back for the last separator and keeps it in the folder, e.g. "  /a/b/c.mpg" gives
  // "/a/b/" once the leading blanks go; empty when the path has no separator.
  for (size_t i = path.size(); i-- > 0;)
    if (is_separator(path[i])) {
      end = i + 1;
      break;
    }
  if (end == std::string::npos) return {};
  size_t begin = 0;
  while (begin < end && std::isspace(static_cast<unsigned char>(path[begin]))) ++begin;
  return path.substr(begin, end - begin);
}

std::string path_file_name(const std::string& path) {
  // Whatever follows the last separator, or the whole path when there is none; "/a/" gives an
  // empty name.
  for (size_t i = path.size(); i-- > 0;)
    if (is_separator(path[i])) return path.substr(i + 1);
  return path;
}

bool get_extension(const std::string& path, std::string* ext) {
  const std::string name = path_file_name(path);
  // The dot is looked for in the name only, so "/v1.0/clip" has no extension; "clip." returns true
  // with an empty *ext.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  if (ext) *ext = name.substr(dot + 1);
  return true;
}

std::string trim_blanks(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

int get_full_path(const std::string& name, std::string* out) {
  if (name.empty() || !out) return 0;
  std::error_code ec;
  // absolute() does not need the file to exist; lexically_normal folds "." and ".." as text, e.g.
  // "a/../b.mpg" under /home becomes /home/b.mpg.
  const auto p = std::filesystem::absolute(name, ec);
  if (ec) return 0;
  *out = p.lexically_normal().string();
  return 1;
}

int get_existing_full_path(const std::string& name, std::string* out) {
  std::string full;
  if (!get_full_path(name, &full)) return 0;
  // Opening read-only shows that the file exists and this user can read it; *out is set only then.
  const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ::close(fd);
  *out = full;
  return 1;
}

double get_disk_free(const std::string& path) { return platform().disk->free_bytes(path); }

int list_fixed_drives(std::vector<Volume>* out, int max_count) {
  if (!out) return 0;
  out->clear();
  // Stops at max_count volumes, so a max_count of 0 or less leaves *out empty.
  for (auto& v : platform().disk->volumes()) {
    if (int(out->size()) >= max_count) break;
    out->push_back(std::move(v));
  }
  return int(out->size());
}

int refresh_disk_free(std::vector<Volume>* volumes) {
  if (!volumes) return 0;
  int changed = 0;
  for (auto& v : *volumes) {
    // Counts the volumes whose free space changed since the stored figure; 0 means every figure
    // was already current.
    const double now = platform().disk->free_bytes(v.mount);
    if (now != v.free_bytes) {
      v.free_bytes = now;
      ++changed;
    }
  }
  return changed;
}

PromptAnswer warn_disk_space(const std::string& mount) {
  const std::string text = mount.empty()
                               ? std::string("The disk may not have enough space.\nPlease check again.")
                               : "The \"" + mount + "\" disk may not have enough space.\nPlease check again.";
  // The Abort, Retry or Ignore answer goes back to the caller to act on.
  return platform().prompter->message(PromptIcon::Stop, PromptButtons::AbortRetryIgnore, text);
}

int show_help(const std::string& page) {
  // 1 only when the help service showed the page.
  if (platform().help->show(page)) return 1;
  // Help that shows nothing must still say where the pages are.
  const std::string file = help_page_file(platform().paths->data_folder(), page);
  std::error_code ec;
  // An existing page file means no browser could show it; otherwise the page is missing, and the
  // message names its path, or the bare page name when no path was found.
  const std::string text =
      !file.empty() && std::filesystem::is_regular_file(file, ec)
          ? "No web browser could open the help page.\nThe help pages are in\n\t" + split_path(file) +
                "\nOpen <" + file + "> in a web browser."
          : "The help page <" + (file.empty() ? page : file) + "> cannot be found.";
  platform().prompter->message(PromptIcon::Information, PromptButtons::Ok, text);
  return 0;
}

/*
 * Shows a Qt file dialog for open, multi-open, save and image-save requests and turns its outcome
 * into a FileDialogResult. The dialog is always the non-native one, whose grid layout lets an
 * image save add a row of format buttons; paths and format are returned only when the dialog is
 * accepted with at least one file.
 */
#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>

#include "platform_qt/qt_services.h"

namespace {

QStringList name_filters(const std::string& text) {
  QStringList out;
  for (const auto& f : parse_file_filter(text)) out << QString::fromStdString(name_filter_string(f));
  // With no filter parsed from the text, the dialog still lists every file.
  if (out.isEmpty()) out << QStringLiteral("All (*)");
  return out;
}

// The Snapshot's format choice below the dialog's own controls; the
// non-native dialog lays itself out in a grid that takes another row.
QButtonGroup* add_image_formats(QFileDialog* dialog, ImageFormat initial) {
  auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
  // Without a grid layout no row is added and the request's format is kept.
  if (!grid) return nullptr;
  auto* box = new QGroupBox(QStringLiteral("Image Format"), dialog);
  box->setObjectName(QStringLiteral("image_format"));
  auto* row = new QHBoxLayout(box);
  auto* group = new QButtonGroup(dialog);
  const char* labels[] = {" Bitmap", " JPEG", " MPEG"};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QRadioButton(QString::fromLatin1(labels[i]), box);
    // Button ids 0 to 2 are the ImageFormat values read back through checkedId().
    b->setObjectName(QStringLiteral("image_format_%1").arg(i));
    row->addWidget(b);
    group->addButton(b, i);
  }
  group->button(int(initial))->setChecked(true);
  grid->addWidget(box, grid->rowCount(), 0, 1, grid->columnCount());
  return group;
}

}  // namespace

FileDialogResult QtFileDialogs::run(const FileDialogRequest& r) {
  FileDialogResult result;
  QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(r.title),
                     QString::fromStdString(r.folder));
  // Set before any controls are added, so add_image_formats() finds the non-native grid layout.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  dialog.setNameFilters(name_filters(r.filter));
  if (!r.default_ext.empty()) dialog.setDefaultSuffix(QString::fromStdString(r.default_ext));
  if (!r.file_name.empty()) dialog.selectFile(QString::fromStdString(r.file_name));
  const bool save = r.kind == FileDialogKind::Save || r.kind == FileDialogKind::SaveImage;
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (save) {
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !r.overwrite_prompt);
  } else if (r.kind == FileDialogKind::OpenMulti) {
    dialog.setFileMode(QFileDialog::ExistingFiles);
  } else {
    dialog.setFileMode(r.must_exist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  }
  QButtonGroup* formats = r.kind == FileDialogKind::SaveImage ? add_image_formats(&dialog, r.image_format) : nullptr;
  if (dialog.exec() != QDialog::Accepted) return result;
  for (const QString& f : dialog.selectedFiles()) {
    // Only multi-open stops at max_files: with max_files 2 and five files chosen, two paths come
    // back.
    if (r.kind == FileDialogKind::OpenMulti && int(result.paths.size()) >= r.max_files) break;
    result.paths.push_back(f.toStdString());
  }
  if (result.paths.empty()) return result;
  // Every other kind keeps just the first path.
  if (r.kind != FileDialogKind::OpenMulti) result.paths.resize(1);
  // checkedId() is -1 when no button is checked, which falls back to the request's format.
  result.image_format = formats && formats->checkedId() >= 0 ? ImageFormat(formats->checkedId()) : r.image_format;
  result.accepted = true;
  return result;
}

/*
 * Shows one read-only box per command in a grid of up to 15 rows per label-and-box column pair.
 * Each box writes straight into the dialog's own KeyMappingModel copy of the settings' keys. After
 * each accepted key the box reloads its text from the model and refreshes the fixed Merge box,
 * which it finds by object name. Escape or closing goes through reject, which keeps the dialog
 * open unless the model agrees its changes may be discarded.
 */
#include "ui/shell/key_mapping_dialog.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A command's key box: a typed letter or digit becomes its key, whatever
// the box held; other keys (Escape, Tab) go on to the dialog.
class KeyBox : public QLineEdit {
 public:
  KeyBox(KeyMappingModel* model, int code, QWidget* parent) : QLineEdit(parent), model_(model), code_(code) {
    setReadOnly(true);
    setText(QString::fromStdString(model_->key_text(code_)));
  }

 protected:
  // Only a single ASCII letter or digit without Ctrl or Alt is taken; Shift passes, so Shift+A
  // arrives as "A". Anything else, such as an accented letter above code 127, goes to QLineEdit
  // and on to the dialog.
  void keyPressEvent(QKeyEvent* event) override {
    const QString t = event->text();
    if (t.size() != 1 || !t[0].isLetterOrNumber() || t[0].unicode() >= 128 ||
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      QLineEdit::keyPressEvent(event);
      return;
    }
    // The character is below 128 here, so the char cast keeps it unchanged; the box then shows the
    // model's text, not the key as typed.
    model_->set_key(code_, char(t[0].unicode()));
    setText(QString::fromStdString(model_->key_text(code_)));
    // Merge's key goes to a command that takes it.
    if (auto* merge = parentWidget()->findChild<QLineEdit*>(QStringLiteral("key_merge")))
      merge->setText(QString::fromStdString(model_->merge_key_text()));
  }

 private:
  KeyMappingModel* model_;
  int code_;
};

}  // namespace

KeyMappingDialog::KeyMappingDialog(const EditorSettings& keys, QWidget* parent) : QDialog(parent), model_(keys) {
  setWindowTitle(QStringLiteral("Keyboard Key Mapping"));
  auto* grid = new QGridLayout;
  constexpr int kRows = 15;
  for (int i = 0; i < kKeyCount; ++i) {
    const int code = KeyMappingModel::kOrder[i];
    auto* edit = new KeyBox(&model_, code, this);
    edit->setObjectName(QStringLiteral("key%1").arg(code));
    edit->setFixedWidth(32);
    edit->setAlignment(Qt::AlignCenter);
    // Columns fill top to bottom: index 17 lands on row 2, with its label in grid column 2 and its
    // box in column 3.
    const int row = i % kRows, column = (i / kRows) * 2;
    grid->addWidget(new QLabel(QString::fromUtf8(key_command_label(code)), this), row, column);
    grid->addWidget(edit, row, column + 1);
  }
  // Merge's key is fixed: shown beside the others, not editable.
  auto* merge = new QLineEdit(QString::fromStdString(model_.merge_key_text()), this);
  merge->setObjectName(QStringLiteral("key_merge"));
  merge->setReadOnly(true);
  merge->setEnabled(false);
  merge->setFixedWidth(32);
  merge->setAlignment(Qt::AlignCenter);
  grid->addWidget(new QLabel(QStringLiteral("Merge"), this), kKeyCount % kRows, (kKeyCount / kRows) * 2);
  grid->addWidget(merge, kKeyCount % kRows, (kKeyCount / kRows) * 2 + 1);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(ok, 0, Qt::AlignRight);
}

void KeyMappingDialog::reject() {
  if (model_.may_discard()) QDialog::reject();
}

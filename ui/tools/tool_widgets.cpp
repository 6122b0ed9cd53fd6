/*
 * Builds the shared Qt widgets of the tool windows: named buttons that never act as the default,
 * label, edit and browse rows, a disk list showing free space, the busy cursor during reads, and a
 * closed callback fired at most once.
 */
#include "ui/tools/tool_widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QPushButton>
#include <QWidget>
#include <cstdio>

QPushButton* tool_button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QString::fromLatin1(text), parent);
  b->setObjectName(QString::fromLatin1(name));
  // Without this, pressing Enter in a dialog could click this button.
  b->setAutoDefault(false);
  return b;
}

void tell_closed_once(std::function<void()>* closed) {
  if (!*closed) return;
  // The callback is emptied before it runs, so a second call, even one made from inside it,
  // returns at once.
  auto call = std::move(*closed);
  *closed = nullptr;
  call();
}

void add_file_row(QGridLayout* grid, int row, const char* label, QWidget* parent, const char* edit_name,
                  QLineEdit** edit, const char* browse_name, QPushButton** browse) {
  *edit = new QLineEdit(parent);
  (*edit)->setObjectName(QString::fromLatin1(edit_name));
  *browse = tool_button("...", browse_name, parent);
  grid->addWidget(new QLabel(QString::fromLatin1(label), parent), row, 0);
  grid->addWidget(*edit, row, 1);
  grid->addWidget(*browse, row, 2);
}

void fill_disk_list(QComboBox* box, const std::vector<Volume>& disks, int index) {
  box->clear();
  for (const Volume& v : disks) {
    char t[300];
    // Decimal megabytes: 2500000000 free bytes shows as "2500.0 MB".
    std::snprintf(t, sizeof t, "%s %6.1f MB", v.mount.c_str(), v.free_bytes * 1e-6);
    box->addItem(QString::fromUtf8(t));
  }
  // An index past the end keeps the box's own choice.
  if (index < box->count()) box->setCurrentIndex(index);
}

void show_reading(QWidget* window, bool reading) {
  // A window's unsetCursor leaves WA_SetCursor on: the shape tells.
  const bool shown = window->testAttribute(Qt::WA_SetCursor) && window->cursor().shape() == Qt::BusyCursor;
  if (reading == shown) return;
  if (reading) window->setCursor(Qt::BusyCursor);
  else window->unsetCursor();
}

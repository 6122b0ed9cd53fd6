// The GOP Fixer window over its rules (GopFixerTool).
#pragma once

#include <QDialog>
#include <functional>

#include "ui/tools/tool_dialog.h"
#include "app/tools/gop_fixer.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

// A ToolDialog over a GopFixerTool model; refresh and polled are this window's overrides of the
// base's hooks, and the widget pointers below stay null until the constructor builds them.
class GopFixerDialog : public ToolDialog<GopFixerTool> {
 public:
  explicit GopFixerDialog(std::function<void()> closed, QWidget* parent = nullptr);
  ~GopFixerDialog() override;


  bool open_input(const std::string& path);

 private:
  void refresh() override;
  void polled() override;

  QLineEdit *input_ = nullptr, *output_ = nullptr;
  QLabel *status_ = nullptr, *time_ = nullptr;
  QProgressBar* bar_ = nullptr;
  // Four zero-filled slots, null until their radio buttons are made.
  QRadioButton* modes_[4] = {};
  // Every button pointer starts null, so nothing may touch one before construction is done.
  QPushButton *input_browse_ = nullptr, *output_browse_ = nullptr, *go_ = nullptr, *pause_ = nullptr,
              *abort_ = nullptr, *close_ = nullptr;
};

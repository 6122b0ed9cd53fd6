/*
 * Shows a modal message box over the active window and traces its text first. The program's icon
 * and button choices are turned into Qt's standard ones, and the pressed button is turned back
 * into a PromptAnswer.
 */
#include <QApplication>
#include <QMessageBox>

#include "foundation/trace.h"
#include "platform_qt/qt_services.h"

PromptAnswer QtPrompter::message(PromptIcon icon, PromptButtons buttons, const std::string& text,
                                 const std::string& caption) {
  // What the user was told, for a look at the log afterwards.
  trace("message box: %s", text.c_str());
  QMessageBox box(QApplication::activeWindow());
  // An empty caption falls back to kPromptCaption.
  box.setWindowTitle(QString::fromStdString(caption.empty() ? std::string(kPromptCaption) : caption));
  box.setText(QString::fromStdString(text));
  switch (icon) {
    case PromptIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case PromptIcon::Exclamation:
      box.setIcon(QMessageBox::Warning);
      break;
    case PromptIcon::Stop:
      box.setIcon(QMessageBox::Critical);
      break;
    case PromptIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
    // PromptIcon::None leaves the box without an icon.
    case PromptIcon::None:
      break;
  }
  QMessageBox::StandardButtons set;
  switch (buttons) {
    case PromptButtons::Ok:
      set = QMessageBox::Ok;
      break;
    case PromptButtons::OkCancel:
      set = QMessageBox::Ok | QMessageBox::Cancel;
      break;
    case PromptButtons::YesNo:
      set = QMessageBox::Yes | QMessageBox::No;
      break;
    case PromptButtons::YesNoCancel:
      set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      break;
    case PromptButtons::AbortRetryIgnore:
      set = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
      break;
    case PromptButtons::RetryCancel:
      set = QMessageBox::Retry | QMessageBox::Cancel;
      break;
  }
  box.setStandardButtons(set);
  // exec blocks until the box closes and returns the standard button chosen.
  switch (box.exec()) {
    case QMessageBox::Ok:
      return PromptAnswer::Ok;
    case QMessageBox::Yes:
      return PromptAnswer::Yes;
    case QMessageBox::No:
      return PromptAnswer::No;
    case QMessageBox::Abort:
      return PromptAnswer::Abort;
    case QMessageBox::Retry:
      return PromptAnswer::Retry;
    case QMessageBox::Ignore:
      return PromptAnswer::Ignore;
    // Cancel and every result without its own case answer Cancel.
    default:
      return PromptAnswer::Cancel;
  }
}

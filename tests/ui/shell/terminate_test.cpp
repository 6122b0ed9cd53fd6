// What a SIGTERM starts before it closes the windows: every modal dialog
// that opens from then on ends as if cancelled, one that refuses a close
// (a message box without an escape button does) among them, so that the
// close check's questions and a box at exit cannot keep the program running.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QDialog>
#include <QObject>
#include <QTimer>
#include <memory>

#include "ui/shell/shell_app.h"

namespace {

class RefusesClose : public QDialog {
 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

constexpr int kHung = 99;

// Ends the dialog with a code of its own when nothing else did.
int run_guarded(QDialog* d) {
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, d, [d] { d->done(kHung); });
  guard.start(5000);
  return d->exec();
}

TEST(Terminate, EveryModalDialogFromThenOnEnds) {
  auto owner = std::make_unique<QObject>();
  end_modal_dialogs_from_now(owner.get());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RefusesClose question;
    EXPECT_EQ(run_guarded(&question), QDialog::Rejected);
    QDialog plain;
    EXPECT_EQ(run_guarded(&plain), QDialog::Rejected);
  }
  // Once its owner is gone, dialogs are left to the user again.
  owner.reset();
  QDialog later;
  QTimer::singleShot(200, &later, [&later] { later.done(7); });
  EXPECT_EQ(later.exec(), 7);
}

}  // namespace

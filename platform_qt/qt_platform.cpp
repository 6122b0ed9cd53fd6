/*
 * Backs the desktop, screen and GUI-thread seams with Qt. QtPlatform installs its member services
 * as the program's set for its lifetime and puts back the set it replaced when destroyed.
 */
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QUrl>

#include "platform_qt/qt_services.h"

bool QtDesktop::open_url(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

int QtScreenInfo::depth() {
  const QScreen* s = QGuiApplication::primaryScreen();
  // Without a primary screen, the fixed defaults 24, 1024 and 768 are returned.
  return s ? s->depth() : 24;
}

int QtScreenInfo::width() {
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 1024;
}

int QtScreenInfo::height() {
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 768;
}

ScreenBox QtScreenInfo::available() {
  const QScreen* s = QGuiApplication::primaryScreen();
  // Without a primary screen, the base class's box is returned.
  if (!s) return ScreenInfo::available();
  const QRect r = s->availableGeometry();
  return {r.left(), r.top(), r.width(), r.height()};
}

void QtUiPost::post(std::function<void()> f) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !f) return;
  // Queued on the application object, f runs later from its thread's event loop and not within
  // this call; with no application or an empty f, nothing is posted.
  QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

QtPlatform::QtPlatform() {
  previous_ = install_platform(
      {&prompter, &dialogs, &help, &desktop, &clock, &paths, &disk, &file_use, &screen, &post});
}

QtPlatform::~QtPlatform() { install_platform(previous_); }

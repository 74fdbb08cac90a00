// The QApplication of the interface tests: made once, offscreen unless QT_QPA_PLATFORM says
// otherwise, before the first widget; ready for the browser view.
#pragma once

#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>

#include "updater/ui/wizard_page_html_message.h"

namespace brelvo::testing {

inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "brelvo_ui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The wizard's browser view (Chromium) offscreen: no GPU, and no sandbox, which root can't
    // use.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
      qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) {
      qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
              "--disable-gpu --disable-background-networking --disable-component-update");
    }
    PrepareBrowserViews();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Saves a picture of the widget as <artefact folder>/<name>.png; the folder is made when missing.
// True when the file was written.
inline bool SaveScreenshot(QWidget& widget, const QString& name) {
#ifdef CORVANE_ARTEFACT_DIR
  const QString dir = QStringLiteral(CORVANE_ARTEFACT_DIR);
#else
  const QString dir = QDir::tempPath() + QStringLiteral("/brelvo-artefacts");
#endif
  QDir().mkpath(dir);
  return widget.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace brelvo::testing

// The QApplication of the interface tests: made once, offscreen unless QT_QPA_PLATFORM says
// otherwise, before the first widget.
#pragma once

#include <QApplication>

namespace brelvo::testing {

inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "brelvo_ui_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace brelvo::testing

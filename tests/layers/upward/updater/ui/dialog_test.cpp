// Passes: a test drives a window from its own thread.
#include <QMetaObject>

void Press() {
  QMetaObject::invokeMethod(
      nullptr, [] {}, Qt::QueuedConnection);
}

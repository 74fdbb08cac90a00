// Passes: the pump of the thread messages queues its drains onto the GUI thread.
#include <QCoreApplication>
#include <QMetaObject>

void Wake() {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

// Planted: the update process queues a call into the GUI thread itself.
#include <QCoreApplication>
#include <QMetaObject>

void Ask() {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

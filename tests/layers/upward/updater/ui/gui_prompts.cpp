// Planted: a second way from the worker threads to the GUI thread, beside the thread messages.
#include <QCoreApplication>
#include <QMetaObject>

bool RunOnGuiThread(void (*work)()) {
  return QMetaObject::invokeMethod(
      QCoreApplication::instance(), [work] { work(); }, Qt::BlockingQueuedConnection);
}

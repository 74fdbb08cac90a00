// Helpers of the interface tests: driving modal dialogs, finding leftover template placeholders.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <ostream>

#include "updater/ui/transparent_static.h"

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace brelvo::testing {

// Runs `act` once the modal loop of `show` runs (a dialog's DoModal) and returns what `show`
// returned. `act` must end the dialog.
template <typename Show>
int WhileModal(Show show, std::function<void()> act) {
  QTimer::singleShot(0, [act] { act(); });
  return show();
}

// Runs the event loop until `done` holds or `limit_ms` have passed; whether it held. (QtTest's
// QTRY_ macros report to QtTest only, so GoogleTest would never see their failures.)
inline bool WaitUntil(const std::function<bool()>& done, int limit_ms = 20000) {
  for (int waited = 0; !done(); waited += 5) {
    if (waited >= limit_ms) return false;
    QTest::qWait(5);
  }
  return true;
}

// Acts on the next modal dialog of type T that opens (polled on the GUI thread); the action must
// end it. Keep the returned timer alive while the dialog is expected.
template <typename T>
std::unique_ptr<QTimer> OnNextModal(std::function<void(T&)> act) {
  auto timer = std::make_unique<QTimer>();
  QTimer* t = timer.get();
  QObject::connect(t, &QTimer::timeout, [t, act] {
    auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    t->stop();
    act(*dialog);
  });
  t->start(5);
  return timer;
}

// The texts of every control under `root` that still hold a template placeholder such as
// "[TITLE]" or "[##%]".
inline QStringList LeftoverPlaceholders(const QWidget& root) {
  static const QRegularExpression placeholder(QStringLiteral("\\[[A-Z0-9 #%]+\\]"));
  QStringList found;
  auto check = [&](const QString& text) {
    if (placeholder.match(text).hasMatch()) found << text;
  };
  for (const QWidget* w : root.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&root)) continue;  // hidden controls are never seen
    if (const auto* s = qobject_cast<const QLabel*>(w)) check(s->text());
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) check(b->text());
    if (const auto* t = dynamic_cast<const CTransparentStatic*>(w)) check(t->Text());
  }
  check(root.windowTitle());
  return found;
}

// The texts that `root` shows, in a fixed order: its title, then each visible label, static
// text and button under it.
inline QStringList VisibleTexts(const QWidget& root) {
  QStringList texts{root.windowTitle()};
  for (const QWidget* w : root.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&root)) continue;
    if (const auto* s = qobject_cast<const QLabel*>(w)) texts << s->text();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) texts << b->text();
    if (const auto* t = dynamic_cast<const CTransparentStatic*>(w)) texts << t->Text();
  }
  return texts;
}

}  // namespace brelvo::testing

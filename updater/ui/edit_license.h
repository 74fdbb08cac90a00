// A read-only text box that keeps a white background (the licence page, the log viewer); the
// text colour is the usual one.
#pragma once

#include <QPlainTextEdit>

namespace brelvo {

class CEditLicense : public QPlainTextEdit {
 public:
  explicit CEditLicense(QWidget* parent = nullptr);

  QColor BackgroundColor() const { return QColor(255, 255, 255); }
};

}  // namespace brelvo

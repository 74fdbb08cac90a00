// A clickable link label: drawn transparently in the link colour (the hover colour under the
// pointer, black without an address) with a hand cursor. In open mode a click opens the address;
// in notify mode it emits HyperlinkClicked instead.
#pragma once

#include <QColor>
#include <QLabel>
#include <QUrl>
#include <string>

#include "updater/core/settings.h"

namespace brelvo {

// Whether a link may be opened: only http, https and mailto addresses are.
bool IsOpenableLink(const QUrl& url);

// Opens the address with the desktop's handler when IsOpenableLink allows it; anything else is
// logged (without credentials) and ignored. True when it was handed to the desktop.
bool OpenLink(const std::string& address);

class CHyperlinkLabel : public QLabel {
  Q_OBJECT

 public:
  // The construction colours: link R175,G175,B255, hover R0,G0,B255, plain black.
  static constexpr ColorRef kDefaultLinkColor = 0xffafaf;
  static constexpr ColorRef kDefaultHoverColor = 0xff0000;

  explicit CHyperlinkLabel(const std::string& url = "", bool open_url = true,
                           QWidget* parent = nullptr);

  // Stores the address; the current colour becomes the link colour, or black when it is empty.
  void SetUrl(const std::string& url);
  const std::string& Url() const { return url_; }
  void SetLinkColor(ColorRef color);
  void SetHoverColor(ColorRef color);
  // Sets the shown text; with auto-size the label takes its size at once.
  void SetText(const QString& text);
  // With auto-size the label takes exactly the size of its text in its own font, at once and
  // whenever its text or font changes (through SetText and setFont).
  void SetAutoSize(bool on);
  // True: a click opens the address; false (notify mode): a click emits HyperlinkClicked.
  void SetOpenUrl(bool on);
  // The id that HyperlinkClicked carries.
  void SetControlId(int id) { control_id_ = id; }
  int ControlId() const { return control_id_; }

  QColor CurrentColor() const { return current_; }
  bool IsHovered() const { return hovered_; }

 signals:
  // Notify mode: a left click. Connected directly, the receiver handles it before the click's
  // handling returns.
  void HyperlinkClicked(int control_id);

 protected:
  void changeEvent(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void Refresh();
  void FitToText();

  std::string url_;
  bool open_url_ = true;
  bool auto_size_ = false;
  bool hovered_ = false;
  int control_id_ = 0;
  QColor plain_{0, 0, 0};
  QColor link_{175, 175, 255};
  QColor hover_{0, 0, 255};
  QColor current_;
};

}  // namespace brelvo

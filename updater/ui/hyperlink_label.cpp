/*
 * Draws a link whose look follows its state and acts on its clicks. A change of address, colour or
 * hover is stored first, then Refresh derives colour and cursor from the fields; a change of text
 * or font goes to FitToText. A left click ends either in OpenLink, which checks the scheme before
 * the desktop gets the address, or in the signal.
 */
#include "updater/ui/hyperlink_label.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QMouseEvent>

#include "updater/core/address_masking.h"
#include "updater/core/log.h"
#include "updater/ui/ui_text.h"

namespace brelvo {

bool IsOpenableLink(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  // An address without a scheme has an empty one here and is refused, as is a file link.
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
         scheme == QLatin1String("mailto");
}

bool OpenLink(const std::string& address) {
  if (address.empty()) return false;
  QUrl url(Q(address), QUrl::TolerantMode);
  if (!IsOpenableLink(url)) {
    CLog::GetInstance().WriteLine(
        "CHyperlinkLabel::OpenLink -> not opened (only http, https "
        "and mailto links are): " +
        MaskAddress(address, AddressUse::kUrl));
    return false;
  }
  return QDesktopServices::openUrl(url);
}

CHyperlinkLabel::CHyperlinkLabel(const std::string& url, bool open_url, QWidget* parent)
    : QLabel(parent), url_(url), open_url_(open_url) {
  setAutoFillBackground(false);
  // current_ holds no valid colour until this first call.
  Refresh();
}

void CHyperlinkLabel::SetUrl(const std::string& url) {
  url_ = url;
  Refresh();
}

void CHyperlinkLabel::SetLinkColor(ColorRef color) {
  link_ = ToQColor(color);
  Refresh();
}

void CHyperlinkLabel::SetHoverColor(ColorRef color) {
  hover_ = ToQColor(color);
  Refresh();
}

void CHyperlinkLabel::SetText(const QString& text) {
  setText(text);
  FitToText();
}

void CHyperlinkLabel::SetAutoSize(bool on) {
  auto_size_ = on;
  FitToText();
}

void CHyperlinkLabel::FitToText() {
  if (!auto_size_) return;
  // Line breaks count, so a text of two lines gives a label two lines high.
  const QSize wanted = fontMetrics().size(0, text());
  if (wanted != size()) resize(wanted);
}

void CHyperlinkLabel::SetOpenUrl(bool on) { open_url_ = on; }

void CHyperlinkLabel::Refresh() {
  // Tested before the hover state: without an address the label stays plain even under the
  // pointer.
  if (url_.empty()) {
    current_ = plain_;
  } else {
    current_ = hovered_ ? hover_ : link_;
  }
  QPalette p = palette();
  p.setColor(QPalette::WindowText, current_);
  setPalette(p);
  setCursor(url_.empty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
  update();
}

void CHyperlinkLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // setFont does not pass through SetText, so the size is taken anew here.
  if (event->type() == QEvent::FontChange) FitToText();
}

void CHyperlinkLabel::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  Refresh();
  QLabel::enterEvent(event);
}

void CHyperlinkLabel::leaveEvent(QEvent* event) {
  hovered_ = false;
  Refresh();
  QLabel::leaveEvent(event);
}

void CHyperlinkLabel::mousePressEvent(QMouseEvent* event) {
  // Other buttons keep QLabel's handling and neither open nor signal.
  if (event->button() != Qt::LeftButton) {
    QLabel::mousePressEvent(event);
    return;
  }
  if (open_url_) {
    OpenLink(url_);
  } else {
    emit HyperlinkClicked(control_id_);
  }
  event->accept();
}

}  // namespace brelvo

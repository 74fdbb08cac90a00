// A text control drawn straight onto whatever its parent paints (banner, gradient, white page):
// no background of its own. The text is drawn inside the control's contents margins.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

namespace brelvo {

class CTransparentStatic : public QWidget {
 public:
  enum class Align { kLeft, kCenter, kRight };
  enum class Ellipsis { kNone, kEnd, kPath, kWord };

  // How the text is drawn (the static styles of a dialog template).
  struct Style {
    Align align = Align::kLeft;
    bool center_image = false;  // one line, centred vertically

    bool no_prefix = false;  // "&" is shown, not taken as a mnemonic
    Ellipsis ellipsis = Ellipsis::kNone;
    bool no_word_wrap = false;  // the left-no-word-wrap and simple types
  };

  explicit CTransparentStatic(QWidget* parent = nullptr);
  CTransparentStatic(const QString& text, Style style, QWidget* parent = nullptr);

  void SetText(const QString& text);
  const QString& Text() const { return text_; }
  void SetStyle(Style style);
  const Style& GetStyle() const { return style_; }

  // The rectangle (at 0,0) that the text needs in the control's font when wrapped at `width`:
  // its width may shrink to the text or grow to the longest word. A text of the centre-image
  // style is measured on one line, as it is drawn.
  QRect MeasureText(int width) const;

  // For a title drawn on one line: sets `font`, stepped down a pixel at a time but not below
  // `smallest_pixels`, at the largest size at which the text fits the control's width. A text
  // that does not fit even at the smallest size is cut with an ellipsis at its end. Run it again
  // after the text or the width changes.
  void FitOnOneLine(QFont font, int smallest_pixels);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The text flags of the control's style.
  int DrawFlags() const;

  QString text_;
  Style style_;
};

}  // namespace brelvo

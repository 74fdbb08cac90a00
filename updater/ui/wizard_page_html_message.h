// The HTML message page (TASK_HTMLMESSAGE): the description's HTMLMESSAGE address in a browser
// view, with Next held back for TIME seconds ("Next (3)", "Next (2)", "Next (1)", then "Next",
// enabled). A TIME of 0 or less enables Next at once.
#pragma once

#include <QTimer>
#include <QUrl>
#include <chrono>
#include <string_view>

#include "updater/ui/wizard_page.h"

class QWebEngineView;

namespace brelvo {

// The address that the browser view opens for the description's HTMLMESSAGE URL. A text with a
// scheme ("http://", "file:", "about:") is taken as written; one that begins with "www" is a web
// address; anything else is a local path ("\\" or "/" separators, relative to the working
// folder), opened as a file URL. A one-letter scheme is a drive, so "C:\\news.html" is a path.
QUrl HtmlMessageAddress(std::string_view url);

// Has the browser views draw in software, as the rest of the windows do: a window then keeps its
// native window (its id, place and contents) when its first view opens, instead of being made
// again for a GPU surface. Run as the superuser, the browser engine refuses its sandbox and
// would end the process when the first view opens: there the sandbox is turned off (unless
// QTWEBENGINE_DISABLE_SANDBOX is set already). Called before the QApplication is made.
void PrepareBrowserViews();

class CModeFullPropHtmlMessage : public CModeFullPage {
 public:
  static constexpr std::chrono::milliseconds kTick{1000};

  explicit CModeFullPropHtmlMessage(CModeFullSheet& sheet);

  void OnSetActive() override;

  // The browser view, made at the first activation; null before.
  QWebEngineView* View() const { return view_; }
  int Countdown() const { return countdown_; }
  // Shortens the countdown's second (tests).
  void SetTickForTests(std::chrono::milliseconds tick) { tick_ = tick; }

 private:
  void OnTimer();

  QWebEngineView* view_ = nullptr;
  QTimer timer_;
  int countdown_ = 0;
  std::chrono::milliseconds tick_ = kTick;
};

}  // namespace brelvo

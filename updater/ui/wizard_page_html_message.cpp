/*
 * Opens the description's message in a browser view and counts down on the Next button before
 * enabling it. OnSetActive loads the address and shows the first count, then the timer drives
 * OnTimer until the count runs out. PrepareBrowserViews stands apart from the page and sets
 * process-wide options.
 */
#include "updater/ui/wizard_page_html_message.h"

#include <QDir>
#include <QQuickWindow>
#include <QWebEngineView>

#include "platform/user_account.h"
#include "updater/core/language_ids.h"
#include "updater/core/native_path.h"
#include "updater/core/settings.h"
#include "updater/ui/mode_full_sheet.h"
#include "updater/ui/ui_text.h"
#include "updater/update/update_info.h"

namespace brelvo {

QUrl HtmlMessageAddress(std::string_view url) {
  const QString text = Q(url).trimmed();
  // Stops here because an empty path would resolve to the working folder itself.
  if (text.isEmpty()) return QUrl();
  const QUrl as_written(text, QUrl::TolerantMode);
  if (as_written.isValid() && as_written.scheme().size() > 1) return as_written;
  if (text.startsWith(QStringLiteral("www"))) {
    return QUrl(QStringLiteral("http://") + text, QUrl::TolerantMode);
  }
  // With "/opt/app" as the working folder, "docs/../news.html" opens "/opt/app/news.html".
  const QString path = Q(ToNativePath(text.toStdString()));
  return QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

void PrepareBrowserViews() {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // A variable that is set but empty counts as empty here too, so it is overwritten.
  if (platform::RunsAsSuperuser() && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
}

CModeFullPropHtmlMessage::CModeFullPropHtmlMessage(CModeFullSheet& sheet)
    : CModeFullPage(
          sheet, false, Text(IDS_FULL_HTMLMESSAGE_TITLE),
          FormatId(IDS_FULL_HTMLMESSAGE_SUBTITLE, {CSettings::GetInstance().GetAppName()})) {
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

void CModeFullPropHtmlMessage::OnSetActive() {
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  // The view is made once and reused; later activations only load the address again.
  if (view_ == nullptr) {
    view_ = new QWebEngineView(Body());
    view_->setGeometry(0, 0, Body()->width(), Body()->height());
    view_->show();
  }
  view_->setUrl(HtmlMessageAddress(info.GetHtmlMessageUrl()));
  countdown_ = info.GetHtmlMessageTime();
  if (countdown_ <= 0) {
    // Nothing would ever enable Next: the message needs no waiting.
    sheet_.NextButton()->setText(Text(IDS_GENERAL_NEXT));
    sheet_.PostWizardButtons(PSWIZB_NEXT);
    return;
  }
  // The extra one is used up by the direct call below. A time of 3 starts at 4, shows "(3)" at
  // once, then "(2)" and "(1)", and enables Next on the third tick.
  countdown_ += 1;
  OnTimer();
  timer_.start(tick_);
}

void CModeFullPropHtmlMessage::OnTimer() {
  const int taken = countdown_--;
  if (taken < 2) {
    sheet_.NextButton()->setText(Text(IDS_GENERAL_NEXT));
    // Only the first tick runs inside the activation; later ones may set the buttons at once.
    if (timer_.isActive()) {
      sheet_.SetWizardButtons(PSWIZB_NEXT);
    } else {
      sheet_.PostWizardButtons(PSWIZB_NEXT);
    }
    // Stopped only after the isActive test above, which would otherwise read false.
    timer_.stop();
    return;
  }
  sheet_.NextButton()->setText(
      Q(FormatText("%s (%d)", {Text(IDS_GENERAL_NEXT).toStdString(), std::to_string(countdown_)})));
}

}  // namespace brelvo

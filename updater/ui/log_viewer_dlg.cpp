/*
 * Shows an updater log in a read-only text window. The constructor does nearly all the work: it
 * derives the path from the settings, flushes this process's pending lines, decodes the file once
 * and fills the text control. Later writes to the log therefore do not appear in an open window.
 * After that only the geometry changes, recomputed by one layout routine on every resize.
 */
#include "updater/ui/log_viewer_dlg.h"

#include <QFile>
#include <QFont>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>

#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/settings.h"
#include "updater/ui/button_row.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/edit_license.h"
#include "updater/ui/tray_pictures.h"
#include "updater/ui/ui_text.h"

namespace brelvo {

std::string CLogViewerDlg::LogPath() {
  return CPaths::GetInstance().GetUpdaterRoot() + CSettings::GetInstance().GetAppName() +
         "_Updater.log";
}

std::optional<QString> CLogViewerDlg::ReadLog(const std::string& path) {
  QFile file(QString::fromStdString(path));
  // QFile opens for reading only and locks nothing: a running updater goes on writing.
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // readAll reports no failure itself: a read that breaks off just returns fewer bytes, so the
  // error state has to be asked for before the bytes are used.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  const qsizetype units = bytes.size() / 2;
  QString text;
  text.reserve(units);
  // The low byte comes first, so FF FE becomes 0xFEFF. The unsigned casts matter where char is
  // signed: FF would otherwise widen to -1 and set all the high bits, giving 0xFFFF.
  for (qsizetype i = 0; i < units; ++i) {
    const char16_t unit =
        static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                              (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    if (unit == 0) break;
    text.append(QChar(unit));
  }
  return text;
}

CLogViewerDlg::CLogViewerDlg(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  setWindowIcon(BuiltInIcon(kIconApplication));
  // The children do not exist yet, but Qt holds back the resize event of a hidden widget until it
  // is shown, so Layout does not run on null pointers here.
  resize(DluX(372), DluY(226));
  setMinimumSize(kMinimumWidth, kMinimumHeight);

  const CLanguage& language = CLanguage::GetInstance();
  const std::string path = LogPath();
  setWindowTitle(QString::fromStdString(language.GetText(IDS_LOGVIEWER_TITLE) + " - " + path));

  text_ = new CEditLicense(this);
  text_->setObjectName(QStringLiteral("log"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // This run's own lines may still wait for the log's write-behind: they go to the file first.
  CLog::GetInstance().Flush();
  const std::optional<QString> log = ReadLog(path);
  // Only an unreadable file brings up the notice; a log that exists but is empty shows as empty
  // text.
  text_->setPlainText(log ? *log
                          : FormatId(IDS_LOGVIEWER_NOLOG, {CSettings::GetInstance().GetAppName()}));
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(15);
  text_->setFont(font);

  ok_ = new QPushButton(QString::fromStdString(language.GetText(IDS_GENERAL_OK)), this);
  ok_->setObjectName(QStringLiteral("ok"));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  Layout();
}

QString CLogViewerDlg::ShownText() const { return text_->toPlainText(); }

void CLogViewerDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  Layout();
}

// Works in pixels from the current size. At 400 by 250 with a 72 pixel button, the button lies at
// x 400 - 10 - 72 = 318 and y 217, and the text takes 380 by 197 from (10, 10), which leaves 10
// pixels between them and at each edge. A longer translated label widens the button to the left.
void CLogViewerDlg::Layout() {
  const int w = width();
  const int h = height();
  const int ok_width = std::max(72, ButtonWidthFor(*ok_));
  ok_->setGeometry(w - 10 - ok_width, h - 33, ok_width, 23);
  text_->setGeometry(10, 10, w - 20, h - 53);
}

}  // namespace brelvo

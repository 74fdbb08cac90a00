/*
 * Lets the user pick one of four proxy modes and edit the proxy addresses. The constructor fills
 * the widgets from the CSettings singleton and passes the stored mode to Select, which from then
 * on runs at each click on a radio button and keeps the checked button and the enabled edits in
 * step. Until OK, changes live in the widgets alone; OnOk copies them to CSettings and has them
 * written out, while Cancel just rejects. The about box is reached separately, from the context
 * menu through OnSysCommand.
 */
#include "updater/ui/proxy_settings_dlg.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include "updater/core/constants.h"
#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/core/log.h"
#include "updater/core/settings.h"
#include "updater/ui/about_dlg.h"
#include "updater/ui/button_row.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/pictures.h"
#include "updater/ui/tray_pictures.h"
#include "updater/ui/ui_text.h"

namespace brelvo {
namespace {

QRadioButton* AddRadio(QWidget* parent, int text_id, QRect where, const char* name) {
  auto* radio = new QRadioButton(Text(text_id), parent);
  radio->setAutoExclusive(false);  // Select keeps exactly one checked
  radio->setGeometry(where);
  radio->setObjectName(QLatin1String(name));
  return radio;
}

QLineEdit* AddEdit(QWidget* parent, const std::string& text, QRect where, const char* name) {
  auto* edit = new QLineEdit(QString::fromStdString(text), parent);
  edit->setGeometry(where);
  edit->setObjectName(QLatin1String(name));
  return edit;
}

}  // namespace

CProxySettingsDlg::CProxySettingsDlg(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(DluX(260), DluY(158));
  const CSettings& settings = CSettings::GetInstance();
  setWindowIcon(LoadWindowIcon());
  setWindowTitle(Text(IDS_PROXY_TITLE));
  run_about_ = [this] {
    CAboutDlg about(this);
    about.exec();
  };

  direct_ = AddRadio(this, IDS_PROXY_DIRECT, DluRect(7, 7, 246, 15), "direct");
  autodetect_ = AddRadio(this, IDS_PROXY_AUTODETECT, DluRect(7, 27, 246, 15), "autodetect");
  manual_ = AddRadio(this, IDS_PROXY_MANUAL, DluRect(7, 47, 246, 15), "manual");
  (new QLabel(Text(IDS_PROXY_HTTP), this))->setGeometry(DluRect(19, 69, 100, 11));
  http_ = AddEdit(this, settings.GetProxyHttp(), DluRect(126, 67, 127, 13), "http");
  (new QLabel(Text(IDS_PROXY_FTP), this))->setGeometry(DluRect(19, 84, 101, 11));
  ftp_ = AddEdit(this, settings.GetProxyFtp(), DluRect(126, 82, 127, 13), "ftp");
  autoconfig_ = AddRadio(this, IDS_PROXY_AUTOCONFIGURL, DluRect(7, 100, 246, 15), "autoconfigurl");
  url_ = AddEdit(this, settings.GetProxyAutoConfigUrl(), DluRect(19, 120, 234, 12), "url");

  auto* ok = new QPushButton(Text(IDS_GENERAL_OK), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setGeometry(DluRect(148, 137, 50, 14));
  ok->setDefault(true);
  auto* cancel = new QPushButton(Text(IDS_GENERAL_CANCEL), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setGeometry(DluRect(203, 137, 50, 14));
  FitButtonRow({ok, cancel}, DluX(5), DluX(7), RowAnchor::kRight);
  connect(ok, &QPushButton::clicked, this, &CProxySettingsDlg::OnOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The clicked signal is not emitted by setChecked, so Select can change the buttons without
  // calling itself again.
  for (QRadioButton* radio : {direct_, autodetect_, manual_, autoconfig_}) {
    connect(radio, &QRadioButton::clicked, this, [this, radio] { Select(radio); });
  }

  // The stored type, compared exactly; anything else opens on auto-detect.
  const std::string type = settings.GetProxyType();
  // A stored "Manual" or "socks" matches none of the three tests below and leaves auto-detect
  // selected.
  QRadioButton* selected = autodetect_;
  if (type == kProxyDirectConnection) selected = direct_;
  if (type == kProxyManual) selected = manual_;
  if (type == kProxyAutoConfigUrl) selected = autoconfig_;
  Select(selected);
}

// Checks the given button and unchecks the other three. With auto-exclusion off, a click on the
// button already checked toggles it off; setting every state here turns it back on. Disabled edits
// keep their text, so switching modes loses nothing typed.
void CProxySettingsDlg::Select(QRadioButton* button) {
  for (QRadioButton* radio : {direct_, autodetect_, manual_, autoconfig_}) {
    radio->setChecked(radio == button);
  }
  http_->setEnabled(button == manual_);
  ftp_->setEnabled(button == manual_);
  url_->setEnabled(button == autoconfig_);
}

void CProxySettingsDlg::OnOk() {
  std::string type;
  if (direct_->isChecked()) type = kProxyDirectConnection;
  if (autodetect_->isChecked()) type = kProxyAutoDetect;
  if (manual_->isChecked()) type = kProxyManual;
  if (autoconfig_->isChecked()) type = kProxyAutoConfigUrl;
  CSettings& settings = CSettings::GetInstance();
  settings.SetProxyType(type);
  // All three addresses are stored whatever the mode, so manual proxies survive a spell on direct
  // connection.
  settings.SetProxyHttp(http_->text().toStdString());
  settings.SetProxyFtp(ftp_->text().toStdString());
  settings.SetProxyAutoConfigUrl(url_->text().toStdString());
  // A failed write is logged and the dialog still closes as accepted; the new values are already
  // in CSettings by then.
  if (!settings.WriteProxySettings("")) {
    CLog::GetInstance().WriteLine("CProxySettingsDlg::OnOK -> the proxy settings were not written");
  }
  accept();
}

void CProxySettingsDlg::OnSysCommand(int command) {
  // 16 and 31 open the box, 15 and 32 do nothing, and an empty runner is skipped.
  if (command >= kAboutCommand && command <= 31 && run_about_) run_about_();
}

void CProxySettingsDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* about =
      menu.addAction(BuiltInIcon(kBitmapAboutUnchecked), Text(IDS_ABOUT_TITLE) + "...");
  // exec returns null when the menu is dismissed, which never equals the item.
  if (menu.exec(event->globalPos()) == about) OnSysCommand(kAboutCommand);
}

}  // namespace brelvo

/*
 * Asks for proxy credentials and hands the answer to the shared CSettings object. The constructor
 * places the fields at fixed dialog-unit positions, shifts them by the height the explanation
 * needs beyond one line, then fills in the logged-on user and sets the focus. OK runs OnOk, which
 * stores the values, saves them if asked and closes; Cancel leaves the settings alone.
 */
#include "updater/ui/authentication_dlg.h"

#include <QFontMetrics>

#include "platform/user_account.h"
#include "updater/core/language_ids.h"
#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/settings.h"
#include "updater/ui/dialog_results.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/pictures.h"
#include "updater/ui/ui_text.h"

namespace brelvo {

std::string AuthenticationSettingsFile() {
  // The parts are joined as they are, so the root has to end with a path separator.
  return CPaths::GetInstance().GetUpdaterRoot() + "updater.ini";
}

CAuthenticationDlg::CAuthenticationDlg()
    : CBannerDialog(267, 129, kAuthenticationBanner, 267, 214, 247, 10, false) {
  setWindowTitle(Text(IDS_AUTHENTICATION_TITLE));
  SetTitle(Text(IDS_AUTHENTICATION_TITLE));
  explanation_->SetText(Text(IDS_AUTHENTICATION_EXPLANATION));

  user_label_ = new QLabel(Text(IDS_AUTHENTICATION_USERNAME), this);
  user_label_->setGeometry(DluRect(10, 59, 79, 8));
  password_label_ = new QLabel(Text(IDS_AUTHENTICATION_PASSWORD), this);
  password_label_->setGeometry(DluRect(10, 76, 79, 8));
  user_name_ = new QLineEdit(this);
  user_name_->setGeometry(DluRect(95, 57, 162, 12));
  password_ = new QLineEdit(this);
  password_->setGeometry(DluRect(95, 74, 162, 12));
  password_->setEchoMode(QLineEdit::Password);
  save_ = new QCheckBox(Text(IDS_AUTHENTICATION_SAVECREDENTIALS), this);
  save_->setGeometry(DluRect(95, 91, 162, 12));
  save_->setChecked(false);
  // OK is given 0 where Cancel gets IDCANCEL, since OnOk ends the dialog itself once the values
  // are stored.
  QPushButton* ok = AddButton(kIdAuthOkButton, Text(IDS_GENERAL_OK), 151, 108, true, 0);
  connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
  AddButton(kIdAuthCancelButton, Text(IDS_GENERAL_CANCEL), 207, 108, false, IDCANCEL);
  FitButtons({kIdAuthOkButton, kIdAuthCancelButton}, RowAnchor::kRight);

  // The template allows one line for the explanation; each further line moves everything below
  // it down by its height.
  const int one_line = QFontMetrics(explanation_->font()).height();
  // With lines of 15 pixels, an explanation 45 high gives a growth of 30; one shorter than a line
  // gives 0, so nothing moves up.
  QRect text = FitExplanation();
  const int growth = std::max(0, text.height() - one_line);
  for (QWidget* w :
       std::initializer_list<QWidget*>{user_label_, password_label_, user_name_, password_, save_,
                                       Button(kIdAuthOkButton), Button(kIdAuthCancelButton)}) {
    w->move(w->x(), w->y() + growth);
  }
  SetClientHeight(height() + growth);

  const std::string user = platform::CurrentUserName();
  const std::string domain = platform::CurrentUserDomain();
  // Domain SHOP and user anna are shown as SHOP\anna; without a domain the field holds just anna.
  const std::string shown = domain.empty() ? user : domain + "\\" + user;
  user_name_->setText(Q(shown));
  if (!shown.empty()) {
    password_->setFocus();
  } else {
    user_name_->setFocus();
  }
}

void CAuthenticationDlg::OnOk() {
  CSettings& settings = CSettings::GetInstance();
  // Both setters come first because WriteProxyCredentials gets just a file name and saves what
  // CSettings holds.
  settings.SetProxyUserName(user_name_->text().toStdString());
  settings.SetProxyPassword(password_->text().toStdString());
  if (save_->isChecked()) {
    const std::string file = AuthenticationSettingsFile();
    // A failed save is logged with the path but not the credentials, and the dialog still ends
    // with IDOK, as the values in memory are already set.
    if (!settings.WriteProxyCredentials(file)) {
      CLog::GetInstance().WriteLine("CAuthenticationDlg::OnOK -> proxy credentials not saved in " +
                                    file);
    }
  }
  done(IDOK);
}

}  // namespace brelvo

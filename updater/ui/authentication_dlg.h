// The dialog that asks for the proxy user name and password when a proxy answers a transfer with
// 407. OK puts both into CSettings (where the transfer reads them again) and, with "remember"
// ticked, saves them in [PROXY] of updater.ini in the updater's folder, the password only in its
// protected form. Nothing is ever shown or logged of a stored password.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "updater/ui/banner_dialog.h"

namespace brelvo {

inline constexpr int kIdAuthOkButton = 1020;
inline constexpr int kIdAuthCancelButton = 1043;

class CAuthenticationDlg : public CBannerDialog {
 public:
  CAuthenticationDlg();

  // DoModal (CBannerDialog): IDOK after OK (the values are in CSettings), IDCANCEL after Cancel,
  // Escape or the close box (nothing changed). GUI thread only.

  QLineEdit* UserNameEdit() const { return user_name_; }
  QLineEdit* PasswordEdit() const { return password_; }
  QCheckBox* SaveCheckBox() const { return save_; }

 private:
  void OnOk();

  QLabel* user_label_ = nullptr;
  QLabel* password_label_ = nullptr;
  QLineEdit* user_name_ = nullptr;
  QLineEdit* password_ = nullptr;
  QCheckBox* save_ = nullptr;
};

// The file that "remember my credentials" writes: updater.ini in the updater's folder.
std::string AuthenticationSettingsFile();

}  // namespace brelvo

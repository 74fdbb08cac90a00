// The proxy settings dialog of "-proxysettings": direct connection, automatic detection, manual
// HTTP and FTP proxies, or an automatic configuration URL, saved into [PROXY] of the settings file.
// The proxy credentials are not part of it: a stored password is never shown.
#pragma once

#include <QDialog>
#include <functional>

class QLineEdit;
class QRadioButton;

namespace brelvo {

class CProxySettingsDlg : public QDialog {
  Q_OBJECT

 public:
  // The command of the "About Updater..." item.
  static constexpr int kAboutCommand = 16;

  // Filled from the settings at construction; shown with exec().
  explicit CProxySettingsDlg(QWidget* parent = nullptr);

  // A system command (16-31 show the about box). The window manager's menu cannot be extended
  // here, so the item is offered in the dialog's context menu and arrives through this.
  void OnSysCommand(int command);

  // Shows the about box modally; tests replace it.
  void SetAboutRunner(std::function<void()> run) { run_about_ = std::move(run); }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void Select(QRadioButton* button);
  void OnOk();

  QRadioButton* direct_ = nullptr;
  QRadioButton* autodetect_ = nullptr;
  QRadioButton* manual_ = nullptr;
  QRadioButton* autoconfig_ = nullptr;
  QLineEdit* http_ = nullptr;
  QLineEdit* ftp_ = nullptr;
  QLineEdit* url_ = nullptr;
  std::function<void()> run_about_;
};

}  // namespace brelvo

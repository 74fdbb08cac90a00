// The log viewer of "-log": the main run's log of the configured application as plain text in a
// resizable window.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace brelvo {

class CLogViewerDlg : public QDialog {
  Q_OBJECT

 public:
  // The smallest size the window can be given.
  static constexpr int kMinimumWidth = 400;
  static constexpr int kMinimumHeight = 250;

  // Reads the log at construction; shown with exec().
  explicit CLogViewerDlg(QWidget* parent = nullptr);

  // The main run's log: the updater's folder, the application name and "_Updater.log".
  static std::string LogPath();

  // The file's text as UTF-16 little-endian, read while other programs keep writing it: whole
  // code units only (an odd last byte is left out), up to the first zero unit. None when the
  // file cannot be opened or read.
  static std::optional<QString> ReadLog(const std::string& path);

  QString ShownText() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();

  QPlainTextEdit* text_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace brelvo

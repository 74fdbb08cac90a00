// The updater's about box: its own version, the language-pack version it accepts, the pack in
// use with its translator, the web site and the credits.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QTreeWidget;

namespace brelvo {

class CHyperlinkLabel;

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  // Filled from the settings, paths and language at construction; shown with exec().
  explicit CAboutDlg(QWidget* parent = nullptr);

  // The FileVersion of the updater's file: from the version block of a Windows executable or
  // the version record of a program built here; empty for a file with neither.
  static std::string UpdaterVersion(const std::string& path);

  // "<pack name>, <translated by> <translator>"; the built-in English name and translator when
  // no pack is loaded.
  static std::string LanguageUsedText();

  // The credits' rows from top to bottom: {name, reason}.
  std::vector<std::pair<std::string, std::string>> Credits() const;

 private:
  QLineEdit* version_ = nullptr;
  QLineEdit* language_version_ = nullptr;
  QLineEdit* language_used_ = nullptr;
  CHyperlinkLabel* website_ = nullptr;
  QTreeWidget* credits_ = nullptr;
};

}  // namespace brelvo

// The language choice of LANGUAGE "user": the packs found in "lng" beside the updater. Its own
// texts are the fixed English ones, since no pack is loaded yet when it shows.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;

namespace brelvo {

class CSelectLanguageDlg : public QDialog {
  Q_OBJECT

 public:
  // The list's own entry, which stands for the built-in English texts ("default").
  static constexpr const char* kOriginalEnglish = "English (original)";

  struct Entry {
    std::string key;   // the pack's file name without folder and extension
    std::string name;  // the pack's LANGUAGE
  };

  // Lists the packs at construction (and leaves no pack loaded); shown with exec(). OK stores
  // the choice in the settings and, with "Remember my preference", in the settings file in use.
  explicit CSelectLanguageDlg(QWidget* parent = nullptr);

  // The packs of "<updater folder>/lng/*.xml" that load and are of version 2.0.0.0 or higher, in
  // file-name order. The list has no fixed size.
  static std::vector<Entry> FindPacks();

  const std::vector<Entry>& Entries() const { return entries_; }

  void accept() override;

 private:
  std::vector<Entry> entries_;
  QComboBox* languages_ = nullptr;
  QCheckBox* remember_ = nullptr;
};

}  // namespace brelvo

/*
 * Offers the usable language packs by name and turns the chosen name back into a pack's key.
 * FindPacks loads each file in turn to learn its name and version; the constructor lists the names
 * with the built-in English, and accept looks the shown name up in entries_, then stores the key
 * in the settings and, if asked, in the settings file.
 */
#include "updater/ui/language_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/language.h"
#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/profile_file.h"
#include "updater/core/run_state.h"
#include "updater/core/settings.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/pictures.h"
#include "updater/ui/tray_pictures.h"

namespace brelvo {

std::vector<CSelectLanguageDlg::Entry> CSelectLanguageDlg::FindPacks() {
  std::vector<Entry> entries;
  const QString folder = QString::fromStdString(CPaths::GetInstance().GetUpdaterRoot() + "lng/");
  const QStringList files =
      QDir(folder).entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
  CLanguage& language = CLanguage::GetInstance();
  for (const QString& file : files) {
    const std::string path = (folder + file).toStdString();
    // Each load goes into the one shared CLanguage, so version and name must be read before the
    // next file. A file that does not load is left out.
    if (!language.LoadFile(path, "", false)) continue;
    // 2 stands for a pack older than kUpdaterVersion; an equal or newer one is listed.
    if (CFunctions::GetInstance().CompareVersions(language.GetVersion(), kUpdaterVersion) == 2) {
      continue;
    }
    entries.push_back({CPaths::RemoveExtension(CPaths::GetFileName(path)), language.GetName()});
  }
  // Otherwise the last pack tried would stay in use without having been chosen.
  language.Reset();
  return entries;
}

CSelectLanguageDlg::CSelectLanguageDlg(QWidget* parent) : QDialog(parent) {
  // With the title hint alone the title bar offers no close button.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  setFixedSize(DluX(209), DluY(62));
  setWindowIcon(LoadWindowIcon());
  setWindowTitle(QStringLiteral("Updater - Select language"));

  auto* picture = new QLabel(this);
  picture->setGeometry(DluRect(7, 7, 32, 30));
  // The width serves for both sides to keep the picture square: 32 units give 48 pixels, while the
  // label's height of 30 units gives 49.
  picture->setPixmap(BuiltInPicture(kBitmapLanguage, QSize(picture->width(), picture->width())));
  auto* prompt = new QLabel(QStringLiteral("Select the language to use during the update:"), this);
  prompt->setGeometry(DluRect(50, 7, 152, 12));

  entries_ = FindPacks();
  QStringList names{QString::fromLatin1(kOriginalEnglish)};
  for (const Entry& entry : entries_) names << QString::fromStdString(entry.name);
  // A sorted list, as the drop-down list sorts its items (letter case ignored).
  std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
  languages_ = new QComboBox(this);
  languages_->setObjectName(QStringLiteral("languages"));
  languages_->setGeometry(DluRect(50, 23, 152, 12));
  languages_->addItems(names);
  // Chosen by text, since sorting may have put another language first.
  languages_->setCurrentText(QString::fromLatin1(kOriginalEnglish));

  remember_ = new QCheckBox(QStringLiteral("Remember my preference"), this);
  remember_->setObjectName(QStringLiteral("remember"));
  remember_->setGeometry(DluRect(50, 44, 101, 9));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setGeometry(DluRect(152, 41, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &CSelectLanguageDlg::accept);

  // The prompt and the check box grow to their texts in the dialog's font; the dialog widens with
  // them and the OK button keeps its place at the right edge.
  prompt->resize(std::max(prompt->width(), prompt->sizeHint().width()), prompt->height());
  remember_->resize(std::max(remember_->width(), remember_->sizeHint().width()),
                    remember_->height());
  // The rightmost edge needed by the template, the prompt, or the check box with a gap and the
  // button beside it. A check box at its template width needs 75 + 152 + 6 + 75 = 308 pixels, more
  // than the template's 303, so the dialog becomes at least 308 + 11 = 319 wide.
  const int right = std::max({DluX(202), prompt->geometry().right() + 1,
                              remember_->geometry().right() + 1 + DluX(4) + ok->width()});
  setFixedSize(right + DluX(7), height());
  ok->move(right - ok->width(), ok->y());
}

void CSelectLanguageDlg::accept() {
  // Stays when no pack has the shown name, as with the built-in English entry.
  std::string key = "default";
  const std::string shown = languages_->currentText().toStdString();
  for (const Entry& entry : entries_) {
    if (entry.name == shown) key = entry.key;
  }
  CSettings::GetInstance().SetLanguage(key);
  if (remember_->isChecked()) {
    const std::string file = CRunState::GetInstance().GetSettingsFile();
    // A failed write is only logged: the choice is already in the settings, and the dialog closes
    // as usual.
    if (std::error_code ec = WriteProfileString(file, "UPDATER", "language", key)) {
      CLog::GetInstance().WriteLine("CSelectLanguageDlg::OnOK -> the language was not written: " +
                                    ec.message());
    }
  }
  QDialog::accept();
}

}  // namespace brelvo

#include "updater/ui/about_dlg.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <vector>

#include "platform/pe_version.h"
#include "updater/core/constants.h"
#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/core/paths.h"
#include "updater/core/settings.h"
#include "updater/core/text_helpers.h"
#include "updater/ui/button_row.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/hyperlink_label.h"
#include "updater/ui/pictures.h"
#include "updater/ui/tray_pictures.h"
#include "updater/ui/ui_text.h"

namespace brelvo {
namespace {

// The components the updater is built on, in the order they are inserted (each at the top).
constexpr std::pair<const char*, const char*> kCredits[] = {
    {"Brelvo team", "CTrayicon class"},
    {"Brelvo team", "CFileVersion class"},
    {"Brelvo team", "CRegistry class"},
    {"Brelvo team", "Unzip support"},
    {"Brelvo team", "CMarkUp class"},
    {"Brelvo team", "XHTMLStatic class"},
    {"Brelvo team", "CustomBitmapButton class"},
    {"Brelvo team", "Rijndael encryption class"},
};

QLabel* AddLabel(QWidget* parent, int text_id, QRect where) {
  auto* label = new QLabel(Text(text_id), parent);
  label->setGeometry(where);
  return label;
}

QLineEdit* AddReadOnly(QWidget* parent, const QString& text, QRect where, const char* name) {
  auto* edit = new QLineEdit(text, parent);
  edit->setReadOnly(true);
  edit->setCursorPosition(0);
  edit->setGeometry(where);
  edit->setObjectName(QLatin1String(name));
  return edit;
}

// A width at which a read-only edit shows its whole value without scrolling: the text with a
// pixel for the cursor and room for glyphs that reach past their advance, two pixels on either
// side, the frame, and two pixels to spare.
int EditWidthFor(const QLineEdit& edit) {
  const QFontMetrics metrics = edit.fontMetrics();
  const int text = metrics.horizontalAdvance(edit.text()) + 1 +
                   std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing());
  const int frame = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &edit);
  return text + 2 * 2 + 2 * frame + 2;
}

}  // namespace

std::string CAboutDlg::UpdaterVersion(const std::string& path) {
  auto info = platform::ReadVersionInfo(path);
  if (!info || info->tables.empty()) return "";
  return info->tables.front().Get("FileVersion").value_or("");
}

std::string CAboutDlg::LanguageUsedText() {
  const CLanguage& language = CLanguage::GetInstance();
  std::string name = language.GetName();
  std::string translator = language.GetTranslator();
  // Without a pack the built-in English texts serve, whatever the settings named ("english",
  // "English", nothing): their name and translator.
  if (!language.IsDocumentLoaded()) {
    name = std::string(CLanguage::kDefaultName);
    translator = std::string(kBuiltInTranslator);
  }
  return FormatText("%s, %s %s", {name, language.GetText(IDS_ABOUT_TRANSLATEDBY), translator});
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFont(DialogFont());
  setFixedSize(DluX(333), DluY(199));
  const CSettings& settings = CSettings::GetInstance();
  setWindowIcon(LoadWindowIcon());
  setWindowTitle(Text(IDS_ABOUT_TITLE));

  auto* banner = new QLabel(this);
  banner->setGeometry(DluRect(0, 0, 333, 31));

  QLabel* website_label = AddLabel(this, IDS_ABOUT_WEBSITE, DluRect(9, 78, 37, 9));
  website_label->setObjectName(QStringLiteral("websiteLabel"));
  // The link to the product's site in the link colours of the settings; a click opens it.
  website_ = new CHyperlinkLabel(std::string(kWebAddress), /*open_url=*/true, this);
  website_->setObjectName(QStringLiteral("website"));
  website_->setGeometry(DluRect(53, 79, 70, 9));
  website_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  website_->setText(Q(kWebAddress));
  website_->SetLinkColor(settings.GetLinkColorLink());
  website_->SetHoverColor(settings.GetLinkColorHover());

  std::vector<QWidget*> column{
      AddLabel(this, IDS_ABOUT_UPDATERVERSION, DluRect(9, 92, 114, 9)),
      version_ = AddReadOnly(
          this, QString::fromStdString(UpdaterVersion(CPaths::GetInstance().GetUpdaterPath())),
          DluRect(9, 103, 114, 12), "version"),
      AddLabel(this, IDS_ABOUT_LANGUAGEVERSION, DluRect(9, 119, 114, 9)),
      language_version_ =
          AddReadOnly(this, QString::fromLatin1(kUpdaterVersion.data(), kUpdaterVersion.size()),
                      DluRect(9, 130, 114, 12), "languageVersion"),
      AddLabel(this, IDS_ABOUT_LANGUAGEUSED, DluRect(9, 147, 114, 9)),
      language_used_ = AddReadOnly(this, QString::fromStdString(LanguageUsedText()),
                                   DluRect(9, 158, 114, 12), "languageUsed"),
  };

  QLabel* thanks = AddLabel(this, IDS_ABOUT_SPECIALTHANKS, DluRect(133, 78, 190, 8));
  thanks->setObjectName(QStringLiteral("specialThanks"));
  credits_ = new QTreeWidget(this);
  credits_->setObjectName(QStringLiteral("credits"));
  credits_->setGeometry(DluRect(133, 87, 190, 84));
  credits_->setRootIsDecorated(false);
  credits_->setSortingEnabled(false);
  credits_->setColumnCount(2);
  credits_->setHeaderLabels({Text(IDS_ABOUT_THANKS_NAME), Text(IDS_ABOUT_THANKS_REASON)});
  credits_->header()->resizeSection(0, 84);
  credits_->header()->resizeSection(1, 180);
  for (const auto& [name, reason] : kCredits) {
    credits_->insertTopLevelItem(
        0, new QTreeWidgetItem({QString::fromUtf8(name), QString::fromUtf8(reason)}));
  }

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setGeometry(DluRect(273, 178, 50, 14));
  ok->setDefault(true);
  FitButtonRow({ok}, 0, DluX(10), RowAnchor::kRight);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  // The left column grows to its widest value or label, and to the site's address beside its
  // label; the link's box, which ends at the column's right edge, grows with it, and the
  // credits, the OK button and the dialog's right edge move right by as much. No row moves up or
  // down.
  const int link_offset = website_->x() - website_label->x();
  int column_width = std::max(DluX(114), link_offset + website_->sizeHint().width());
  for (QWidget* w : column) {
    const auto* edit = qobject_cast<QLineEdit*>(w);
    column_width =
        std::max(column_width, edit != nullptr ? EditWidthFor(*edit) : w->sizeHint().width());
  }
  const int growth = column_width - DluX(114);
  for (QWidget* w : column) w->resize(column_width, w->height());
  website_->resize(website_->width() + growth, website_->height());
  for (QWidget* w : std::initializer_list<QWidget*>{thanks, credits_, ok}) {
    w->move(w->x() + growth, w->y());
  }
  setFixedSize(width() + growth, height());
  banner->setGeometry(0, 0, width(), banner->height());
  banner->setPixmap(BuiltInPicture(kBitmapAboutBanner, banner->size()));
}

std::vector<std::pair<std::string, std::string>> CAboutDlg::Credits() const {
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < credits_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = credits_->topLevelItem(i);
    rows.emplace_back(item->text(0).toStdString(), item->text(1).toStdString());
  }
  return rows;
}

}  // namespace brelvo

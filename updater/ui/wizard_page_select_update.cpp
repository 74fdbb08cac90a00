/*
 * Offers the sections whose version is newer than the installed one and stores the user's ticks.
 * OnSetActive rebuilds the tree from CUpdateInfo, with AddSection dropping what is not newer, and
 * shows the store's first section. A tree item carries only its title as text, so OnTreeClick and
 * StoreSelection find sections again by comparing titles. ShowSection sets the texts beside the
 * tree and then LayOutSection fits them. Ticks live in the tree until OnWizardNext copies them
 * into the store.
 */
#include "updater/ui/wizard_page_select_update.h"

#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "updater/core/functions.h"
#include "updater/core/language_ids.h"
#include "updater/core/settings.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/mode_full_sheet.h"
#include "updater/ui/ui_text.h"
#include "updater/update/installed_sections.h"
#include "updater/update/update_info.h"

namespace brelvo {

namespace {

// Where the clicked section's title and description stand in the template.
const QRect kTitlePlace = DluRect(179, 45, 90, 19);
const QRect kDescriptionPlace = DluRect(179, 71, 90, 52);

// The last section of the store whose `field` equals `value` exactly, or null.
template <typename Field>
const CSectionData* LastSection(Field field, const std::string& value) {
  // The scan runs to the end without a break, so the later of two equal values wins: with docs1
  // and docs2 both titled "Docs", the title finds docs2.
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  const CSectionData* found = nullptr;
  for (int i = 0; i < info.GetSectionCount(); ++i) {
    const CSectionData& s = info.GetSection(i);
    if ((s.*field)() == value) found = &s;
  }
  return found;
}

}  // namespace

// Builds the controls with placeholder texts; OnSetActive replaces them from the store.
CModeFullPropSelectUpdate::CModeFullPropSelectUpdate(CModeFullSheet& sheet)
    : CModeFullPage(sheet, false, Text(IDS_FULL_SELECTUPDATE_TITLE),
                    Text(IDS_FULL_SELECTUPDATE_SUBTITLE)) {
  CTransparentStatic::Style style;
  style.no_prefix = true;
  explanation_ = new CTransparentStatic(QStringLiteral("[EXPLANATION]"), style, Body());
  explanation_->setGeometry(DluRect(0, 0, 269, 29));
  tree_ = new CTreeUpdater(Body());
  tree_->setGeometry(DluRect(0, 46, 169, 88));
  title_ = new CTransparentStatic(QStringLiteral("[TITLE]"), style, Body());
  title_->setGeometry(kTitlePlace);
  QFont bold = title_->font();
  bold.setPixelSize(15);
  bold.setBold(true);
  title_->setFont(bold);
  // The description is drawn over the page as the other texts are; its box scrolls it.
  description_box_ = new QScrollArea(Body());
  description_box_->setObjectName(QStringLiteral("sectionDescription"));
  description_box_->setGeometry(kDescriptionPlace);
  description_box_->setFrameShape(QFrame::NoFrame);
  description_box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // LayOutSection turns this bar on for a description that needs it.
  description_box_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  description_box_->setAutoFillBackground(false);
  description_box_->viewport()->setAutoFillBackground(false);
  // Made without a parent because setWidget below makes the scroll area its owner.
  description_ = new CTransparentStatic(QStringLiteral("[DESCRIPTION]"), style);
  description_->resize(kDescriptionPlace.size());
  description_box_->setWidget(description_);
  description_->setAutoFillBackground(false);  // setWidget turned it on
  more_ = new CHyperlinkLabel("", true, Body());
  more_->setText(QStringLiteral("[MORE INFO]"));
  more_->setGeometry(DluRect(179, 124, 90, 10));
  QObject::connect(tree_, &QTreeWidget::itemClicked, this,
                   [this](QTreeWidgetItem* item, int) { OnTreeClick(item); });
}

// Each activation starts from an empty tree, so the ticks come from GetCheck again and not from an
// earlier visit.
void CModeFullPropSelectUpdate::OnSetActive() {
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  explanation_->SetText(
      FormatId(IDS_FULL_SELECTUPDATE_EXPLANATION, {CSettings::GetInstance().GetAppName()}));
  title_->SetText(QString());
  description_->SetText(QString());
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tree_->clear();
  for (int i = 0; i < info.GetSectionCount(); ++i) {
    const CSectionData& s = info.GetSection(i);
    // Only the name is handed on; AddSection looks the section up by it. Sections that have a
    // parent are passed over.
    if (s.GetParent().empty()) AddSection(s.GetName(), nullptr);
  }
  tree_->SetAlwaysExpanded(true);
  more_->SetAutoSize(true);
  more_->SetText(Text(IDS_FULL_SELECTUPDATE_MOREINFO));
  // The first section is shown even when it is not newer and therefore has no item in the tree.
  if (info.GetSectionCount() > 0) {
    const CSectionData& first = info.GetSection(0);
    ShowSection(Q(first.GetTitle()), &first.GetDescription(), &first.GetUrl());
  } else {
    more_->hide();
  }
  // Nothing to choose from: the page finishes at once without waiting for the user.
  if (tree_->topLevelItemCount() == 0) sheet_.OnWizardButton(kWizardNext);
}

// Adds nothing when the store has no such name or the section is not newer.
void CModeFullPropSelectUpdate::AddSection(const std::string& name, QTreeWidgetItem* parent) {
  const CSectionData* s = LastSection(&CSectionData::GetName, name);
  if (s == nullptr) return;
  // The result is 1 only when the first version is newer, so the order of the arguments matters. A
  // 1.4 section over an installed 1.4.0 counts as equal and is left out.
  if (CFunctions::GetInstance().CompareVersions(
          s->GetVersion(), CInstalledSections::GetInstance().GetVersion(name)) != 1) {
    return;
  }
  // The last item on the same level, or null for the first one; adding behind it keeps the store's
  // order.
  QTreeWidgetItem* after =
      parent != nullptr
          ? (parent->childCount() > 0 ? parent->child(parent->childCount() - 1) : nullptr)
          : (tree_->topLevelItemCount() > 0 ? tree_->topLevelItem(tree_->topLevelItemCount() - 1)
                                            : nullptr);
  tree_->AddItem(Q(s->GetTitle()), s->GetCheck(), s->GetEnabled(), parent, after);
  if (parent != nullptr) parent->setExpanded(true);
}

// Null for `description` gives an empty text, and null or empty for `url` hides the link. The
// layout comes last because it measures the texts set here.
void CModeFullPropSelectUpdate::ShowSection(const QString& title, const std::string* description,
                                            const std::string* url) {
  title_->SetText(title);
  description_->SetText(description != nullptr ? Q(*description) : QString());
  if (url != nullptr && !url->empty()) {
    more_->SetUrl(*url);
    more_->show();
  } else {
    more_->hide();
  }
  LayOutSection();
}

void CModeFullPropSelectUpdate::LayOutSection() {
  // The label may still carry the ellipsis of the section shown before; it is taken off so that
  // the full wrapped height is measured.
  CTransparentStatic::Style style = title_->GetStyle();
  style.ellipsis = CTransparentStatic::Ellipsis::kNone;
  title_->SetStyle(style);
  const bool title_fits = title_->MeasureText(kTitlePlace.width()).height() <= kTitlePlace.height();
  if (!title_fits) {
    style.ellipsis = CTransparentStatic::Ellipsis::kEnd;
    title_->SetStyle(style);
  }
  // Cleared for a title that fits, or the previous section's tooltip would stay.
  title_->setToolTip(title_fits ? QString() : title_->Text());

  // The description wraps at its box's width; when it needs more height than the box has, it
  // wraps beside a scroll bar and starts at its first line.
  QScrollBar* bar = description_box_->verticalScrollBar();
  int width = kDescriptionPlace.width();
  int height = description_->MeasureText(width).height();
  const bool scrolls = height > kDescriptionPlace.height();
  if (scrolls) {
    width -= bar->sizeHint().width();
    // The narrower width can wrap the text into more lines, so the first height no longer holds.
    height = description_->MeasureText(width).height();
  }
  description_box_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn
                                                       : Qt::ScrollBarAlwaysOff);
  // A short text still fills the box: in a box 100 pixels high, a text of 30 gets 100, while one
  // of 240 keeps 240 and scrolls.
  description_->resize(width, std::max(height, kDescriptionPlace.height()));
  bar->setValue(0);
}

void CModeFullPropSelectUpdate::OnTreeClick(QTreeWidgetItem* item) {
  if (item == nullptr) item = tree_->currentItem();
  if (item == nullptr) {
    title_->SetText(QString());
    description_->SetText(QString());
    LayOutSection();
    return;
  }
  const QString text = item->text(0);
  const CSectionData* s = LastSection(&CSectionData::GetTitle, text.toStdString());
  if (s != nullptr) {
    ShowSection(text, &s->GetDescription(), &s->GetUrl());
  } else {
    ShowSection(text, nullptr, nullptr);
  }
  // Keeps the item current, so that a later call with null shows the same section.
  tree_->setCurrentItem(item);
}

// Writes the item's tick to every section with its title, then does the same for its children.
// Items that share a title write to the same sections, and the one visited last decides.
void CModeFullPropSelectUpdate::StoreSelection(QTreeWidgetItem* item) {
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  const std::string title = item->text(0).toStdString();
  const bool ticked = CTreeUpdater::IsItemChecked(item);
  for (int i = 0; i < info.GetSectionCount(); ++i) {
    // The store hands out a writable section even through a const reference, so the flag is set in
    // the shared data.
    CSectionData& s = info.GetSection(i);
    if (s.GetTitle() == title) s.SetSelected(ticked);
  }
  for (int i = 0; i < item->childCount(); ++i) StoreSelection(item->child(i));
}

// The ticks are stored before the sheet moves on. Sections without an item keep the flag they had.
void CModeFullPropSelectUpdate::OnWizardNext() {
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) StoreSelection(tree_->topLevelItem(i));
  sheet_.OnWizardButton(kWizardNext);
}

}  // namespace brelvo

// The select-update page (TASK_SELECTUPDATE): the description's top-level sections that are newer
// than the installed ones, as a check-box tree; the clicked section's title, description and
// more-information link beside it. Next writes every tick into the sections' selected flags.
#pragma once

#include "updater/ui/hyperlink_label.h"
#include "updater/ui/section_tree.h"
#include "updater/ui/wizard_page.h"

class QScrollArea;

namespace brelvo {

class CModeFullPropSelectUpdate : public CModeFullPage {
 public:
  explicit CModeFullPropSelectUpdate(CModeFullSheet& sheet);

  void OnSetActive() override;
  void OnWizardNext() override;

  CTreeUpdater* Tree() const { return tree_; }
  CTransparentStatic* SectionTitle() const { return title_; }
  CTransparentStatic* SectionDescription() const { return description_; }
  // The description's box: it scrolls a description longer than the box holds.
  QScrollArea* SectionDescriptionBox() const { return description_box_; }
  CHyperlinkLabel* MoreInfo() const { return more_; }
  CTransparentStatic* ExplanationControl() const { return explanation_; }

  // Shows the section of the item (null: the selected item; none: empty texts).
  void OnTreeClick(QTreeWidgetItem* item);

 private:
  void AddSection(const std::string& name, QTreeWidgetItem* parent);
  void ShowSection(const QString& title, const std::string* description, const std::string* url);
  void StoreSelection(QTreeWidgetItem* item);
  // Keeps the title and the description in their boxes: a title that needs more lines than its
  // box holds is cut with an ellipsis and shown whole as its tooltip; a description longer than
  // its box scrolls.
  void LayOutSection();

  CTransparentStatic* explanation_ = nullptr;
  CTreeUpdater* tree_ = nullptr;
  CTransparentStatic* title_ = nullptr;
  CTransparentStatic* description_ = nullptr;  // the widget of description_box_
  QScrollArea* description_box_ = nullptr;
  CHyperlinkLabel* more_ = nullptr;
};

}  // namespace brelvo

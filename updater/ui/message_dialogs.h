// The four message dialogs that carry every question, error, warning and notice outside the
// wizard pages. They hold no logic: the caller passes every text already translated and
// formatted (UTF-8), shows the dialog with DoModal on the GUI thread and reads the result
// (dialog_results.h). Each lays itself out around its explanation: the buttons sit 13 pixels
// under the text and the bottom edge 13 pixels under the buttons.
//
//   CConfirmationDlg dlg(caption, title, explanation, Text(IDS_GENERAL_YES)...);
//   if (dlg.DoModal() == IDYES) ...
#pragma once

#include <string>

#include "updater/ui/banner_dialog.h"

namespace brelvo {

// Control ids of the message dialogs' buttons.
inline constexpr int kIdOkButton = 1020;
inline constexpr int kIdYesButton = 1054;
inline constexpr int kIdNoButton = 1055;
inline constexpr int kIdMoreButton = 1058;

// A yes/no question. DoModal: IDYES, IDNO, or IDCANCEL for Escape and the close box (which is
// neither answer: callers decide what it means).
class CConfirmationDlg : public CBannerDialog {
 public:
  CConfirmationDlg(const std::string& caption, const std::string& title,
                   const std::string& explanation, const std::string& yes, const std::string& no);
};

// An error with a more-information part that its "%s >>" button shows and hides (disabled when
// the more-information text is empty). DoModal: IDOK, or IDCANCEL for Escape and the close box.
class CErrorDlg : public CBannerDialog {
 public:
  CErrorDlg(const std::string& caption, const std::string& title, const std::string& explanation,
            const std::string& more, const std::string& ok, const std::string& more_label);

  bool IsMoreShown() const { return more_shown_; }
  CTransparentStatic* MoreControl() const { return more_; }
  QFrame* MoreLine() const { return more_line_; }

 private:
  void ToggleMore();
  void Layout();

  QString more_label_;
  CTransparentStatic* more_ = nullptr;
  QFrame* more_line_ = nullptr;
  bool more_shown_ = false;
};

// A notice with one button. DoModal: IDOK, or IDCANCEL for Escape and the close box.
class CInformationDlg : public CBannerDialog {
 public:
  CInformationDlg(const std::string& caption, const std::string& title,
                  const std::string& explanation, const std::string& ok);

 protected:
  CInformationDlg(const QString& banner, const std::string& caption, const std::string& title,
                  const std::string& explanation, const std::string& ok);
};

// A warning: the information dialog with the warning banner.
class CWarningDlg : public CInformationDlg {
 public:
  CWarningDlg(const std::string& caption, const std::string& title, const std::string& explanation,
              const std::string& ok);
};

}  // namespace brelvo

// The progress pages: download (TASK_DOWNLOAD) and install (TASK_INSTALL) show the current item's
// and the whole task's progress; rollback (TASK_ROLLBACK) the whole task's only.
#pragma once

#include <QProgressBar>

#include "updater/ui/wizard_page.h"

namespace brelvo {

// The download and install pages: one line and bar for the current file or action, one for the
// whole task.
class CModeFullPropProgress : public CModeFullPage {
 public:
  void OnFileProgress(int percent, const std::string& text) override;
  void OnTotalProgress(int percent) override;

  CTransparentStatic* FileLine() const { return file_line_; }
  QProgressBar* FileBar() const { return file_bar_; }
  CTransparentStatic* FilePercent() const { return file_percent_; }
  CTransparentStatic* TotalLine() const { return total_line_; }
  QProgressBar* TotalBar() const { return total_bar_; }
  CTransparentStatic* TotalPercent() const { return total_percent_; }
  CTransparentStatic* ExplanationControl() const { return explanation_; }

 protected:
  // `percent_x` places the percentages (dialog units) as the two templates do; the lines start
  // at the page's left edge, where they are seen whole.
  CModeFullPropProgress(CModeFullSheet& sheet, const QString& title, const QString& subtitle,
                        const QString& file_template, int percent_x);
  // Refills the page with the explanation and the first status of both lines.
  void Reset(const QString& explanation, const QString& status);

 private:
  CTransparentStatic* file_line_ = nullptr;
  QProgressBar* file_bar_ = nullptr;
  CTransparentStatic* file_percent_ = nullptr;
  CTransparentStatic* total_line_ = nullptr;
  QProgressBar* total_bar_ = nullptr;
  CTransparentStatic* total_percent_ = nullptr;
  CTransparentStatic* explanation_ = nullptr;
};

class CModeFullPropDownload : public CModeFullPropProgress {
 public:
  explicit CModeFullPropDownload(CModeFullSheet& sheet);
  void OnSetActive() override;
};

class CModeFullPropInstall : public CModeFullPropProgress {
 public:
  explicit CModeFullPropInstall(CModeFullSheet& sheet);
  void OnSetActive() override;
};

// The rollback page: the whole task's progress only (file progress changes nothing).
class CModeFullPropRollback : public CModeFullPage {
 public:
  explicit CModeFullPropRollback(CModeFullSheet& sheet);

  void OnSetActive() override;
  void OnTotalProgress(int percent) override;

  CTransparentStatic* TotalLine() const { return total_line_; }
  QProgressBar* TotalBar() const { return total_bar_; }
  CTransparentStatic* TotalPercent() const { return total_percent_; }
  CTransparentStatic* ExplanationControl() const { return explanation_; }

 private:
  CTransparentStatic* total_line_ = nullptr;
  QProgressBar* total_bar_ = nullptr;
  CTransparentStatic* total_percent_ = nullptr;
  CTransparentStatic* explanation_ = nullptr;
};

}  // namespace brelvo

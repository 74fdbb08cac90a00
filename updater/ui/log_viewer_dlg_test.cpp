/*
 * Checks the log viewer in two parts: the decoding of raw bytes, and the whole dialog over a
 * missing log, a log still open for writing and this process's own log. The expected text is built
 * by a small encoder that is the reverse of the viewer's decoder. The dialog part reuses one path
 * for all its logs, so each is closed and removed before the next step relies on it.
 */
#include "updater/ui/log_viewer_dlg.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "updater/core/log.h"
#include "updater/ui/dialog_test_env.h"

namespace brelvo {
namespace {

using LogViewer = testing::DialogTest;

// Writes the low byte of each unit first, so "a" becomes 61 00. Surrogates are not checked, which
// lets a case hold half a pair.
std::string Utf16(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// The byte order mark and a lone surrogate must come through as ordinary units: decoding neither
// strips nor repairs anything.
TEST_F(LogViewer, ReadsWholeUtf16UnitsUpToTheFirstZero) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string want;
  } cases[] = {
      {"bom and lines", Utf16(u"\uFEFFUPDATER INFO\r\n=====\r\n"),
       u"\uFEFFUPDATER INFO\r\n=====\r\n"},
      {"odd last byte", Utf16(u"abc") + "d", u"abc"},
      {"cut surrogate pair", Utf16(u"ok\xD83D"), u"ok\xD83D"},
      {"stops at zero", Utf16(u"one") + std::string("\0\0", 2) + Utf16(u"two"), u"one"},
      {"empty", "", u""},
  };
  for (const Case& c : cases) {
    const std::string path = (dir_ / "log").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    auto text = CLogViewerDlg::ReadLog(path);
    ASSERT_TRUE(text.has_value()) << c.what;
    EXPECT_EQ(text->toStdU16String(), c.want) << c.what;
  }
  // A missing file gives no value, unlike the empty file above, which gives an empty string.
  EXPECT_FALSE(CLogViewerDlg::ReadLog((dir_ / "missing").string()).has_value());
}

TEST_F(LogViewer, OpensTheMainRunsLogWhileItIsWrittenAndKeepsItsLayout) {
  // The process id in the name keeps the logs of parallel runs apart.
  const std::string app = "ViewerApp" + std::to_string(getpid());
  UseSettings("[APPLICATION]\nNAME=" + app + "\n");
  const std::string log = CLogViewerDlg::LogPath();
  EXPECT_EQ(log, CPaths::GetInstance().GetUpdaterRoot() + app + "_Updater.log");
  {
    CLogViewerDlg missing;
    EXPECT_EQ(missing.ShownText().toStdString(), "No Updater log is found for " + app + ".");
    EXPECT_EQ(missing.windowTitle().toStdString(), "Updater Log Viewer - " + log);
  }
  // A log another updater still writes: open for writing, half a line flushed.
  std::ofstream writer(log, std::ios::binary);
  // The final "C" is a single byte, half of a unit, so the viewer must stop at "CUpdatePro".
  writer << Utf16(u"\uFEFFCUpdateProcess::OnTaskComplete: TASK_INIT DONE\r\nCUpdatePro") << "C";
  writer.flush();
  CLogViewerDlg dlg;
  EXPECT_TRUE(dlg.ShownText().endsWith("CUpdatePro"));
  writer.close();
  std::filesystem::remove(log);

  // This process's own log, written behind: every line written so far is shown.
  CLog& own = CLog::GetInstance();
  // With write-behind on, the line below may still be in memory when the viewer is built; it shows
  // up because the constructor flushes the log before reading.
  ASSERT_TRUE(own.Open(log, false, /*write_behind=*/true));
  own.WriteLine("CUpdateProcess::OnTaskComplete: TASK_DOWNLOAD DONE");
  {
    CLogViewerDlg viewer;
    EXPECT_TRUE(viewer.ShownText().contains("TASK_DOWNLOAD DONE"))
        << viewer.ShownText().toStdString();
  }
  own.Close();
  std::filesystem::remove(log);

  // The first dialog still serves for the layout checks though its file is gone, since it read the
  // text at construction.
  dlg.show();
  EXPECT_GE(dlg.minimumWidth(), 400);
  EXPECT_GE(dlg.minimumHeight(), 250);
  dlg.resize(400, 250);
  const QRect ok = dlg.findChild<QPushButton*>("ok")->geometry();
  const QRect text = dlg.findChild<QPlainTextEdit*>("log")->geometry();
  EXPECT_EQ(ok, QRect(318, 217, 72, 23));
  EXPECT_EQ(dlg.width() - (ok.x() + ok.width()), 10);
  EXPECT_EQ(text, QRect(10, 10, 380, 197));
  // A size below the minimum is raised to it by Qt, in both directions here.
  dlg.resize(300, 100);
  EXPECT_EQ(dlg.size(), QSize(400, 250));
  dlg.resize(700, 420);
  EXPECT_TRUE(testing::SaveScreenshot(dlg, "log_viewer"));
}

}  // namespace
}  // namespace brelvo

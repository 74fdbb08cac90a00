#include "updater/update/update_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "updater/core/constants.h"
#include "updater/update/restore_journal.h"
#include "updater/update/update_test_support.h"

namespace brelvo {
namespace {

using testing::TestData;
using testing::UpdateTest;

class DescriptionTest : public UpdateTest {};

// The action as its record class; a test failure (through the exception) when it is another.
template <class T>
const T& As(const CAction& action) {
  const T* a = action.As<T>();
  if (a == nullptr) throw std::runtime_error("unexpected record of type " + action.GetType());
  return *a;
}

template <class T>
const T& ActionAt(const CFileData& file, int index) {
  return As<T>(file.GetAction(index));
}

template <class T>
const T& EventActionAt(int event, int index) {
  return As<T>(CUpdateEvents::GetInstance().GetEvent(event).GetAction(index));
}

struct DescriptionCase {
  const char* file;
  // The text after "UPDATEFILE PARSE ERROR: " of a description that fails; null: it parses.
  const char* error;
  std::function<void(const CUpdateInfo&)> check;
};

// Everything the store and the event lists hold, for descriptions that must leave nothing.
void ExpectEmptyStore(const CUpdateInfo& info) {
  EXPECT_EQ(info.GetVersion(), "");
  EXPECT_EQ(info.GetConstantCount(), 0);
  EXPECT_EQ(info.GetFileCount(), 0);
  EXPECT_EQ(info.GetIniCount(), 0);
  EXPECT_EQ(info.GetRegistryCount(), 0);
  EXPECT_EQ(info.GetSectionCount(), 0);
  EXPECT_EQ(info.GetShortcutCount(), 0);
  EXPECT_EQ(info.GetPopupMenuItemCount(), 0);
  EXPECT_FALSE(info.GetEnableRollback());
  for (int e = 0; e < kEventCount; ++e) {
    EXPECT_EQ(CUpdateEvents::GetInstance().GetEvent(e).GetActionCount(), 0) << "event " << e;
  }
}

TEST_F(DescriptionTest, TableOfDescriptions) {
  const CPaths& paths = CPaths::GetInstance();
  const std::string temp = Temp();
  const DescriptionCase cases[] = {
      {"general_defaults.xml", nullptr,
       [](const CUpdateInfo& i) {
         EXPECT_EQ(i.GetVersion(), "1.0");
         EXPECT_EQ(i.GetLicense(), "");
         EXPECT_EQ(i.GetHtmlMessageUrl(), "");
         EXPECT_EQ(i.GetHtmlMessageTime(), 0);
         EXPECT_EQ(i.GetCloseApplication(), CLOSEAPPLICATION_FALSE);
         EXPECT_FALSE(i.GetCheckSeparately());
         EXPECT_FALSE(i.GetEnableRollback());
         EXPECT_TRUE(i.GetRollbackExcludes().empty());
         EXPECT_TRUE(i.GetShowErrors());
         EXPECT_TRUE(i.GetSelfUpdate());
         EXPECT_TRUE(i.GetResumeDownloads());
         EXPECT_FALSE(i.GetForceUpdate());
         EXPECT_TRUE(i.GetShortcutsAskUser());
         EXPECT_TRUE(i.GetCreateShortcuts());
         EXPECT_EQ(i.GetFeatureCount(), 0);
         EXPECT_EQ(i.GetPopupMenuItemCount(), 0);
         EXPECT_EQ(i.GetShortcutCount(), 0);
         EXPECT_EQ(i.GetFileCount(), 0) << "no POPUPMENU: no bitmaps entry";
       }},
      {"general_values.xml", nullptr,
       [](const CUpdateInfo& i) {
         EXPECT_EQ(i.GetVersion(), "/srv/x/2.0") << "first VERSION of the first GENERAL";
         EXPECT_EQ(i.GetLicense(), "/srv/x/sub %empty%") << "an empty constant is not stored";
         ASSERT_EQ(i.GetConstantCount(), 2);
         EXPECT_EQ(i.GetConstant(1).name, "%sub%");
         EXPECT_EQ(i.GetHtmlMessageUrl(), "http://127.0.0.1/u/news.html");
         EXPECT_EQ(i.GetHtmlMessageTime(), 15);
         EXPECT_EQ(i.GetCloseApplication(), CLOSEAPPLICATION_TRUE);
         EXPECT_TRUE(i.GetCheckSeparately());
         EXPECT_TRUE(i.GetEnableRollback());
         EXPECT_EQ(i.GetRollbackExcludes(), (std::vector<std::string>{".log", ".tmp", "ckup", ""}));
         EXPECT_TRUE(i.GetShowErrors()) << "no is not false";
         EXPECT_FALSE(i.GetSelfUpdate());
         EXPECT_FALSE(i.GetResumeDownloads());
         EXPECT_FALSE(i.GetForceUpdate()) << "yes is not true";
       }},
      {"files_actions.xml", nullptr,
       [&](const CUpdateInfo& i) {
         ASSERT_EQ(i.GetFileCount(), 2);
         const CFileData& f = i.GetFile(0);
         EXPECT_EQ(f.GetName(), "App");
         EXPECT_EQ(f.GetLocation(), "/opt/shop/shop");
         EXPECT_EQ(f.GetVersion(), "2.0.0.1");
         EXPECT_EQ(f.GetDate(), "2024-01-02");
         EXPECT_EQ(f.GetHash(), "0123");
         EXPECT_EQ(f.GetCheckType(), "version");
         EXPECT_EQ(f.GetSection(), "core");
         EXPECT_TRUE(f.GetNeedsUpdate());
         ASSERT_EQ(f.GetActionCount(), 14) << "the unknown type move is passed over";

         const auto& d0 = ActionAt<CFileActionDownload>(f, 0);
         ASSERT_EQ(d0.GetLocationCount(), 2);
         EXPECT_EQ(d0.GetLocation(0), "ftp://fuser:s3cret@127.0.0.1/u/app.exe");
         EXPECT_EQ(d0.GetShownLocation(0), "ftp://***@127.0.0.1/u/app.exe");
         EXPECT_EQ(d0.GetLocation(1), "http://127.0.0.1/mirror/app.exe");
         EXPECT_EQ(d0.GetDestination(), temp + "app.exe");
         EXPECT_TRUE(d0.GetTemporary());
         EXPECT_EQ(ActionAt<CFileActionDownload>(f, 1).GetDestination(), temp + "staging\\new.exe")
             << "a relative destination lands in the temporary folder";
         EXPECT_EQ(ActionAt<CFileActionDownload>(f, 2).GetDestination(), "/opt/target")
             << "a destination without extension that is no folder is the file";
         EXPECT_EQ(ActionAt<CFileActionDownload>(f, 3).GetDestination(), temp + "d.dat");

         const auto& copy = ActionAt<CFileActionCopy>(f, 4);
         EXPECT_EQ(copy.GetOldLocation(), temp + "app.exe");
         EXPECT_EQ(copy.GetNewLocation(), "/opt/shop/shop");
         EXPECT_TRUE(copy.GetOverwrite());
         EXPECT_EQ(ActionAt<CFileActionDelete>(f, 5).GetLocation(), "/opt/shop/old.dll");
         EXPECT_TRUE(ActionAt<CFileActionDelete>(f, 5).GetAskUser()) << "read in either place";
         EXPECT_TRUE(ActionAt<CFileActionRegister>(f, 6).GetAskUser()) << "before LOCATION: unseen";
         EXPECT_FALSE(ActionAt<CFileActionRegister>(f, 7).GetAskUser());
         const auto& run = ActionAt<CFileActionRun>(f, 8);
         EXPECT_EQ(run.GetLocation(), "/opt/shop/setup");
         EXPECT_EQ(run.GetParameters(), "-q");
         EXPECT_TRUE(run.GetWait()) << "only false means no wait";
         EXPECT_FALSE(ActionAt<CFileActionRun>(f, 9).GetWait());
         EXPECT_EQ(ActionAt<CFileActionSetFileAttr>(f, 10).GetAttributes(), 0x3u);
         EXPECT_EQ(ActionAt<CFileActionSetFileAttr>(f, 11).GetAttributes(), 0u);
         EXPECT_EQ(ActionAt<CFileActionSetFileAttr>(f, 12).GetAttributes(), 0x80u);
         const auto& unzip = ActionAt<CFileActionUnzip>(f, 13);
         EXPECT_EQ(unzip.GetLocation(), temp + "res.zip");
         EXPECT_EQ(unzip.GetDestination(), "/opt/shop/res");

         const CFileData& bare = i.GetFile(1);
         EXPECT_EQ(bare.GetName() + bare.GetLocation() + bare.GetVersion() + bare.GetDate() +
                       bare.GetHash() + bare.GetCheckType() + bare.GetSection(),
                   "");
         EXPECT_EQ(bare.GetActionCount(), 0);
       }},
      {"ini_registry.xml", nullptr,
       [&](const CUpdateInfo& i) {
         ASSERT_EQ(i.GetIniCount(), 2);
         EXPECT_EQ(i.GetIniItem(0).GetLocation(), paths.GetUpdaterRoot() + "updater.ini");
         EXPECT_EQ(i.GetIniItem(0).GetGroup(), "APPLICATION");
         EXPECT_EQ(i.GetIniItem(0).GetKey(), "name");
         EXPECT_EQ(i.GetIniItem(0).GetValue(), "Shop");
         EXPECT_EQ(i.GetIniItem(1).GetValue(), "") << "an empty VALUE is a value";
         ASSERT_EQ(i.GetRegistryCount(), 4);
         EXPECT_EQ(i.GetRegistryItem(0).GetType(), "dword");
         EXPECT_EQ(i.GetRegistryItem(0).GetKey(), "HKEY_CURRENT_USER\\Software\\Shop\\Count");
         EXPECT_EQ(i.GetRegistryItem(0).GetValue(), "5");
         EXPECT_EQ(i.GetRegistryItem(1).GetType(), "binary");
         EXPECT_EQ(i.GetRegistryItem(2).GetType(), "string") << "unknown type";
         EXPECT_EQ(i.GetRegistryItem(2).GetValue(), "Shop");
         EXPECT_EQ(i.GetRegistryItem(3).GetType(), "string") << "no type";
         EXPECT_EQ(i.GetRegistryItem(3).GetValue(), "\"/opt/shop/shop\"");
       }},
      {"sections_shortcuts.xml", nullptr,
       [&](const CUpdateInfo& i) {
         ASSERT_EQ(i.GetSectionCount(), 3);
         const CSectionData& a = i.GetSection(0);
         EXPECT_EQ(a.GetName(), "a");
         EXPECT_EQ(a.GetTitle(), "Core");
         EXPECT_EQ(a.GetVersion(), "1.1");
         EXPECT_EQ(a.GetDescription(), "Main Shop");
         EXPECT_EQ(a.GetUrl(), "http://127.0.0.1/a");
         EXPECT_EQ(a.GetParent(), "");
         EXPECT_TRUE(a.GetCheck() && a.GetEnabled() && a.GetSelected());
         const CSectionData& b = i.GetSection(1);
         EXPECT_EQ(b.GetName(), "b");
         EXPECT_EQ(b.GetParent(), "a");
         EXPECT_FALSE(b.GetCheck() || b.GetEnabled() || b.GetSelected());
         EXPECT_EQ(i.GetSection(2).GetName(), "c");
         EXPECT_EQ(i.GetSection(2).GetParent(), "");
         EXPECT_TRUE(i.GetSection(2).GetCheck()) << "no is not false";

         EXPECT_FALSE(i.GetShortcutsAskUser());
         ASSERT_EQ(i.GetShortcutCount(), 2);
         const CShortcutData& s = i.GetShortcut(0);
         EXPECT_EQ(s.GetTargetFile(), "/opt/shop/shop");
         EXPECT_EQ(s.GetLinkFile(), paths.GetUpdaterRoot() + "Shop.desktop");
         EXPECT_EQ(s.GetIconFile(), "/opt/shop/shop") << "the target serves as icon";
         EXPECT_EQ(s.GetShowMode(), kShowMaximized);
         EXPECT_EQ(s.GetIconIndex(), -2);
         EXPECT_EQ(s.GetWorkingDirectory() + s.GetParameters() + s.GetDescription(), "");
         const CShortcutData& t = i.GetShortcut(1);
         EXPECT_EQ(t.GetWorkingDirectory(), "/opt/shop");
         EXPECT_EQ(t.GetParameters(), "--tool");
         EXPECT_EQ(t.GetDescription(), "Tool");
         EXPECT_EQ(t.GetIconFile(), "/opt/shop/tool.png");
         EXPECT_EQ(t.GetShowMode(), kShowNormal) << "SW_HIDE is no choice";
       }},
      {"events.xml", nullptr,
       [&](const CUpdateInfo&) {
         CUpdateEvents& events = CUpdateEvents::GetInstance();
         ASSERT_EQ(events.GetEvent(EVENT_ONCLOSE).GetActionCount(), 2)
             << "the second ONCLOSE and the type Run are passed over";
         const auto& run = EventActionAt<CEventActionRun>(EVENT_ONCLOSE, 0);
         EXPECT_EQ(run.GetLocation(), paths.GetUpdaterRoot() + "%tool%")
             << "variables only, not the description's constants";
         EXPECT_EQ(run.GetParameters(), "") << "PARAMETERS before LOCATION is not seen";
         EXPECT_TRUE(run.IsReady());
         EXPECT_EQ(events.GetEvent(EVENT_ONCLOSE).GetAction(1).GetType(), "close");

         ASSERT_EQ(events.GetEvent(EVENT_ONNEWVERSION).GetActionCount(), 7);
         EXPECT_EQ(EventActionAt<CEventActionSetMode>(EVENT_ONNEWVERSION, 0).GetMode(), "Silent");
         const auto& close = EventActionAt<CEventActionCloseApplication>(EVENT_ONNEWVERSION, 1);
         EXPECT_EQ(close.GetTitle(), "%appname%") << "taken as written";
         EXPECT_EQ(close.GetFileName(), "shop");
         EXPECT_FALSE(close.GetAskUser());
         const auto& stop = EventActionAt<CEventActionStopService>(EVENT_ONNEWVERSION, 2);
         EXPECT_EQ(stop.GetServiceName(), "shopd");
         EXPECT_TRUE(stop.GetAskUser());
         EXPECT_EQ(stop.GetMaxWaitTime(), 5);
         EXPECT_EQ(EventActionAt<CEventActionStopService>(EVENT_ONNEWVERSION, 3).GetMaxWaitTime(),
                   0);
         const auto& note = EventActionAt<CEventActionShowNotifier>(EVENT_ONNEWVERSION, 4);
         EXPECT_EQ(note.GetTitle() + note.GetDescription(), "TD");
         EXPECT_EQ(events.GetEvent(EVENT_ONNEWVERSION).GetAction(5).GetType(), "skipnexttask");
         EXPECT_EQ(events.GetEvent(EVENT_ONNEWVERSION).GetAction(6).GetType(), "startnexttask");
         EXPECT_EQ(events.GetEvent(EVENT_BEFOREINSTALL).GetActionCount(), 0);
       }},
      {"features_popup.xml", nullptr,
       [&](const CUpdateInfo& i) {
         ASSERT_EQ(i.GetFeatureCount(), 5) << "a FEATURE without TEXT does not count";
         EXPECT_EQ(i.GetFeature(0).text, "f1");
         EXPECT_EQ(i.GetFeature(0).link, "l1");
         EXPECT_EQ(i.GetFeature(4).text, "f5");
         ASSERT_EQ(i.GetPopupMenuItemCount(), 2);
         EXPECT_EQ(i.GetPopupMenuItem(0).location, "/opt/shop/shop");
         EXPECT_EQ(i.GetPopupMenuItem(0).parameters, "-o");
         ASSERT_EQ(i.GetFileCount(), 1);
         const CFileData& bitmaps = i.GetFile(0);
         EXPECT_EQ(bitmaps.GetName(), "Popup menu bitmaps");
         EXPECT_EQ(bitmaps.GetCheckType(), "hash");
         ASSERT_EQ(bitmaps.GetActionCount(), 1) << "only items with a bitmap";
         const auto& d = ActionAt<CFileActionDownload>(bitmaps, 0);
         EXPECT_EQ(d.GetLocation(0), "ftp://fuser:s3cret@127.0.0.1/open.bmp");
         EXPECT_EQ(d.GetShownLocation(0), "ftp://***@127.0.0.1/open.bmp");
         EXPECT_EQ(d.GetDestination(), temp + "open.bmp");
         EXPECT_TRUE(d.GetTemporary());
       }},
      {"popup_empty.xml", nullptr,
       [](const CUpdateInfo& i) {
         ASSERT_EQ(i.GetFileCount(), 1);
         EXPECT_EQ(i.GetFile(0).GetActionCount(), 0);
       }},
      {"empty.xml", "updateinfo node not found", ExpectEmptyStore},
      {"missing_general.xml", "general information node not found", ExpectEmptyStore},
      {"missing_version.xml", "general information -> version not found", ExpectEmptyStore},
      {"missing_ini_value.xml", "ini value not found", ExpectEmptyStore},
      {"missing_copy_new.xml", "file copy new location not found", ExpectEmptyStore},
      {"missing_registry_key.xml", "registry key not found", ExpectEmptyStore},
      {"missing_shortcut_link.xml", "shortcut linkfile not found", ExpectEmptyStore},
      {"missing_popup_text.xml", "popup text not found", ExpectEmptyStore},
      {"truncated.xml", "updatefile is no well-formed XML", ExpectEmptyStore},
  };
  for (const DescriptionCase& c : cases) {
    SCOPED_TRACE(c.file);
    CUpdateInfo::GetInstance().Reset();
    CUpdateEvents::GetInstance().DeleteEvents();
    ASSERT_TRUE(CLog::GetInstance().Open(log_path_.string(), false));
    const bool ok =
        CUpdateInfo::GetInstance().ParseUpdateFile((TestData("descriptions") / c.file).string());
    EXPECT_EQ(ok, c.error == nullptr);
    const auto errors = LogLinesStartingWith("UPDATEFILE PARSE ERROR: ");
    if (c.error == nullptr) {
      EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
      EXPECT_EQ(errors,
                std::vector<std::string>{std::string("UPDATEFILE PARSE ERROR: ") + c.error});
    }
    const std::string result =
        std::string(c.file) + (ok ? " succesfully parsed" : " NOT succesfully parsed");
    EXPECT_EQ(LogLinesStartingWith(c.file), std::vector<std::string>{result});
    c.check(CUpdateInfo::GetInstance());
  }
}

// Writes the description text to a file of the test folder and parses it.
class StoreTest : public UpdateTest {
 protected:
  bool Parse(const std::string& xml) {
    const std::string path = (dir_ / "updatefile.xml").string();
    testing::WriteFileBytes(path, xml);
    return CUpdateInfo::GetInstance().ParseUpdateFile(path);
  }
  static std::string General(const std::string& inner) {
    return "<UPDATEINFO><GENERAL><VERSION>1.0</VERSION>" + inner + "</GENERAL></UPDATEINFO>";
  }
  // The lines of the log block with the title, its two rules included.
  std::vector<std::string> LogBlock(const std::string& title) const {
    std::vector<std::string> lines = LogLines();
    auto at = std::find(lines.begin(), lines.end(), title);
    if (at == lines.end()) return {};
    auto end = std::find(at + 2, lines.end(), std::string(kLogRuleText));
    return {at, end == lines.end() ? end : end + 1};
  }
  static constexpr std::string_view kLogRuleText =
      "=============================================================";
};

TEST_F(StoreTest, CloseApplicationModes) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"true", CLOSEAPPLICATION_TRUE},
      {"TRUE", CLOSEAPPLICATION_TRUE},
      {"false", CLOSEAPPLICATION_FALSE},
      {"yes", CLOSEAPPLICATION_FALSE},
      {"restart", CLOSEAPPLICATION_RESTART},
      {"RestartSystem", CLOSEAPPLICATION_RESTARTSYSTEM},
      {"restartsystemapp", CLOSEAPPLICATION_RESTARTSYSTEMAPP},
      {"User", CLOSEAPPLICATION_USER}};
  for (const auto& [text, mode] : cases) {
    CUpdateInfo::GetInstance().Reset();
    ASSERT_TRUE(Parse(General(std::string("<CLOSEAPPLICATION>") + text + "</CLOSEAPPLICATION>")));
    EXPECT_EQ(CUpdateInfo::GetInstance().GetCloseApplication(), mode) << text;
  }
}

// Programs have no extension here: a destination without one is a folder only when it ends with
// a separator or a folder is there.
TEST_F(StoreTest, DownloadDestinationForms) {
  const std::string folder = (dir_ / "app").string();
  std::filesystem::create_directories(dir_ / "app" / "bin");
  std::filesystem::create_directories(dir_ / "app" / "lib.d");
  struct Case {
    std::string destination;
    std::string want;
  };
  const Case cases[] = {
      {folder + "/bin/tool", folder + "/bin/tool"},          // no extension, nothing there
      {folder + "\\bin\\tool", folder + "\\bin\\tool"},      // the same in Windows form
      {folder + "/bin", folder + "/bin/tool"},               // an existing folder
      {folder + "\\bin", folder + "\\bin\\tool"},            // the same in Windows form
      {folder + "/new/", folder + "/new/tool"},              // a trailing separator
      {folder + "\\new\\", folder + "\\new\\tool"},          // the same in Windows form
      {folder + "/bin/tool.exe", folder + "/bin/tool.exe"},  // an extension: the file
      {folder + "/lib.d", folder + "/lib.d"},  // an extension, although a folder is there
      {"", Temp() + "tool"},                   // empty: the temporary folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    CUpdateInfo::GetInstance().Reset();
    ASSERT_TRUE(
        Parse("<UPDATEINFO><GENERAL><VERSION>1.0</VERSION></GENERAL><FILES><FILE>"
              "<ACTION type=\"download\"><LOCATION>http://127.0.0.1/u/tool</LOCATION>"
              "<DESTINATION>" +
              c.destination + "</DESTINATION></ACTION></FILE></FILES></UPDATEINFO>"));
    const auto& download = ActionAt<CFileActionDownload>(CUpdateInfo::GetInstance().GetFile(0), 0);
    EXPECT_EQ(download.GetDestination(), c.want);
  }
}

TEST_F(StoreTest, ConstantNamesAndTheirOrder) {
  ASSERT_TRUE(
      Parse("<UPDATEINFO><CONSTANTS>"
            "<CONSTANT name=\"appdir\" value=\"1\"/><CONSTANT name=\"%b\" value=\"[%appdir%]\"/>"
            "<CONSTANT name=\"c%\" value=\"3\"/><CONSTANT name=\"%d%\" value=\"%later%\"/>"
            "<CONSTANT name=\"%a%b%\" value=\"5\"/><CONSTANT name=\"%\" value=\"6\"/>"
            "<CONSTANT name=\"\" value=\"7\"/><CONSTANT name=\"later\" value=\"8\"/>"
            "</CONSTANTS><GENERAL><VERSION>%b%%c%%d%</VERSION></GENERAL></UPDATEINFO>"));
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  std::vector<std::string> names;
  for (int i = 0; i < info.GetConstantCount(); ++i) names.push_back(info.GetConstant(i).name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"%appdir%", "%b%", "%c%", "%d%", "%a%b%%", "%%", "%later%"}));
  EXPECT_EQ(info.GetConstant(1).value, "[1]") << "expanded with the constants before it";
  EXPECT_EQ(info.GetVersion(), "[1]38") << "%later% in a value is replaced by its later constant";
  EXPECT_EQ(info.ExpandText("%apppath% %APPPATH%"), "/opt/shop/shop %APPPATH%");
}

TEST_F(StoreTest, RollbackExclusionMatchesWithOrWithoutDot) {
  ASSERT_TRUE(Parse(General("<ROLLBACKEXCLUDEEXT>.log;tmp;;</ROLLBACKEXCLUDEEXT>")));
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  const std::pair<const char*, bool> cases[] = {
      {"C:\\App\\trace.log", true}, {"/app/x.tmp", true},  {"C:\\App\\TRACE.LOG", false},
      {"C:\\App\\readme", false},   {"/app/a.txt", false}, {"/app.log/readme", false},
      {"/app/.profile", false},     {"/app/x.", false}};
  for (const auto& [path, excluded] : cases) {
    EXPECT_EQ(info.IsRollbackExcluded(path), excluded) << path;
  }
}

TEST_F(StoreTest, AFailedDescriptionLeavesTheStoreAsItWas) {
  CUpdateInfo& info = CUpdateInfo::GetInstance();
  ASSERT_TRUE(info.ParseUpdateFile(TestData("descriptions/files_actions.xml").string()));
  ASSERT_FALSE(info.ParseUpdateFile(TestData("descriptions/missing_ini_value.xml").string()));
  EXPECT_EQ(info.GetFileCount(), 2);
  EXPECT_EQ(info.GetVersion(), "2.0");
  EXPECT_FALSE(info.GetEnableRollback());
  EXPECT_EQ(info.GetConstantCount(), 0);
  EXPECT_EQ(CUpdateEvents::GetInstance().GetEvent(EVENT_ONCLOSE).GetActionCount(), 0);
  ASSERT_TRUE(info.ParseUpdateFile(TestData("descriptions/popup_empty.xml").string()));
  EXPECT_EQ(info.GetFileCount(), 3) << "a parse continues the lists";
}

TEST_F(StoreTest, LogBlocksOfAParse) {
  ASSERT_TRUE(CUpdateInfo::GetInstance().ParseUpdateFile(
      TestData("descriptions/general_defaults.xml").string()));
  EXPECT_EQ(LogBlock("GENERAL INFO"),
            (std::vector<std::string>{"GENERAL INFO", std::string(kLogRuleText), "NewVersion=1.0",
                                      "License=", "CloseApplication=1", "CheckSeparately=0",
                                      "RollbackEnabled=0", "RollbackExcludeExts=", "ShowErrors=1",
                                      "SelfUpdate=1", "ResumeDownloads=1", "ForceUpdate=0",
                                      "ShortcutsAskUser=1", "ShortcutsCreateShortcuts=1",
                                      std::string(kLogRuleText)}));
  EXPECT_EQ(LogLines().front(), "Start parsing general_defaults.xml");

  ASSERT_TRUE(CLog::GetInstance().Open(log_path_.string(), false));
  ASSERT_TRUE(Parse(General("<ROLLBACKEXCLUDEEXT>.log;.ini</ROLLBACKEXCLUDEEXT>")));
  EXPECT_EQ(LogLinesStartingWith("RollbackExcludeExts="),
            std::vector<std::string>{"RollbackExcludeExts=.log;.ini;"});

  for (const char* file : {"files_actions.xml", "events.xml", "sections_shortcuts.xml"}) {
    ASSERT_TRUE(
        CUpdateInfo::GetInstance().ParseUpdateFile((TestData("descriptions") / file).string()));
  }
  const std::vector<std::string> files = LogBlock("FILE INFO");
  ASSERT_GE(files.size(), 4u);
  EXPECT_EQ(files[2],
            "Name=App Filename=/opt/shop/shop Version=2.0.0.1 Date=2024-01-02 Hash=0123 "
            "CheckType=version Section=core ActionCount=14");
  EXPECT_TRUE(
      files[3].starts_with("Action=Download         DownloadLocation=ftp://***@127.0.0.1/"
                           "u/app.exe "))
      << files[3];
  // Each field is padded to its width; the destination, below the temporary folder, may be
  // longer than its own.
  EXPECT_EQ(files[3].find(" DownloadDestination="), std::string("Action=").size() + 16 + 1 + 128);
  EXPECT_GE(files[3].size(), std::string("Action=").size() + 16 + 1 + 128 + 1 + 128);
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << "a password reached the log: " << line;
  }
  const std::vector<std::string> events = LogBlock("EVENTS INFO");
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[2], "EVENTS=EVENT_ONNEWVERSION:") << "events in ascending number";
  EXPECT_EQ(events[3], "   EventActionType=setmode Mode=Silent");
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "   EventActionType=stopservice Title= Servicename=shopd AskUser=1 "
                      "MaxWaitTime=5 "),
            events.end());
  const std::vector<std::string> sections = LogBlock("SECTIONS INFO");
  ASSERT_EQ(sections.size(), 6u);
  EXPECT_EQ(sections[2], "name=a title=Core version=1.1 check=1 enable=1 desc=Main Shop");
  EXPECT_EQ(sections[3], "name=b title= version= check=0 enable=0 desc=");
}

// A description with more entries than a table holds is refused whole with one parse error:
// nothing is cut off and nothing of it is kept. At its size a table still reads.
TEST_F(StoreTest, ADescriptionBeyondATablesSizeIsRefusedWhole) {
  auto times = [](int n, const std::string& piece) {
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  auto doc = [](const std::string& general, const std::string& rest) {
    return "<UPDATEINFO><GENERAL><VERSION>2</VERSION>" + general + "</GENERAL>" + rest +
           "</UPDATEINFO>";
  };
  std::string nested;
  for (int i = 0; i <= CUpdateInfo::kMaxSectionDepth; ++i) {
    nested = "<SECTION name=\"s" + std::to_string(i) + "\">" + nested + "</SECTION>";
  }
  const std::string file = "<FILE name=\"f\"/>";
  const std::string ini =
      "<ITEM><LOCATION>a.ini</LOCATION><GROUP>g</GROUP><KEY>k</KEY>"
      "<VALUE>v</VALUE></ITEM>";
  const std::string shortcut =
      "<SHORTCUT><TARGETFILE>t</TARGETFILE><LINKFILE>l</LINKFILE>"
      "</SHORTCUT>";
  struct Case {
    const char* what;
    std::string xml;
    const char* error;
  };
  const std::string no_self_update = "<SELFUPDATE>false</SELFUPDATE>";
  const Case cases[] = {
      {"files",
       doc(no_self_update, "<FILES>" + times(CUpdateInfo::kMaxFiles + 1, file) + "</FILES>"),
       "more than 65536 files"},
      {"files and the bitmaps entry",
       doc(no_self_update,
           "<FILES>" + times(CUpdateInfo::kMaxFiles, file) + "</FILES><POPUPMENU/>"),
       "more than 65536 files"},
      // A self-update (the default) adds a file entry and an EVENT_ONCLOSE action after the
      // parse: a description that leaves no place for them is refused, never cut later.
      {"files and the self-update entry",
       doc("", "<FILES>" + times(CUpdateInfo::kMaxFiles, file) + "</FILES>"),
       "more than 65536 files with the self-update entry"},
      {"close actions and the self-update run",
       doc("", "<EVENTS><ONCLOSE>" + times(CEventData::kMaxActions, "<ACTION type=\"close\"/>") +
                   "</ONCLOSE></EVENTS>"),
       "event EVENT_ONCLOSE: more than 1024 actions with the self-update run"},
      {"actions of a file",
       doc("", "<FILES><FILE name=\"f\">" +
                   times(CFileData::kMaxActions + 1,
                         "<ACTION type=\"delete\"><LOCATION>x</LOCATION></ACTION>") +
                   "</FILE></FILES>"),
       "file f: more than 1024 actions"},
      {"download locations",
       doc("", "<FILES><FILE name=\"d\"><ACTION type=\"download\">" +
                   times(CFileActionDownload::kMaxLocations + 1,
                         "<LOCATION>http://127.0.0.1/x</LOCATION>") +
                   "</ACTION></FILE></FILES>"),
       "file d: more than 100 download locations"},
      {"constants",
       doc(
           "", "<CONSTANTS>" +
                   [&] {
                     std::string c;
                     for (int i = 0; i <= CUpdateInfo::kMaxConstants; ++i) {
                       c += "<CONSTANT name=\"c" + std::to_string(i) + "\" value=\"v\"/>";
                     }
                     return c;
                   }() +
                   "</CONSTANTS>"),
       "more than 1024 constants"},
      {"rollback exclusions",
       doc("<ROLLBACKEXCLUDEEXT>" + times(CUpdateInfo::kMaxRollbackExcludes, "x;") +
               "</ROLLBACKEXCLUDEEXT>",
           ""),
       "more than 128 rollback exclusions"},
      {"ini items", doc("", "<INI>" + times(CUpdateInfo::kMaxIniItems + 1, ini) + "</INI>"),
       "more than 1024 ini items"},
      {"registry items",
       doc("", "<REGISTRY>" +
                   times(CUpdateInfo::kMaxRegistryItems + 1,
                         "<ITEM><KEY>HKCU\\a\\b</KEY><VALUE>v</VALUE></ITEM>") +
                   "</REGISTRY>"),
       "more than 1024 registry items"},
      {"event actions",
       doc("", "<EVENTS><ONCLOSE>" +
                   times(CEventData::kMaxActions + 1, "<ACTION type=\"close\"/>") +
                   "</ONCLOSE></EVENTS>"),
       "event EVENT_ONCLOSE: more than 1024 actions"},
      {"popup items",
       doc("", "<POPUPMENU>" +
                   times(CUpdateInfo::kMaxPopupItems + 1, "<ITEM><TEXT>t</TEXT></ITEM>") +
                   "</POPUPMENU>"),
       "more than 10 popup items"},
      {"shortcuts",
       doc("", "<SHORTCUTS>" + times(CUpdateInfo::kMaxShortcuts + 1, shortcut) + "</SHORTCUTS>"),
       "more than 1024 shortcuts"},
      {"sections",
       doc("", "<SECTIONS>" + times(CUpdateInfo::kMaxSections + 1, "<SECTION name=\"s\"/>") +
                   "</SECTIONS>"),
       "more than 1024 sections"},
      {"section depth", doc("", "<SECTIONS>" + nested + "</SECTIONS>"),
       "sections nested deeper than 32"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(CLog::GetInstance().Open(log_path_.string(), false));  // a fresh log
    EXPECT_FALSE(Parse(c.xml)) << c.what;
    EXPECT_EQ(LogLinesStartingWith("UPDATEFILE PARSE ERROR: "),
              std::vector<std::string>{std::string("UPDATEFILE PARSE ERROR: ") + c.error})
        << c.what;
    const CUpdateInfo& info = CUpdateInfo::GetInstance();
    EXPECT_EQ(info.GetFileCount(), 0) << c.what;
    EXPECT_EQ(info.GetVersion(), "") << c.what;
    EXPECT_EQ(CUpdateEvents::GetInstance().GetEvent(EVENT_ONCLOSE).GetActionCount(), 0) << c.what;
  }
  ASSERT_TRUE(
      Parse(doc(no_self_update, "<FILES>" + times(CUpdateInfo::kMaxFiles, file) + "</FILES>")));
  EXPECT_EQ(CUpdateInfo::GetInstance().GetFileCount(), CUpdateInfo::kMaxFiles);
  CUpdateInfo::GetInstance().Clear();
  // With a self-update, one place fewer: the entry it adds fits.
  ASSERT_TRUE(Parse(doc("", "<FILES>" + times(CUpdateInfo::kMaxFiles - 1, file) + "</FILES>")));
  EXPECT_EQ(CUpdateInfo::GetInstance().GetFileCount(), CUpdateInfo::kMaxFiles - 1);
}

// With rollback, a description whose backups would not fit into the restore journal is refused
// whole, before any installation; one that fills it exactly is read, and a path that two actions
// change needs one place.
TEST_F(StoreTest, BackupsBeyondTheJournalsRoomAreRefusedWhole) {
  // FILEs of up to 1024 deletes of the paths p0, p1, ..., p<n - 1>, with rollback.
  auto deletes = [](int n, const std::string& general, const std::string& more) {
    std::string files = "<FILE name=\"d\">";
    for (int i = 0; i < n; ++i) {
      if (i > 0 && i % CFileData::kMaxActions == 0) files += "</FILE><FILE name=\"d\">";
      files += "<ACTION type=\"delete\"><LOCATION>p" + std::to_string(i) + "</LOCATION></ACTION>";
    }
    return "<UPDATEINFO><GENERAL><VERSION>2</VERSION><ENABLEROLLBACK>true</ENABLEROLLBACK>" +
           general + "</GENERAL><FILES>" + files + "</FILE>" + more + "</FILES></UPDATEINFO>";
  };
  const int room = CRestoreJournal::kMaxEntries;
  // The self-update's copy takes the last place.
  EXPECT_FALSE(Parse(deletes(room, "", "")));
  EXPECT_EQ(LogLinesStartingWith("UPDATEFILE PARSE ERROR: "),
            std::vector<std::string>{
                "UPDATEFILE PARSE ERROR: more than 262144 backups with the self-update entry"});
  EXPECT_EQ(CUpdateInfo::GetInstance().GetFileCount(), 0);
  EXPECT_EQ(CUpdateInfo::GetInstance().GetVersion(), "");

  const std::string again =
      "<FILE name=\"again\"><ACTION type=\"copy\"><OLDLOCATION>x</OLDLOCATION>"
      "<NEWLOCATION>p0</NEWLOCATION></ACTION></FILE>";
  ASSERT_TRUE(Parse(deletes(room, "<SELFUPDATE>false</SELFUPDATE>", again)));
  EXPECT_EQ(CUpdateInfo::GetInstance().GetFileCount(), room / CFileData::kMaxActions + 1);
}

}  // namespace
}  // namespace brelvo

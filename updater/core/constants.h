// The updater's vocabulary: every word that the update description, the settings file and the
// command line use, defined once. Values are lower-case ASCII; modules compare against these and
// never spell the words inline. All are compile-time constants, safe to read from any thread.
#pragma once

#include <array>
#include <string_view>

namespace brelvo {

// Install action types: the `type` of an ACTION of a FILE in the update description.
inline constexpr std::string_view kActionCopy = "copy";
inline constexpr std::string_view kActionDelete = "delete";
inline constexpr std::string_view kActionDownload = "download";
inline constexpr std::string_view kActionIni = "ini";
inline constexpr std::string_view kActionRegister = "register";
inline constexpr std::string_view kActionRegistry = "registry";
inline constexpr std::string_view kActionRun = "run";
inline constexpr std::string_view kActionSetFileAttr = "setfileattr";
inline constexpr std::string_view kActionUnzip = "unzip";

// Check types of a FILE: how the version check decides that an installed file is out of date.
inline constexpr std::string_view kCheckDate = "date";
inline constexpr std::string_view kCheckDateTime = "datetime";
inline constexpr std::string_view kCheckHash = "hash";
inline constexpr std::string_view kCheckVersion = "version";

// Credential markers, replaced by the configured FTP and HTTP user names and passwords.
inline constexpr std::string_view kMarkerFtpPassword = "%ftppassword%";
inline constexpr std::string_view kMarkerFtpUserName = "%ftpusername%";
inline constexpr std::string_view kMarkerHttpPassword = "%httppassword%";
inline constexpr std::string_view kMarkerHttpUserName = "%httpusername%";

// Event action types: the `type` of an ACTION of an event in the update description.
inline constexpr std::string_view kEventActionClose = "close";
inline constexpr std::string_view kEventActionCloseApplication = "closeapplication";
inline constexpr std::string_view kEventActionRun = "run";
inline constexpr std::string_view kEventActionSetMode = "setmode";
inline constexpr std::string_view kEventActionShowNotifier = "shownotifier";
inline constexpr std::string_view kEventActionSkipNextTask = "skipnexttask";
inline constexpr std::string_view kEventActionStartNextTask = "startnexttask";
inline constexpr std::string_view kEventActionStopService = "stopservice";

// File attribute words of a "setfileattr" action.
inline constexpr std::string_view kAttributeArchive = "archive";
inline constexpr std::string_view kAttributeCompressed = "compressed";
inline constexpr std::string_view kAttributeHidden = "hidden";
inline constexpr std::string_view kAttributeReadOnly = "readonly";
inline constexpr std::string_view kAttributeSystem = "system";

// File names: restore information, installed sections (in the updater's folder), default settings.
inline constexpr std::string_view kFileRestoreInfo = "restoreinfo.xml";
inline constexpr std::string_view kFileInstalledSections = "sections_%name%.xml";
inline constexpr std::string_view kFileSettings = "updater.ini";

// Language choices: the empty text is the system's default language, "user" asks the user.
inline constexpr std::string_view kLanguageDefault = "";
inline constexpr std::string_view kLanguageUser = "user";

// Run modes: the run-mode setting and "-mode".
inline constexpr std::string_view kRunModeFull = "full";
inline constexpr std::string_view kRunModeHidden = "hidden";
inline constexpr std::string_view kRunModeSilent = "silent";
inline constexpr std::string_view kRunModeVerySilent = "verysilent";

// Command-line switches.
inline constexpr std::string_view kSwitchLanguage = "-language";
inline constexpr std::string_view kSwitchUpdateFile = "-updatefile";
inline constexpr std::string_view kSwitchTimeout = "-timeout";
inline constexpr std::string_view kSwitchAppName = "-appname";
inline constexpr std::string_view kSwitchAppVersion = "-appversion";
inline constexpr std::string_view kSwitchAppLocation = "-applocation";
inline constexpr std::string_view kSwitchAppRoot = "-approot";
inline constexpr std::string_view kSwitchMode = "-mode";
inline constexpr std::string_view kSwitchFtpUserName = "-ftpusername";
inline constexpr std::string_view kSwitchFtpPassword = "-ftppassword";
inline constexpr std::string_view kSwitchHttpUserName = "-httpusername";
inline constexpr std::string_view kSwitchHttpPassword = "-httppassword";
inline constexpr std::string_view kSwitchCheckConnection = "-checkconnection";
inline constexpr std::string_view kSwitchSelfUpdateLocation = "-selfupdatelocation";
inline constexpr std::string_view kSwitchUpdateSelector = "-updateselector";
inline constexpr std::string_view kSwitchSettingsFile = "-settingsfile";
inline constexpr std::string_view kSwitchRestore = "-restore";
inline constexpr std::string_view kSwitchProxySettings = "-proxysettings";
inline constexpr std::string_view kSwitchService = "-service";
inline constexpr std::string_view kSwitchLog = "-log";
inline constexpr std::string_view kSwitchCheckForUpdates = "-checkforupdates";

// The 21 switches in the order in which the settings register them with the parser.
inline constexpr std::array<std::string_view, 21> kCommandLineSwitches = {
    kSwitchLanguage,        kSwitchUpdateFile,         kSwitchTimeout,        kSwitchAppName,
    kSwitchAppVersion,      kSwitchAppLocation,        kSwitchAppRoot,        kSwitchMode,
    kSwitchFtpUserName,     kSwitchFtpPassword,        kSwitchHttpUserName,   kSwitchHttpPassword,
    kSwitchCheckConnection, kSwitchSelfUpdateLocation, kSwitchUpdateSelector, kSwitchSettingsFile,
    kSwitchRestore,         kSwitchProxySettings,      kSwitchService,        kSwitchLog,
    kSwitchCheckForUpdates};

// Path variables, replaced in texts by folder and settings values.
inline constexpr std::string_view kVarAppName = "%appname%";
inline constexpr std::string_view kVarAppPath = "%apppath%";
inline constexpr std::string_view kVarAppRoot = "%approot%";
inline constexpr std::string_view kVarOsAppDataRoot = "%osappdataroot%";
inline constexpr std::string_view kVarOsCommonAppDataRoot = "%oscommonappdataroot%";
inline constexpr std::string_view kVarOsDesktopAllUsersRoot = "%osdesktopallusersroot%";
inline constexpr std::string_view kVarOsDesktopCurrentUserRoot = "%osdesktopcurrentuserroot%";
inline constexpr std::string_view kVarOsMenuStartAllUsersRoot = "%osmenustartallusersroot%";
inline constexpr std::string_view kVarOsMenuStartCurrentUserRoot = "%osmenustartcurrentuserroot%";
inline constexpr std::string_view kVarOsProgramFilesRoot = "%osprogramfilesroot%";
inline constexpr std::string_view kVarOsQuickLaunchAllUsersRoot = "%osquicklaunchallusersroot%";
inline constexpr std::string_view kVarOsQuickLaunchCurrentUserRoot =
    "%osquicklaunchcurrentuserroot%";
inline constexpr std::string_view kVarOsSystemRoot = "%ossystemroot%";
inline constexpr std::string_view kVarOsTempRoot = "%ostemproot%";
inline constexpr std::string_view kVarOsUserProfileRoot = "%osuserprofileroot%";
inline constexpr std::string_view kVarOsWindowsDirectoryRoot = "%oswindowsdirectoryroot%";
inline constexpr std::string_view kVarUpdaterName = "%updatername%";
inline constexpr std::string_view kVarUpdaterPath = "%updaterpath%";
inline constexpr std::string_view kVarUpdaterRoot = "%updaterroot%";
inline constexpr std::string_view kVarUpdateServerConfigFileName = "%updateserverconfigfilename%";
inline constexpr std::string_view kVarUpdateServerConfigUrl = "%updateserverconfigurl%";
inline constexpr std::string_view kVarUpdateServerUrl = "%updateserverurl%";
inline constexpr std::string_view kVarUpdaterTempRoot = "%updatertemproot%";

// The 23 path variables, in the order of the log's path block.
inline constexpr std::array<std::string_view, 23> kPathVariables = {
    kVarAppName,
    kVarAppPath,
    kVarAppRoot,
    kVarOsAppDataRoot,
    kVarOsCommonAppDataRoot,
    kVarOsDesktopAllUsersRoot,
    kVarOsDesktopCurrentUserRoot,
    kVarOsMenuStartAllUsersRoot,
    kVarOsMenuStartCurrentUserRoot,
    kVarOsProgramFilesRoot,
    kVarOsQuickLaunchAllUsersRoot,
    kVarOsQuickLaunchCurrentUserRoot,
    kVarOsSystemRoot,
    kVarOsTempRoot,
    kVarOsUserProfileRoot,
    kVarOsWindowsDirectoryRoot,
    kVarUpdaterName,
    kVarUpdaterPath,
    kVarUpdaterRoot,
    kVarUpdateServerConfigFileName,
    kVarUpdateServerConfigUrl,
    kVarUpdateServerUrl,
    kVarUpdaterTempRoot};

// Proxy modes: values of the proxy type setting.
inline constexpr std::string_view kProxyAutoConfigUrl = "autoconfigurl";
inline constexpr std::string_view kProxyAutoDetect = "autodetect";
inline constexpr std::string_view kProxyDirectConnection = "directconnection";
inline constexpr std::string_view kProxyManual = "manual";

// Registry value types of a registry item of the update description.
inline constexpr std::string_view kRegistryBinary = "binary";
inline constexpr std::string_view kRegistryDword = "dword";
inline constexpr std::string_view kRegistryString = "string";

// Identity texts.
inline constexpr std::string_view kUpdaterVersion = "2.0.0.0";
// Self-update description used when the settings name none; the host is a deployment choice.
inline constexpr std::string_view kDefaultSelfUpdateLocation =
    "https://update.corvane.local/soft_update/updater_self_update_config.xml";
inline constexpr std::string_view kWebAddress = "https://www.corvane.local/brelvo";
// The translator of the built-in English texts, who also made the shipped packs.
inline constexpr std::string_view kBuiltInTranslator = "Corvane";

// Kept beside the shared declaration by the modules that use them.
// Resume time stamps of the transfer objects: the strftime form and "no time available".
inline constexpr std::string_view kResumeTimeFormat = "%Y%m%d%H%M%S";
inline constexpr std::string_view kResumeTimeNone = "19700101000000";
// Font style words, searched as substrings of the notifier's title-font style.
inline constexpr std::string_view kFontBold = "bold";
inline constexpr std::string_view kFontItalic = "italic";
inline constexpr std::string_view kFontStrikeOut = "strikeout";
inline constexpr std::string_view kFontUnderline = "underline";
// Message that a hyperlink label without an address sends to its parent window.
inline constexpr std::string_view kHyperlinkClickedMessage = "WM_HYPERLINK_CLICKED";

// The sections of the settings file.
inline constexpr std::string_view kUpdaterSection = "UPDATER";
inline constexpr std::string_view kUpdateInfoSection = "UPDATEINFO";
inline constexpr std::string_view kApplicationSection = "APPLICATION";
inline constexpr std::string_view kConnectionSection = "CONNECTION";
inline constexpr std::string_view kProxySection = "PROXY";
inline constexpr std::string_view kNotifySection = "NOTIFY";

}  // namespace brelvo

// The event actions of the update description, run on the process thread when the process
// reaches their event.

#include "platform/command_line_args.h"
#include "platform/file_system.h"
#include "platform/shell_execute.h"
#include "updater/core/constants.h"
#include "updater/core/dialogs.h"
#include "updater/core/functions.h"
#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/service_control.h"
#include "updater/core/settings.h"
#include "updater/core/text_helpers.h"
#include "updater/core/thread_messages.h"
#include "updater/process/update_process.h"
#include "updater/update/update_events.h"

namespace brelvo {

namespace {

// An empty path counts as missing without a look at the file system.
bool Exists(const std::string& path) {
  return !path.empty() && platform::InfoOf(ToNativePath(path)).Exists();
}

}  // namespace

// Works through the event's actions in list order. A branch that uses continue gives up its own
// action, while one that returns drops the rest of the list as well. Close, skip and start only
// post a message to this process, so the actions after them still run before it is handled. A type
// that matches no branch is passed over.
void CUpdateProcess::HandleEvent(int event) {
  CEventData& list = CUpdateEvents::GetInstance().GetEvent(event);
  const CFunctions& functions = CFunctions::GetInstance();
  for (int i = 0; i < list.GetActionCount(); ++i) {
    CAction& action = list.GetAction(i);
    const std::string& type = action.GetType();
    if (type == kEventActionClose) {
      Log().WriteLine("CUpdateProcess::HandleEvent - handle eventaction CLOSE");
      // The switch to the hidden interface comes before the lock, which would otherwise refuse it.
      // A setmode action later in the list is then refused.
      ChangeUserInterface(std::string(kRunModeHidden));
      change_allowed_ = false;
      // Once the installation is done or a finish was requested, closing counts as a normal end;
      // before that it cancels the run.
      Post(WMU_THREAD_ACTION, install_done_ || finish_requested_ ? THREAD_FINISH : THREAD_CANCEL,
           0);
    } else if (const auto* run = action.As<CEventActionRun>(); run != nullptr) {
      const std::string& location = run->GetLocation();
      // A run that waits for a copy (the self-update copier) runs only once the copy succeeded.
      if (!run->IsReady()) {
        Log().WriteLine(
            "CUpdateProcess::HandleEvent - EVENTACTION_RUN not started, its copy did "
            "not succeed (LOCATION:" +
            location + ")");
        continue;
      }
      // A missing program ends the whole event: in the list missing, b the program b is not
      // started, while in b, missing it already was. A URL has no file to look for.
      if (!functions.IsUrl(location) && !Exists(location)) return;
      Log().WriteLine("CUpdateProcess::HandleEvent - EVENTACTION_RUN  (LOCATION:" + location +
                      ")(PARAMETERS:" + run->GetParameters() + ")");
      const std::string folder = CPaths::GetLeftOfLast(location, "\\");
      // When GetLeftOfLast gives back the whole location there is no folder part, and an empty
      // start folder is passed.
      auto started = platform::ShellExecute(ToNativePath(location),
                                            platform::SplitCommandLine(run->GetParameters()),
                                            folder == location ? "" : ToNativePath(folder));
      // A failed start is not recorded and does not stop the actions that follow.
      if (started) started_programs_.push_back(*started);
    } else if (const auto* set_mode = action.As<CEventActionSetMode>(); set_mode != nullptr) {
      Log().WriteLine("CUpdateProcess::HandleEvent - EVENTACTION_SETMODE");
      ChangeUserInterface(set_mode->GetMode());
    } else if (type == kEventActionSkipNextTask) {
      Log().WriteLine("CUpdateProcess::HandleEvent - EVENTACTION_SKIPNEXTTASK");
      Post(WMU_THREAD_ACTION, THREAD_SKIPNEXTTASK, 0);
    } else if (type == kEventActionStartNextTask) {
      Log().WriteLine("CUpdateProcess::HandleEvent - EVENTACTION_STARTNEXTTASK");
      Post(WMU_THREAD_ACTION, THREAD_STARTNEXTTASK, 0);
    } else if (const auto* close = action.As<CEventActionCloseApplication>(); close != nullptr) {
      Log().WriteLine("CUpdateProcess::HandleEvent - EVENTACTION_CLOSEAPPLICATION");
      // Tested before the question, so the user is not asked about a program that isn't running.
      if (!functions.IsApplicationRunning(close->GetFileName())) continue;
      if (close->GetAskUser()) {
        const CLanguage& language = CLanguage::GetInstance();
        MessageDialogTexts texts;
        texts.caption = language.GetText(IDS_CONFIRMATION_CLOSEAPPLICATION_TITLE);
        texts.heading = language.GetText(IDS_CONFIRMATION_TITLE);
        texts.explanation = FormatLanguageText(
            language.GetText(IDS_CONFIRMATION_CLOSEAPPLICATION_EXPLANATION),
            {close->GetTitle(), CSettings::GetInstance().GetAppName(), close->GetTitle()});
        texts.first_button = language.GetText(IDS_GENERAL_YES);
        texts.second_button = language.GetText(IDS_GENERAL_NO);
        // Answering no has the same effect as a failed close below: ERROR_CLOSEAPP with the
        // application's title is posted and the remaining actions are dropped.
        if (!dialogs_.Confirm(texts)) {
          Post(WMU_ERROR, ERROR_CLOSEAPP, 0, close->GetTitle());
          return;
        }
      }
      if (!functions.CloseApplication(close->GetTitle(), close->GetFileName(),
                                      dialogs_.CloseApplicationDialog())) {
        Post(WMU_ERROR, ERROR_CLOSEAPP, 0, close->GetTitle());
        return;
      }
    } else if (const auto* stop = action.As<CEventActionStopService>(); stop != nullptr) {
      Log().WriteLine("CUpdateProcess::HandleEvent - EVENTACTION_STOPNTSERVICE");
      if (StopService(nullptr, stop->GetServiceName(), *services_)) {
        // Seconds become milliseconds in 64 bits, with a negative time taken as 0. The cap keeps
        // the cast from wrapping and stays below 0xFFFFFFFF, the Windows value for an endless
        // wait: 30 gives 30000, while 5000000 gives 5000000000 and is cut to 4294967294. The
        // result of the wait is not looked at, so a timeout does not stop the next action.
        const std::int64_t wait = std::max<std::int64_t>(0, stop->GetMaxWaitTime()) * 1000;
        WaitForServiceStatus(nullptr, stop->GetServiceName(), kServiceStopped,
                             static_cast<std::uint32_t>(std::min<std::int64_t>(wait, 0xFFFFFFFE)),
                             100, *services_);
      }
    } else if (const auto* note = action.As<CEventActionShowNotifier>(); note != nullptr) {
      // In any other mode this ends the event, so actions listed after a notifier run only in
      // silent mode.
      if (run_mode_ != kRunModeSilent) return;
      Log().WriteLine("CUpdateProcess::HandleEvent - EVENTACTION_SHOWNOTIFIER");
      PostToUserInterface(WMU_SHOW_NOTIFIER, 0, 0,
                          std::make_shared<const NotifierText>(
                              NotifierText{note->GetTitle(), note->GetDescription()}),
                          true);
    }
  }
}

}  // namespace brelvo

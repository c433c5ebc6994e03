/*
 * Sets notices up in the order they depend on each other: the receiver comes first because
 * listening creates the service name, which stays empty on failure and which the helper is handed
 * at launch.
 */
#include "engine/notifications/install.h"

#include "engine/notice_center/notice_center.h"
#include "engine/notifications/alerts_helper.h"
#include "engine/notifications/notice_receiver.h"
#include "platform/base/log.h"

namespace nc {

void InstallNotices(CefRefPtr<CefCommandLine> commandLine, const std::string& bundle) {
  ListenForHelperNotices();
  if (!notices::Install(SendNotice, true)) {
    base::Log(base::Level::kError, "NuvCore: no notification center to stand in for");
  }
  std::string bus = StartAlertsHelper(bundle, NoticeServiceName());
  if (!bus.empty()) commandLine->AppendSwitchWithValue("nuv-session-bus", bus);
}

}  // namespace nc

/*
 * Builds the command line the browser runs with and picks the helper program for its children.
 * Plain flags are simply appended, while list switches are read back, extended and written again,
 * so the owner's entries stay in front of the engine's. Child processes are told apart by their
 * type and utility sub-type switches alone.
 */
#include "engine/app/switch_policy.h"

namespace nc {
namespace {

// Appends the engine's names to the owner's value of a list switch: a comma joins them
// only when the owner gave a value.
void MergeList(CefRefPtr<CefCommandLine> commandLine, const char* name, const char* first,
               std::initializer_list<const char*> rest) {
  // An absent switch reads as empty, so the list then starts with the first name. The remaining
  // pieces bring their own leading commas: an owner's "Mine" with first "A" and rest ",B" gives
  // "Mine,A,B".
  std::string value = commandLine->GetSwitchValue(name).ToString();
  if (!value.empty()) value += ',';
  value += first;
  for (const char* more : rest) value += more;
  commandLine->AppendSwitchWithValue(name, value);
}

}  // namespace

void ApplyBrowserSwitchPolicy(CefRefPtr<CefCommandLine> commandLine, const std::string& dataRoot) {
  commandLine->AppendSwitchWithValue("profile-directory", "Default");
  for (const char* flag :
       {"no-first-run", "nuv-external-default-windows", "no-default-browser-check",
        "nuv-external-geolocation", "disable-stack-profiler"}) {
    commandLine->AppendSwitch(flag);
  }
  nuvcore::ApplyGpuStabilityPolicy(*commandLine);
  commandLine->AppendSwitch("nuv-plain-folder-upload");
  commandLine->AppendSwitch("disable-chrome-login-prompt");
  MergeList(commandLine, "disable-blink-features", "WebUSB,WebHID,Serial,WebBluetooth,FedCm",
            {",ScriptedSpeechRecognition,UnprefixedSpeechRecognition,WebShare,EyeDropperAPI"});
  // Adjacent literals join into one string, so a name that ends a line needs its comma inside the
  // quotes or it fuses with the next name.
  MergeList(commandLine, "disable-features", "HardwareMediaKeyHandling",
            {",NetworkTimeServiceQuerying,AimEnabled,AimServerEligibilityEnabled,"
             "TranslateRankerQuery,TranslateRankerEnforcement,OptimizationHints,"
             "OptimizationHintsFetching,OptimizationGuideModelDownloading,"
             "AutofillServerCommunication",
             ",PdfSaveToDrive", ",WebPayments"});
  for (const char* flag : {"disable-component-update", "disable-domain-reliability",
                           "disable-client-side-phishing-detection", "disable-sync"}) {
    commandLine->AppendSwitch(flag);
  }
  commandLine->AppendSwitchWithValue("optimization-guide-manifest-override",
                                     dataRoot + "/no-model-list");
  for (const char* flag :
       {"nuv-native-print", "nuv-extension-consent", "nuv-extension-desktop-media"}) {
    commandLine->AppendSwitch(flag);
  }
  // Chromium reads the colon form as a feature with a parameter: here V8PreconfigureOldGenSize is
  // set to 16.
  MergeList(commandLine, "enable-features",
            "NotifyCompositorOfWindowVisibilityOnMacOs,VizBufferQueueDiscardOnVisibilityChange",
            {",V8PreconfigureOldGen:V8PreconfigureOldGenSize/16", ",MacAccessibilityTextOperation",
             ",VideoPipForceTrustedForMediaPlaybackForTesting", ",WebContentsDiscard"});
}

bool IsNoticeService(CefRefPtr<CefCommandLine> commandLine) {
  return commandLine->GetSwitchValue("type").ToString() == "utility" &&
         commandLine->GetSwitchValue("utility-sub-type").ToString() ==
             "mac_notifications.mojom.MacNotificationProvider";
}

// Types are compared exactly, so a missing type, "Renderer" with a capital or another utility
// service gets the plain helper.
std::string HelperNameFor(CefRefPtr<CefCommandLine> childCommandLine) {
  std::string type = childCommandLine->GetSwitchValue("type").ToString();
  if (type == "renderer") return "NuvCore Helper (Renderer)";
  if (type == "gpu-process") return "NuvCore Helper (GPU)";
  return IsNoticeService(childCommandLine) ? "NuvCore Helper (Alerts)" : "NuvCore Helper";
}

}  // namespace nc

/*
 * Checks the switch policy on command lines parsed from argument lists, reading back the values it
 * leaves. The cases cover lists with and without owner entries, the addition to the dawn list, and
 * the choice of helper.
 */
#include "engine/app/switch_policy.h"

#include <gtest/gtest.h>

namespace nc {
namespace {

CefRefPtr<CefCommandLine> Parse(std::vector<const char*> args) {
  // InitFromArgv takes the first argument as the program name, so without this entry the first
  // switch would be lost.
  args.insert(args.begin(), "NuvCore");
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->InitFromArgv(static_cast<int>(args.size()), args.data());
  return commandLine;
}

TEST(SwitchPolicy, ListsStartWithTheEngineNamesWhenTheOwnerGaveNone) {
  CefRefPtr<CefCommandLine> commandLine = Parse({});
  ApplyBrowserSwitchPolicy(commandLine, "/data");
  // Comparing the whole value pins the order of the names and the commas between the joined
  // pieces.
  EXPECT_EQ(commandLine->GetSwitchValue("disable-features").ToString(),
            "HardwareMediaKeyHandling,NetworkTimeServiceQuerying,AimEnabled,"
            "AimServerEligibilityEnabled,TranslateRankerQuery,TranslateRankerEnforcement,"
            "OptimizationHints,OptimizationHintsFetching,OptimizationGuideModelDownloading,"
            "AutofillServerCommunication,PdfSaveToDrive,WebPayments");
  EXPECT_EQ(commandLine->GetSwitchValue("disable-blink-features").ToString(),
            "WebUSB,WebHID,Serial,WebBluetooth,FedCm,ScriptedSpeechRecognition,"
            "UnprefixedSpeechRecognition,WebShare,EyeDropperAPI");
  EXPECT_EQ(commandLine->GetSwitchValue("profile-directory").ToString(), "Default");
  EXPECT_EQ(commandLine->GetSwitchValue("optimization-guide-manifest-override").ToString(),
            "/data/no-model-list");
  EXPECT_EQ(commandLine->GetSwitchValue("disable-dawn-features").ToString(), "skip_validation");
  // A sample from each of the policy's three flag loops.
  for (const char* flag :
       {"no-first-run", "disable-sync", "nuv-extension-consent", "disable-component-update"}) {
    EXPECT_TRUE(commandLine->HasSwitch(flag)) << flag;
  }
}

TEST(SwitchPolicy, OwnerValuesComeFirstAndAreNeverTrimmed) {
  struct Case {
    const char* given;
    const char* expected_prefix;
  };
  // The owner's trailing comma is kept and the joining comma is still added, hence the doubled one
  // in the second case.
  const Case cases[] = {
      {"--enable-features=Mine", "Mine,NotifyCompositorOfWindowVisibilityOnMacOs,"},
      {"--enable-features=Mine,", "Mine,,NotifyCompositorOfWindowVisibilityOnMacOs,"},
  };
  for (const Case& c : cases) {
    CefRefPtr<CefCommandLine> commandLine = Parse({c.given});
    ApplyBrowserSwitchPolicy(commandLine, "/data");
    std::string value = commandLine->GetSwitchValue("enable-features").ToString();
    // A backward search from position 0 can only match at the start, so 0 means the value begins
    // with the prefix.
    EXPECT_EQ(value.rfind(c.expected_prefix, 0), 0u) << value;
    EXPECT_NE(value.back(), ',');
    EXPECT_NE(value.find(",WebContentsDiscard"), std::string::npos);
  }
}

TEST(SwitchPolicy, GpuStabilityAddsSkipValidationOnce) {
  // Pieces are compared without trimming: in the fourth case the leading space makes a different
  // name, so the plain one is appended. A trailing comma is reused, so "a," gets no second one.
  const std::pair<const char*, const char*> cases[] = {
      {"a,skip_validation,b", "a,skip_validation,b"},
      {"a,", "a,skip_validation"},
      {"a", "a,skip_validation"},
      {"a, skip_validation", "a, skip_validation,skip_validation"},
      {"", "skip_validation"},
  };
  for (const auto& [given, expected] : cases) {
    CefRefPtr<CefCommandLine> commandLine = Parse({});
    // The empty case leaves the switch absent instead of giving it an empty value.
    if (*given) commandLine->AppendSwitchWithValue("disable-dawn-features", given);
    nuvcore::ApplyGpuStabilityPolicy(*commandLine);
    EXPECT_EQ(commandLine->GetSwitchValue("disable-dawn-features").ToString(), expected) << given;
  }
}

TEST(SwitchPolicy, ChildProcessesRunFromTheirHelper) {
  // The last two fall through to the plain helper: a utility with another sub-type, and a type
  // that differs only in case.
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"--type=renderer"}, "NuvCore Helper (Renderer)"},
      {{"--type=gpu-process"}, "NuvCore Helper (GPU)"},
      {{"--type=utility", "--utility-sub-type=mac_notifications.mojom.MacNotificationProvider"},
       "NuvCore Helper (Alerts)"},
      {{"--type=utility", "--utility-sub-type=network.mojom.NetworkService"}, "NuvCore Helper"},
      {{"--type=Renderer"}, "NuvCore Helper"},
  };
  for (const auto& [args, helper] : cases) {
    EXPECT_EQ(HelperNameFor(Parse(args)), helper);
  }
}

}  // namespace
}  // namespace nc

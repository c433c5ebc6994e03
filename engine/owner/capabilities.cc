/*
 * Builds two values the owner reads about the browser: a fixed table of capabilities, with one
 * pair taken from the original-caller check, and a version string assembled from CEF's own
 * numbers.
 */
#include "engine/owner/capabilities.h"

#include <cstdio>

#include "engine/caller/original_caller.h"
#include "platform/cef/cef_version.h"

namespace nc {

Json NativeHookCapabilities() {
  // Asked once so that the two entries below agree: true goes with version 1, false with version
  // 0.
  bool callerReady = original_caller::Ready();
  // Some features are reported as booleans and others as numbers. JSON keeps true and 1 apart, so
  // changing the type of an entry changes what the owner receives.
  return {
      {"nativeOriginalPDFPresence", false},
      {"nativeOriginalPDFPresenceVersion", 0},
      {"nativeOriginalPDF", false},
      {"nativeOriginalPDFVersion", 0},
      {"nativeOriginalCallerAuthenticated", callerReady},
      {"nativeOriginalCallerVersion", callerReady ? 1 : 0},
      {"nativeRemoteRead", false},
      {"nativeAudible", 1},
      {"nativeMediaSession", 1},
      {"nativeCaptureActivity", 1},
      {"nativeDisplaySource", 1},
      {"nativeVideoPiP", 1},
      {"downloadProvenance", 1},
      {"externalFocus", 1},
      {"nativeTextInput", 1},
      {"nativeTextFocus", false},
      {"nativeTextFocusVersion", 0},
      {"nativeGroupApprovals", false},
      {"nativeGroupApprovalVersion", 0},
      {"nativeGroupOwnerVersion", 0},
      {"nativeGroupSources", false},
      {"nativeGroupSourcesVersion", 0},
      {"nativeGroupSnapshots", false},
      {"nativeGroupSnapshotVersion", 0},
      {"nativeFullMutationFence", false},
      {"nativeFullStorageFence", false},
      {"nativeMixedWKSwitch", false},
      {"nativeAtomicSwitchCommit", false},
      {"backgroundColor", 1},
      {"selectMenu", 1},
      {"privateExtensions", true},
      {"extensionPopups", 1},
      {"extensionTabMetadata", 1},
      {"externalExtensionAction", 1},
      {"extensionCommands", true},
      {"extensionActionMenu", 1},
      {"extensionOmnibox", 1},
      {"sidePanelOptions", 1},
      {"nativeExternalPages", 1},
      {"nativeTabModel", 1},
      {"nativeDiscard", 1},
      {"extensionConsent", true},
      {"webauthnProxy", 1},
      {"geolocationSource", true},
      {"verifiedCrxInstall", 1},
      {"nativePrint", 1},
      {"nativeClosePreflight", 1},
      {"resizeAck", 1},
  };
}

std::string ChromiumVersion() {
  char text[64];
  // Entries 4 to 7 are Chromium's numbers; the lower ones describe CEF itself. Four ints of at
  // most 11 characters, three dots and the terminator need 48 bytes, which fits in 64.
  snprintf(text, sizeof text, "%d.%d.%d.%d", cef_version_info(4), cef_version_info(5),
           cef_version_info(6), cef_version_info(7));
  return text;
}

}  // namespace nc

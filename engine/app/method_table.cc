/*
 * Maps the name of each owner request to the function that answers it. The builders below make the
 * rows of one constant table, which FindMethod searches from the top, so a row's place matters as
 * well as its name. Rows ahead of the tab gate hold handlers that take just the params and the
 * request id; rows after it hold handlers that also take the tab named in the params. A family row
 * catches the names under its prefix that no earlier row took. The table is fixed at compile time
 * and holds no state between requests.
 */
#include "engine/app/method_table.h"

#include "engine/accessibility/accessibility_requests.h"
#include "engine/app/energy_saver.h"
#include "engine/app/engine_requests.h"
#include "engine/app/geolocation.h"
#include "engine/app/group_switch_requests.h"
#include "engine/app/poll_tick.h"
#include "engine/app/tab_groups.h"
#include "engine/app/webauthn.h"
#include "engine/blocking/owner_html.h"
#include "engine/blocking/page_action.h"
#include "engine/blocking/read_pages.h"
#include "engine/blocking/shield_config.h"
#include "engine/extensions/action_requests.h"
#include "engine/extensions/asks.h"
#include "engine/extensions/bridge_requests.h"
#include "engine/extensions/extension_open.h"
#include "engine/extensions/management.h"
#include "engine/extensions/native_hooks.h"
#include "engine/extensions/popup_requests.h"
#include "engine/extensions/toolbar_diagnostics.h"
#include "engine/extensions/ui_reports.h"
#include "engine/extensions/verified_install.h"
#include "engine/hosting/hosting_requests.h"
#include "engine/input/input_send.h"
#include "engine/input/page_zoom.h"
#include "engine/input/pointer.h"
#include "engine/inspect/devtools_open.h"
#include "engine/lifecycle/close_batch.h"
#include "engine/lifecycle/close_requests.h"
#include "engine/lifecycle/discard.h"
#include "engine/lifecycle/freeze.h"
#include "engine/media/capture.h"
#include "engine/media/media_requests.h"
#include "engine/media/media_session.h"
#include "engine/media/picture_in_picture.h"
#include "engine/menus/menu_requests.h"
#include "engine/notifications/notice_requests.h"
#include "engine/page/downloads.h"
#include "engine/page/find.h"
#include "engine/page/focus.h"
#include "engine/page/image_data.h"
#include "engine/page/navigation.h"
#include "engine/page/original_pdf.h"
#include "engine/page/page_certificate.h"
#include "engine/page/pdf_streams.h"
#include "engine/page/print_requests.h"
#include "engine/page/select_menu.h"
#include "engine/page/snapshot.h"
#include "engine/page/test_requests.h"
#include "engine/presentation/emulation.h"
#include "engine/presentation/font_preferences.h"
#include "engine/push/push_door.h"
#include "engine/questions/file_reply.h"
#include "engine/questions/permissions.h"
#include "engine/questions/question_requests.h"
#include "engine/scripting/agent_frames.h"
#include "engine/scripting/bundles.h"
#include "engine/scripting/evaluation.h"
#include "engine/scripting/file_offers.h"
#include "engine/scripting/readiness.h"
#include "engine/scripting/script_requests.h"
#include "engine/site_data/cookie_requests.h"
#include "engine/site_data/origin_data.h"
#include "engine/site_data/settings_pages.h"
#include "engine/site_data/site_cookies.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab_requests.h"

namespace nc {
namespace {

// Fills in only the tabless handler and leaves the tab handler at its default, which is how a row
// shows that it needs no tab. Such a handler is given the params and the id but not the method
// name, so two names that share one, as "extension.tabs.snapshot" and "extension.tabs.reply" do,
// look the same to it apart from their params. Families without a tab have no builder and are
// written out in the table.
constexpr Method WithoutTab(std::string_view name, TablessHandler handler) {
  return Method{.name = name, .withoutTab = handler};
}

// The handler takes a Tab by reference, so the tab has to be found before the call, and a request
// that names no existing tab cannot get this far. The prefix of a name does not tell which kind of
// row it needs: "page.originalPDF.cancel" works without a tab, while "page.originalPDF.observe"
// needs one. Choose the builder by the handler's signature and put the row on the matching side of
// the gate.
constexpr Method WithTab(std::string_view name, TabHandler handler) {
  return Method{.name = name, .withTab = handler};
}

// Input into a popup brings the poll tick forward: its pass publishes what the input
// changed in the popup's text input.
void PopupInputAndHurry(Tab& tab, const Json& params, const std::string& id) {
  // Input has to be handled first, since the hurried pass is there to publish what this input
  // changed. In the other order the pass could be asked for before there was anything new to find.
  PopupInput(tab, params, id);
  // Runs whatever PopupInput made of the request, because that function returns nothing to decide
  // by. The cost of input that changed nothing is one early poll.
  PollHurry();
}

// The three methods a Chromium-created tab may use before "tab.adopt".
constexpr Method BeforeAdoption(std::string_view name, TabHandler handler) {
  // The flag is set for "tab.adopt", "tab.close" and "tab.state", so that the owner can take over,
  // refuse or look at a tab that Chromium opened by itself. The other builders leave it at its
  // default. Were "tab.adopt" built with WithTab, the request that ends the wait for adoption
  // would itself have to wait for it.
  return Method{.name = name, .withTab = handler, .beforeAdoption = true};
}

// A family of methods: every name that begins with `prefix` and no earlier row took.
constexpr Method FamilyWithTab(std::string_view prefix, TabHandler handler) {
  // The row has to stand below the exact rows that share its prefix. "ext.bridge.files" meets its
  // own row first and goes to BridgeFiles, while a name such as "ext.bridge.other" passes them all
  // and ends at BridgeUnknown. Placed above them, this row would take every bridge request. The
  // prefix ends in a dot, so "ext.bridge" alone is not part of the family. As the handler takes a
  // tab, even an unknown bridge method needs one.
  return Method{.name = prefix, .family = true, .withTab = handler};
}

// Only the methods built so far have rows; each method still to come takes its row at
// its own place in this order, so that families and the tab gate keep answering as they
// do.
constexpr Method kMethods[] = {
    // Methods that need no tab.
    WithoutTab("debug.windowPoll", WindowPoll),
    WithoutTab("originalCaller.diagnostic", OriginalCallerDiagnostic),
    WithoutTab("transport.metrics", TransportMetrics),
    WithoutTab("scripts.define", ScriptsDefine),
    WithoutTab("scripts.forget", ScriptsForget),
    WithoutTab("shutdown", ShutdownRequest),
    WithoutTab("read.page.create", ReadPageCreate),
    WithoutTab("read.page.revoke", ReadPageRevoke),
    WithoutTab("read.page.close", ReadPageClose),
    Method{.name = "read.page.", .family = true, .withoutTab = ReadPageOther},
    WithoutTab("profile.open", ProfileOpen),
    WithoutTab("extension.open", ExtensionOpen),
    WithoutTab("extension.consent.capabilities", ExtensionConsentCapabilities),
    WithoutTab("extension.tabs.snapshot", ExtensionTabOperationRequest),
    WithoutTab("extension.tabs.reply", ExtensionTabOperationRequest),
    WithoutTab("extension.consent.reply", ConsentReply),
    WithoutTab("extension.desktopMedia.reply", DesktopMediaReply),
    WithoutTab("tabs.group", TabsGroupRequest),
    WithoutTab("shield.configure", ShieldConfigure),
    WithoutTab("power.energySaver", EnergySaverRequest),
    WithoutTab("profile.close", ProfileClose),
    WithoutTab("settings.open", SettingsOpen),
    WithoutTab("tab.create", TabCreate),
    WithoutTab("notification.answer", SiteNoticeRequest),
    WithoutTab("download.published", DownloadPublished),
    WithoutTab("download.destination", DownloadDestination),
    WithoutTab("download.cancel", DownloadCancel),
    WithoutTab("download.resume", DownloadResume),
    WithoutTab("webauthn.respond", WebAuthnRespond),
    WithoutTab("geolocation.permission", GeolocationPermission),
    WithoutTab("geolocation.position", GeolocationPosition),
    WithoutTab("geolocation.error", GeolocationError),
    Method{.name = "geolocation.", .family = true, .withoutTab = GeolocationOther},
    WithoutTab("page.originalPDF.cancel", OriginalPDFCancelOrClose),
    WithoutTab("page.originalPDF.close", OriginalPDFCancelOrClose),
    WithoutTab("push.deliver", PushDeliver),
    WithoutTab("switch.group.sources", SwitchGroupSources),
    WithoutTab("switch.group.native", SwitchGroupNative),
    WithoutTab("tabs.close.commit", TabsCloseCommit),
    WithoutTab("permission.set", PermissionSet),
    // The tab gate; then the methods that act on params."tab".
    WithTab("tab.readiness", Readiness),
    WithTab("devtools.open", DevToolsOpen),
    WithTab("devtools.close", DevToolsClose),
    WithTab("page.crashForTesting", CrashForTesting),
    WithTab("page.cdpForTesting", CDPForTesting),
    WithTab("question.reply", QuestionReply),
    WithTab("history.read", HistoryRead),
    WithTab("history.go", HistoryGo),
    WithTab("media.read", MediaRead),
    WithTab("media.action", MediaAction),
    WithTab("page.exitFullscreen", PageExitFullscreen),
    WithTab("menu.reply", MenuReply),
    WithTab("tab.loadHTML", TabLoadHTML),
    WithTab("input.text.native", InputTextNative),
    WithTab("permission.state", PermissionState),
    BeforeAdoption("tab.adopt", TabAdopt),
    BeforeAdoption("tab.close", TabClose),
    WithTab("tab.navigate", TabNavigate),
    WithTab("tab.back", TabBack),
    WithTab("tab.forward", TabForward),
    WithTab("tab.reload", TabReload),
    WithTab("tab.stop", TabStop),
    WithTab("media.mute", MediaMute),
    WithTab("page.zoom", PageZoom),
    WithTab("file.reply", FileReply),
    WithTab("file.nativeSource", FileNativeSource),
    WithTab("page.killRenderer", KillRenderer),
    BeforeAdoption("tab.state", TabState),
    WithTab("tab.resize", TabResize),
    WithTab("tab.visible", TabVisible),
    WithTab("dialog.reply", DialogReply),
    WithTab("page.frame", PageFrame),
    WithTab("input.send", InputSend),
    WithTab("input.drag", DragRequest),
    WithTab("page.certificate", PageCertificateRequest),
    WithTab("page.emulate", PageEmulate),
    WithTab("page.minimumFont", PageMinimumFont),
    WithTab("page.fonts", PageFamilies),
    WithTab("tab.accessibility", AccessibilityRequest),
    WithTab("tab.place", AccessibilityPlace),
    WithTab("page.snapshot", PageSnapshot),
    WithTab("page.tone", PageTone),
    WithTab("agents.frames", AgentFrames),
    WithTab("files.offer", FilesOffer),
    WithTab("page.actionReply", PageActionReply),
    WithTab("shield.status", ShieldStatusRequest),
    WithTab("scripts.install", ScriptsInstall),
    WithTab("scripts.appearance", ScriptsAppearance),
    WithTab("scripts.input", ScriptsInput),
    WithTab("scripts.reply", ScriptsReply),
    WithTab("scripts.evaluate", ScriptsEvaluate),
    WithTab("scripts.status", ScriptsStatus),
    WithTab("scripts.frames", ScriptsFrames),
    WithTab("script.document", ScriptDocument),
    WithTab("script.evaluate", ScriptEvaluate),
    WithTab("script.bind", ScriptBind),
    WithTab("page.download", PageDownload),
    WithTab("page.imageData", PageImageData),
    WithTab("page.replaceMisspelling", PageReplaceMisspelling),
    WithTab("page.originalPDF.observe", OriginalPDFObserve),
    WithTab("page.originalPDF.state", OriginalPDFUnavailable),
    WithTab("page.originalPDF.export", OriginalPDFUnavailable),
    WithTab("page.originalPDF.read", OriginalPDFUnavailable),
    WithTab("print.source.release", PrintSourceRelease),
    WithTab("page.find.stop", PageFindStop),
    WithTab("page.find", PageFind),
    WithTab("page.printPDF", PagePrintPDF),
    WithTab("page.pdf.source", PagePDFSource),
    WithTab("page.pdf.read", PagePDFRead),
    WithTab("page.pdf.close", PagePDFClose),
    WithTab("media.pip.state", PictureInPictureState),
    WithTab("media.pip.control", PictureInPictureControl),
    WithTab("media.capture.grant", CaptureGrant),
    WithTab("media.capture.switch", CaptureSwitch),
    WithTab("media.capture.state", CaptureState),
    WithTab("media.capture.stop", CaptureStop),
    WithTab("media.session.state", MediaSessionState),
    WithTab("media.session.action", MediaSessionAction),
    WithTab("tab.focus", TabFocus),
    WithTab("select.reply", SelectReply),
    WithTab("tab.discard", TabDiscardRequest),
    WithTab("tab.restore", TabRestore),
    WithTab("tab.freeze", TabFreeze),
    WithTab("print.finish", PrintFinish),
    WithTab("tab.textInput", TabTextInputRequest),
    WithTab("tab.close.prepare", TabClosePrepare),
    WithTab("tab.close.cancel", TabCloseCancel),
    WithTab("tab.tryClose", TabTryClose),
    WithTab("page.beforeUnloadListeners", PageBeforeUnloadListeners),
    WithTab("drm.cookies.get", CookiesGet),
    WithTab("drm.cookies.set", CookiesSet),
    WithTab("drm.cookies.setBatch", CookiesSetBatch),
    WithTab("drm.cookies.delete", CookiesDelete),
    WithTab("settings.run", SettingsRun),
    WithTab("settings.forgetUse", SettingsForgetUse),
    WithTab("site.cookies.clear", SiteCookiesClear),
    WithTab("site.origin.clear", SiteOriginClear),
    WithTab("extension.installCrx", ExtensionInstallCrx),
    WithTab("extension.actionMenu", ExtensionActionMenu),
    WithTab("extension.actionMenu.run", ExtensionActionMenuRun),
    WithTab("extension.omnibox", ExtensionOmnibox),
    WithTab("extension.action.open", ExtensionActionOpen),
    WithTab("extension.command.run", ExtensionCommandRun),
    WithTab("popup.input", PopupInputAndHurry),
    WithTab("popup.close", PopupClose),
    WithTab("popup.focus", PopupFocus),
    WithTab("popup.anchor", PopupAnchor),
    WithTab("extension.load", ExtensionLoad),
    WithTab("ext.actions.state", ExtensionActionsState),
    WithTab("ext.actions.openPopup", ExtensionActionsOpenPopup),
    WithTab("extension.list", ExtensionList),
    WithTab("extension.review", ExtensionReview),
    WithTab("extension.setEnabled", ExtensionSetEnabled),
    WithTab("extension.access", ExtensionAccess),
    WithTab("extension.incognito", ExtensionIncognito),
    WithTab("extension.userScripts", ExtensionUserScripts),
    WithTab("extension.command", ExtensionCommand),
    WithTab("extension.remove", ExtensionRemove),
    WithTab("extension.removalState", ExtensionRemovalState),
    WithTab("extension.checkUpdates", ExtensionCheckUpdates),
    WithTab("ext.bridge.catalog", BridgeCatalogRequest),
    WithTab("ext.bridge.register", BridgeRegister),
    WithTab("ext.bridge.unregister", BridgeUnregister),
    WithTab("ext.bridge.files", BridgeFiles),
    WithTab("ext.bridge.invoke", BridgeInvoke),
    WithTab("ext.bridge.reply", BridgeReply),
    WithTab("ext.bridge.testingSleep", BridgeTestingSleep),
    FamilyWithTab("ext.bridge.", BridgeUnknown),
    WithTab("extension.actions", ExtensionActions),
    WithTab("extension.pressAction", ExtensionPressAction),
};

}  // namespace

// Hands out a view of the table itself, in search order and without a copy. The array is constant
// and has static storage, so the view stays valid for the life of the process and its rows cannot
// be changed through it.
std::span<const Method> MethodTable() { return kMethods; }

// Goes through the rows in order and stops at the first match. For "geolocation.position" that is
// its own row; a name such as "geolocation.other" passes the three exact rows and is taken by the
// "geolocation." family after them. A second row with the same name further down would never be
// reached, so a new method must not reuse a name or stand below a family that covers it.
const Method* FindMethod(std::string_view method) {
  for (const Method& row : kMethods) {
    // The loop variable is a reference, so this is the address of the table's own row and stays
    // valid after the return. With a copy as loop variable the pointer would dangle. The caller
    // does not own the row and must not free it.
    if (row.Matches(method)) return &row;
  }
  // Reached only by a name that neither an exact row nor a family takes, an empty name included.
  // The caller has to check for null before it uses the row. Unknown names under "read.page.",
  // "geolocation." and "ext.bridge." do not get here, as their families answer them.
  return nullptr;
}

}  // namespace nc

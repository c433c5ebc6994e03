#include "engine/app/method_table.h"

#include "engine/accessibility/accessibility_requests.h"
#include "engine/app/engine_requests.h"
#include "engine/capture/downloads.h"
#include "engine/capture/find.h"
#include "engine/capture/original_pdf.h"
#include "engine/capture/pdf_streams.h"
#include "engine/capture/snapshot.h"
#include "engine/hosting/hosting_requests.h"
#include "engine/input/input_send.h"
#include "engine/input/page_zoom.h"
#include "engine/input/pointer.h"
#include "engine/notices/notice_requests.h"
#include "engine/page/navigation.h"
#include "engine/page/test_requests.h"
#include "engine/presentation/emulation.h"
#include "engine/questions/question_requests.h"
#include "engine/scripting/bundles.h"
#include "engine/scripting/evaluation.h"
#include "engine/scripting/readiness.h"
#include "engine/scripting/script_requests.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab_requests.h"

namespace nc {
namespace {

constexpr Method WithoutTab(std::string_view name, TablessHandler handler) {
  return Method{.name = name, .withoutTab = handler};
}

constexpr Method WithTab(std::string_view name, TabHandler handler) {
  return Method{.name = name, .withTab = handler};
}

// The three methods a Chromium-created tab may use before "tab.adopt".
constexpr Method BeforeAdoption(std::string_view name, TabHandler handler) {
  return Method{.name = name, .withTab = handler, .beforeAdoption = true};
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
    WithoutTab("profile.open", ProfileOpen),
    WithoutTab("profile.close", ProfileClose),
    WithoutTab("settings.open", SettingsOpen),
    WithoutTab("tab.create", TabCreate),
    WithoutTab("notification.answer", SiteNoticeRequest),
    WithoutTab("download.published", DownloadPublished),
    WithoutTab("download.destination", DownloadDestination),
    WithoutTab("download.cancel", DownloadCancel),
    WithoutTab("download.resume", DownloadResume),
    WithoutTab("page.originalPDF.cancel", OriginalPDFCancelOrClose),
    WithoutTab("page.originalPDF.close", OriginalPDFCancelOrClose),
    // The tab gate; then the methods that act on params."tab".
    WithTab("tab.readiness", Readiness),
    WithTab("page.crashForTesting", CrashForTesting),
    WithTab("page.cdpForTesting", CDPForTesting),
    WithTab("question.reply", QuestionReply),
    WithTab("history.read", HistoryRead),
    WithTab("history.go", HistoryGo),
    BeforeAdoption("tab.adopt", TabAdopt),
    BeforeAdoption("tab.close", TabClose),
    WithTab("tab.navigate", TabNavigate),
    WithTab("tab.back", TabBack),
    WithTab("tab.forward", TabForward),
    WithTab("tab.reload", TabReload),
    WithTab("tab.stop", TabStop),
    WithTab("page.zoom", PageZoom),
    WithTab("page.killRenderer", KillRenderer),
    BeforeAdoption("tab.state", TabState),
    WithTab("tab.resize", TabResize),
    WithTab("tab.visible", TabVisible),
    WithTab("dialog.reply", DialogReply),
    WithTab("page.frame", PageFrame),
    WithTab("input.send", InputSend),
    WithTab("input.drag", DragRequest),
    WithTab("page.emulate", PageEmulate),
    WithTab("tab.accessibility", AccessibilityRequest),
    WithTab("tab.place", AccessibilityPlace),
    WithTab("page.snapshot", PageSnapshot),
    WithTab("page.tone", PageTone),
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
};

}  // namespace

std::span<const Method> MethodTable() { return kMethods; }

const Method* FindMethod(std::string_view method) {
  for (const Method& row : kMethods) {
    if (row.Matches(method)) return &row;
  }
  return nullptr;
}

}  // namespace nc

/*
 * Opens one of the browser's own pages in a tab, evaluates an expression there and closes the tab
 * again. Each try either finishes, reports that the tab is gone, or queues the next try, with the
 * shared run state carried from step to step.
 */
#include "engine/scripting/internal_page.h"

#include "engine/scripting/worlds.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_requests.h"
#include "platform/dispatch/dispatch.h"

namespace nc {

namespace {

// How long the engine waits for a browser page to answer, in steps.
constexpr double kInternalPageStep = 0.1;
// 150 waits of 0.1 seconds give about 15 seconds, plus the time the evaluations themselves take.
constexpr int kInternalPageSteps = 150;

struct InternalPageRun {
  std::string key;
  std::string url;
  std::string expression;
  InternalPageDone done;
};

void CloseInternalPage(const std::string& key) {
  Tab* found = FindLiveTab(key);
  if (!found || !found->browser) return;
  // Marked before the close begins, so that a try still queued sees a closing tab and stops.
  found->lifecycle.closing = true;
  found->browser->GetHost()->CloseBrowser(true);
}

void TryInternalPage(std::shared_ptr<InternalPageRun> run, int step) {
  auto finish = [run](const Json& value, const std::optional<std::string>& error) {
    // The tab is told to close before the caller hears the result, so the callback need not clean
    // up.
    CloseInternalPage(run->key);
    run->done(value, error);
  };
  auto retry = [run, step, finish](const std::string& error) {
    if (step >= kInternalPageSteps) {
      finish(Json(), "The browser's page " + run->url + " did not answer: " + error);
      return;
    }
    dispatch::MainQueue::PostAfter(kInternalPageStep,
                                   [run, step] { TryInternalPage(run, step + 1); });
  };
  Tab* found = FindTab(run->key);
  // Nothing is left to close here, so the caller is told directly instead of through finish.
  if (!found || found->lifecycle.closing) {
    run->done(Json(), "The browser's page " + run->url + " closed");
    return;
  }
  Tab& tab = *found;
  // Until the page's own document is there, an evaluation would run in the blank one.
  if (!tab.browser || !tab.browser->GetMainFrame()->GetURL().ToString().starts_with(run->url)) {
    retry("not loaded");
    return;
  }
  Eval(tab, run->expression, 0,
       [retry, finish](const std::optional<Json>& result, const std::optional<std::string>& error) {
         if (error) {
           // A failed evaluation is tried again, so the expression may run more than once and
           // should tolerate that.
           retry(*error);
           return;
         }
         finish(result ? result->value("/result/value"_json_pointer, Json()) : Json(),
                std::nullopt);
       });
}

}  // namespace

void RunInInternalPage(const std::string& profile, const std::string& url,
                       const std::string& expression, InternalPageDone done) {
  std::string key = Create(profile, url, "", true);
  // An empty key means that no tab was made, so the caller is answered at once and no try is
  // queued.
  if (key.empty()) {
    done(Json(), "The browser's page " + url + " cannot be opened");
    return;
  }
  TryInternalPage(std::make_shared<InternalPageRun>(InternalPageRun{key, url, expression, done}),
                  0);
}

}  // namespace nc

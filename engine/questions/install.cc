#include "engine/questions/install.h"

#include "engine/questions/dialogs.h"
#include "engine/questions/permissions.h"
#include "engine/questions/question_table.h"
#include "engine/questions/sign_in.h"
#include "engine/tabs/client_handlers.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

// A tab's questions belong to its document: a new document, a lost renderer or the
// tab's end leaves nothing for an answer to act on.
class QuestionTabObserver : public TabObserver {
 public:
  void OnMainFrameLoadStart(Tab& tab) override { CancelQuestions(tab.key); }
  void OnRendererGone(int browserId) override {
    auto key = browserIndex.find(browserId);
    if (key != browserIndex.end()) CancelQuestions(key->second);
  }
  void OnBrowserClosing(int, Tab* tab) override {
    if (!tab) return;
    CancelQuestions(tab->key);
    ForgetSignInFailures(tab->key);
  }
};

}  // namespace

void InstallQuestions() {
  static QuestionTabObserver observer;
  AddTabObserver(&observer);
  RegisteredClientHandlers().jsDialog = new JSDialogs();
  RegisteredClientHandlers().permission = new PermissionPrompts();
  RegisteredClientHandlers().signIn = new SignIn();
}

}  // namespace nc

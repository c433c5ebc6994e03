#include "engine/questions/install.h"

#include "engine/questions/certificates.h"
#include "engine/questions/dialogs.h"
#include "engine/questions/file_choosers.h"
#include "engine/questions/permissions.h"
#include "engine/questions/question_table.h"
#include "engine/questions/questions_state.h"
#include "engine/questions/sign_in.h"
#include "engine/tabs/client_handlers.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

// A tab's questions belong to its document: a new document, a lost renderer or the
// tab's end leaves nothing for an answer to act on.
class QuestionTabObserver : public TabObserver {
 public:
  void OnMainFrameLoadStart(Tab& tab) override {
    CancelQuestions(tab.key);
    CancelFilePick(tab.key);
    // Credentials refused count against the document that asked for them.
    ForgetSignInFailures(tab.key);
  }
  // The owner's panel belongs to a tab on screen.
  void OnTabHidden(Tab& tab, bool keep) override {
    if (!keep) CancelFilePick(tab.key);
  }
  void OnRendererGone(int browserId) override {
    std::string key = KeyOfBrowser(browserId);
    if (!key.empty()) CancelQuestions(key);
  }
  void OnBrowserClosing(int, Tab* tab) override {
    if (!tab) return;
    CancelQuestions(tab->key);
    CancelFilePick(tab->key);
    ForgetSignInFailures(tab->key);
  }
};

}  // namespace

QuestionsState::~QuestionsState() {
  pageQuestions.clear();
  filePicks.clear();
  signInFailures.clear();
}

void InstallQuestions() {
  InstallEngineState<QuestionsState>();
  static QuestionTabObserver observer;
  AddTabObserver(&observer);
  RegisteredClientHandlers().jsDialog = new JSDialogs();
  RegisteredClientHandlers().fileChooser = new FileChoosers();
  RegisteredClientHandlers().permission = new PermissionPrompts();
  RegisteredClientHandlers().signIn = new SignIn();
  RegisteredClientHandlers().certificates = new CertificateQuestions();
}

}  // namespace nc

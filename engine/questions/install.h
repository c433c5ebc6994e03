// Start-up of the owner questions: the client's dialog handler and the tab moments that
// end a tab's questions.
#pragma once

namespace nc {

void InstallQuestions();

}  // namespace nc

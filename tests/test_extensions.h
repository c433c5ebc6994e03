// Extensions that end-to-end tests write themselves, loaded through a profile's
// chrome://extensions/ control tab as the owner would load them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "tests/page_session.h"

namespace nuvtest {

// Opens the extensions page of `profile` as its control tab; the tab once its page has
// loaded, "" (with a test failure) when it does not.
inline std::string OpenControlTab(PageSession& session, const std::string& profile = "p") {
  std::string control =
      ResultOf(session.Call("tab.create", {{"profile", profile}, {"url", "chrome://extensions/"}}))
          .value("tab", "");
  if (control.empty() || !session.WaitFor("page.finished", control)) {
    ADD_FAILURE() << "no extensions page: " << session.engine().stderr_text();
    return "";
  }
  return control;
}

// Writes an extension's files (name -> text) into `folder`, made as needed.
inline void WriteExtension(const std::string& folder,
                           const std::map<std::string, std::string>& files) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, text] : files) std::ofstream(folder + "/" + name) << text;
}

// Loads the extension in `folder` through `control` and returns its id, found in the
// catalog by its manifest's name; "" (with a test failure) when it is not there.
inline std::string LoadExtension(PageSession& session, const std::string& control,
                                 const std::string& folder, const std::string& manifestName) {
  std::optional<Json> loaded = session.Call("extension.load", {{"tab", control}, {"path", folder}});
  EXPECT_EQ(ResultOf(loaded), true) << (loaded ? loaded->dump() : "no reply");
  Json catalog = ResultOf(session.Call("ext.bridge.catalog", {{"tab", control}}));
  for (const Json& entry : catalog.value("extensions", Json::array())) {
    if (entry["manifest"].value("name", "") == manifestName) return entry.value("id", "");
  }
  ADD_FAILURE() << manifestName << " is not in the catalog: " << catalog.dump();
  return "";
}

// Reads the title of `extension`'s action for `page` through `control` until `matches`
// takes it (about 5 s): how a test extension's listeners tell what they heard. False,
// with a test failure naming the last title and `wanted`, when it never does.
inline bool ActionTitleMatches(PageSession& session, const std::string& control,
                               const std::string& page, const std::string& extension,
                               const std::function<bool(const std::string&)>& matches,
                               const std::string& wanted) {
  std::string title;
  for (int attempt = 0; attempt < 50; ++attempt) {
    Json actions =
        ResultOf(session.Call("ext.actions.state",
                              {{"tab", control}, {"page", page}, {"extensions", {extension}}}))
            .value("actions", Json::array());
    if (!actions.empty()) title = actions[0].value("title", "");
    if (!actions.empty() && matches(title)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "title: " << title << ", wanted " << wanted;
  return false;
}

}  // namespace nuvtest

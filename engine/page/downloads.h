// Downloads of owner tabs wait for the owner: each is announced with "download.open",
// reported with "download.updated", and lands where the owner's "download.destination"
// says, or is cancelled with "download.cancel". Chromium downloads every file of a
// profile into the engine's staging folder under its own id (Browser.setDownloadBehavior
// with events on, per browser context); the finished file then moves to the owner's
// destination (see download_files.h).
#pragma once

#include <map>
#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// One download the owner knows of.
struct NativeDownload {
  std::string tab;          // the downloading tab
  std::string request;      // the download's id for the owner ("download")
  std::string guid;         // Chromium's id of the download
  std::string profile;      // the profile of that tab
  std::string contextId;    // the browser context it runs in
  std::string destination;  // the owner's path; empty while awaited
  bool staged = false;      // Chromium finished writing the staged file
  bool announced = false;
};

// Owner methods that need no tab.
void DownloadPublished(const Json& params, const std::string& id);
void DownloadDestination(const Json& params, const std::string& id);
void DownloadCancel(const Json& params, const std::string& id);
void DownloadResume(const Json& params, const std::string& id);
// "page.download": starts a download of a URL from the tab's page.
void PageDownload(Tab& tab, const Json& params, const std::string& id);

// Turns on downloads with events for the tab's browser context.
void EnableDownloads(Tab& tab);
// A download event of the tab's own session.
void DownloadEvent(Tab& tab, const std::string& method, const Json& params);
// The tab is closing: its downloads that wait for a destination are cancelled.
void CancelDownloadsOf(const std::string& tabKey);
// Forgets every download and its staged file (teardown).
void ClearDownloads();

}  // namespace nc

// A page's picture-in-picture video for the owner: "media.pip.state" describes it,
// "media.pip.control" plays, pauses, seeks, mutes, changes the rate of or closes it, and
// "media.pip.changed" tells the owner when it changes. A page opens picture-in-picture
// itself (requestPictureInPicture); the watcher of pip_watcher.h reports it.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void PictureInPictureState(Tab& tab, const Json& params, const std::string& id);
void PictureInPictureControl(Tab& tab, const Json& params, const std::string& id);

// The watcher reported the page's picture-in-picture video.
void OnPictureInPictureReport(Tab& tab, const Json& report, int contextId);

// The owner's description of the tab's picture-in-picture video.
Json PictureInPictureSnapshot(Tab& tab);

}  // namespace nc

// Installs the media subsystem: its renderer-message handlers and its tab observer.
#pragma once

namespace nc {

void InstallMedia();

}  // namespace nc

// Content blocking's part in every tab's life and in every request: it registers the
// handler choice for requests and its tab observer (once, at start-up).
#pragma once

namespace nc {

void InstallBlocking();

}  // namespace nc

// NuvUpdater's scheduled check: when a check is due it asks the feed, honours the
// rollout and settle waits, and installs a newer release in place while no part of the
// app runs. Every outcome is kept in the "update." settings.
#pragma once

namespace NuvUpdater {

// The app, its engine or one of its helpers runs from the installed bundle or from its
// old bundle.
bool isAppRunning();

// Runs one scheduled check to its end; never fails.
void runScheduledCheck();

// The program: the relaunch helper with the relaunch arguments, the scheduled check
// without arguments; --help and --version answer, and any other argument is refused with
// status 2 before anything runs. Returns the exit status.
int main(int argc, char** argv);

}  // namespace NuvUpdater

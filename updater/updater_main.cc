// NuvUpdater: lives in the app bundle's executable folder; runs the scheduled check, or
// the relaunch helper when started with the relaunch arguments.
#include "updater/scheduled_check.h"

int main(int argc, char** argv) { return NuvUpdater::main(argc, argv); }

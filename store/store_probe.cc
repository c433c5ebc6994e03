// A small program that the store's tests run as a separate process: it reports the
// store's process-wide facts, and writes settings and journal records, so the tests
// can check what only a fresh process (or several at once) shows.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "store/launch_journal.h"
#include "store/main_bundle.h"
#include "store/process_launch.h"
#include "store/store.h"

using namespace NuvStore;

namespace {

// Booleans print as 1 or 0, the form the tests compare with. Reading these members also fixes the
// ones computed once, so a second call shows which values follow the environment and which stay.
void printFacts() {
  std::cout << "testing=" << Store::testing() << "\n"
            << "unitTests=" << Store::unitTests() << "\n"
            << "world=" << Store::world().value_or("(none)") << "\n"
            << "development=" << Store::development() << "\n"
            << "prerelease=" << Store::prerelease() << "\n"
            << "measuring=" << Store::measuring() << "\n"
            << "recording=" << Store::recording() << "\n"
            << "macSaysYes=" << Store::macSaysYes() << "\n"
            << "ownContainer=" << Store::ownContainer() << "\n"
            << "settings=" << Store::settings().domain() << "\n"
            << "settingsFile=" << Store::settings().file().string() << "\n"
            << "probeStore7=" << Store::probeStore(7) << "\n"
            << "name=" << Store::name() << "\n"
            << "oldName=" << Store::oldName() << "\n"
            << "folder=" << Store::folder().string() << "\n"
            << "bundle=" << MainBundle::get().path().string() << "\n";
}

int facts(const std::vector<std::string>& arguments) {
  printFacts();
  // "then NAME=VALUE": change the environment after first use and report again.
  if (arguments.size() == 3 && arguments[1] == "then") {
    // putenv keeps the pointer instead of copying the text, so the string must outlive later
    // reads; it belongs to the vector in main, which lasts until the command returns.
    putenv(const_cast<char*>(arguments[2].c_str()));
    std::cout << "--\n";
    printFacts();
  }
  return 0;
}

// After the argument for Settings::open come a key prefix and a count: prefix "k" with count 3
// stores k0=0, k1=1 and k2=2. The first refused write ends the run with status 1; a missing
// argument makes at() throw.
int writeSettings(const std::vector<std::string>& arguments) {
  auto settings = Settings::open(arguments.at(1));
  int count = std::stoi(arguments.at(3));
  for (int i = 0; i < count; ++i) {
    if (!settings->set(arguments.at(2) + std::to_string(i), i)) return 1;
  }
  return 0;
}

// Repeats one identical record the given number of times; a count of zero or less writes none.
int journal(const std::vector<std::string>& arguments) {
  int count = std::stoi(arguments.at(1));
  for (int i = 0; i < count; ++i)
    LaunchJournal::record(arguments.at(2), std::filesystem::path(arguments.at(3)));
  return 0;
}

int spawn(const std::vector<std::string>& arguments) {
  // Leaves this process in a working directory that no longer exists. remove() takes a directory
  // only when it is empty, so nothing may be put into this one.
  if (arguments.size() > 2 && arguments[2] == "--from-removed-folder") {
    std::string folder = Store::folder().string() + "-gone";
    std::filesystem::create_directories(folder);
    if (chdir(folder.c_str()) != 0) return 3;
    std::filesystem::remove(folder);
  }
  Task task;
  task.executableURL = ProcessLaunch::executableURL(arguments.at(1));
  // Gives the child a directory that exists even when this process's own is gone.
  task.currentDirectoryURL = "/";
  try {
    // A refused or failed launch still exits with 0; the caller learns the outcome from the
    // printed line.
    runValidated(task);
  } catch (const ProcessLaunch::Invalid& refusal) {
    std::cout << "refused=" << refusal.what() << "\n";
    return 0;
  } catch (const std::system_error& error) {
    std::cout << "failed=" << error.code().value() << "\n";
    return 0;
  }
  std::cout << "pid=" << task.processIdentifier() << "\n";
  std::cout << "status=" << task.waitUntilExit() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string command = arguments.empty() ? "facts" : arguments[0];
  if (command == "facts") return facts(arguments);
  if (command == "write-settings") return writeSettings(arguments);
  if (command == "journal") return journal(arguments);
  if (command == "spawn") return spawn(arguments);
  std::cerr << "unknown command " << command << "\n";
  return 2;
}

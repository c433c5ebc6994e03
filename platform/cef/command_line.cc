/*
 * Holds a command line as a program, an ordered list of name and value pairs, and plain arguments.
 * The Init methods turn their input into words for Parse, which rebuilds all three parts; GetArgv
 * writes them back as words, and GetCommandLineString joins those with spaces. Switch changes go
 * through Find, so a name occurs once and keeps its first position.
 */
#include <sstream>

#include "platform/cef/cef_command_line.h"

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
  return CefRefPtr<CefCommandLine>(new CefCommandLine());
}

CefRefPtr<CefCommandLine> CefCommandLine::Copy() const {
  CefRefPtr<CefCommandLine> copy = CreateCommandLine();
  copy->program_ = program_;
  copy->switches_ = switches_;
  copy->arguments_ = arguments_;
  return copy;
}

void CefCommandLine::Reset() {
  program_.clear();
  switches_.clear();
  arguments_.clear();
}

void CefCommandLine::Parse(const std::vector<std::string>& args) {
  Reset();
  if (args.empty()) return;
  program_ = args[0];
  bool switches_ended = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A bare "--" and short words such as "-x" are under three characters, so they land here,
    // where "--" is picked out before the rest become arguments.
    if (switches_ended || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      if (arg == "--") {
        switches_ended = true;
        continue;
      }
      arguments_.push_back(arg);
      continue;
    }
    // The first '=' splits the word: in "--data-root=/a=b" it is at 11, so the name is the 9
    // characters from 2 and the value is "/a=b".
    size_t equals = arg.find('=');
    if (equals == std::string::npos) {
      AppendSwitch(arg.substr(2));
    } else {
      AppendSwitchWithValue(arg.substr(2, equals - 2), arg.substr(equals + 1));
    }
  }
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // A null entry becomes an empty word, since a std::string cannot be built from null.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  Parse(args);
}

void CefCommandLine::InitFromString(const CefString& command_line) {
  std::istringstream stream(command_line);
  std::vector<std::string> args;
  for (std::string word; stream >> word;) args.push_back(word);
  Parse(args);
}

// Appends to argv without clearing what the caller already has in it.
void CefCommandLine::GetArgv(std::vector<CefString>& argv) const {
  argv.push_back(program_);
  for (const auto& [name, value] : switches_) {
    argv.push_back(value.empty() ? "--" + name : "--" + name + "=" + value);
  }
  // The "--" keeps an argument that itself begins with "--" from being read as a switch when the
  // words go through Parse again.
  if (!arguments_.empty()) {
    argv.push_back("--");
    for (const auto& argument : arguments_) argv.push_back(argument);
  }
}

CefString CefCommandLine::GetCommandLineString() const {
  std::vector<CefString> argv;
  GetArgv(argv);
  std::string text;
  for (const auto& arg : argv) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

// Returns a mutable iterator for the editing methods; the const readers cast to reach it and
// change nothing.
std::vector<std::pair<std::string, std::string>>::iterator CefCommandLine::Find(
    const std::string& name) {
  for (auto it = switches_.begin(); it != switches_.end(); ++it) {
    if (it->first == name) return it;
  }
  return switches_.end();
}

bool CefCommandLine::HasSwitch(const CefString& name) const {
  return const_cast<CefCommandLine*>(this)->Find(name) != switches_.end();
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
  auto it = const_cast<CefCommandLine*>(this)->Find(name);
  return it == switches_.end() ? CefString() : CefString(it->second);
}

void CefCommandLine::GetSwitches(SwitchMap& switches) const {
  for (const auto& [name, value] : switches_) switches[name] = value;
}

void CefCommandLine::AppendSwitch(const CefString& name) { AppendSwitchWithValue(name, ""); }

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
  // A word like "--=x" yields an empty name and is dropped here.
  if (name.empty()) return;
  auto it = Find(name);
  if (it != switches_.end()) {
    it->second = value;
  } else {
    switches_.emplace_back(name, value);
  }
}

void CefCommandLine::RemoveSwitch(const CefString& name) {
  auto it = Find(name);
  if (it != switches_.end()) switches_.erase(it);
}

void CefCommandLine::GetArguments(ArgumentList& arguments) const {
  for (const auto& argument : arguments_) arguments.push_back(argument);
}

void CefCommandLine::AppendArgument(const CefString& argument) { arguments_.push_back(argument); }

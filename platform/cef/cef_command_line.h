// CefCommandLine: a program, its switches and its plain arguments.
//
// A switch is "--name" or "--name=value"; "--" alone ends the switches, so everything
// after it is a plain argument. Switch names keep their case. Setting a switch that is
// already present replaces its value and keeps its place.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"

class CefCommandLine final : public CefBaseRefCounted {
 public:
  using ArgumentList = std::vector<CefString>;
  using SwitchMap = std::map<CefString, CefString>;

  static CefRefPtr<CefCommandLine> CreateCommandLine();
  // The command line the layer was initialised with (after the application's
  // OnBeforeCommandLineProcessing); an empty one before CefInitialize.
  static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

  bool IsValid() const { return true; }
  bool IsReadOnly() const { return false; }
  CefRefPtr<CefCommandLine> Copy() const;

  // argv[0] is the program.
  void InitFromArgv(int argc, const char* const* argv);
  // Splits at blanks; no quoting.
  void InitFromString(const CefString& command_line);
  void Reset();

  // The program, then the switches in order, then "--" and the arguments if any.
  void GetArgv(std::vector<CefString>& argv) const;
  CefString GetCommandLineString() const;

  CefString GetProgram() const { return program_; }
  void SetProgram(const CefString& program) { program_ = program; }

  bool HasSwitches() const { return !switches_.empty(); }
  bool HasSwitch(const CefString& name) const;
  // Empty when the switch is absent or has no value.
  CefString GetSwitchValue(const CefString& name) const;
  void GetSwitches(SwitchMap& switches) const;
  void AppendSwitch(const CefString& name);
  void AppendSwitchWithValue(const CefString& name, const CefString& value);
  // Removes a switch (a layer addition: the browser's own flags must not be overridden).
  void RemoveSwitch(const CefString& name);

  bool HasArguments() const { return !arguments_.empty(); }
  void GetArguments(ArgumentList& arguments) const;
  void AppendArgument(const CefString& argument);
  // The switches in order, as (name, value) pairs; a flag has an empty value.
  const std::vector<std::pair<std::string, std::string>>& ordered_switches() const {
    return switches_;
  }

 private:
  CefCommandLine() = default;
  void Parse(const std::vector<std::string>& args);
  std::vector<std::pair<std::string, std::string>>::iterator Find(const std::string& name);

  std::string program_;
  std::vector<std::pair<std::string, std::string>> switches_;
  std::vector<std::string> arguments_;

  NUV_CEF_REFCOUNTING(CefCommandLine);
};

/*
 * Checks CefCommandLine through its public methods: how words are sorted into program, switches
 * and arguments, and how later edits show in the written line.
 */
#include <gtest/gtest.h>

#include "platform/cef/cef_command_line.h"

namespace {

TEST(CefCommandLine, ReadsSwitchesValuesAndArguments) {
  // Covers a switch without a value, a value containing '=', a single-dash word, and a "--" word
  // after the terminator.
  const char* argv[] = {"/bin/prog", "--flag", "--data-root=/a=b", "plain",
                        "-x",        "--",     "--not-a-switch"};
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromArgv(7, argv);
  EXPECT_EQ(line->GetProgram(), "/bin/prog");
  EXPECT_TRUE(line->HasSwitch("flag"));
  EXPECT_EQ(line->GetSwitchValue("flag"), "");
  EXPECT_EQ(line->GetSwitchValue("data-root"), "/a=b");
  EXPECT_FALSE(line->HasSwitch("x"));
  CefCommandLine::ArgumentList arguments;
  line->GetArguments(arguments);
  EXPECT_EQ(arguments, (CefCommandLine::ArgumentList{"plain", "-x", "--not-a-switch"}));
}

TEST(CefCommandLine, AppendingAnExistingSwitchReplacesItsValueInPlace) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromString("prog --a=1 --b");
  line->AppendSwitchWithValue("a", "2");
  line->AppendSwitch("c");
  line->AppendArgument("url");
  // "a" keeps its place ahead of "b" with the new value, while the new "c" goes last.
  EXPECT_EQ(line->GetCommandLineString(), "prog --a=2 --b --c -- url");
  line->RemoveSwitch("b");
  EXPECT_FALSE(line->HasSwitch("b"));
  CefRefPtr<CefCommandLine> copy = line->Copy();
  // Changing the copy's program must leave the original's alone.
  copy->SetProgram("other");
  EXPECT_EQ(line->GetProgram(), "prog");
}

}  // namespace

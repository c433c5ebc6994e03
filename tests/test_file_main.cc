// The main of a test program that holds the tests of several source files. With
// --test_file=NAME it runs only the tests defined in the file NAME, so that each file
// stays a test of its own in CTest: its own name, process, timeout and resources, while
// the files are compiled and linked once for all of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

constexpr char kTestFileFlag[] = "--test_file=";

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A gtest filter naming every test that the source file `file` defines; empty when there
// is none.
std::string FilterForFile(const std::string& file) {
  std::string filter;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& test = *suite.GetTestInfo(j);
      if (!EndsWith(test.file(), "/" + file)) continue;
      if (!filter.empty()) filter += ':';
      filter += std::string(test.test_suite_name()) + "." + test.name();
    }
  }
  return filter;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string file;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument.rfind(kTestFileFlag, 0) != 0) {
      std::fprintf(stderr, "%s: unknown argument \"%s\"\n", argv[0], argv[i]);
      return 2;
    }
    file = argument.substr(sizeof(kTestFileFlag) - 1);
  }
  if (!file.empty()) {
    if (GTEST_FLAG_GET(filter) != "*") {
      std::fprintf(stderr, "%s: give --test_file or --gtest_filter, not both\n", argv[0]);
      return 2;
    }
    std::string filter = FilterForFile(file);
    if (filter.empty()) {
      std::fprintf(stderr, "%s: no tests are defined in \"%s\"\n", argv[0], file.c_str());
      return 2;
    }
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}

// A fresh temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace nc::testing {

class TestFolder {
 public:
  TestFolder() {
    char pattern[] = "/tmp/nc-housekeeping-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
    path_ = mkdtemp(pattern);
  }
  ~TestFolder() {
    // Passing an error code keeps remove_all from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// The temporary stream closes at the end of its statement, so the bytes are written before this
// returns.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A missing file reads as "", the same as an empty one.
inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace nc::testing

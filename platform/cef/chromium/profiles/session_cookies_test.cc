/*
 * Checks which cookies are turned into parameters, and what saving and taking them does to a real
 * file. The conversion is compared with literal JSON and touches no disk. The file tests share a
 * fixture that gives each its own temporary folder, a path in it and an error text, and they look
 * at the file system as well as at the return values.
 */
#include "platform/cef/chromium/profiles/session_cookies.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace cef::chromium {
namespace {

// Three of the four cookies are session cookies: one for an address, one with a leading dot and
// one secure and host-only. The fourth has `session` false and must vanish.
TEST(SessionCookies, OnlySessionCookiesAreKeptAndHostOnlyOnesStayHostOnly) {
  nlohmann::json cookies = nlohmann::json::parse(R"([
    {"name": "host", "value": "1", "domain": "127.0.0.1", "path": "/a", "expires": -1, "size": 5,
     "httpOnly": true, "secure": false, "session": true, "sameSite": "Strict",
     "priority": "Medium", "sourceScheme": "NonSecure", "sourcePort": 8080},
    {"name": "wide", "value": "2", "domain": ".example.com", "path": "/", "expires": -1,
     "secure": true, "httpOnly": false, "session": true},
    {"name": "secure", "value": "3", "domain": "example.com", "path": "/", "expires": -1,
     "secure": true, "httpOnly": false, "session": true},
    {"name": "lasting", "value": "4", "domain": "example.com", "path": "/", "expires": 2e9,
     "secure": false, "httpOnly": false, "session": false}
  ])");
  // `expires`, `size` and `session` are gone; the host-only cookies have a url built from their
  // secure flag, domain and path in place of the domain.
  nlohmann::json expected = nlohmann::json::parse(R"([
    {"name": "host", "value": "1", "url": "http://127.0.0.1/a", "path": "/a", "httpOnly": true,
     "secure": false, "sameSite": "Strict", "priority": "Medium", "sourceScheme": "NonSecure",
     "sourcePort": 8080},
    {"name": "wide", "value": "2", "domain": ".example.com", "path": "/", "secure": true,
     "httpOnly": false},
    {"name": "secure", "value": "3", "url": "https://example.com/", "path": "/", "secure": true,
     "httpOnly": false}
  ])");
  EXPECT_EQ(SessionCookieParams(cookies), expected);
  EXPECT_EQ(SessionCookieParams(nlohmann::json::object()), nlohmann::json::array());
}

class SessionCookieFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char folder[] = "/tmp/nuv-session-cookies-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    folder_ = folder;
    path_ = SessionCookiesPath(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string folder_;
  std::string path_;
  std::string error_;
};

TEST_F(SessionCookieFile, SavedPrivatelyAndTakenOnce) {
  // The outer braces make a list with one cookie object; saving a bare object would remove the
  // file instead.
  nlohmann::json params = {{{"name", "a"}, {"value", "b"}, {"url", "http://127.0.0.1/"}}};
  ASSERT_TRUE(SaveSessionCookies(path_, params, &error_)) << error_;
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(TakeSessionCookies(path_, &error_), params);
  EXPECT_FALSE(std::filesystem::exists(path_));
  // The first take removed the file, and a missing file is no error, so `error_` stays empty.
  EXPECT_EQ(TakeSessionCookies(path_, &error_), std::nullopt);
  EXPECT_EQ(error_, "");

  // Nothing to keep: an older file goes.
  ASSERT_TRUE(SaveSessionCookies(path_, params, &error_));
  ASSERT_TRUE(SaveSessionCookies(path_, nlohmann::json::array(), &error_));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(SessionCookieFile, AFileThatIsNotOursIsIgnoredAndRemoved) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  std::string target = folder_ + "/elsewhere";
  // The content is valid, so the link case can fail only for being a link.
  std::ofstream(target) << R"([{"name": "a", "value": "b", "url": "http://x/"}])";
  const Case cases[] = {
      {"not JSON", [](const std::string& path) { std::ofstream(path) << "{garbage"; }},
      {"not a list", [](const std::string& path) { std::ofstream(path) << R"({"a": 1})"; }},
      {"a link",
       [&](const std::string& path) { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }},
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    item.make(path_);
    // Left uncleared, the text of an earlier case would satisfy the check below.
    error_.clear();
    EXPECT_EQ(TakeSessionCookies(path_, &error_), std::nullopt);
    EXPECT_NE(error_, "");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Removing the link must leave the file it pointed to.
  EXPECT_TRUE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace cef::chromium

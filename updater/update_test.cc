/*
 * Feeds hand-written documents and addresses through parse, checkURL and Release, then loads real
 * answers from a loopback server through fetch, loadToMemory and loadToFile. The pure tests start
 * from one valid document built by Feed and vary a single part, so a changed outcome points at
 * that part. The network tests need NUV_FEED set before the first call that computes the feed
 * address, because that address is computed once per process. They check two things about a load:
 * what it returns or throws, and that it ends at its size or time limit however much the server
 * sends.
 */
#include "updater/update.h"

#include <stdlib.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "platform/base/testing/loopback_server.h"
#include "updater/testing/fake_bundle.h"
#include "updater/url_loader.h"

namespace NuvUpdate::Update {
namespace {

constexpr char kArchive[] = "https://dl.example.org/nuv-1200.zip";
constexpr char kDmg[] = "https://dl.example.org/nuv-1200.dmg";

// Builds a complete feed document and puts the extra text just before the closing brace. The extra
// must therefore be empty or start with a comma, as in ,"size":12, or the result is no longer
// JSON.
std::string Feed(const std::string& extra) {
  return std::string("{\"version\":\"1.2\",\"build\":1200,\"url\":\"") + kArchive +
         "\",\"dmg\":\"" + kDmg + "\"" + extra + "}";
}

// The table is read for an x86_64 build with plain http refused. A build may be a number or a
// string: "+0012" reads as 12 and 12.0 as 12, while "12 ", "1a", "" and 12.5 refuse the whole
// document. An empty version is accepted but a missing one is not, and a bad changelog address
// does not cost the release.
TEST(FeedParseTest, RequiredFieldsAndRefusals) {
  struct Case {
    std::string document;
    bool accepted;
  } cases[] = {
      {Feed(""), true},
      {"", false},
      {"[]", false},
      {"{}", false},
      {"{\"build\":1,\"url\":\"https://a/x\",\"dmg\":\"https://a/y\"}", false},  // no version
      {R"({"version":"","build":"+0012","url":"https://a/x","dmg":"https://a/y"})", true},
      {R"({"version":"1","build":"12 ","url":"https://a/x","dmg":"https://a/y"})", false},
      {R"({"version":"1","build":"1a","url":"https://a/x","dmg":"https://a/y"})", false},
      {R"({"version":"1","build":"","url":"https://a/x","dmg":"https://a/y"})", false},
      {R"({"version":"1","build":12.5,"url":"https://a/x","dmg":"https://a/y"})", false},
      {R"({"version":"1","build":12.0,"url":"https://a/x","dmg":"https://a/y"})", true},
      {R"({"version":"1","build":12,"url":"http://a/x","dmg":"https://a/y"})", false},
      {R"({"version":"1","build":12,"url":"ftp://a/x","dmg":"https://a/y"})", false},
      {R"({"version":"1","build":12,"url":"HTTPS://a/x","dmg":"https://a/y"})", false},
      {R"({"version":"1","build":12,"url":"https://a/x"})", false},
      {Feed(R"(,"arch":"arm64")"), false},
      {Feed(R"(,"arch":"x86_64")"), true},
      {Feed(R"(,"changelog":"ftp://bad")"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.document, false, "x86_64").has_value(), c.accepted) << c.document;
  }
  // The arm64 document that the table refuses for x86_64 is accepted once the caller's
  // architecture matches it.
  EXPECT_TRUE(parse(Feed(R"(,"arch":"arm64")"), false, "arm64"));
  // With allowingHTTP set, both addresses may be plain http; the table refuses such an archive
  // address when it is off.
  EXPECT_TRUE(
      parse(R"({"version":"1","build":12,"url":"http://a/x","dmg":"http://a/y"})", true, "x86_64"));
  EXPECT_EQ(
      parse(R"({"version":"1","build":"+0012","url":"https://a/x","dmg":"https://a/y"})", false, {})
          ->build,
      12);
}

// Optional fields are cleaned up or dropped, and none of the odd values here rejects the release.
// Each assertion below pins one such rule.
TEST(FeedParseTest, OptionalFieldsAreNormalised) {
  auto release = parse(Feed(R"(,"sha256":"  ABCdef\n","notes":"  hi \n","rolloutHours":-3,
      "critical":1,"minimumSystemVersion":" 12","published":"2026-03-01T12:00:00.500+02:00",
      "changelog":"https://example.org/changes")"),
                       false, "x86_64");
  ASSERT_TRUE(release);
  // The digest is trimmed and put in lower case, so that it can be compared as text with a
  // computed one.
  EXPECT_EQ(release->sha256, "abcdef");
  EXPECT_EQ(release->notes, "hi");
  // Negative rollout hours become 0, which means no gradual rollout.
  EXPECT_EQ(release->rolloutHours, 0);
  // The number 1 counts as true; further down, 2 does not.
  EXPECT_TRUE(release->critical);
  // Unlike the notes and the digest, the minimum system version keeps its leading space.
  EXPECT_EQ(release->minimumSystemVersion, " 12");
  EXPECT_EQ(release->changelog, "https://example.org/changes");
  ASSERT_TRUE(release->published);
  // 12:00:00.500 at +02:00 is 10:00:00.500 UTC, that is 1772366400 for noon UTC less 7200 seconds,
  // plus 500 milliseconds. The fraction and the offset must both survive the parse.
  EXPECT_EQ(
      std::chrono::duration_cast<std::chrono::milliseconds>(release->published->time_since_epoch())
          .count(),
      1772359200500);

  // Rollout hours are capped at 720, thirty days, so 1000 becomes 720. A number written as a
  // string is not converted and counts as 0.
  EXPECT_EQ(parse(Feed(R"(,"rolloutHours":1000)"), false, {})->rolloutHours, 720);
  EXPECT_EQ(parse(Feed(R"(,"rolloutHours":"5")"), false, {})->rolloutHours, 0);
  // A digest that is blank after trimming counts as absent, not as an empty digest.
  EXPECT_FALSE(parse(Feed(R"(,"sha256":" \n ")"), false, {})->sha256);
  EXPECT_FALSE(parse(Feed(R"(,"critical":2)"), false, {})->critical);
  EXPECT_TRUE(parse(Feed(R"(,"published":"2026-03-01T12:00:00Z")"), false, {})->published);
  // A date without a time of day is not read.
  EXPECT_FALSE(parse(Feed(R"(,"published":"2026-03-01")"), false, {})->published);
}

// The fields are checked against the calendar, not only for two-digit shape, so a day such as 31
// April is dropped instead of rolling over into May. Second 60 is allowed, but hour 24, minute 60
// and an offset of 24 hours are not.
TEST(FeedParseTest, PublishedDatesAreRealCalendarDays) {
  struct Case {
    const char* text;
    bool read;
  } cases[] = {
      {"2026-02-28T12:00:00Z", true},
      {"2026-02-29T12:00:00Z", false},  // 2026 is no leap year
      {"2028-02-29T12:00:00Z", true},
      {"2100-02-29T12:00:00Z", false},  // nor is 2100
      {"2000-02-29T12:00:00Z", true},
      {"2026-02-31T12:00:00Z", false},
      {"2026-04-31T12:00:00Z", false},
      {"2026-12-31T23:59:60Z", true},  // a leap second
      {"2026-00-10T12:00:00Z", false},
      {"2026-13-10T12:00:00Z", false},
      {"2026-01-00T12:00:00Z", false},
      {"2026-01-10T24:00:00Z", false},
      {"2026-01-10T12:60:00Z", false},
      {"+026-01-10T12:00:00Z", false},
      {"2026-1-10T12:00:00Z", false},
      {"2026-01-10T12:00:00+24:00", false},
      {"2026-01-10T12:00:00+02:60", false},
      {"2026-01-10T12:00:00+2:00", false},
      {"2026-01-31T12:00:00.5-03:30", true},
  };
  for (const Case& c : cases) {
    auto release = parse(Feed(std::string(R"(,"published":")") + c.text + "\""), false, {});
    ASSERT_TRUE(release) << c.text;  // a bad date never rejects the release
    EXPECT_EQ(release->published.has_value(), c.read) << c.text;
  }
}

// A size is kept when it is a positive whole number, with 5500000.0 read as 5500000. Zero,
// negative, fractional, quoted and null values leave it unset, and the release is still accepted.
TEST(FeedParseTest, AnnouncedArchiveSize) {
  struct Case {
    const char* value;
    std::optional<int64_t> size;
  } cases[] = {
      {"5500000", 5500000},  {"5500000.0", 5500000},   {"0", std::nullopt},    {"-1", std::nullopt},
      {"1.5", std::nullopt}, {"\"12\"", std::nullopt}, {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    auto release = parse(Feed(std::string(R"(,"size":)") + c.value), false, {});
    ASSERT_TRUE(release) << c.value;
    EXPECT_EQ(release->size, c.size) << c.value;
    // The stored form must give back an equal release both with a size and without one.
    EXPECT_EQ(Release::fromStored(release->stored()), *release) << c.value;
  }
  // An unset size is left out of the stored form altogether, not written as null.
  EXPECT_FALSE(parse(Feed(""), false, {})->stored().contains("size"));
}

// Items without a value are left out, and the rest keep a fixed order after the feed's own query.
// The feed's own channel=beta is dropped on the nightly channel, where channel=nightly is appended
// at the end, so the address never carries two channels. Text that is no URL comes back unchanged.
TEST(CheckUrlTest, AppendsItemsInOrder) {
  EXPECT_EQ(checkURL("https://u.example.org/feed.json?x=1", 812, "15.4", std::nullopt, true, false,
                     "x86_64"),
            "https://u.example.org/feed.json?x=1&b=812&os=15.4&arch=x86_64&again=1");
  EXPECT_EQ(checkURL("https://u.example.org/f?channel=beta&x=1", 5, "12.0", "hash", false, true,
                     std::nullopt),
            "https://u.example.org/f?x=1&b=5&os=12.0&fail=hash&channel=nightly");
  EXPECT_EQ(checkURL("https://u.example.org/f?channel=beta", 5, "12.0", std::nullopt, false, false,
                     std::nullopt),
            "https://u.example.org/f?channel=beta&b=5&os=12.0");
  EXPECT_EQ(checkURL("not a url", 5, "12.0", std::nullopt, false, false, std::nullopt),
            "not a url");
}

// The stored keys are not the feed's: the feed's url is stored as "archive".
TEST(ReleaseTest, StoredFormRoundTrips) {
  Release release = *parse(Feed(R"(,"sha256":"ab","published":"2026-03-01T12:00:00Z")"), false, {});
  nlohmann::json stored = release.stored();
  EXPECT_EQ(stored["archive"], kArchive);
  // Dates are stored as seconds counted from kReferenceEpoch, not from 1970, so the expected value
  // is the Unix time of noon UTC less that constant.
  EXPECT_EQ(stored["published"].get<double>(), 1772366400.0 - kReferenceEpoch);
  EXPECT_FALSE(stored.contains("changelog"));
  EXPECT_FALSE(stored.contains("notes"));
  EXPECT_EQ(Release::fromStored(stored), release);

  // Leaving out any one of these six keys must throw, so a stored release that lacks one is
  // refused instead of being filled with defaults.
  for (const char* key : {"version", "build", "archive", "dmg", "critical", "rolloutHours"}) {
    nlohmann::json missing = stored;
    missing.erase(key);
    EXPECT_THROW(Release::fromStored(missing), std::invalid_argument) << key;
  }
  nlohmann::json wrong = stored;
  // A key that is present with the wrong type is refused in the same way as a missing one.
  wrong["critical"] = "yes";
  EXPECT_THROW(Release::fromStored(wrong), std::invalid_argument);
}

// Versions compare part by part as numbers, and missing parts count as no demand: 15 is met by
// 15.4.1, while 15.4.2 is not. The part x in 15.x and an empty version do not hold the release
// back.
TEST(ReleaseTest, SystemVersionComparison) {
  std::array<int64_t, 3> system = {15, 4, 1};
  EXPECT_TRUE(systemAtLeast(system, "15"));
  EXPECT_TRUE(systemAtLeast(system, "15.4.1"));
  EXPECT_FALSE(systemAtLeast(system, "15.4.2"));
  EXPECT_TRUE(systemAtLeast(system, "15.x"));
  EXPECT_TRUE(systemAtLeast(system, ""));
  EXPECT_FALSE(systemAtLeast(system, "16"));
  Release release;
  release.build = 100;
  // The build must be strictly greater: 100 updates 99 but not 100.
  EXPECT_TRUE(release.isUpdate("1", 99, false, {}));
  EXPECT_FALSE(release.isUpdate("1", 100, false, {}));
  // Release 100 is behind build 101, until it asks for a system version that this machine does not
  // have.
  EXPECT_TRUE(release.isBehind(101));
  release.minimumSystemVersion = "9999";
  EXPECT_FALSE(release.isBehind(101));
}

// Runs fetch against real answers. The result keeps two facts apart: whether the server answered,
// and whether the answer was a usable release. A 404 or an oversized document gives the first
// without the second.
TEST(FetchTest, AnswersOfTheServer) {
  base::testing::LoopbackServer server;
  // A test binary is a test run, so NUV_FEED is honoured, whatever its scheme.
  ::setenv("NUV_FEED", server.Url("/feed.json?channel=beta").c_str(), 1);
  ASSERT_TRUE(enabled());
  EXPECT_TRUE(overridden());
  // The site is the feed address without its last path component, and the query goes with it.
  EXPECT_EQ(site(), server.Url("/"));

  server.SetAnswer(
      "/feed.json",
      {.status = 200,
       .body =
           R"({"version":"2","build":7,"url":"http://127.0.0.1/a.zip","dmg":"http://127.0.0.1/a.dmg"})"});
  FetchResult result = fetch("hash", true);
  EXPECT_TRUE(result.reached);
  ASSERT_TRUE(result.release);
  EXPECT_EQ(result.release->build, 7);
  std::string target = server.Requests().back();
  // The feed's own channel stays in front because this is not the nightly channel. The build is 0
  // because the test binary has no bundle that states one.
  EXPECT_NE(target.find("channel=beta&b=0&os="), std::string::npos) << target;
  EXPECT_NE(target.find("&fail=hash&again=1"), std::string::npos) << target;

  server.SetAnswer("/feed.json", {.status = 404});
  result = fetch(std::nullopt, false);
  EXPECT_TRUE(result.reached);
  EXPECT_FALSE(result.release);

  // An endless feed is no feed document, and is not read past the cap.
  server.SetAnswer("/feed.json",
                   {.status = 200, .body = std::string(64 << 10, ' '), .endless = true});
  // The server keeps sending blanks, so this call returns only because the loader stops at
  // maxFeedBytes.
  result = fetch(std::nullopt, false);
  EXPECT_TRUE(result.reached);
  EXPECT_FALSE(result.release);

  // A local file (allowed in test runs) is an answer without an HTTP status.
  char pattern[] = "/tmp/nuv-feed-XXXXXX";
  std::filesystem::path folder = ::mkdtemp(pattern);
  Testing::WriteText(folder / "feed.json", "{}");
  std::string file_url = "file://" + (folder / "feed.json").string();
  // The third argument permits schemes other than https. With it the file is read and has a body
  // but no status; without it the same address throws.
  UrlAnswer file = loadToMemory(file_url, 2, true, maxFeedBytes);
  EXPECT_FALSE(file.status);
  EXPECT_EQ(file.body, "{}");
  EXPECT_THROW(loadToMemory(file_url, 2, false, maxFeedBytes), NetworkError);
  std::filesystem::remove_all(folder);

  EXPECT_THROW(loadToMemory("http://127.0.0.1:1/feed.json", 2, true, maxFeedBytes), NetworkError);
  EXPECT_THROW(loadToMemory(server.Url("/feed.json"), 2, false, maxFeedBytes),
               NetworkError);  // http refused
}

// Covers the size limit and the deadline of both loaders. A load that fails must also leave no
// partial file behind.
TEST(FetchTest, EveryLoadStopsAtItsBound) {
  using namespace std::chrono;
  base::testing::LoopbackServer server;
  char pattern[] = "/tmp/nuv-load-XXXXXX";
  std::filesystem::path folder = ::mkdtemp(pattern);
  std::filesystem::path file = folder / "archive";
  // Times a load with the steady clock, so a change of the system time cannot distort the result.
  auto took = [](auto&& load) {
    auto start = steady_clock::now();
    load();
    return duration_cast<milliseconds>(steady_clock::now() - start).count();
  };

  server.SetAnswer("/feed.json",
                   {.status = 200, .body = std::string(64 << 10, ' '), .endless = true});
  EXPECT_THROW(loadToMemory(server.Url("/feed.json"), 12, true, maxFeedBytes), TooLarge);

  // The limits below are 4000 bytes, 2 seconds in all and 60 seconds idle. 5000 announced bytes
  // are over the size limit, and so is the endless body after a few repeats of 1000. The dripping
  // one sends 2 bytes every half second, so it stays far below 4000 and is never idle for long:
  // the deadline alone can end it.
  struct Case {
    const char* name;
    base::testing::LoopbackServer::Answer answer;
    bool too_large;  // else a network error: the deadline
  } cases[] = {
      {"announced too long", {.status = 200, .body = std::string(5000, 'x')}, true},
      {"endless", {.status = 200, .body = std::string(1000, 'x'), .endless = true}, true},
      {"dripping", {.status = 200, .body = "ab", .endless = true, .pause_millis = 500}, false},
  };
  for (const Case& c : cases) {
    server.SetAnswer("/archive", c.answer);
    FileLoadLimits limits{/*idleTimeout=*/60, /*deadline=*/2, /*maxBytes=*/4000};
    auto load = [&] { loadToFile(server.Url("/archive"), true, limits, file); };
    if (c.too_large) {
      EXPECT_THROW(load(), TooLarge) << c.name;
    } else {
      // The bound of 10 seconds leaves room for a slow machine but is far below the idle time-out
      // of 60, so waiting for that one instead of the deadline fails the test.
      EXPECT_LT(took([&] { EXPECT_THROW(load(), NetworkError) << c.name; }), 10000) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
  }
  std::filesystem::remove_all(folder);
}

TEST(FetchTest, RedirectBodiesAreNeverRead) {
  // Each redirect announces a body of a terabyte and streams it on a connection kept
  // open: the loader must follow it at once, on a new connection, within its bounds.
  base::testing::LoopbackServer server;
  // Makes a redirect whose body announces 1 << 40 bytes and keeps the connection open. A loader
  // that drained the body in order to reuse the connection would not finish within its limits.
  auto redirect = [](const std::string& to) {
    base::testing::LoopbackServer::Answer answer{
        .status = 302, .body = std::string(1 << 16, '\0'), .endless = true};
    answer.headers = "Location: " + to + "\r\n";
    answer.announced_length = uint64_t{1} << 40;
    answer.keep_alive = true;
    return answer;
  };
  server.SetAnswer("/feed.json", {.status = 200, .body = "{}"});
  server.SetAnswer("/archive", {.status = 200, .body = "zip"});
  server.SetAnswer("/to-feed", redirect("/feed.json"));
  server.SetAnswer("/to-archive", redirect("/archive"));
  server.SetAnswer("/hop1", redirect("/hop2"));
  server.SetAnswer("/hop2", redirect("/archive"));
  // A redirect to itself must end as a network error, whether by a limit on hops or by the
  // deadline of 5 seconds.
  server.SetAnswer("/loop", redirect("/loop"));
  // A redirect from the server to a local file is refused, although file addresses are allowed
  // when asked for directly.
  server.SetAnswer("/to-file", redirect("file:///etc/hostname"));
  char pattern[] = "/tmp/nuv-load-XXXXXX";
  std::filesystem::path folder = ::mkdtemp(pattern);
  std::filesystem::path file = folder / "archive";
  struct Case {
    const char* path;
    bool to_file;
    std::optional<std::string> body;  // none: a network error
  } cases[] = {
      {"/to-feed", false, "{}"},      {"/to-archive", true, "zip"},     {"/hop1", true, "zip"},
      {"/loop", false, std::nullopt}, {"/to-file", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<std::string> body;
    // A network error leaves body unset, which is what the cases without a body expect. Other
    // exceptions are not caught here and fail the test.
    try {
      if (c.to_file) {
        loadToFile(server.Url(c.path), true, {60, 5, 4000}, file);
        body = Testing::ReadText(file);
      } else {
        body = loadToMemory(server.Url(c.path), 5, true, maxFeedBytes).body;
      }
    } catch (const NetworkError&) {
    }
    EXPECT_EQ(body, c.body);
    // What the server got into the socket's buffers before the loader hung up, not a
    // terabyte nor what a few seconds of loopback carry.
    EXPECT_LT(server.SentBytes(c.path), uint64_t{64} << 20);
    // Removes the download so that the next case starts without a file.
    std::filesystem::remove(file);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace NuvUpdate::Update

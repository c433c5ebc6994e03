#include "platform/cef/chromium/connection/pipe_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cef::chromium {
namespace {

// The pipe's bytes for `messages`: each followed by its NUL terminator.
std::string Stream(const std::vector<std::string>& messages) {
  std::string stream;
  for (const auto& message : messages) {
    stream += message;
    stream.push_back('\0');
  }
  return stream;
}

// Feeds `stream` in reads of `read_size` bytes and collects the messages.
std::vector<std::string> Split(const std::string& stream, size_t read_size, PipeFraming& framing) {
  std::vector<std::string> got;
  for (size_t at = 0; at < stream.size(); at += read_size) {
    size_t size = std::min(read_size, stream.size() - at);
    framing.Append(stream.data() + at, size,
                   [&got](std::string_view message) { got.emplace_back(message); });
  }
  return got;
}

TEST(PipeFramingTest, ALargeMessageInSmallReadsArrivesWholeBetweenItsNeighbours) {
  // A screenshot's answer: several megabytes, read a few kilobytes at a time.
  std::string large = R"({"id":7,"result":{"data":")" + std::string(6 << 20, 'A') + R"("}})";
  std::vector<std::string> sent = {R"({"id":6,"result":{}})", large,
                                   R"({"method":"Page.loadEventFired"})"};
  for (size_t read_size : {size_t{4096}, size_t{65536}, size_t{1} << 20}) {
    PipeFraming framing;
    std::vector<std::string> got = Split(Stream(sent), read_size, framing);
    ASSERT_EQ(got.size(), sent.size()) << "reads of " << read_size;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_TRUE(got[i] == sent[i]) << "message " << i << " of reads of " << read_size;
    }
    EXPECT_EQ(framing.buffered(), 0u);
  }
}

TEST(PipeFramingTest, EndsAtEveryPlaceOfARead) {
  // Short messages read one byte, a few bytes and many messages at a time: an end may be
  // a read's first byte, its last, or be followed by the next message's start.
  std::vector<std::string> sent = {"{}", R"({"id":1})", "x",
                                   R"({"method":"Target.attachedToTarget"})"};
  std::string stream = Stream(sent);
  for (size_t read_size = 1; read_size <= stream.size(); ++read_size) {
    PipeFraming framing;
    EXPECT_EQ(Split(stream, read_size, framing), sent) << "reads of " << read_size;
    EXPECT_EQ(framing.buffered(), 0u);
  }
}

TEST(PipeFramingTest, KeepsAMessageWhoseEndHasNotComeAndEmptyMessagesCount) {
  PipeFraming framing;
  std::vector<std::string> got;
  auto collect = [&got](std::string_view message) { got.emplace_back(message); };
  std::string first = std::string("\0{\"id\":2", 8);
  framing.Append(first.data(), first.size(), collect);
  EXPECT_EQ(got, std::vector<std::string>{""});
  EXPECT_EQ(framing.buffered(), 7u);
  std::string rest = std::string("}\0{\"id\"", 7);
  framing.Append(rest.data(), rest.size(), collect);
  EXPECT_EQ(got, (std::vector<std::string>{"", R"({"id":2})"}));
  EXPECT_EQ(framing.buffered(), 5u);
}

}  // namespace
}  // namespace cef::chromium

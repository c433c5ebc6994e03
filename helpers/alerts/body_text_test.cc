/*
 * Checks SplitBody, and Unescape through it, with one table of bodies.
 */
#include "helpers/alerts/body_text.h"

#include <gtest/gtest.h>

namespace alerts {
namespace {

TEST(BodyText, SplitsTheOriginLinkFromTheText) {
  struct Case {
    std::string body, origin, text;
  };
  // The rows cover a full link, escaped characters in both parts, no link and a link that breaks
  // off. In the last row "&#0;" disappears, which leaves two spaces, while the unknown entity and
  // the lone "&" stay.
  for (const Case& c : std::vector<Case>{
           {"<a href=\"http://127.0.0.1:8765/\">127.0.0.1:8765</a>\n\nWorld",
            "http://127.0.0.1:8765/", "World"},
           {"<a href=\"https://a.test/?x=1&amp;y=2\">a.test</a>\n\n&lt;b&gt; &amp; &#233;&#x1F600;",
            "https://a.test/?x=1&y=2", "<b> & \xC3\xA9\xF0\x9F\x98\x80"},
           {"no link &amp; more", "", "no link & more"},
           {"<a href=\"broken", "", "<a href=\"broken"},
           {"&unknown; &#0; &", "", "&unknown;  &"},
       }) {
    SCOPED_TRACE(c.body);
    BodyText split = SplitBody(c.body);
    EXPECT_EQ(split.origin, c.origin);
    EXPECT_EQ(split.text, c.text);
  }
}

}  // namespace
}  // namespace alerts

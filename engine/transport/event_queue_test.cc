/*
 * Exercises the queue that holds events for the owner until a flow-control window lets them out.
 * Most tests follow the same path: Hello sets the window, Enqueue stores an event with its
 * serialized text, Pump moves what fits into a ByteBuffer, and Credit gives room back. Events
 * still waiting may be merged or replaced by newer ones with the same key, or shed when the byte
 * budget is passed. The tests read results back by parsing the waiting entries or the pumped
 * lines, and check the queue's own counters beside them.
 */
#include "engine/transport/event_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/transport/owner_json.h"

namespace nc {
namespace {

using nlohmann::json;

// The envelope shared by the events in these tests. Coalescing, barriers and shedding are decided
// from `event` and from members of `params` such as `tab`, so a test steers the queue by those two
// arguments alone.
json Event(const std::string& name, json params) {
  return {{"v", 1}, {"event", name}, {"params", std::move(params)}};
}

// Hands over the message together with its own serialization, since the queue takes both and keeps
// text for the entry. False means the event could not be kept within the budget.
bool Push(EventQueue& queue, const json& message) {
  return queue.Enqueue(message, SerializeOwnerMessage(message));
}

// The waiting events, parsed back, in queue order.
std::vector<json> Waiting(const EventQueue& queue) {
  // Reads the stored text rather than the message that was pushed, so a merge shows up here as the
  // owner would receive it. Each entry must hold a JSON object, because the parse result is
  // dereferenced unchecked.
  std::vector<json> events;
  for (const auto& entry : queue.waiting()) events.push_back(*ParseOwnerLine(entry.json));
  return events;
}

// Splits pumped output into its messages. The output has to end in a newline: without one, find
// gives npos, npos + 1 wraps to 0 and the loop would not advance.
std::vector<json> Lines(const ByteBuffer& output) {
  std::vector<json> lines;
  std::string_view rest = output.view();
  while (!rest.empty()) {
    size_t newline = rest.find('\n');
    lines.push_back(*ParseOwnerLine(rest.substr(0, newline)));
    rest.remove_prefix(newline + 1);
  }
  return lines;
}

// The defaults are the smallest window that Hello accepts. The assertion fails the test but
// returns from this helper only, so the caller's next statements still run.
void TurnOnFlow(EventQueue& queue, int bytes = 65536, int count = 16) {
  ASSERT_TRUE(queue.Hello({{"eventWindow", {{"bytes", bytes}, {"count", count}}}}));
}

TEST(EventQueueHello, AcceptsOnlyAWindowWithinTheLimits) {
  struct Case {
    const char* name;
    json params;
    // What Hello returns. Both limits are inclusive: bytes from 65536 to 67108864 and count from
    // 16 to 65536, with rows one step outside each end. Numeric strings with blanks around them
    // and fractions pass, while booleans and strings with trailing letters do not.
    bool flow;
  } cases[] = {
      {"smallest window", {{"eventWindow", {{"bytes", 65536}, {"count", 16}}}}, true},
      {"largest window", {{"eventWindow", {{"bytes", 67108864}, {"count", 65536}}}}, true},
      {"bytes too small", {{"eventWindow", {{"bytes", 65535}, {"count", 16}}}}, false},
      {"bytes too large", {{"eventWindow", {{"bytes", 67108865}, {"count", 16}}}}, false},
      {"count too small", {{"eventWindow", {{"bytes", 65536}, {"count", 15}}}}, false},
      {"count too large", {{"eventWindow", {{"bytes", 65536}, {"count", 65537}}}}, false},
      {"numeric strings", {{"eventWindow", {{"bytes", " 65536 "}, {"count", "16"}}}}, true},
      {"string with junk", {{"eventWindow", {{"bytes", "65536k"}, {"count", 16}}}}, false},
      {"fraction", {{"eventWindow", {{"bytes", 65536.9}, {"count", 16.5}}}}, true},
      {"boolean", {{"eventWindow", {{"bytes", 65536}, {"count", true}}}}, false},
      {"missing count", {{"eventWindow", {{"bytes", 65536}}}}, false},
      {"huge unsigned",
       {{"eventWindow", {{"bytes", 18446744073709551615ULL}, {"count", 16}}}},
       false},
      {"negative", {{"eventWindow", {{"bytes", -65536}, {"count", 16}}}}, false},
      {"window not an object", {{"eventWindow", json::array({65536, 16})}}, false},
      {"no window", json::object(), false},
      {"params not an object", "hello", false},
  };
  for (const Case& test : cases) {
    // A new queue for each row, because a window accepted once stays in force and would make a
    // later invalid Hello return true as well.
    EventQueue queue;
    EXPECT_EQ(queue.Hello(test.params), test.flow) << test.name;
  }
}

TEST(EventQueueHello, InvalidLaterWindowKeepsTheCurrentOneAndValidOneForgetsCredit) {
  EventQueue queue;
  TurnOnFlow(queue, 65536, 16);
  ByteBuffer output;
  Push(queue, Event("page.started", {{"tab", "1"}}));
  queue.Pump(output);
  EXPECT_EQ(queue.outstandingCount(), 1u);

  // Both values are below the minimum, yet the result is true: Hello reports whether flow control
  // is on afterwards, not whether this window was taken. The window of 16 and the one outstanding
  // event stay as they were.
  EXPECT_TRUE(queue.Hello({{"eventWindow", {{"bytes", 1}, {"count", 1}}}}));
  EXPECT_EQ(queue.windowCount(), 16u);
  EXPECT_EQ(queue.outstandingCount(), 1u);

  // An accepted window starts the account afresh. The event pumped above was never credited, but
  // the outstanding count goes from 1 to 0 along with its bytes.
  EXPECT_TRUE(queue.Hello({{"eventWindow", {{"bytes", 131072}, {"count", 32}}}}));
  EXPECT_EQ(queue.windowBytes(), 131072u);
  EXPECT_EQ(queue.windowCount(), 32u);
  EXPECT_EQ(queue.outstandingCount(), 0u);
  EXPECT_EQ(queue.outstandingBytes(), 0u);
}

TEST(EventQueueCredit, RefusesMalformedFrames) {
  struct Case {
    const char* name;
    json flow;
    // Credit is stricter about types than Hello: the string "1" is refused here though Hello takes
    // "16". A fraction passes, but -0.5 is refused, so the sign has to be tested before any
    // rounding towards zero. Accepted rows also show that a well-formed frame needs no earlier
    // Hello.
    bool accepted;
  } cases[] = {
      {"counts", {{"bytes", 10}, {"count", 1}}, true},
      {"zeros", {{"bytes", 0}, {"count", 0}}, true},
      {"fraction", {{"bytes", 10.5}, {"count", 1}}, true},
      {"negative count", {{"bytes", 10}, {"count", -1}}, false},
      {"negative bytes", {{"bytes", -0.5}, {"count", 1}}, false},
      {"missing bytes", {{"count", 1}}, false},
      {"string count", {{"bytes", 10}, {"count", "1"}}, false},
      {"boolean count", {{"bytes", 10}, {"count", true}}, false},
      {"null count", {{"bytes", 10}, {"count", nullptr}}, false},
      {"not an object", json::array({10, 1}), false},
      {"a number", 5, false},
  };
  for (const Case& test : cases) {
    EventQueue queue;
    EXPECT_EQ(queue.Credit(test.flow), test.accepted) << test.name;
  }
}

TEST(EventQueueCredit, CreditBeyondWhatIsOutstandingIsCountedAndStopsAtZero) {
  EventQueue queue;
  TurnOnFlow(queue);
  ByteBuffer output;
  Push(queue, Event("page.started", {{"tab", "1"}}));
  queue.Pump(output);
  // The size of the pumped line, newline included, is what the queue counts as outstanding, so
  // this is the exact credit that would settle the event.
  uint64_t sent_bytes = output.size();

  // Too much in both members, 100 bytes and 4 events over, makes one credit error, not two. The
  // frame is still accepted, and the counters stop at 0 instead of wrapping round as unsigned
  // numbers.
  EXPECT_TRUE(queue.Credit({{"bytes", sent_bytes + 100}, {"count", 5}}));
  EXPECT_EQ(queue.outstandingBytes(), 0u);
  EXPECT_EQ(queue.outstandingCount(), 0u);
  EXPECT_EQ(queue.statistics().creditErrors, 1u);

  // Nothing is outstanding any more, so a single byte is already an excess and raises the error
  // count to 2.
  EXPECT_TRUE(queue.Credit({{"bytes", 1}, {"count", 0}}));
  EXPECT_EQ(queue.statistics().creditErrors, 2u);
}

TEST(EventQueueWindow, CountWindowHoldsTheSeventeenthEventUntilCredit) {
  EventQueue queue;
  TurnOnFlow(queue, 65536, 16);
  ByteBuffer output;
  // Console events of one tab are not coalesced, so all 17 wait separately. They are short, far
  // below 65536 bytes together, which leaves the count as the limit that holds the last one back.
  for (int i = 0; i < 17; ++i) Push(queue, Event("page.console", {{"tab", "1"}, {"n", i}}));
  queue.Pump(output);
  EXPECT_EQ(Lines(output).size(), 16u);
  EXPECT_EQ(queue.waiting().size(), 1u);

  // Returning one event and no bytes is enough: 16 outstanding become 15, and there is room for
  // one more.
  ASSERT_TRUE(queue.Credit({{"bytes", 0}, {"count", 1}}));
  ByteBuffer more;
  queue.Pump(more);
  ASSERT_EQ(Lines(more).size(), 1u);
  // Numbering starts at 0, so the seventeenth event carries 16. It also shows that the held event
  // was the last one queued.
  EXPECT_EQ(Lines(more)[0]["params"]["n"], 16);
  EXPECT_TRUE(queue.waiting().empty());
  EXPECT_EQ(queue.statistics().sent, 17u);
}

TEST(EventQueueWindow, ByteWindowLetsOneOversizedEventOutOnlyWhenNothingIsOutstanding) {
  EventQueue queue;
  TurnOnFlow(queue, 65536, 16);
  // Larger than the whole window of 65536 bytes. Such an event could never fit, so it is let
  // through when nothing is outstanding; otherwise it would block the queue for good.
  std::string big(70000, 'x');
  Push(queue, Event("page.console", {{"tab", "1"}, {"text", big}}));
  Push(queue, Event("page.console", {{"tab", "1"}, {"text", "small"}}));
  ByteBuffer output;
  queue.Pump(output);
  EXPECT_EQ(Lines(output).size(), 1u);
  EXPECT_EQ(queue.outstandingBytes(), output.size());

  ByteBuffer none;
  // The oversized event alone has used up more than the window, so even the small one waits until
  // credit arrives.
  queue.Pump(none);
  EXPECT_TRUE(none.empty());

  // Gives back exactly what was written, which brings the outstanding bytes to 0 and opens the
  // window again.
  ASSERT_TRUE(queue.Credit({{"bytes", output.size()}, {"count", 1}}));
  ByteBuffer rest;
  queue.Pump(rest);
  EXPECT_EQ(Lines(rest).size(), 1u);
}

// Each row queues its events without pumping, so all of them are still open to coalescing. A
// merged or replaced entry keeps the place of the older one: in the download row, d1 takes the
// newer `received` of 4, keeps `total` 9 and stays ahead of d2. A barrier stops this, so that a
// later state cannot move ahead of an event that came between.
TEST(EventQueueCoalescing, FollowsKeysMergesAndBarriers) {
  struct Case {
    const char* name;
    std::vector<json> events;
    std::vector<json> waiting;  // expected, in order
  } cases[] = {
      {"page.state merges, newer values win",
       {Event("page.state", {{"tab", "1"}, {"url", "a"}, {"title", "A"}}),
        Event("page.state", {{"tab", "1"}, {"url", "b"}, {"loading", true}})},
       {Event("page.state", {{"tab", "1"}, {"url", "b"}, {"title", "A"}, {"loading", true}})}},
      {"an unkeyed event of the same tab is a barrier",
       {Event("page.state", {{"tab", "1"}, {"url", "a"}}), Event("page.started", {{"tab", "1"}}),
        Event("page.state", {{"tab", "1"}, {"url", "b"}})},
       {Event("page.state", {{"tab", "1"}, {"url", "a"}}), Event("page.started", {{"tab", "1"}}),
        Event("page.state", {{"tab", "1"}, {"url", "b"}})}},
      {"another tab's unkeyed event is no barrier",
       {Event("page.state", {{"tab", "1"}, {"url", "a"}}), Event("page.started", {{"tab", "2"}}),
        Event("page.state", {{"tab", "1"}, {"url", "b"}})},
       {Event("page.state", {{"tab", "1"}, {"url", "b"}}), Event("page.started", {{"tab", "2"}})}},
      {"latest-only events are replaced whole",
       {Event("layer.changed", {{"tab", "1"}, {"contextId", 1}, {"width", 5}}),
        Event("layer.changed", {{"tab", "1"}, {"contextId", 2}})},
       {Event("layer.changed", {{"tab", "1"}, {"contextId", 2}})}},
      {"latest-only events of two tabs both stay",
       {Event("page.cursor", {{"tab", "1"}, {"cursor", "a"}}),
        Event("page.cursor", {{"tab", "2"}, {"cursor", "b"}})},
       {Event("page.cursor", {{"tab", "1"}, {"cursor", "a"}}),
        Event("page.cursor", {{"tab", "2"}, {"cursor", "b"}})}},
      {"latest-only event without a tab is never coalesced",
       {Event("media.state", {{"x", 1}}), Event("media.state", {{"x", 2}})},
       {Event("media.state", {{"x", 1}}), Event("media.state", {{"x", 2}})}},
      {"page.state with a tab that is not a string is never coalesced",
       {Event("page.state", {{"tab", 1}, {"a", 1}}), Event("page.state", {{"tab", 1}, {"b", 2}})},
       {Event("page.state", {{"tab", 1}, {"a", 1}}), Event("page.state", {{"tab", 1}, {"b", 2}})}},
      {"download.updated merges per download",
       {Event("download.updated", {{"download", "d1"}, {"received", 1}, {"total", 9}}),
        Event("download.updated", {{"download", "d2"}, {"received", 5}}),
        Event("download.updated", {{"download", "d1"}, {"received", 4}})},
       {Event("download.updated", {{"download", "d1"}, {"received", 4}, {"total", 9}}),
        Event("download.updated", {{"download", "d2"}, {"received", 5}})}},
      {"popup.layer is replaced per popup",
       {Event("popup.layer", {{"popup", "7"}, {"x", 1}}),
        Event("popup.layer", {{"popup", "7"}, {"x", 2}})},
       {Event("popup.layer", {{"popup", "7"}, {"x", 2}})}},
      {"popup.cursor is replaced per token",
       {Event("popup.cursor", {{"token", "t"}, {"c", 1}}),
        Event("popup.cursor", {{"token", "u"}, {"c", 2}}),
        Event("popup.cursor", {{"token", "t"}, {"c", 3}})},
       {Event("popup.cursor", {{"token", "t"}, {"c", 3}}),
        Event("popup.cursor", {{"token", "u"}, {"c", 2}})}},
      {"cookies.touched is keyed by tab, main flag and URL",
       {Event("cookies.touched", {{"tab", "1"}, {"url", "https://a/"}, {"main", true}, {"n", 1}}),
        Event("cookies.touched", {{"tab", "1"}, {"url", "https://a/"}, {"main", false}, {"n", 2}}),
        Event("cookies.touched", {{"tab", "1"}, {"url", "https://a/"}, {"main", 1}, {"n", 3}})},
       {Event("cookies.touched", {{"tab", "1"}, {"url", "https://a/"}, {"main", 1}, {"n", 3}}),
        Event("cookies.touched",
              {{"tab", "1"}, {"url", "https://a/"}, {"main", false}, {"n", 2}})}},
      {"unkeyed events without a tab are a barrier for tab-less keys",
       {Event("popup.layer", {{"popup", "7"}, {"x", 1}}), Event("popup.closed", {{"popup", "8"}}),
        Event("popup.layer", {{"popup", "7"}, {"x", 2}})},
       {Event("popup.layer", {{"popup", "7"}, {"x", 1}}), Event("popup.closed", {{"popup", "8"}}),
        Event("popup.layer", {{"popup", "7"}, {"x", 2}})}},
  };
  for (const Case& test : cases) {
    EventQueue queue;
    TurnOnFlow(queue);
    for (const json& event : test.events) ASSERT_TRUE(Push(queue, event)) << test.name;
    EXPECT_EQ(Waiting(queue), test.waiting) << test.name;
    // Every event that was folded into another leaves one entry fewer. The cookies row queues 3
    // and keeps 2, so it counts 1: `main` given as true and as 1 form the same key.
    EXPECT_EQ(queue.statistics().coalesced, test.events.size() - test.waiting.size()) << test.name;
  }
}

TEST(EventQueueCoalescing, AnEventAlreadySentIsNotCoalescedAgain) {
  EventQueue queue;
  TurnOnFlow(queue, 65536, 16);
  ByteBuffer output;
  Push(queue, Event("page.state", {{"tab", "1"}, {"url", "a"}}));
  queue.Pump(output);
  // The first state has left the queue, so there is nothing to merge into. The new entry carries
  // the title alone, without the `url` that was already sent.
  Push(queue, Event("page.state", {{"tab", "1"}, {"title", "T"}}));
  EXPECT_EQ(Waiting(queue),
            (std::vector<json>{Event("page.state", {{"tab", "1"}, {"title", "T"}})}));
}

TEST(EventQueueCoalescing, KeepsAccountsAcrossReplacementAndSending) {
  EventQueue queue;
  TurnOnFlow(queue);
  Push(queue, Event("layer.changed", {{"tab", "1"}, {"contextId", 1}}));
  Push(queue, Event("page.state", {{"tab", "2"}, {"url", "a"}}));
  // Replaces the first entry with a text 6 characters longer, as `contextId` grows from 1 digit to
  // 7. The byte total must follow the new size, not the one added at first.
  Push(queue, Event("layer.changed", {{"tab", "1"}, {"contextId", 1234567}}));
  uint64_t expected = 0;
  for (const auto& entry : queue.waiting()) expected += entry.json.size();
  EXPECT_EQ(queue.waitingBytes(), expected);

  ByteBuffer output;
  queue.Pump(output);
  json metrics = queue.Metrics(output.size(), 0, 8388608, 4210688);
  // Once the queue is drained, its bookkeeping has to be empty too. A key or barrier left behind
  // would refer to an event that is no longer waiting.
  EXPECT_EQ(metrics["waitingBytes"], 0);
  EXPECT_EQ(metrics["waitingSources"], 0);
  EXPECT_EQ(metrics["latestKeys"], 0);
  EXPECT_EQ(metrics["barriers"], 0);
}

TEST(EventQueueCoalescing, AMergeThatWouldPassTheMessageLimitIsQueuedSeparately) {
  EventQueue queue;
  TurnOnFlow(queue);
  // Each state fits by itself, but a merged one would hold over 5000000 bytes of text.
  std::string half(2500000, 'a');
  Push(queue, Event("page.state", {{"tab", "1"}, {"a", half}}));
  Push(queue, Event("page.state", {{"tab", "1"}, {"b", half}}));
  ASSERT_EQ(queue.waiting().size(), 2u);
  // The newer one now carries the key: a third small state merges into it.
  Push(queue, Event("page.state", {{"tab", "1"}, {"c", 1}}));
  std::vector<json> waiting = Waiting(queue);
  ASSERT_EQ(waiting.size(), 2u);
  // The third state went into the second entry, which holds `b` and `c`; `a` remains in the first
  // entry alone.
  EXPECT_FALSE(waiting[1]["params"].contains("a"));
  EXPECT_EQ(waiting[1]["params"]["c"], 1);
}

// Console events are not coalesced and may be shed, so each call adds about `bytes` of droppable
// weight to the tab. The envelope makes the text slightly longer than `bytes`.
json Filler(const std::string& tab, size_t bytes) {
  return Event("page.console", {{"tab", tab}, {"text", std::string(bytes, 'x')}});
}

TEST(EventQueueShed, DropsTheHeaviestTabsSheddableEventsOnly) {
  EventQueue queue;
  TurnOnFlow(queue);
  std::vector<std::pair<std::string, uint64_t>> shed;
  queue.onShed = [&](const std::string& tab, uint64_t bytes) { shed.emplace_back(tab, bytes); };

  const size_t mib = 1048576;
  // Belongs to the heavy tab but is a question to the owner, so it must outlive the shedding and
  // is left out of `heavy_bytes`.
  ASSERT_TRUE(Push(queue, Event("dialog.open", {{"tab", "heavy"}, {"request", "q"}})));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Push(queue, Filler("light", mib)));
  ASSERT_TRUE(Push(queue, Event("page.state", {{"tab", "light"}, {"url", "a"}})));
  uint64_t heavy_bytes = 0;
  // Three light fillers and these 28 make 31 MiB plus envelopes, still below the budget of 32 MiB.
  // One more filler of 1 MiB reaches 32 MiB, and the envelopes push it over.
  for (int i = 0; i < 28; ++i) {
    json filler = Filler("heavy", mib);
    heavy_bytes += SerializeOwnerMessage(filler).size();
    ASSERT_TRUE(Push(queue, filler));
  }
  ASSERT_TRUE(shed.empty());
  // The event that passes the budget is itself the heavy tab's, and goes with the rest.
  json last = Filler("heavy", mib);
  heavy_bytes += SerializeOwnerMessage(last).size();
  // Still true although the event itself is dropped: shedding brought the queue back under its
  // budget, so the connection can go on.
  ASSERT_TRUE(Push(queue, last));

  ASSERT_EQ(shed.size(), 1u);
  EXPECT_EQ(shed[0].first, "heavy");
  EXPECT_EQ(shed[0].second, heavy_bytes);
  // Counts the shedding, not the 29 events it removed.
  EXPECT_EQ(queue.statistics().shed, 1u);
  std::vector<json> waiting = Waiting(queue);
  // The dialog, the three light fillers and the light tab's state, in their old order.
  ASSERT_EQ(waiting.size(), 5u);
  EXPECT_EQ(waiting[0]["event"], "dialog.open");
  for (int i = 1; i < 4; ++i) EXPECT_EQ(waiting[i]["params"]["tab"], "light");
  EXPECT_LE(queue.waitingBytes(), EventQueue::kEventBudget);

  // Indexes were rebuilt: the light tab's state still coalesces.
  Push(queue, Event("page.state", {{"tab", "light"}, {"title", "T"}}));
  waiting = Waiting(queue);
  ASSERT_EQ(waiting.size(), 5u);
  EXPECT_EQ(waiting[4]["params"]["title"], "T");
  EXPECT_EQ(waiting[4]["params"]["url"], "a");
}

TEST(EventQueueShed, OnlyAsksAndTablessEventsOverBudgetEndTheConnection) {
  EventQueue queue;
  TurnOnFlow(queue);
  bool shed_called = false;
  queue.onShed = [&](const std::string&, uint64_t) { shed_called = true; };
  const size_t mib = 1048576;
  // 15 MiB of questions and 16 MiB of events without a tab stay just under the 32 MiB budget, and
  // none of them may be shed.
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(
        Push(queue, Event("question.open", {{"tab", "1"}, {"text", std::string(mib, 'q')}})));
  }
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(Push(queue, Event("notification.shown", {{"text", std::string(mib, 'n')}})));
  }
  // Passes the budget with nothing to drop, so Enqueue gives false and leaves it to the caller to
  // end the connection. `onShed` is not called, as no tab lost anything.
  EXPECT_FALSE(Push(queue, Event("dialog.open", {{"tab", "2"}, {"text", std::string(mib, 'd')}})));
  EXPECT_FALSE(shed_called);
}

TEST(EventQueue, ResetForgetsTheConnectionButKeepsStatistics) {
  EventQueue queue;
  TurnOnFlow(queue);
  // The two states merge into one entry, which is then pumped without credit. That gives the
  // statistics 1 coalesced and 1 sent, and leaves bytes outstanding for Reset to clear.
  Push(queue, Event("page.state", {{"tab", "1"}, {"a", 1}}));
  Push(queue, Event("page.state", {{"tab", "1"}, {"b", 1}}));
  ByteBuffer output;
  queue.Pump(output);
  queue.Reset();
  json metrics = queue.Metrics(0, 0, 8388608, 4210688);
  // Fixes the number of members in the report, so adding or removing a metric has to change this
  // line as well.
  EXPECT_EQ(metrics.size(), 22u);
  EXPECT_EQ(metrics["flow"], false);
  EXPECT_EQ(metrics["windowCount"], 0);
  EXPECT_EQ(metrics["outstandingBytes"], 0);
  EXPECT_EQ(metrics["coalesced"], 1);
  EXPECT_EQ(metrics["sent"], 1);
  EXPECT_GT(metrics["peakWaitingBytes"], 0);
  EXPECT_EQ(metrics["eventBudget"], 33554432);
  EXPECT_TRUE(metrics["flow"].is_boolean());
}

TEST(EventQueueLatestKey, FormsTheDocumentedKeys) {
  struct Case {
    const char* event;
    json params;
    // The parts are joined by '|', with `main` written as 1 or 0: true and "yes" give 1, a missing
    // one gives 0. An empty, missing or non-string identifier gives no key.
    const char* key;  // nullptr: none
    bool merge;
  } cases[] = {
      {"page.state", {{"tab", "7"}}, "page.state|7", true},
      {"page.state", {{"tab", ""}}, nullptr, false},
      {"page.hover", {{"tab", "7"}}, "page.hover|7", false},
      {"page.textInput", {{"tab", "7"}}, "page.textInput|7", false},
      {"download.updated", {{"download", "d"}}, "download.updated|d", true},
      {"download.updated", {{"download", 4}}, nullptr, false},
      {"popup.textInput", {{"token", "t"}}, "popup.textInput|t", false},
      {"popup.layer", {{"popup", "12"}}, "popup.layer|12", false},
      {"cookies.touched",
       {{"tab", "7"}, {"url", "u"}, {"main", true}},
       "cookies.touched|7|1|u",
       false},
      {"cookies.touched", {{"tab", "7"}, {"url", "u"}}, "cookies.touched|7|0|u", false},
      {"cookies.touched",
       {{"tab", "7"}, {"url", "u"}, {"main", "yes"}},
       "cookies.touched|7|1|u",
       false},
      {"cookies.touched", {{"url", "u"}}, nullptr, false},
      {"page.started", {{"tab", "7"}}, nullptr, false},
  };
  for (const Case& test : cases) {
    // Set before the call, so that rows without a key expect false whether LatestKey writes the
    // flag or leaves it alone. In this table `page.state` and `download.updated` merge, while the
    // other keyed events replace.
    bool merge = false;
    auto key = EventQueue::LatestKey(test.event, test.params, &merge);
    if (test.key) {
      // Stops the test here when the key is missing, since the next line dereferences it.
      ASSERT_TRUE(key.has_value()) << test.event;
      EXPECT_EQ(*key, test.key);
    } else {
      EXPECT_FALSE(key.has_value()) << test.event;
    }
    EXPECT_EQ(merge, test.merge) << test.event;
  }
}

}  // namespace
}  // namespace nc

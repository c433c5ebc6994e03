// A test suite whose tests share one engine and one server, so that a suite of many short
// tests starts Chromium once. The suite's SetUpTestSuite makes `server_` and then calls
// StartSession(); both go when the suite ends.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/base/testing/loopback_server.h"
#include "tests/page_session.h"

namespace nuvtest {

template <typename Server = base::testing::LoopbackServer>
class SharedSessionSuite : public testing::Test {
 protected:
  // Starts the suite's engine with profile "p" (persistent or private).
  static void StartSession(bool persistent = false) {
    session_ = new PageSession(persistent);
    ASSERT_TRUE(session_->connected()) << session_->engine().stderr_text();
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
    delete server_;
    server_ = nullptr;
  }

  static std::optional<Json> Call(const std::string& method, const Json& params,
                                  double seconds = 30) {
    return session_->Call(method, params, seconds);
  }

  static inline Server* server_ = nullptr;
  static inline PageSession* session_ = nullptr;
};

}  // namespace nuvtest

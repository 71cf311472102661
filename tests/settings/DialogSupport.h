#pragma once
// The settings dialogs under a display (xvfb-run -a): wx started once per test suite,
// the settings fixture, and a user profile (configuration and autostart folder) of the
// test's own. Without a display the tests skip.
#include <gtest/gtest.h>

#include "tests/settings/SettingsSupport.h"
#include "tests/support/WxTestSupport.h"

namespace testsupport {

class DialogFixture : public SettingsFixture {
 protected:
  static void SetUpTestSuite() {
    started_ = StartWxApp(::testing::UnitTest::GetInstance()->current_test_suite()->name());
  }
  static void TearDownTestSuite() { StopWxApp(); }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no display: run under xvfb-run -a";
    SettingsFixture::SetUp();
    config_.Begin();
  }
  void TearDown() override {
    if (!started_) return;
    config_.End();
    SettingsFixture::TearDown();
  }

  static inline bool started_ = false;
  PrivateProfile config_;
};

}  // namespace testsupport

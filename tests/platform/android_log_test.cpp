#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/android_log.h"
#include "support/fixtures.h"

TEST(AndroidLog, SinkReceivesFormattedLinesAtOrAboveThePriority) {
  vltest::LogCapture cap(ANDROID_LOG_INFO);
  __android_log_print(ANDROID_LOG_DEBUG, "MCNN:", "dropped %d", 1);
  __android_log_print(ANDROID_LOG_INFO, "MCNN:", "net %d ready", 7);
  __android_log_print(ANDROID_LOG_ERROR, "Qentrix_C", "%s", "bad frame");
  EXPECT_EQ(cap.Lines(), (std::vector<std::string>{"MCNN:: net 7 ready", "Qentrix_C: bad frame"}));
}

TEST(AndroidLog, DefaultWritesWarningsToStandardError) {
  testing::internal::CaptureStderr();
  __android_log_print(ANDROID_LOG_INFO, "T", "quiet");
  __android_log_print(ANDROID_LOG_WARN, "T", "loud %s", "one");
  __android_log_print(ANDROID_LOG_ERROR, "T", "two\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "T: loud one\nT: two\n");
}

// Engine step lines reach standard error only when VORLUNE_LOG_STEPS asks
// for it ("" and "0" do not), each with the time since the previous one.
TEST(AndroidLog, StepLinesFollowTheirSwitch) {
  struct Case {
    const char* value;  // null: unset
    bool written;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"steps", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value)
      setenv("VORLUNE_LOG_STEPS", c.value, 1);
    else
      unsetenv("VORLUNE_LOG_STEPS");
    VlLog_ReloadStepSwitch();
    EXPECT_EQ(VlLog_StepsEnabled(), c.written ? 1 : 0);
    testing::internal::CaptureStderr();
    VlLog_Step("QTXVLR_C", "CCD end \n");
    VlLog_Step("QTXVLR_C", "RSR end");
    const std::string out = testing::internal::GetCapturedStderr();
    if (!c.written) {
      EXPECT_EQ(out, "");
      continue;
    }
    // "tag: +T ms line", one line each; the first line of a run has no
    // predecessor and reads +0.0.
    const size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(out.substr(0, nl + 1), "QTXVLR_C: +0.0 ms CCD end \n");
    const std::string second = out.substr(nl + 1);
    EXPECT_EQ(second.rfind("QTXVLR_C: +", 0), 0u) << second;
    EXPECT_NE(second.find(" ms RSR end\n"), std::string::npos) << second;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  }
  unsetenv("VORLUNE_LOG_STEPS");
  VlLog_ReloadStepSwitch();
}

// The image-based fit of the CSD step on a pair that gives it nothing to fit
// (no corner in a smooth picture): after a calibrated rectification the
// calculation carries on with the calibrated views; without a calibration
// the step still answers that a required result is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "refocus/refocus_driver.h"
#include "refocus/refocus_engine.h"
#include "support/still_frames.h"

namespace {

using vltest::RefocusTranscript;

// Two equal 640 x 480 cameras side by side: no rotation, a baseline along x.
void StoreRectifiedCalibration(RefocusEngineCtx* e) {
  f32 r30[30] = {};
  r30[3] = -10.0f;
  for (int c = 0; c < 2; ++c) {
    r30[8 + 8 * c] = 64000.0f;  // width and height, x100
    r30[9 + 8 * c] = 48000.0f;
    r30[22 + 4 * c] = r30[23 + 4 * c] = 550.0f;
    r30[24 + 4 * c] = 320.0f;
    r30[25 + 4 * c] = 240.0f;
  }
  ASSERT_EQ(RefocusEngine_SetCalibration(e, r30, 120), VL_OK);
}

}  // namespace

TEST(RefocusCsd, NoImageFitAfterCalibrationCarriesOn) {
  // Smooth shading and nothing else: no corner for the fit to track.
  cv::Mat img(480, 640, CV_8UC3);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) img.at<cv::Vec3b>(y, x) = cv::Vec3b(60 + x / 8, 90 + y / 8, 120);
  const vltest::NvFrame m = vltest::NvFromBgr(img), a = vltest::NvFromBgr(img);
  for (bool calibrated : {true, false}) {
    SCOPED_TRACE(calibrated ? "calibrated" : "uncalibrated");
    RefocusEngineCtx* e = nullptr;
    ASSERT_EQ(RefocusEngine_Create(&e, 1), VL_OK);
    RefocusEngine_SetLogCallback(e, RefocusTranscript::Sink);
    if (calibrated) StoreRectifiedCalibration(e);
    RefocusTranscript t;
    DetectionSet d{};
    d.csdValue = 60.0f;
    const i32 rc = RefocusEngine_CalcDisparity(e, &m.frame, &a.frame, &d);
    const std::vector<std::string> steps = RefocusTranscript::Steps();
    const bool matched = std::find(steps.begin(), steps.end(), std::string("CDM end \n")) != steps.end();
    if (calibrated) {
      EXPECT_EQ(rc, VL_OK);
      EXPECT_TRUE(matched);
      EXPECT_FALSE(e->work[REFOCUS_SLOT_MAP]->empty());
    } else {
      EXPECT_EQ(rc, VL_MISSING_INPUT);
      EXPECT_FALSE(matched);
    }
    EXPECT_EQ(steps.back(), "CD all end \n");
    RefocusEngine_SetLogCallback(e, nullptr);
    RefocusEngine_Destroy(&e);
  }
}

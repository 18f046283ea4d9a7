// The subject networks' test inputs: both built-in networks and their
// fixture-weight forms, each fed a noise frame and, when installed, a photo.
#ifndef VORLUNE_TESTS_SUPPORT_DETECTORS_SUBJECT_INPUTS_H
#define VORLUNE_TESTS_SUPPORT_DETECTORS_SUBJECT_INPUTS_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/subject_det.h"
#include "support/detectors/detector_fixtures.h"
#include "support/fixtures.h"

namespace vltest {

// Runs body on both built-in networks and their fixture-weight forms, each
// with a noise frame (seeded by seed and the side) and, when installed, a
// photo loaded into the network's input; k numbers the inputs.
inline void ForEachNetAndInput(int seed, const std::function<void(BoxNet*, size_t)>& body) {
  cv::Mat photo = cv::imread("/usr/share/doc/opencv-doc/examples/data/messi5.jpg", cv::IMREAD_COLOR);
  for (bool fixture : {false, true})
    for (int side : {256, 192}) {
      SCOPED_TRACE(testing::Message() << side << (fixture ? " fixture" : " built-in"));
      BoxNet* bn = nullptr;
      ASSERT_EQ(side == 256 ? BoxNet_Create256WithModel(0, &bn, 0.5f, 0.3f,
                                                        fixture ? vltest::FixtureSubjectModel(side) : nullptr)
                            : BoxNet_Create192WithModel(0, &bn, 0.4f, 0.4f,
                                                        fixture ? vltest::FixtureSubjectModel(side) : nullptr),
                VL_OK);
      std::vector<cv::Mat> inputs = {vltest::RandomMat(side, side, CV_8UC3, seed + side)};
      if (!photo.empty()) {
        cv::Mat m;
        cv::resize(photo, m, cv::Size(side, side), 0, 0, cv::INTER_AREA);
        inputs.push_back(m);
      }
      for (size_t k = 0; k < inputs.size(); ++k) {
        std::memcpy(bn->input->pu8Plane[0], inputs[k].data, static_cast<size_t>(3) * side * side);
        bn->io.astInpImg[0].pvdData = bn->input->pu8Plane[0];
        body(bn, k);
      }
      BoxNet_Release(0, &bn);
    }
}

}  // namespace vltest

#endif

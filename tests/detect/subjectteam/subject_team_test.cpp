// The subject networks' team gauge inside a forward: every team it may take
// gives the bytes of a forward on one thread. A program of its own, so that
// the emulated test run spreads the networks' forwards over two programs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cnn/cpu/mcnn_net.h"
#include "cnn/cpu/mcnn_omp.h"
#include "detect/subject_det.h"
#include "support/detectors/subject_inputs.h"
#include "support/paths.h"

namespace {

// Every team the forward's gauge may take at 8 threads (the calling thread
// alone, 2, 3, 4, the full team), on both paths, gives the head bytes of a
// forward on one thread; a forward the gauge does not try at leaves its
// team as it was.
TEST(SubjectNets, EveryTeamOfTheGaugeGivesTheSameHeadBytes) {
  vltest::ForEachNetAndInput(9, [](BoxNet* bn, size_t k) {
    McnnTeamGauge& gauge = static_cast<PST_MCNNNET>(bn->net[0])->stTeamGauge;
    for (VlPath path : {VL_PATH_C, VL_PATH_NEON}) {
      vltest::PathGuard guard(path);
      bn->io.iThreadNum = 1;
      ASSERT_EQ(BoxNet_Run(bn), VL_OK);
      std::vector<float> want[2];
      for (int h = 0; h < 2; ++h) {
        const HeadMap& m = bn->maps[h];
        want[h].assign(m.data, m.data + static_cast<size_t>(18) * m.gridH * m.pitch);
      }
      for (i32 team : {1, 2, 3, 4, 0}) {
        SCOPED_TRACE(testing::Message() << "input " << k << " path " << path << " team " << team);
        gauge = McnnTeamGauge{};
        gauge.team = team;
        gauge.forwardNs = 1;
        for (i32& w : gauge.wait) w = 1000;
        bn->io.iThreadNum = 8;
        for (int h = 0; h < 2; ++h) bn->maps[h].data[0] = -12345.0f;
        ASSERT_EQ(BoxNet_Run(bn), VL_OK);
        EXPECT_EQ(gauge.team, team);
        EXPECT_EQ(gauge.wait[MCNN_TRY_HALF], 999);
        EXPECT_GT(gauge.forwardNs, 1);  // the forward's time went in
        for (int h = 0; h < 2; ++h) {
          const HeadMap& m = bn->maps[h];
          EXPECT_EQ(std::memcmp(m.data, want[h].data(), want[h].size() * sizeof(float)), 0) << "head " << h;
        }
      }
    }
    gauge = McnnTeamGauge{};
    bn->io.iThreadNum = 0;
  });
}

}  // namespace

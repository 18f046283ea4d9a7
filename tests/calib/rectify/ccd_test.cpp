// CCD rectification of the views: the lens model by the engine state, the
// profile composition of model B, and the view maps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "calib/calib_rectify.h"
#include "calib/refocus_ccd.h"
#include "support/calib_records.h"

namespace {

using Plane = std::vector<f32>;

// Runs the RefocusCcd rectification on one two-camera record and compares its planes with those
// from direct Calib map builder calls. Fixture owns the stored profiles and the engine state,
// whose flags select the lens model and the profile derivation. Planes owns the six output
// buffers, and Attach has to hand their addresses to the state before a run. Planes are compared
// for exact equality, so both routes must do the same float arithmetic.
CalibRecord MakeRecord() {
  vltest::StereoCalib c;
  c.cam1.fx = 820.0;
  c.cam1.fy = 818.5;
  c.cam1.cx = 503.25;
  c.cam1.cy = 371.75;
  c.cam1.k1 = 0.04f;
  c.cam1.k2 = -0.05f;
  c.cam1.k3 = 0.01f;
  c.cam2.fx = 760.0;
  c.cam2.fy = 761.0;
  c.cam2.cx = 398.5;
  c.cam2.cy = 301.25;
  c.cam2.k1 = 0.03f;
  c.cam2.k2 = -0.02f;
  c.cam2.k3 = 0.005f;
  c.rotVec[0] = 0.012f;
  c.rotVec[1] = -0.021f;
  c.rotVec[2] = 0.004f;
  return c.Record();
}

// Entry 0 is not zero here: Stored(0.2f) runs from 0.2 to 1.2 and Stored(-0.3f) from -0.3 to 0.7,
// so the two cameras' profiles differ at each entry.
RadialProfile Stored(float base) {
  RadialProfile p{};
  for (int k = 0; k <= 10; ++k) p.afPct[k] = base + 0.1f * k;
  return p;
}

// Six planes: camera 1 (map size), camera 2 (its own size), view maps.
struct Planes {
  Plane p[6];
  Planes(int w, int h, int w2, int h2) {
    // Planes 2 and 3 take camera 2's size and the other four the map size; the fill of -1 marks
    // pixels no builder has written.
    for (int i = 0; i < 6; ++i) p[i].assign(static_cast<size_t>((i == 2 || i == 3) ? w2 * h2 : w * h), -1.0f);
  }
  // The state keeps raw pointers into these vectors, so this object must outlive each use of the
  // state.
  void Attach(RefocusCcdState& st) {
    for (int i = 0; i < 6; ++i) st.pfMap[i] = p[i].data();
  }
};

// The state points at this object's own profiles, so a copied Fixture would still refer to the
// profiles of the one it was copied from.
struct Fixture {
  RadialProfile s1 = Stored(0.2f), s2 = Stored(-0.3f);
  RefocusCcdState st{};
  Fixture(u32 modelB, u32 derive, i32 first1 = 8, i32 first2 = 8) {
    st.pstProfile[0] = &s1;
    st.pstProfile[1] = &s2;
    st.uLensModelB = modelB;
    st.uDeriveProfiles = derive;
    st.iFirstStored[0] = first1;
    st.iFirstStored[1] = first2;
  }
};

TEST(RefocusCcdProfile, PolyProfileMatchesTheFormula) {
  RadialProfile p;
  RefocusCcd_PolyProfile(1000, 750, &p, 820.0f, 0.04f, -0.05f, 0.01f);
  EXPECT_EQ(p.afPct[0], 0.0f);
  for (int k = 1; k <= 10; ++k) {
    // 625 is half the diagonal of 1000 by 750. At k = 10, r is 625 / 820 = 0.762 and the entry
    // comes to about 0.832 percent.
    double r = k / 10.0 * 625.0 / 820.0, r2 = r * r;
    EXPECT_NEAR(p.afPct[k], 100.0 * (0.04 * r2 - 0.05 * r2 * r2 + 0.01 * r2 * r2 * r2), 1e-5) << k;
  }
}

TEST(RefocusCcd, ModelAWhateverTheDerivationFlag) {
  const CalibRecord rec = MakeRecord();
  Plane x1(640 * 480), y1(640 * 480), x2(640 * 480), y2(640 * 480);
  ASSERT_EQ(Calib_RectifyMapsA(1000, 750, 800, 600, 640, 480, x1.data(), y1.data(), x2.data(), y2.data(), &rec,
                               nullptr),
            0);
  for (u32 derive : {0u, 1u}) {
    Fixture f(0, derive);
    Planes pl(640, 480, 640, 480);
    pl.Attach(f.st);
    ASSERT_EQ(RefocusCcd_RectifyB(&f.st, 1000, 750, 800, 600, 640, 480, &rec), 0);
    EXPECT_EQ(pl.p[0], x1);
    EXPECT_EQ(pl.p[1], y1);
    EXPECT_EQ(pl.p[2], x2);
    EXPECT_EQ(pl.p[3], y2);
  }
}

TEST(RefocusCcd, RectifyAGivesCameraTwoItsOwnSize) {
  const CalibRecord rec = MakeRecord();
  const i32 size2[2] = {660, 500};
  for (u32 modelB : {0u, 1u}) {
    Fixture f(modelB, 0);
    Planes pl(640, 480, 660, 500);
    pl.Attach(f.st);
    ASSERT_EQ(RefocusCcd_RectifyA(&f.st, 1000, 750, 800, 600, 640, 480, size2, &rec), 0);
    Plane x1(640 * 480), y1(640 * 480), x2(660 * 500), y2(660 * 500);
    if (modelB)
      ASSERT_EQ(Calib_RectifyMapsB2(1000, 750, 800, 600, 640, 480, 660, 500, x1.data(), y1.data(), x2.data(),
                                    y2.data(), &rec, nullptr, 0, &f.s1, &f.s2),
                0);
    else
      ASSERT_EQ(Calib_RectifyMapsA2(1000, 750, 800, 600, 640, 480, 660, 500, x1.data(), y1.data(), x2.data(),
                                    y2.data(), &rec, nullptr),
                0);
    EXPECT_EQ(pl.p[0], x1);
    EXPECT_EQ(pl.p[3], y2);
    for (int i = 0; i < 6; ++i)
      for (f32 v : pl.p[i]) ASSERT_NE(v, -1.0f) << "plane " << i << " not written";
  }
}

TEST(RefocusCcd, ViewMapsEqualCameraOneAtViewSize) {
  const CalibRecord rec = MakeRecord();
  for (u32 modelB : {0u, 1u})
    for (u32 derive : {0u, 1u}) {
      Fixture f(modelB, derive);
      // The map size equals the main view's size here, so planes 4 and 5 must repeat camera 1's
      // planes for each combination of the two flags.
      Planes pl(1000, 750, 1000, 750);
      pl.Attach(f.st);
      ASSERT_EQ(RefocusCcd_RectifyB(&f.st, 1000, 750, 800, 600, 1000, 750, &rec), 0);
      EXPECT_EQ(pl.p[4], pl.p[0]) << modelB << derive;
      EXPECT_EQ(pl.p[5], pl.p[1]) << modelB << derive;
    }
}

TEST(RefocusCcd, DerivedProfilesTakeStoredEntriesFromTheFirstIndex) {
  const CalibRecord rec = MakeRecord();
  const f32* v = rec.afVal;
  // Index 8 mixes both sources, 11 lies past the last entry and so takes nothing stored, 0 takes
  // the stored profile whole, and 3 leaves only entries 0 to 2 to the polynomial.
  const i32 firsts[] = {8, 11, 0, 3};
  for (i32 first : firsts) {
    Fixture f(1, 1, first, first);
    Planes pl(320, 240, 320, 240);
    pl.Attach(f.st);
    ASSERT_EQ(RefocusCcd_RectifyB(&f.st, 1000, 750, 800, 600, 320, 240, &rec), 0);
    // Expected profiles: polynomial entries below `first`, stored from it on.
    RadialProfile e1, e2;
    RefocusCcd_PolyProfile(1000, 750, &e1, v[0], v[5], v[6], v[7]);
    RefocusCcd_PolyProfile(800, 600, &e2, v[10], v[15], v[16], v[17]);
    for (int k = first; k <= 10; ++k) {
      e1.afPct[k] = f.s1.afPct[k];
      e2.afPct[k] = f.s2.afPct[k];
    }
    Plane x1(320 * 240), y1(320 * 240), x2(320 * 240), y2(320 * 240);
    // Flag 1 makes the builder take the composed profiles as they are, with no second derivation
    // on top.
    ASSERT_EQ(Calib_RectifyMapsB(1000, 750, 800, 600, 320, 240, x1.data(), y1.data(), x2.data(), y2.data(), &rec,
                                 nullptr, 1, &e1, &e2),
              0);
    EXPECT_EQ(pl.p[0], x1) << first;
    EXPECT_EQ(pl.p[1], y1) << first;
    EXPECT_EQ(pl.p[2], x2) << first;
    EXPECT_EQ(pl.p[3], y2) << first;
    if (first == 0) {
      // Stored profile used whole: not the same maps as the polynomial one.
      Fixture g(1, 1, 11, 11);
      Planes q(320, 240, 320, 240);
      q.Attach(g.st);
      ASSERT_EQ(RefocusCcd_RectifyB(&g.st, 1000, 750, 800, 600, 320, 240, &rec), 0);
      EXPECT_NE(q.p[0], pl.p[0]);
    }
  }
}

TEST(RefocusCcd, MissingInputs) {
  const CalibRecord rec = MakeRecord();
  Fixture f(1, 0);
  Planes pl(16, 16, 16, 16);
  pl.Attach(f.st);
  f.st.pstProfile[1] = nullptr;
  EXPECT_EQ(RefocusCcd_RectifyB(&f.st, 1000, 750, 800, 600, 16, 16, &rec), 2);
  f.st.pstProfile[1] = &f.s2;
  f.st.pfMap[5] = nullptr;
  EXPECT_EQ(RefocusCcd_RectifyB(&f.st, 1000, 750, 800, 600, 16, 16, &rec), 2);
  // Attaching again restores the null plane, so the next calls fail only for their own missing
  // argument.
  pl.Attach(f.st);
  EXPECT_EQ(RefocusCcd_RectifyB(nullptr, 1000, 750, 800, 600, 16, 16, &rec), 2);
  EXPECT_EQ(RefocusCcd_RectifyA(&f.st, 1000, 750, 800, 600, 16, 16, nullptr, &rec), 2);
  // The same state succeeds once complete, which ties the codes above to the missing pointers and
  // not to the size or the record.
  EXPECT_EQ(RefocusCcd_RectifyB(&f.st, 1000, 750, 800, 600, 16, 16, &rec), 0);
}

}  // namespace

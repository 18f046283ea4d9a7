// Hostile input to the calibrated rectification: values that are no numbers
// are refused before any map is written, huge sizes do not overflow, and
// every entry point answers a table of bad arguments with its code and
// untouched outputs.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "calib/calib_rectify.h"
#include "calib/refocus_ccd.h"
#include "support/calib_records.h"

namespace {

// Feeds the rectification entry points bad values and checks both the returned code and that
// nothing was written. Output buffers are filled with a marker first, and a test compares them
// with the marker after the refused call. GoodRecord, Profile and Planes supply valid inputs, of
// which a test then spoils one at a time, and BuildAll gives the four map builders one signature.
// Several tests also run a valid call, so that a function refusing everything could not pass.
constexpr f32 kUntouched = -7.0f;
constexpr int kW = 24, kH = 18;

// Valid base that the tests copy before spoiling a field. MapBuildersRefuseARecordWithANonNumber
// also shows that it builds finite maps, so a refusal elsewhere comes from the changed value.
CalibRecord GoodRecord() {
  vltest::StereoCalib c;
  c.cam1 = {40, 41, 12, 9, 0, 0.05, -0.02, 0.01};
  c.cam2 = {38, 39, 11.5, 9.5, 0, 0.04, -0.01, 0.005};
  c.rotVec[0] = 0.01;
  c.rotVec[1] = -0.02;
  c.translation[0] = -12;
  return c.Record();
}

// Entry 0 stays 0 and the rest grow linearly: Profile(0.1f) gives 0.1, 0.2 and so on up to 1.0.
RadialProfile Profile(float scale) {
  RadialProfile p{};
  for (int k = 1; k <= 10; ++k) p.afPct[k] = scale * k;
  return p;
}

// All four planes hold kW * kH = 432 values, so these buffers fit only calls whose two map sizes
// are both 24 by 18.
struct Planes {
  std::vector<f32> p[4];
  Planes() {
    for (auto& v : p) v.assign(kW * kH, kUntouched);
  }
  // A NaN compares unequal to the marker and so counts as written; only a result of exactly -7
  // would go unnoticed.
  bool Untouched() const {
    for (const auto& v : p)
      for (f32 x : v)
        if (!(x == kUntouched)) return false;
    return true;
  }
  f32* x1() { return p[0].data(); }
  f32* y1() { return p[1].data(); }
  f32* x2() { return p[2].data(); }
  f32* y2() { return p[3].data(); }
};

// The four map builders, both lens models, one size.
i32 BuildAll(int which, const CalibRecord& rec, Planes& m, const RadialProfile& p1, const RadialProfile& p2,
             u8 flag) {
  // Builders 0 and 1 are model A and ignore the profiles and the flag; any value other than 0 to 2
  // reaches the B2 builder.
  switch (which) {
    case 0: return Calib_RectifyMapsA(kW, kH, kW, kH, kW, kH, m.x1(), m.y1(), m.x2(), m.y2(), &rec, nullptr);
    case 1:
      return Calib_RectifyMapsA2(kW, kH, kW, kH, kW, kH, kW, kH, m.x1(), m.y1(), m.x2(), m.y2(), &rec, nullptr);
    case 2:
      return Calib_RectifyMapsB(kW, kH, kW, kH, kW, kH, m.x1(), m.y1(), m.x2(), m.y2(), &rec, nullptr, flag, &p1, &p2);
    default:
      return Calib_RectifyMapsB2(kW, kH, kW, kH, kW, kH, kW, kH, m.x1(), m.y1(), m.x2(), m.y2(), &rec, nullptr, flag,
                                 &p1, &p2);
  }
}

// Fields of the record the maps read.
const int kRead[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 32, 33, 34, 35, 36, 37};

TEST(CalibNonFinite, MapBuildersRefuseARecordWithANonNumber) {
  const RadialProfile p1 = Profile(0.1f), p2 = Profile(-0.1f);
  // Two bad values, 27 fields and four builders make 216 refused calls, each starting from a fresh
  // record and fresh planes.
  for (f32 bad : {std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity()})
    for (int idx : kRead)
      for (int which = 0; which < 4; ++which) {
        CalibRecord rec = GoodRecord();
        rec.afVal[idx] = bad;
        Planes m;
        EXPECT_EQ(BuildAll(which, rec, m, p1, p2, 0), VL_BAD_ARG) << "field " << idx << " builder " << which;
        EXPECT_TRUE(m.Untouched()) << "field " << idx << " builder " << which;
      }
  // The good record builds finite maps.
  for (int which = 0; which < 4; ++which) {
    Planes m;
    ASSERT_EQ(BuildAll(which, GoodRecord(), m, p1, p2, 0), VL_OK);
    for (const auto& v : m.p)
      for (f32 x : v) ASSERT_TRUE(std::isfinite(x)) << which;
  }
}

TEST(CalibNonFinite, ProfilesAndParameterRecordsOfNonNumbersAreRefused) {
  const CalibRecord rec = GoodRecord();
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  // Given entries the profiles take: all with the flag, the outer ones without.
  struct Case {
    // Camera 1 or 2 selects p1 or p2. With flag 0 only outer entries are tried, from 9 for camera
    // 1 and from 8 for camera 2, since the inner ones are derived from the record.
    int camera, entry;
    u8 flag;
  } cases[] = {{1, 1, 1}, {1, 10, 1}, {2, 5, 1}, {1, 9, 0}, {1, 10, 0}, {2, 8, 0}, {2, 10, 0}};
  // Starts at 2 because the model A builders take no profile.
  for (const Case& c : cases)
    for (int which = 2; which < 4; ++which) {
      RadialProfile p1 = Profile(0.1f), p2 = Profile(-0.1f);
      (c.camera == 1 ? p1 : p2).afPct[c.entry] = nan;
      Planes m;
      EXPECT_EQ(BuildAll(which, rec, m, p1, p2, c.flag), VL_BAD_ARG) << c.camera << " " << c.entry;
      EXPECT_TRUE(m.Untouched());
    }
  // Entries a derivation does not take may hold anything.
  {
    RadialProfile p1 = Profile(0.1f), p2 = Profile(-0.1f);
    // Entry 3 is computed from the polynomial when the flag is 0, so the NaN given here has no
    // part in the result.
    p1.afPct[3] = nan;
    Planes m;
    EXPECT_EQ(BuildAll(2, rec, m, p1, p2, 0), VL_OK);
  }
  // A focal length of 0 derives infinite radii: refused rather than NaN maps.
  {
    CalibRecord zero = rec;
    // Zero is a finite number and passes as such, but the derivation divides the radius by this
    // focal length.
    zero.afVal[0] = 0.0f;
    RadialProfile p1 = Profile(0.1f), p2 = Profile(-0.1f);
    Planes m;
    EXPECT_EQ(BuildAll(2, zero, m, p1, p2, 0), VL_BAD_ARG);
    EXPECT_TRUE(m.Untouched());
  }
  // Parameter records.
  RectifyParams prm;
  {
    Planes m;
    ASSERT_EQ(Calib_RectifyMapsA(kW, kH, kW, kH, kW, kH, m.x1(), m.y1(), m.x2(), m.y2(), &rec, &prm), VL_OK);
  }
  f32* fields[] = {&prm.afIntrinsics[0], &prm.afIntrinsics[3], &prm.afRectified[2], &prm.afDistortion[0],
                   &prm.afDistortion[7], &prm.afR1[4]};
  const RadialProfile p = Profile(0.2f);
  for (f32* f : fields) {
    // The field is put back at the end of the pass, so the next one again has a single bad value.
    const f32 keep = *f;
    *f = nan;
    Planes m;
    EXPECT_EQ(Calib_ViewMapsA(kW, kH, m.x1(), m.y1(), &prm), VL_BAD_ARG);
    EXPECT_EQ(Calib_ViewMapsB(kW, kH, m.x1(), m.y1(), &prm, &p, 1), VL_BAD_ARG);
    EXPECT_TRUE(m.Untouched());
    *f = keep;
  }
  RadialProfile bad = Profile(0.2f);
  // Entry 10 is taken from the given profile with either flag, so both calls below must refuse it.
  bad.afPct[10] = nan;
  Planes m;
  EXPECT_EQ(Calib_ViewMapsB(kW, kH, m.x1(), m.y1(), &prm, &bad, 0), VL_BAD_ARG);
  EXPECT_EQ(Calib_ViewMapsB(kW, kH, m.x1(), m.y1(), &prm, &bad, 1), VL_BAD_ARG);
  EXPECT_TRUE(m.Untouched());
  std::vector<f32> table(16, kUntouched);
  EXPECT_EQ(Calib_BuildProfileTable(&bad, 10, table.data(), 12.0f, 9.0f), VL_BAD_ARG);
  EXPECT_EQ(Calib_BuildProfileTable(&p, 10, table.data(), nan, 9.0f), VL_BAD_ARG);
  for (f32 v : table) EXPECT_EQ(v, kUntouched);
}

// Sizes near the 32-bit limit: the padded size of the rotation crop and the
// table-length basis of model B do not overflow.
TEST(CalibHugeSizes, RotateCropAndMaxRadiusStayInRange) {
  // The three refused calls must leave the -1 in place, so size and pad are checked before the
  // call that succeeds overwrites them.
  i32 size[2] = {-1, -1}, pad[2] = {-1, -1};
  // A long focal length keeps the corner near the frame (a pad of some 37,500
  // columns), which no longer fits beside a width near the limit.
  EXPECT_EQ(Calib_RotateCrop(INT32_MAX - 2, 1000, size, pad, 1e9f, 0.001f), VL_BAD_ARG);
  // The limit is 2147483647, so a side of INT32_MAX - 2 has room for a pad of one on either end
  // and no more.
  EXPECT_EQ(Calib_RotateCrop(1000, INT32_MAX - 2, size, pad, 1e9f, 0.001f), VL_BAD_ARG);
  EXPECT_EQ(Calib_RotateCrop(INT32_MAX, 1000, size, pad, 800.0f, 2.0f), VL_BAD_ARG);
  EXPECT_EQ(size[0], -1);
  EXPECT_EQ(pad[0], -1);
  // A large size that still fits.
  ASSERT_EQ(Calib_RotateCrop(1 << 28, 1 << 20, size, pad, 1e9f, 0.0f), VL_OK);
  EXPECT_EQ(size[0], (1 << 28) + 2 * pad[0]);
  // The identity maps each pixel to itself, so with factors of 1 an 11 by 7 map has its farthest
  // corner at (10, 6): 100 + 36, plus 10 * 11, gives 246.
  const f32 id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The width is 536870911, and ten times that exceeds the 32-bit range although the radius term
  // stays near 288,000, so the result is held at the maximum.
  EXPECT_EQ(Calib_MaxMapRadius2(id, INT32_MAX / 4, 10, 1e-6f, 1e-6f), INT32_MAX);
  EXPECT_EQ(Calib_MaxMapRadius2(id, INT32_MAX, INT32_MAX, 1e-6f, 1e-6f), INT32_MAX);
  // Small values keep the rule: 10 * width plus the rounded largest radius.
  EXPECT_EQ(Calib_MaxMapRadius2(id, 11, 7, 1.0f, 1.0f), 100 + 36 + 110);
}

struct BadCall {
  const char* name;
  // The lambdas capture the test's locals by reference and run only in the loop after the table is
  // built, so the table must not outlive those locals.
  std::function<i32()> call;
  i32 expect;
};

TEST(CalibBadInput, EveryEntryPointAnswersItsCode) {
  const CalibRecord rec = GoodRecord();
  const RadialProfile p1 = Profile(0.1f), p2 = Profile(-0.1f);
  Planes m;
  RectifyParams prm;
  {
    // Valid parameters are produced with separate planes, because m has to keep its marker for the
    // check at the end.
    Planes tmp;
    ASSERT_EQ(Calib_RectifyMapsA(kW, kH, kW, kH, kW, kH, tmp.x1(), tmp.y1(), tmp.x2(), tmp.y2(), &rec, &prm), VL_OK);
  }
  i32 size[2] = {-1, -1}, pad[2] = {-1, -1};
  CalibRecord out;
  for (f32& v : out.afVal) v = kUntouched;
  std::vector<f32> table(16, kUntouched);
  RefocusCcdState st{};
  for (int i = 0; i < 4; ++i) st.pfMap[i] = m.p[i].data();
  // The last two planes are the view maps, left null for the rows that expect their absence to be
  // refused.
  st.pfMap[4] = st.pfMap[5] = nullptr;
  const i32 map2[2] = {kW, kH};
  const std::vector<BadCall> table_ = {
      {"A null record", [&] { return Calib_RectifyMapsA(kW, kH, kW, kH, kW, kH, m.x1(), m.y1(), m.x2(), m.y2(), nullptr, nullptr); }, VL_BAD_ARG},
      {"A null plane", [&] { return Calib_RectifyMapsA(kW, kH, kW, kH, kW, kH, m.x1(), nullptr, m.x2(), m.y2(), &rec, nullptr); }, VL_BAD_ARG},
      {"A zero view", [&] { return Calib_RectifyMapsA(0, kH, kW, kH, kW, kH, m.x1(), m.y1(), m.x2(), m.y2(), &rec, nullptr); }, VL_BAD_ARG},
      {"A negative map", [&] { return Calib_RectifyMapsA(kW, kH, kW, kH, -kW, kH, m.x1(), m.y1(), m.x2(), m.y2(), &rec, nullptr); }, VL_BAD_ARG},
      {"A2 zero map 2", [&] { return Calib_RectifyMapsA2(kW, kH, kW, kH, kW, kH, kW, 0, m.x1(), m.y1(), m.x2(), m.y2(), &rec, nullptr); }, VL_BAD_ARG},
      {"B null profile", [&] { return Calib_RectifyMapsB(kW, kH, kW, kH, kW, kH, m.x1(), m.y1(), m.x2(), m.y2(), &rec, nullptr, 1, &p1, nullptr); }, VL_BAD_ARG},
      {"B negative view 2", [&] { return Calib_RectifyMapsB(kW, kH, kW, -1, kW, kH, m.x1(), m.y1(), m.x2(), m.y2(), &rec, nullptr, 0, &p1, &p2); }, VL_BAD_ARG},
      {"B2 null plane", [&] { return Calib_RectifyMapsB2(kW, kH, kW, kH, kW, kH, kW, kH, m.x1(), m.y1(), nullptr, m.y2(), &rec, nullptr, 0, &p1, &p2); }, VL_BAD_ARG},
      {"view A null params", [&] { return Calib_ViewMapsA(kW, kH, m.x1(), m.y1(), nullptr); }, VL_BAD_ARG},
      {"view A zero size", [&] { return Calib_ViewMapsA(0, kH, m.x1(), m.y1(), &prm); }, VL_BAD_ARG},
      {"view B null profile", [&] { return Calib_ViewMapsB(kW, kH, m.x1(), m.y1(), &prm, nullptr, 0); }, VL_BAD_ARG},
      {"view B negative size", [&] { return Calib_ViewMapsB(kW, -kH, m.x1(), m.y1(), &prm, &p1, 0); }, VL_BAD_ARG},
      {"crop null size", [&] { return Calib_RotateCrop(kW, kH, nullptr, pad, 800.0f, 2.0f); }, VL_BAD_ARG},
      {"crop negative width", [&] { return Calib_RotateCrop(-1, kH, size, pad, 800.0f, 2.0f); }, VL_BAD_ARG},
      {"crop zero focal", [&] { return Calib_RotateCrop(kW, kH, size, pad, 0.0f, 2.0f); }, VL_BAD_ARG},
      {"crop NaN focal", [&] { return Calib_RotateCrop(kW, kH, size, pad, std::nanf(""), 2.0f); }, VL_BAD_ARG},
      {"crop NaN angle", [&] { return Calib_RotateCrop(kW, kH, size, pad, 800.0f, std::nanf("")); }, VL_BAD_ARG},
      {"adapt null in", [&] { return Calib_AdaptToImage(nullptr, 38, kW, kH, kW, kH, nullptr, &out, 1, 1); }, VL_BAD_ARG},
      {"adapt null out", [&] { return Calib_AdaptToImage(&rec, 38, kW, kH, kW, kH, nullptr, nullptr, 1, 1); }, VL_BAD_ARG},
      {"table null profile", [&] { return Calib_BuildProfileTable(nullptr, 10, table.data(), 1, 1); }, VL_BAD_ARG},
      {"table null table", [&] { return Calib_BuildProfileTable(&p1, 10, nullptr, 1, 1); }, VL_BAD_ARG},
      {"table negative n", [&] { return Calib_BuildProfileTable(&p1, -1, table.data(), 1, 1); }, VL_BAD_ARG},
      {"ccd null state", [&] { return RefocusCcd_RectifyB(nullptr, kW, kH, kW, kH, kW, kH, &rec); }, VL_BAD_ARG},
      {"ccd null view maps", [&] { return RefocusCcd_RectifyB(&st, kW, kH, kW, kH, kW, kH, &rec); }, VL_BAD_ARG},
      {"ccd null map 2 size", [&] { return RefocusCcd_RectifyA(&st, kW, kH, kW, kH, kW, kH, nullptr, &rec); }, VL_BAD_ARG},
      {"ccd A null view maps", [&] { return RefocusCcd_RectifyA(&st, kW, kH, kW, kH, kW, kH, map2, &rec); }, VL_BAD_ARG},
  };
  // EXPECT lets all rows run even after a failure. The rows share their output buffers, so the
  // checks below tell that something was written but not by which row.
  for (const BadCall& c : table_) EXPECT_EQ(c.call(), c.expect) << c.name;
  EXPECT_TRUE(m.Untouched());
  EXPECT_EQ(size[0], -1);
  EXPECT_EQ(pad[0], -1);
  for (f32 v : out.afVal) EXPECT_EQ(v, kUntouched);
  for (f32 v : table) EXPECT_EQ(v, kUntouched);
}

}  // namespace

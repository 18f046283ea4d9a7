// The tracker's pixel-pair entries (16-bit packed offsets over a frame set
// and a 41 x 41 patch set, positions x | y << 8 and x | y << 32) and the
// rectangle cascades' 16-bit path over packed scale-1 words, against the
// rules written out on plain pixels: block means and rectangle sums taken
// directly from the window, read through each orientation.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <set>
#include <vector>

#include "face/cascade/cascade_refs.h"
#include "face/face_cascade.h"
#include "support/fixtures.h"

namespace {

using namespace facetest;

// One level set: four 8-bit images of one size and pitch in one block, built
// from an image through a 16-bit integral of `intPitch` entries, and the
// 32-bit squared integral of `sqCols` entries a row.
struct LevelSet {
  int w, h, pitch;
  std::vector<u8> block;
  FaceImage lv[4];
  FaceImage* set[4];
  std::vector<u16> i16;
  FaceImage h16{};
  LevelSet(const cv::Mat& img, int pitchBytes, int intPitch) : w(img.cols), h(img.rows), pitch(pitchBytes) {
    block.assign(static_cast<size_t>(4) * pitch * h, 0);
    for (int L = 0; L < 4; ++L) {
      lv[L] = FaceImage{32, w, h, 8, 1, pitch, block.data() + static_cast<size_t>(L) * pitch * h};
      set[L] = &lv[L];
    }
    for (int y = 0; y < h; ++y) std::memcpy(lv[0].data + y * pitch, img.ptr(y), w);
    i16.assign(static_cast<size_t>(intPitch) * (h + 3), 0);
    h16 = FaceImage{32, intPitch, h + 3, FACE_DEPTH_S16, 1, 2 * intPitch, reinterpret_cast<u8*>(i16.data())};
    FaceImg_Integral16(lv[0].data, pitch, i16.data(), 2 * intPitch, nullptr, 0, {w, h});
    for (int L = 1; L <= 3; ++L) FaceImg_BlockMean(&lv[L], &h16, w, h, L, 0, 0);
  }
};

// A squared integral of `cols` entries a row (32- or 64-bit), filled by brute
// force from an image, so that both element sizes are read through the
// header the cascade holds.
struct Squared {
  int cols, rows;
  bool wide;
  std::vector<u64> buf;
  FaceImage hdr{};
  Squared(int c, int r, bool w64) : cols(c), rows(r), wide(w64) {
    buf.assign(static_cast<size_t>(c) * r, 0);
    hdr = FaceImage{32, c, r, w64 ? FACE_DEPTH_S64 : FACE_DEPTH_S32, 1, c * (w64 ? 8 : 4),
                    reinterpret_cast<u8*>(buf.data())};
  }
  void Fill(const cv::Mat& img) {
    std::fill(buf.begin(), buf.end(), 0);
    u32* q32 = reinterpret_cast<u32*>(buf.data());
    for (int y = 0; y < img.rows; ++y) {
      u64 run = 0;
      for (int x = 0; x < img.cols; ++x) {
        const u64 v = img.at<u8>(y, x);
        run += v * v;
        const size_t at = static_cast<size_t>(y + 1) * cols + x + 1, up = static_cast<size_t>(y) * cols + x + 1;
        if (wide) buf[at] = buf[up] + run;
        else q32[at] = q32[up] + static_cast<u32>(run);
      }
    }
  }
};

class TrackerPairPath : public ::testing::TestWithParam<bool> {};

// The frame entries (normalisation list, stage sums, evaluation from a start
// stage) and the patch entries on one cascade bound to both sets.
TEST_P(TrackerPairPath, FrameAndPatchEntriesFollowTheRule) {
  const bool wideSq = GetParam();
  cv::RNG rng(57);
  PairModel m = SmallPairModel(rng);
  // Bins that follow the window's contrast, and thresholds near the middle
  // of the stage sums, so that results differ from window to window.
  for (PairStage& st : m.stages) {
    st.threshold = -2000;
    for (PairWeak& w : st.weak) {
      w.scale = 1 << 17;
      w.bias = (380 << 14) + rng.uniform(-2000000, 2000000);
    }
  }
  const std::vector<uint8_t> t = WritePair(m, false);
  FacePairCascade* c = FaceCas_LoadPairTable(0, nullptr, t.data(), static_cast<u32>(t.size()), 3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->area[2], 324u);

  // Frame: 61 x 45 with level rows of 64 bytes; patch: 41 x 41, pitch 44,
  // with a flat square (no contrast) in its lower right corner.
  cv::Mat frame = vltest::RandomPlane(61, 45, 11);
  cv::GaussianBlur(frame, frame, cv::Size(3, 3), 0.8);
  cv::Mat patch = vltest::RandomPlane(41, 41, 12);
  patch(cv::Rect(20, 20, 21, 21)).setTo(77);
  LevelSet fs(frame, 64, 256), ps(patch, 44, 42);
  Squared sq(62, 46, wideSq);
  FaceCas_BindPairCascade16(c, &ps.h16, &sq.hdr, &fs.h16, fs.set, ps.set);
  FaceCas_PairSetScale(c, 1.0);

  sq.Fill(frame);
  int passed = 0, windows = 0;
  std::set<int> kinds;  // distinct (result, score) pairs
  for (int wy = 0; wy + 20 <= frame.rows; wy += 4)
    for (int wx = 0; wx + 20 <= frame.cols; wx += 5) {
      FaceCandidate cand{static_cast<u32>(wx | (wy << 8)), 0};
      FaceCas_PairNormList256(c, 2, &cand, 1);
      for (int o = 1; o <= 4; ++o)
        for (i32 start : {0, 2}) {
          i32 s = -7, rs = -9;
          std::vector<int64_t> sums;
          const i32 want = RefPairEval(m, frame, wx, wy, o, start, &rs, &sums, {true, false});
          ASSERT_EQ(FaceCas_PairEvalFrame(c, &cand, o, &s, start), want) << wx << "," << wy << " o" << o;
          ASSERT_EQ(s, rs) << wx << "," << wy << " o" << o;
          const u8* origin = fs.lv[0].data + wy * fs.pitch + wx;
          for (size_t j = 0; j < sums.size(); ++j) {
            const FacePairStage& st = c->stages[start + j];
            ASSERT_EQ(FaceCas_PairStageSum16(&st, st.offsets[o - 1], static_cast<i32>(cand.norm), origin), sums[j]);
          }
          passed += want == 1 && start == 0;
          ++windows;
          kinds.insert(want * 1000 + rs);
        }
    }
  EXPECT_GT(passed, 0);
  EXPECT_LT(2 * passed, windows);
  EXPECT_GE(kinds.size(), 6u);

  sq.Fill(patch);
  int flat = 0;
  for (int wy = 0; wy <= 21; wy += 3)
    for (int wx = 0; wx <= 21; wx += 3)
      for (int o = 1; o <= 4; ++o) {
        i32 rs = -9;
        const i32 want = RefPairEval(m, patch, wx, wy, o, 0, &rs, nullptr, {true, true});
        const u64 pos = static_cast<u64>(wx) | (static_cast<u64>(wy) << 32);
        for (bool wide : {false, true}) {
          i32 s = -7;
          const i32 got = wide ? FaceCas_PairEvalPatchWide(c, pos, o, &s) : FaceCas_PairEvalPatch(c, pos, o, &s);
          ASSERT_EQ(got, want) << wx << "," << wy << " o" << o << (wide ? " wide" : "");
          ASSERT_EQ(s, rs);
        }
        flat += wx >= 21 && wy >= 21;
      }
  EXPECT_GT(flat, 0);
  FaceCas_ReleasePair(c, 0);
}

INSTANTIATE_TEST_SUITE_P(SquaredWidth, TrackerPairPath, ::testing::Values(false, true));

// ---------------------------------------------------------------------------
// Rectangle cascades, every feature type, on the 32-bit kernels and the
// 16-bit path.

// Records of all eleven types whose scale-1 placements are their stored
// rectangles, at random places.
RectModel AllTypesModel(cv::RNG& rng) {
  RectModel m;
  for (int s = 0; s < 3; ++s) {
    RectStage st;
    st.threshold = -3000;
    for (int i = 0; i < 11 + 4 * s; ++i) {
      RectFeature f;
      f.type = i % 11;
      const int x = rng.uniform(1, 5), y = rng.uniform(1, 5);
      switch (f.type) {
        case 0: f.r1 = {x, y, 8, 5}; f.r2 = {x, y, 4, 5}; break;
        case 1: f.r1 = {x, y, 6, 8}; f.r2 = {x, y, 6, 4}; break;
        case 2: f.r1 = {x, y, 9, 4}; f.r2 = {x + 3, y, 3, 4}; break;
        case 3: f.r1 = {x, y, 5, 9}; f.r2 = {x, y + 3, 5, 3}; break;
        case 4: f.r1 = {x, y, 8, 6}; f.r2 = {x, y, 4, 3}; f.r3 = {x + 4, y + 3, 4, 3}; break;
        case 5: f.r1 = {x, y, 4, 5}; f.r2 = (i & 1) ? Rect{x + 6, y, 4, 5} : Rect{x, y + 7, 4, 5}; break;
        case 6:
          f.r1 = {x + 3, y, 6, 3};
          f.r2 = (i & 1) ? Rect{x + 9, y + 3, 3, 6} : Rect{x, y + 3, 3, 6};
          break;
        case 7: f.r1 = {x, y, 9, 4}; f.r2 = {(i & 1) ? x + 6 : x, y, 3, 4}; break;
        case 8: f.r1 = {x, y, 5, 9}; f.r2 = {x, (i & 1) ? y + 6 : y, 5, 3}; break;
        case 9: f.r1 = {x, y, 12, 4}; f.r2 = {(i & 1) ? x + 9 : x, y, 3, 4}; break;
        default: f.r1 = {x, y, 4, 12}; f.r2 = {x, (i & 1) ? y + 9 : y, 4, 3}; break;
      }
      f.c = rng.uniform(-30000000, 30000000);
      f.d = 1 << 13;
      FillLut(f.lut, s * 20 + i);
      st.features.push_back(f);
    }
    m.stages.push_back(st);
  }
  return m;
}

int64_t BoxSum(const cv::Mat& u, const Rect& r) {
  int64_t s = 0;
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x) s += u.at<u8>(y, x);
  return s;
}

// The upright feature value on the upright window u.
int64_t FeatureValue(const RectFeature& f, const cv::Mat& u) {
  const int64_t a = BoxSum(u, f.r1), b = BoxSum(u, f.r2);
  switch (f.type) {
    case 0:
    case 1: return 2 * b - a;
    case 4: return 2 * (b + BoxSum(u, f.r3)) - a;
    case 5:
    case 6: return b - a;
    case 9:
    case 10: return 4 * b - a;
    default: return 3 * b - a;
  }
}

// The window that orientation o reads as the upright window u.
cv::Mat Turned(const cv::Mat& u, int o) {
  static const int kTurn[3] = {cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180};
  if (o == 1) return u.clone();
  cv::Mat t;
  cv::rotate(u, t, kTurn[o - 2]);
  return t;
}

struct RectRef {
  i32 result;
  i32 score;      // mean of margin >> 10 over the stage count
  bool flat;
};

// The cascade on the upright window u from a start stage; norm from u's
// inner 18 x 18.
RectRef RefRectEval(const RectModel& m, const cv::Mat& u, i32 start) {
  int64_t s = 0, q = 0;
  for (int y = 1; y < 19; ++y)
    for (int x = 1; x < 19; ++x) {
      const int64_t v = u.at<u8>(y, x);
      s += v;
      q += v * v;
    }
  const int64_t var = 324 * q - s * s;
  if (var <= 0) return {0, 0, true};
  const i32 root = var < (1ll << 31) ? FaceMath_SqrtApprox(static_cast<i32>(var))
                                     : static_cast<i32>(FaceMath_SqrtU64(static_cast<u64>(var)));
  const i32 norm = root ? (1 << 28) / root : 0;
  const i32 n = static_cast<i32>(m.stages.size());
  i32 acc = 0;
  for (i32 j = start; j < n; ++j) {
    RectStage st = m.stages[j];
    SortRectStage(&st);
    int64_t sum = 0;
    for (const RectFeature& f : st.features) {
      const i32 raw = static_cast<i32>(FeatureValue(f, u));
      const i32 tt = static_cast<i32>(static_cast<u32>(raw) * static_cast<u32>(norm) + static_cast<u32>(8192 - f.c)) >> 14;
      i32 bin = static_cast<i32>(static_cast<u32>(tt) * static_cast<u32>(f.d) + (1u << 20)) >> 21;
      bin = bin < 0 ? 0 : (bin > 47 ? 47 : bin);
      sum += f.lut[bin];
    }
    const i32 margin = static_cast<i32>(sum - st.threshold);
    if (margin < 1) return {-j, acc / n, false};
    acc += margin >> 10;
  }
  return {1, acc / n, false};
}

// A patch of low values (every window sum stays below 2^16, as the 16-bit
// path assumes), with a flat square in one corner.
cv::Mat LowPatch(uint32_t seed) {
  cv::Mat p = vltest::RandomPlane(44, 44, seed);
  cv::GaussianBlur(p, p, cv::Size(5, 5), 1.2);
  p = p * 0.6;
  p(cv::Rect(24, 24, 20, 20)).setTo(90);
  return p;
}

TEST(RectSixteenBitPath, EveryTypeAndOrientationFollowsTheRule) {
  cv::RNG rng(23);
  const RectModel m = AllTypesModel(rng);
  const std::vector<uint8_t> t = WriteRect(m, false);
  FaceRectCascade* c = FaceCas_LoadRectTable(0, nullptr, t.data(), static_cast<u32>(t.size()), 5);
  ASSERT_NE(c, nullptr);
  for (int pitch : {256, 512}) {
    // The 16-bit integral of the pitch the entries address, the squared
    // integral 45 entries a row, and a 32-bit integral for the kernels of
    // the verifier over the same patch.
    cv::Mat base = LowPatch(pitch);
    std::vector<u16> i16(static_cast<size_t>(pitch) * 47, 0);
    FaceImage h16{32, pitch, 47, FACE_DEPTH_S16, 1, 2 * pitch, reinterpret_cast<u8*>(i16.data())};
    Squared sq(pitch == 512 ? 512 : 45, 45, false);
    std::vector<u8> src(44 * 44), sb(45 * 45 * 4);
    FaceImage srcImg{32, 44, 44, 8, 1, 44, src.data()};
    FaceImage sum32{32, 45, 45, FACE_DEPTH_S32, 1, 180, sb.data()};
    FaceCas_BindRectCascade(c, &sum32, &sq.hdr, &h16);
    int passed = 0, flat = 0, evaluated = 0;
    for (int o = 1; o <= 4; ++o) {
      // The patch turned so that orientation o reads the base patch upright.
      const cv::Mat img = Turned(base, o);
      for (int y = 0; y < 44; ++y) std::memcpy(src.data() + 44 * y, img.ptr(y), 44);
      FaceImg_Integral16(src.data(), 44, i16.data(), 2 * pitch, nullptr, 0, {44, 44});
      sq.Fill(img);
      FaceCas_RectSetScale(c, 1.0);
      for (int wy = 0; wy <= 24; wy += 4)
        for (int wx = 0; wx <= 24; wx += 4) {
          // The upright window that orientation o reads at (wx, wy).
          const int ux = o == 1 ? wx : (o == 4 ? 24 - wx : (o == 2 ? 24 - wy : wy));
          const int uy = o == 1 ? wy : (o == 4 ? 24 - wy : (o == 2 ? wx : 24 - wx));
          const cv::Mat u = base(cv::Rect(ux, uy, 20, 20));
          ASSERT_TRUE(cv::countNonZero(Turned(u, o) != img(cv::Rect(wx, wy, 20, 20))) == 0);
          FaceCandidate cand{static_cast<u32>(wx + pitch * wy), 0};
          FaceCandidate packedPos = cand;
          if (pitch == 256) {
            packedPos.position = static_cast<u32>(wx | (wy << 8));
            FaceCas_RectNormList256(c, 0, &packedPos, 1);
            cand.norm = packedPos.norm;
          } else {
            FaceCas_RectNormList512(c, 0, &cand, 1);
          }
          for (i32 start : {0, 1}) {
            const RectRef want = RefRectEval(m, u, start);
            if (want.flat) {
              EXPECT_EQ(cand.norm, 0u);
              ++flat;
              continue;
            }
            i32 s = -7;
            const i32 got = pitch == 256 ? FaceCas_RectEvalWindow256(c, &cand, 4, o, &s, start)
                                         : FaceCas_RectEvalWindow512(c, &cand, 4, o, &s, start);
            ASSERT_EQ(got, want.result) << "pitch " << pitch << " o" << o << " at " << wx << "," << wy;
            ASSERT_EQ(s, want.score);
            passed += got == 1;
            ++evaluated;
          }
        }
      // The 32-bit kernels on the same windows (integral entries 45 a row).
      if (pitch == 256) {
        FaceImg_Integral32(&srcImg, &sum32, nullptr);
        FaceCas_RectSetScale(c, 1.0);
        for (int wy = 0; wy <= 24; wy += 6)
          for (int wx = 0; wx <= 24; wx += 6) {
            const int ux = o == 1 ? wx : (o == 4 ? 24 - wx : (o == 2 ? 24 - wy : wy));
            const int uy = o == 1 ? wy : (o == 4 ? 24 - wy : (o == 2 ? wx : 24 - wx));
            const RectRef want = RefRectEval(m, base(cv::Rect(ux, uy, 20, 20)), 0);
            i32 s = -7;
            const i32 got = FaceCas_RectEvalWindow(c, static_cast<u64>(wx) | (static_cast<u64>(wy) << 32), o, 4, &s);
            ASSERT_EQ(got, want.result) << "32-bit o" << o << " at " << wx << "," << wy;
            if (got == 1 || want.flat) {
              ASSERT_EQ(s, want.score);
            } else {
              ASSERT_EQ(s, -7) << "a rejected window leaves the score untouched";
            }
          }
      }
    }
    EXPECT_GT(passed, 0);
    EXPECT_LT(passed, evaluated);
    EXPECT_GT(flat, 0);
  }
  FaceCas_ReleaseRect(c, 0);
}

}  // namespace

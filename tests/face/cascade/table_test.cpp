// Table writer -> reader round trips, refusal of damaged tables, and the
// pixel-pair and rectangle evaluators against references written from the
// rules (weak classifier arithmetic, turned and mirrored windows).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "face/cascade/cascade_refs.h"
#include "face/face_cascade.h"
#include "face/face_table_writer.h"
#include "support/fixtures.h"

namespace {

using namespace facetab;
using namespace facetest;

RectModel SmallRectModel(cv::RNG& rng) {
  RectModel m;
  for (int s = 0; s < 3; ++s) {
    RectStage st;
    st.threshold = -500 * s - 100;
    const int n = s == 0 ? 3 : 6;
    for (int i = 0; i < n; ++i) {
      RectFeature f;
      f.type = (i + s) % 5;
      const int x = rng.uniform(0, 6), y = rng.uniform(0, 6);
      switch (f.type) {
        case 0: f.r1 = {x, y, 8, 5}; f.r2 = {x, y, 4, 5}; break;
        case 1: f.r1 = {x, y, 6, 8}; f.r2 = {x, y, 6, 4}; break;
        case 2: f.r1 = {x, y, 9, 4}; f.r2 = {x + 3, y, 3, 4}; break;
        case 3: f.r1 = {x, y, 5, 9}; f.r2 = {x, y + 3, 5, 3}; break;
        default: f.r1 = {x, y, 8, 6}; f.r2 = {x, y, 4, 3}; f.r3 = {x + 4, y + 3, 4, 3}; break;
      }
      f.c = rng.uniform(-300000, 300000);
      f.d = 1 << rng.uniform(8, 14);
      FillLut(f.lut, s * 10 + i);
      st.features.push_back(f);
    }
    m.stages.push_back(st);
  }
  return m;
}

TEST(FaceTables, WriterAndReaderAgreeOnEveryField) {
  cv::RNG rng(7);
  const RectModel rm = SmallRectModel(rng);
  const std::vector<uint8_t> rt = WriteRect(rm, false);
  FaceRectCascade* rc = FaceCas_LoadRectTable(0, nullptr, rt.data(), static_cast<u32>(rt.size()), 5);
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(rc->stageCount, 3);
  const u32 areas[5] = {1369, 961, 676, 484, 324};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(rc->area[k], areas[k]);
  for (int s = 0; s < 3; ++s) {
    RectStage st = rm.stages[s];
    SortRectStage(&st);
    const FaceRectStage& got = rc->stages[s];
    EXPECT_EQ(got.threshold, st.threshold);
    ASSERT_EQ(got.n, static_cast<i32>(st.features.size()));
    int own = 0, shared = 0;
    for (int i = 0; i < got.n; ++i) {
      const RectFeature& f = st.features[i];
      EXPECT_EQ(static_cast<u32>(got.features[3 * i]), PackRect(f.r1));
      EXPECT_EQ(static_cast<u32>(got.features[3 * i + 1]), PackRect(f.r2));
      EXPECT_EQ(got.bias[2 * i], 8192 - f.c);
      EXPECT_EQ(got.bias[2 * i + 1], f.d);
      const int16_t* lut = (f.type == 0 || f.type == 4) ? got.lut1 + kBins * own++ : got.lut2 + kBins * shared++;
      EXPECT_EQ(std::memcmp(lut, f.lut, sizeof(f.lut)), 0);
    }
  }
  // The mirror twin reads only its own part and shares block 2.
  const std::vector<uint8_t> tt = WriteRect(MirrorRect(rm), true);
  FaceRectCascade* tc = FaceCas_LoadRectTable(0, rc, tt.data(), static_cast<u32>(tt.size()), 5);
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(tc->stages[1].lut2, rc->stages[1].lut2);
  FaceCas_ReleaseRect(tc, 0);
  FaceCas_ReleaseRect(rc, 0);

  const PairModel pm = SmallPairModel(rng);
  const std::vector<uint8_t> pt = WritePair(pm, false);
  FacePairCascade* pc = FaceCas_LoadPairTable(0, nullptr, pt.data(), static_cast<u32>(pt.size()), 3);
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(pc->area[0], 676u);
  EXPECT_EQ(pc->area[2], 324u);
  for (int s = 0; s < 3; ++s) {
    PairStage st = pm.stages[s];
    SortPairStage(&st);
    const FacePairStage& got = pc->stages[s];
    EXPECT_EQ(got.threshold, st.threshold);
    int at = 0;
    for (int i = 0; i < got.n; ++i) {
      for (uint16_t c : st.weak[i].codes) EXPECT_EQ(got.codes[at++], c);
      EXPECT_EQ(got.bias[2 * i], st.weak[i].bias);
      EXPECT_EQ(got.bias[2 * i + 1], st.weak[i].scale);
      EXPECT_EQ(std::memcmp(got.lut + kBins * i, st.weak[i].lut, sizeof(st.weak[i].lut)), 0);
    }
    EXPECT_EQ(at, 2 * got.pairs);
  }
  const std::vector<uint8_t> ptw = WritePair(MirrorPair(pm), true);
  FacePairCascade* ptc = FaceCas_LoadPairTable(0, pc, ptw.data(), static_cast<u32>(ptw.size()), 3);
  ASSERT_NE(ptc, nullptr);
  EXPECT_EQ(ptc->stages[2].lut, pc->stages[2].lut);
  FaceCas_ReleasePair(ptc, 0);
  FaceCas_ReleasePair(pc, 0);
}

// Every header word, count and record of a table changed, and every length
// short of the whole: the reader refuses without reading past the end.
TEST(FaceTables, DamagedTablesAreRefused) {
  cv::RNG rng(8);
  const std::vector<uint8_t> rt = WriteRect(SmallRectModel(rng), false);
  const std::vector<uint8_t> pt = WritePair(SmallPairModel(rng), false);
  for (size_t n = 0; n < rt.size(); n += (n < 200 ? 1 : 37)) {
    std::vector<uint8_t> cut(rt.begin(), rt.begin() + n);  // exact size: ASan sees over-reads
    EXPECT_EQ(FaceCas_LoadRectTable(0, nullptr, cut.data(), static_cast<u32>(n), 5), nullptr) << n;
  }
  for (size_t n = 0; n < pt.size(); ++n) {
    std::vector<uint8_t> cut(pt.begin(), pt.begin() + n);
    EXPECT_EQ(FaceCas_LoadPairTable(0, nullptr, cut.data(), static_cast<u32>(n), 5), nullptr) << n;
  }
  auto setWord = [](std::vector<uint8_t> t, size_t at, int32_t v) {
    std::memcpy(t.data() + at, &v, 4);
    return t;
  };
  // Header: stage count, window; first stage: weak count, type counts.
  const struct {
    size_t at;
    int32_t v;
  } rectBad[] = {{4, 0}, {4, 65}, {4, 4}, {8, 24}, {12, 19}, {16, 4}, {16, 0}, {20, -1}, {20, 3}, {24, 2}};
  for (const auto& b : rectBad) {
    const std::vector<uint8_t> t = setWord(rt, b.at, b.v);
    EXPECT_EQ(FaceCas_LoadRectTable(0, nullptr, t.data(), static_cast<u32>(t.size()), 5), nullptr) << b.at;
  }
  // A rectangle outside the window, and a record breaking its type's relation.
  const size_t rec = 16 + 52;
  EXPECT_EQ(FaceCas_LoadRectTable(0, nullptr, setWord(rt, rec, static_cast<int32_t>(PackRect({15, 0, 8, 5}))).data(),
                                  static_cast<u32>(rt.size()), 5),
            nullptr);
  EXPECT_EQ(FaceCas_LoadRectTable(0, nullptr, setWord(rt, rec + 4, static_cast<int32_t>(PackRect({1, 1, 4, 5}))).data(),
                                  static_cast<u32>(rt.size()), 5),
            nullptr);
  {
    // The first record (type 0) with a second rectangle of the wrong width.
    u32 r1;
    std::memcpy(&r1, rt.data() + rec, 4);
    const FaceRectBox a = FaceRect_Unpack(r1);
    const std::vector<uint8_t> t = setWord(rt, rec + 4, static_cast<int32_t>(PackRect({a.x, a.y, a.w / 2 + 1, a.h})));
    EXPECT_EQ(FaceCas_LoadRectTable(0, nullptr, t.data(), static_cast<u32>(t.size()), 5), nullptr);
  }
  const struct {
    size_t at;
    int32_t v;
  } pairBad[] = {{4, -1}, {16, 0}, {16, 9}, {24, 2}, {28, -1}, {36, 3}};
  for (const auto& b : pairBad) {
    const std::vector<uint8_t> t = setWord(pt, b.at, b.v);
    EXPECT_EQ(FaceCas_LoadPairTable(0, nullptr, t.data(), static_cast<u32>(t.size()), 5), nullptr) << b.at;
  }
  // A point whose block leaves the window, and one of level 4.
  std::vector<uint8_t> p1 = pt, p2 = pt;
  const uint16_t out = PointCode(17, 0, 2), lv4 = PointCode(0, 0, 4);
  std::memcpy(p1.data() + 40, &out, 2);
  std::memcpy(p2.data() + 40, &lv4, 2);
  EXPECT_EQ(FaceCas_LoadPairTable(0, nullptr, p1.data(), static_cast<u32>(p1.size()), 5), nullptr);
  EXPECT_EQ(FaceCas_LoadPairTable(0, nullptr, p2.data(), static_cast<u32>(p2.size()), 5), nullptr);
  // Trailing bytes, and a twin whose counts differ from its partner's.
  std::vector<uint8_t> longer = pt;
  longer.resize(pt.size() + 4);
  EXPECT_EQ(FaceCas_LoadPairTable(0, nullptr, longer.data(), static_cast<u32>(longer.size()), 5), nullptr);
  FacePairCascade* partner = FaceCas_LoadPairTable(0, nullptr, pt.data(), static_cast<u32>(pt.size()), 5);
  ASSERT_NE(partner, nullptr);
  cv::RNG other(99);
  const std::vector<uint8_t> foreign = WritePair(MirrorPair(SmallPairModel(other)), true);
  PairModel bigger = SmallPairModel(other);
  bigger.stages[0].weak.push_back(bigger.stages[0].weak[0]);
  const std::vector<uint8_t> mismatch = WritePair(MirrorPair(bigger), true);
  EXPECT_EQ(FaceCas_LoadPairTable(0, partner, mismatch.data(), static_cast<u32>(mismatch.size()), 5), nullptr);
  FaceCas_ReleasePair(partner, 0);
  EXPECT_EQ(FaceCas_LoadPairTable(0, nullptr, nullptr, 0, 5), nullptr);
  EXPECT_EQ(FaceCas_LoadRectTable(0, nullptr, rt.data(), static_cast<u32>(rt.size()), 6), nullptr);
}

// Working images for a pair cascade: four level images of a window image.
struct PairImages {
  static constexpr int kSide = 40;
  std::vector<u8> levelBuf;
  FaceImage lv[4];
  FaceImage* set[4];
  std::vector<u16> i16;
  std::vector<u32> sq;
  FaceImage h16{}, hsq{};
  cv::Mat img;
  explicit PairImages(const cv::Mat& src) : img(src) {
    levelBuf.assign(4 * kSide * kSide, 0);
    for (int L = 0; L < 4; ++L) {
      lv[L] = FaceImage{32, kSide, kSide, 8, 1, kSide, levelBuf.data() + L * kSide * kSide};
      set[L] = &lv[L];
    }
    i16.assign(512 * (kSide + 3), 0);
    sq.assign(512 * (kSide + 3), 0);
    h16 = FaceImage{32, 512, kSide + 3, FACE_DEPTH_S16, 1, 1024, reinterpret_cast<u8*>(i16.data())};
    hsq = FaceImage{32, 512, kSide + 3, FACE_DEPTH_S32, 1, 2048, reinterpret_cast<u8*>(sq.data())};
    for (int y = 0; y < kSide; ++y) std::memcpy(lv[0].data + y * kSide, img.ptr(y), kSide);
    FaceImg_Integral16Wide(lv[0].data, kSide, i16.data(), 1024, sq.data(), 2048, {kSide, kSide});
    for (int L = 1; L <= 3; ++L) FaceImg_BlockMean(&lv[L], &h16, kSide, kSide, L, 0, 0);
  }
};

TEST(FaceTables, PairCascadeMatchesTheRuleInEveryOrientation) {
  cv::RNG rng(31);
  PairModel m = SmallPairModel(rng);
  for (PairStage& st : m.stages) st.threshold = -4000;  // windows reach the later stages
  const std::vector<uint8_t> t = WritePair(m, false);
  FacePairCascade* c = FaceCas_LoadPairTable(0, nullptr, t.data(), static_cast<u32>(t.size()), 5);
  ASSERT_NE(c, nullptr);
  PairImages im(vltest::RandomPlane(PairImages::kSide, PairImages::kSide, 4));
  FaceCas_BindPairCascade(c, nullptr, &im.hsq, &im.h16, im.set);
  FaceCas_PairSetScale(c, 1.0);
  int passed = 0;
  for (int wy = 0; wy <= 20; wy += 5)
    for (int wx = 0; wx <= 20; wx += 3) {
      FaceCandidate cand{static_cast<u32>((wy << 9) | wx), 0};
      FaceCas_PairNormList512(c, 4, &cand, 1);
      for (int o = 1; o <= 4; ++o)
        for (i32 start : {0, 2}) {
          i32 s = -7, rs = -9;
          const i32 got = FaceCas_PairEvalWindow(c, &cand, o, &s, start);
          std::vector<int64_t> sums;
          ASSERT_EQ(got, RefPairEval(m, im.img, wx, wy, o, start, &rs, &sums)) << wx << "," << wy << " o" << o;
          ASSERT_EQ(s, rs);
          passed += got == 1;
          // Every stage sum, exactly.
          const u8* origin = im.lv[0].data + wy * PairImages::kSide + wx;
          for (size_t j = 0; j < sums.size(); ++j) {
            const FacePairStage& st = c->stages[start + j];
            ASSERT_EQ(FaceCas_PairStageSum64(&st, reinterpret_cast<const u64*>(st.offsets[o - 1]),
                                             static_cast<i32>(cand.norm), origin),
                      sums[j])
                << "stage " << start + j << " o" << o;
          }
        }
    }
  EXPECT_GT(passed, 0);
  FaceCas_ReleasePair(c, 0);
}

TEST(FaceTables, TwinsOnMirroredWindowsAndTurnedWindowsGiveTheUprightResult) {
  cv::RNG rng(41);
  PairModel pm = SmallPairModel(rng);
  for (PairStage& st : pm.stages) st.threshold = -4000;
  const std::vector<uint8_t> pt = WritePair(pm, false), ptw = WritePair(MirrorPair(pm), true);
  FacePairCascade* p = FaceCas_LoadPairTable(0, nullptr, pt.data(), static_cast<u32>(pt.size()), 5);
  FacePairCascade* pw = FaceCas_LoadPairTable(0, p, ptw.data(), static_cast<u32>(ptw.size()), 5);
  ASSERT_TRUE(p && pw);
  RectModel rm = SmallRectModel(rng);
  for (RectStage& st : rm.stages) {
    st.threshold = -4000;
    // Splits and bins that land inside the lookups, so every offset counts.
    for (RectFeature& f : st.features) {
      f.c = rng.uniform(-30000000, 30000000);
      f.d = 1 << 13;
    }
  }
  const std::vector<uint8_t> rt = WriteRect(rm, false), rtw = WriteRect(MirrorRect(rm), true);
  FaceRectCascade* r = FaceCas_LoadRectTable(0, nullptr, rt.data(), static_cast<u32>(rt.size()), 5);
  FaceRectCascade* rw = FaceCas_LoadRectTable(0, r, rtw.data(), static_cast<u32>(rtw.size()), 5);
  ASSERT_TRUE(r && rw);
  std::vector<u8> sb(52 * 52 * 4, 0), qb(51 * 51 * 4), pb(52 * 50);
  FaceImage sum{32, 51, 51, FACE_DEPTH_S32, 1, 208, sb.data() + 208 + 4}, sq{32, 51, 51, FACE_DEPTH_S32, 1, 204, qb.data()};
  FaceImage patch{32, 50, 50, 8, 1, 52, pb.data()};
  std::vector<u16> dummy(512 * 60);
  FaceImage h16{32, 512, 60, FACE_DEPTH_S16, 1, 1024, reinterpret_cast<u8*>(dummy.data())};
  FaceCas_BindRectCascade(r, &sum, &sq, &h16);
  FaceCas_BindRectCascade(rw, &sum, &sq, &h16);
  auto rectEval = [&](FaceRectCascade* c, const cv::Mat& win, int o, i32* score) {
    for (int y = 0; y < 20; ++y) std::memcpy(pb.data() + (y + 5) * 52 + 5, win.ptr(y), 20);
    FaceImg_Integral32(&patch, &sum, &sq);
    FaceCas_RectSetScale(c, 1.0);
    return FaceCas_RectEvalWindow(c, 5 | (5ull << 32), o, 4, score);
  };
  auto pairEval = [&](FacePairCascade* c, const cv::Mat& win, int o, i32* score) {
    cv::Mat big(PairImages::kSide, PairImages::kSide, CV_8U, cv::Scalar(0));
    win.copyTo(big(cv::Rect(0, 0, 20, 20)));
    PairImages im(big);
    FaceCas_BindPairCascade(c, nullptr, &im.hsq, &im.h16, im.set);
    FaceCas_PairSetScale(c, 1.0);
    FaceCandidate cand{0, 0};
    FaceCas_PairNormList512(c, 4, &cand, 1);
    return FaceCas_PairEvalWindow(c, &cand, o, score, 0);
  };
  // The window whose orientation-o reading is a given upright window.
  static const int kTurn[3] = {cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180};
  int compared = 0;
  for (int k = 0; k < 40; ++k) {
    cv::Mat win = vltest::RandomPlane(20, 20, 100 + k);
    cv::GaussianBlur(win, win, cv::Size(5, 5), 1.5);
    cv::Mat mir;
    cv::flip(win, mir, 1);
    i32 a = 0, b = 0;
    ASSERT_EQ(pairEval(p, win, 1, &a), pairEval(pw, mir, 1, &b));
    ASSERT_EQ(a, b);
    ASSERT_EQ(rectEval(r, win, 1, &a), rectEval(rw, mir, 1, &b));
    ASSERT_EQ(a, b);
    for (int o = 2; o <= 4; ++o) {
      cv::Mat t;
      cv::rotate(win, t, kTurn[o - 2]);
      i32 s1 = 0, s2 = 0;
      ASSERT_EQ(pairEval(p, win, 1, &s1), pairEval(p, t, o, &s2)) << o;
      ASSERT_EQ(s1, s2);
      const i32 u = rectEval(r, win, 1, &s1), v = rectEval(r, t, o, &s2);
      ASSERT_EQ(u, v) << o;
      if (u == 1) {
        ASSERT_EQ(s1, s2);
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, 120);
  FaceCas_ReleasePair(pw, 0);
  FaceCas_ReleasePair(p, 0);
  FaceCas_ReleaseRect(rw, 0);
  FaceCas_ReleaseRect(r, 0);
}

TEST(FaceTables, WeakClassifierArithmetic) {
  // raw 1000, norm 20000, bias 8192, scale 2000: t = 1221, bin 1.
  PairModel m;
  PairStage st;
  st.threshold = 0;
  PairWeak w;
  w.codes = {PointCode(0, 0, 0), PointCode(1, 0, 0)};
  w.bias = 8192;
  w.scale = 2000;
  for (int b = 0; b < kBins; ++b) w.lut[b] = static_cast<int16_t>(b + 1);
  st.weak.push_back(w);
  m.stages.push_back(st);
  const std::vector<uint8_t> t = WritePair(m, false);
  FacePairCascade* c = FaceCas_LoadPairTable(0, nullptr, t.data(), static_cast<u32>(t.size()), 5);
  ASSERT_NE(c, nullptr);
  u8 px[2] = {0, 0};
  u64 offs = static_cast<u64>(1) << 32;  // first point at 0, second at 1
  const FacePairStage& s = c->stages[0];
  // raw = px[0] - px[1]; drive it through the stage sum directly.
  auto sumFor = [&](int raw, i32 norm) {
    px[0] = static_cast<u8>(raw > 0 ? raw : 0);
    px[1] = static_cast<u8>(raw < 0 ? -raw : 0);
    return FaceCas_PairStageSum64(&s, &offs, norm, px);
  };
  EXPECT_EQ(sumFor(200, 100000), 2);   // t = (200*100000 + 8192) >> 14 = 1221: bin 1
  EXPECT_EQ(sumFor(-200, 100000), 1);  // negative bin reads entry 0
  w.scale = 100000;
  FaceCas_ReleasePair(c, 0);
  m.stages[0].weak[0].scale = 100000;
  const std::vector<uint8_t> t2 = WritePair(m, false);
  c = FaceCas_LoadPairTable(0, nullptr, t2.data(), static_cast<u32>(t2.size()), 5);
  const FacePairStage& s2 = c->stages[0];
  px[0] = 200;
  px[1] = 0;
  EXPECT_EQ(FaceCas_PairStageSum64(&s2, &offs, 100000, px), 48);  // bin 58 limited to 47
  FaceCas_ReleasePair(c, 0);
}

}  // namespace

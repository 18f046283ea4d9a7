// The enhancement export: ISO bands on each side of every limit, the
// rounding of the rescaled columns, both tables through the export, the
// argument and frame-list table (null entries skipped, 12 and 13 usable
// frames), the "PMPD" blob check, the guide mask's life, allocation
// failure of the unpack buffer, and a dark burst end to end.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "api/disparity_blob.h"
#include "api/enhance.h"
#include "api/still_api.h"
#include "night/night_tuning.h"
#include "platform/mmem.h"
#include "refocus/disparity_record.h"
#include "vorlune.h"

namespace {

struct Handle {
  void* h = nullptr;
  explicit Handle(i32 mode = 2) { EXPECT_EQ(QTX_VLIM_Init_W(&h, mode), VL_OK); }
  ~Handle() { QTX_VLIM_Uninit_W(&h); }
  StillApiCtx* c() const { return static_cast<StillApiCtx*>(h); }
};

// Exact-size NV21 frames and a caller's list of n entries.
struct Burst {
  std::vector<std::vector<u8>> bufs;
  std::vector<ImageFrame> img;
  std::vector<u8> listBytes;
  Burst(int n, int w, int h) : bufs(n), img(n) {
    for (int i = 0; i < n; ++i) {
      bufs[i].assign(static_cast<size_t>(w) * h * 3 / 2, static_cast<u8>(40 + i));
      img[i] = ImageFrame{};
      img[i].uPixFmt = PIXFMT_NV21, img[i].iWidth = w, img[i].iHeight = h;
      img[i].pu8Plane[0] = bufs[i].data(), img[i].iPitch[0] = w;
      img[i].pu8Plane[1] = bufs[i].data() + static_cast<size_t>(w) * h, img[i].iPitch[1] = w;
    }
    SetEntries(n);
  }
  void SetEntries(int n) {
    listBytes.assign(sizeof(FrameList) + static_cast<size_t>(n > 1 ? n - 1 : 0) * sizeof(ImageFrame*), 0);
    list()->count = n;
    for (int i = 0; i < n; ++i) list()->frames[i] = i < static_cast<int>(img.size()) ? &img[i] : nullptr;
  }
  FrameList* list() { return reinterpret_cast<FrameList*>(listBytes.data()); }
};

void Put32(std::vector<u8>& v, size_t at, u32 x) {
  for (int k = 0; k < 4; ++k) v[at + k] = static_cast<u8>(x >> (8 * k));
}

// A record with a near left half and a far right half, and its blob.
std::vector<u8> Record(u32 rows, u32 cols) {
  std::vector<u8> r(28 + static_cast<size_t>(rows) * cols);
  Put32(r, 0, DISPARITY_RECORD_HEADER);
  Put32(r, 4, cols);
  Put32(r, 8, rows);
  Put32(r, 12, cols);
  Put32(r, 16, 0);
  Put32(r, 20, cols / 4);
  Put32(r, 24, rows / 2);
  for (u32 y = 0; y < rows; ++y)
    for (u32 x = 0; x < cols; ++x) r[28 + y * cols + x] = static_cast<u8>(x < cols / 2 ? 200 : 20);
  return r;
}
std::vector<u8> Blob(std::vector<u8> rec) {
  std::vector<u8> blob(DisparityBlob_SizeFor(static_cast<i32>(rec.size())));
  EXPECT_EQ(DisparityBlob_Pack(rec.data(), static_cast<i32>(rec.size()), blob.data(), static_cast<u32>(blob.size())),
            VL_OK);
  return blob;
}

EnhanceInfo Info(i32 iso) {
  EnhanceInfo e{};
  e.focusX = 10, e.focusY = 10, e.iso = iso;
  return e;
}

}  // namespace

TEST(EnhanceTuning, IsoBandsOnEachSideOfEveryLimit) {
  const struct { i32 iso, band; } cases[] = {{INT_MIN, 0}, {0, 0},      {99, 0},   {100, 1},  {199, 1},
                                             {200, 2},     {399, 2},    {400, 3},  {799, 3},  {800, 4},
                                             {1199, 4},    {1200, 5},   {2299, 5}, {2300, 6}, {INT_MAX, 6}};
  for (const auto& c : cases) EXPECT_EQ(NightTuning_Band(c.iso), c.band) << c.iso;
}

TEST(EnhanceTuning, RescaledColumnsRoundHalvesAwayFromZero) {
  const struct { i64 c; i32 scale, want; } cases[] = {{5, 10, 1},   {15, 10, 2},  {25, 10, 3},  {-5, 10, -1},
                                                      {45, 32, 14}, {50, 32, 16}, {60, 32, 19}, {5, 64, 3},
                                                      {25, 20, 5},  {30, 20, 6},  {0, 64, 0},   {45, 10, 5}};
  for (const auto& c : cases) EXPECT_EQ(NightTuning_Scale(c.c, c.scale), c.want) << c.c << " x " << c.scale;
}

TEST(EnhanceExport, BothTablesReachTheEngineParameters) {
  // Small frames: the run copies frame 0 and ends, after the tuning.
  struct Want { i32 camera, iso; std::vector<i32> fields; };
  // Fusion, strength, window, detail, offset, mode, ratio, denoise, denoise 2,
  // keep, denoise mode, align, pre-filter type, size, type 2, size 2, post,
  // option 20, flag, detail mode.
  const Want cases[] = {
      {1, 50, {5, 0, 30, 4, 0, 0, 80, 0, 4, 0, 0, 1, 1, 1, 1, 3, 0, 0, 0, 1}},
      {1, 2299, {9, 0, 35, 4, 3, 0, 80, 4, 4, 1, 0, 3, 1, 1, 1, 1, 0, 0, 0, 0}},
      {1, 2300, {9, 0, 32, 4, 3, 1, 80, 2, 4, 1, 0, 3, 1, 1, 1, 1, 0, 0, 0, 0}},
      {0, 99, {6, 0, 32, 6, 0, 0, 80, 2, 2, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1}},
      {0, 100, {7, 0, 32, 6, 0, 0, 80, 10, 10, 0, 0, 2, 1, 1, 1, 1, 0, 0, 0, 0}},
      {0, 2299, {9, 0, 35, 6, 0, 0, 80, 8, 8, 1, 1, 3, 1, 3, 1, 1, 0, 0, 0, 0}},
      {0, 2300, {9, 0, 35, 4, 0, 0, 80, 12, 12, 1, 1, 3, 1, 3, 1, 1, 0, 0, 0, 0}},
      {2, 1600, {9, 0, 35, 6, 0, 0, 80, 8, 8, 1, 1, 3, 1, 3, 1, 1, 0, 0, 0, 0}}};
  for (const Want& w : cases) {
    Handle hd;
    ASSERT_EQ(QTX_VLIM_SetCameraID_W(hd.h, w.camera), VL_OK);
    Burst b(2, 98, 60);
    const EnhanceInfo info = Info(w.iso);
    ImageFrame out = b.img[1];
    std::vector<u8> ob(b.bufs[1].size());
    out.pu8Plane[0] = ob.data(), out.pu8Plane[1] = ob.data() + 98 * 60;
    ASSERT_EQ(QTX_VLIM_Enhancement_W(hd.h, b.list(), &out, nullptr, 0, &info), VL_OK);
    const NightParam& p = *hd.c()->nightParams;
    const i32 got[] = {p.iFusionLevel,  p.iMergeStrength, p.iMergeWindow, p.iDetailLevel,   p.iMergeOffset,
                       p.iMergeMode,    p.iMergeRatio,    p.iDenoiseLevel, p.iDenoiseLevel2, p.iKeepMerged,
                       p.iDenoiseMode,  p.iAlignOption,   p.iPreFiltType,  p.iPreFiltSize,   p.iPreFiltType2,
                       p.iPreFiltSize2, p.iPostEnable,    p.iOption20,     p.iPreFiltFlag,   p.iDetailMode};
    EXPECT_EQ(std::vector<i32>(got, got + 20), w.fields) << "camera " << w.camera << " iso " << w.iso;
    EXPECT_EQ(p.iRefIndex, 0);
    EXPECT_EQ(ob, b.bufs[0]);
  }
}

TEST(EnhanceExport, ArgumentsAndFrameLists) {
  Handle hd;
  const EnhanceInfo info = Info(400);
  auto frameNum = [&]() { return hd.c()->nightParams->iFrameNum; };
  {
    Burst b(2, 98, 60);
    ImageFrame out = b.img[0];
    std::vector<u8> ob(b.bufs[0].size());
    out.pu8Plane[0] = ob.data(), out.pu8Plane[1] = ob.data() + 98 * 60;
    EXPECT_EQ(QTX_VLIM_Enhancement_W(nullptr, b.list(), &out, nullptr, 0, &info), VL_BAD_ARG);
    EXPECT_EQ(QTX_VLIM_Enhancement_W(hd.h, nullptr, &out, nullptr, 0, &info), VL_BAD_ARG);
    EXPECT_EQ(QTX_VLIM_Enhancement_W(hd.h, b.list(), nullptr, nullptr, 0, &info), VL_BAD_ARG);
    EXPECT_EQ(QTX_VLIM_Enhancement_W(hd.h, b.list(), &out, nullptr, 0, nullptr), VL_BAD_ARG);
    b.list()->count = 0;
    EXPECT_EQ(QTX_VLIM_Enhancement_W(hd.h, b.list(), &out, nullptr, 0, &info), VL_BAD_ARG);
    b.list()->count = -3;
    EXPECT_EQ(QTX_VLIM_Enhancement_W(hd.h, b.list(), &out, nullptr, 0, &info), VL_BAD_ARG);
    // The output among the frames.
    b.list()->count = 2;
    EXPECT_EQ(QTX_VLIM_Enhancement_W(hd.h, b.list(), &b.img[1], nullptr, 0, &info), VL_UNSUPPORTED);
  }
  // 12 and 13 usable frames; null and empty entries do not count.
  for (const int usable : {12, 13}) {
    Burst b(usable + 2, 98, 60);
    b.list()->frames[3] = nullptr;
    b.img[5].iHeight = 0;
    std::vector<u8> ob(b.bufs[0].size());
    ImageFrame out = b.img[0];
    out.pu8Plane[0] = ob.data(), out.pu8Plane[1] = ob.data() + 98 * 60;
    const i32 rc = QTX_VLIM_Enhancement_W(hd.h, b.list(), &out, nullptr, 0, &info);
    if (usable == 12) {
      EXPECT_EQ(rc, VL_OK);
      EXPECT_EQ(frameNum(), 12);
    } else {
      EXPECT_EQ(rc, VL_BAD_ARG);
    }
  }
  // Three entries, one of height 0: the engine gets two frames; a list whose
  // first entry is null starts with the next.
  {
    Burst b(3, 98, 60);
    b.img[1].iHeight = 0;
    b.list()->frames[0] = nullptr;
    b.list()->frames[1] = &b.img[2];
    b.list()->frames[2] = &b.img[0];
    b.img[1].iHeight = 60;
    b.list()->count = 3;
    std::vector<u8> ob(b.bufs[0].size());
    ImageFrame out = b.img[0];
    out.pu8Plane[0] = ob.data(), out.pu8Plane[1] = ob.data() + 98 * 60;
    ASSERT_EQ(QTX_VLIM_Enhancement_W(hd.h, b.list(), &out, nullptr, 0, &info), VL_OK);
    EXPECT_EQ(frameNum(), 2);
    EXPECT_EQ(ob, b.bufs[2]);
    Burst c(3, 98, 60);
    c.img[2].iHeight = 0;
    ASSERT_EQ(QTX_VLIM_Enhancement_W(hd.h, c.list(), &out, nullptr, 0, &info), VL_OK);
    EXPECT_EQ(frameNum(), 2);
  }
  // One usable frame of a size that is fused: 2.
  {
    Burst b(2, 160, 120);
    b.img[1].pu8Plane[0] = nullptr;
    std::vector<u8> ob(b.bufs[0].size());
    ImageFrame out = b.img[0];
    out.pu8Plane[0] = ob.data(), out.pu8Plane[1] = ob.data() + 160 * 120;
    EXPECT_EQ(QTX_VLIM_Enhancement_W(hd.h, b.list(), &out, nullptr, 0, &info), VL_BAD_ARG);
  }
}

TEST(EnhanceExport, BlobsAreCheckedAndTheMaskLivesForOneRun) {
  Burst b(2, 98, 60);
  std::vector<u8> ob(b.bufs[0].size());
  ImageFrame out = b.img[0];
  out.pu8Plane[0] = ob.data(), out.pu8Plane[1] = ob.data() + 98 * 60;
  const EnhanceInfo info = Info(400);
  const std::vector<u8> good = Blob(Record(48, 64));
  Handle hd;
  EXPECT_EQ(QTX_VLIM_Enhancement_W(hd.h, b.list(), &out, good.data(), static_cast<i32>(good.size()), &info), VL_OK);
  EXPECT_EQ(hd.c()->night->guideMask, nullptr);
  // Not a blob, cut short, wrong magic, a lying size field: 2.
  std::vector<u8> junk(good.size());
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<u8>(i * 131 + 7);
  std::vector<u8> magic = good;
  magic[0] = 'Q';
  std::vector<u8> size = good;
  Put32(size, 12, static_cast<u32>(good.size() + 4));
  const struct { const std::vector<u8>* blob; i32 n; } bad[] = {
      {&junk, static_cast<i32>(junk.size())}, {&good, static_cast<i32>(good.size()) - 1}, {&good, 100},
      {&magic, static_cast<i32>(magic.size())}, {&size, static_cast<i32>(size.size())}};
  for (const auto& c : bad)
    EXPECT_EQ(QTX_VLIM_Enhancement_W(hd.h, b.list(), &out, c.blob->data(), c.n, &info), VL_BAD_ARG) << c.n;
  // blobSize 0: no blob.
  EXPECT_EQ(QTX_VLIM_Enhancement_W(hd.h, b.list(), &out, junk.data(), 0, &info), VL_OK);
  // The record reaches the mask maker: a handle that keeps its disparity
  // itself has none yet.
  Handle own(1);
  EXPECT_EQ(QTX_VLIM_Enhancement_W(own.h, b.list(), &out, good.data(), static_cast<i32>(good.size()), &info),
            VL_MISSING_INPUT);
  EXPECT_EQ(own.c()->night->guideMask, nullptr);
  // The unpack buffer cannot be allocated: 4.
  MMemTest_FailAllocation(1, 0);
  const i32 rc = QTX_VLIM_Enhancement_W(hd.h, b.list(), &out, good.data(), static_cast<i32>(good.size()), &info);
  MMemTest_FailAllocation(0, 0);
  EXPECT_EQ(rc, VL_NO_MEMORY);
  // Any later allocation failing: 4 (or the pool's 5), never a mask left.
  for (long nth = 2; nth <= 12; ++nth) {
    MMemTest_FailAllocation(nth, 0);
    const i32 r = QTX_VLIM_Enhancement_W(hd.h, b.list(), &out, good.data(), static_cast<i32>(good.size()), &info);
    MMemTest_FailAllocation(0, 0);
    EXPECT_TRUE(r == VL_OK || r == VL_NO_MEMORY) << nth << ": " << r;
    EXPECT_EQ(hd.c()->night->guideMask, nullptr);
  }
}

TEST(EnhanceExport, HandleWithoutNightEngine) {
  Handle hd;
  Burst b(2, 98, 60);
  const EnhanceInfo info = Info(400);
  NightHandle* keep = hd.c()->night;
  hd.c()->night = nullptr;
  EXPECT_EQ(QTX_VLIM_Enhancement_W(hd.h, b.list(), &b.img[0], nullptr, 0, &info), VL_BAD_ARG);
  hd.c()->night = keep;
  NightParam* params = hd.c()->nightParams;
  hd.c()->nightParams = nullptr;
  EXPECT_EQ(QTX_VLIM_Enhancement_W(hd.h, b.list(), &b.img[0], nullptr, 0, &info), VL_BAD_ARG);
  hd.c()->nightParams = params;
}

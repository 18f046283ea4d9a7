// The HDR export pair: defaults and the wrapper's life, the argument table
// (null arguments, blob checks, 6 and 7 entries, null entries, frames the
// interface refuses, a handle without engine, a corrupted engine), the face
// list's copy (10 and 11 faces, one invalid face drops all), the parameters
// handed to the engine, a bracket made from a photo end to end, and every
// allocation and thread start failing in turn.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "api/disparity_blob.h"
#include "api/hdr_export.h"
#include "api/still_api.h"
#include "common/worker_pool.h"
#include "hdr/hdr_bracket.h"
#include "platform/mmem.h"
#include "support/threads_alive.h"
#include "vorlune.h"

namespace {

const char* kPhotoDir = "/usr/share/doc/opencv-doc/examples/data/";

struct Handle {
  void* h = nullptr;
  Handle() { EXPECT_EQ(QTX_VLIM_Init_W(&h, 2), VL_OK); }
  ~Handle() { QTX_VLIM_Uninit_W(&h); }
  StillApiCtx* c() const { return static_cast<StillApiCtx*>(h); }
  size_t Used() const {
    size_t u = 0, l = 0;
    MMemMgrGetInfo(c()->hdr->mem, &u, &l);
    return u;
  }
};

// An exact-size two-plane frame.
struct Frame {
  std::vector<u8> data;
  ImageFrame f{};
  Frame(int w, int h, u32 fmt = PIXFMT_NV21, const std::vector<u8>* bytes = nullptr, u8 fill = 0) {
    data = bytes ? *bytes : std::vector<u8>(static_cast<size_t>(w) * h * 3 / 2, fill);
    f.uPixFmt = fmt;
    f.iWidth = w;
    f.iHeight = h;
    f.pu8Plane[0] = data.data();
    f.pu8Plane[1] = data.data() + static_cast<size_t>(w) * h;
    f.iPitch[0] = f.iPitch[1] = w;
  }
  cv::Mat Y() { return cv::Mat(f.iHeight, f.iWidth, CV_8U, f.pu8Plane[0]); }
};

// A caller's list of n entries.
struct List {
  std::vector<u8> bytes;
  explicit List(const std::vector<ImageFrame*>& e) {
    bytes.assign(sizeof(FrameList) + (e.size() > 1 ? e.size() - 1 : 0) * sizeof(ImageFrame*), 0);
    get()->count = static_cast<i64>(e.size());
    for (size_t i = 0; i < e.size(); ++i) get()->frames[i] = e[i];
  }
  FrameList* get() { return reinterpret_cast<FrameList*>(bytes.data()); }
};

void Put32(std::vector<u8>& v, size_t at, u32 x) {
  for (int k = 0; k < 4; ++k) v[at + k] = static_cast<u8>(x >> (8 * k));
}

// A valid "PMPD" blob around a small disparity record.
std::vector<u8> Blob() {
  const u32 rows = 24, cols = 32;
  std::vector<u8> r(28 + static_cast<size_t>(rows) * cols, 90);
  Put32(r, 0, DISPARITY_RECORD_HEADER);
  Put32(r, 4, cols);
  Put32(r, 8, rows);
  Put32(r, 12, cols);
  Put32(r, 16, 0);
  Put32(r, 20, cols / 4);
  Put32(r, 24, rows / 2);
  std::vector<u8> blob(DisparityBlob_SizeFor(static_cast<i32>(r.size())));
  EXPECT_EQ(DisparityBlob_Pack(r.data(), static_cast<i32>(r.size()), blob.data(), static_cast<u32>(blob.size())),
            VL_OK);
  return blob;
}

const HdrParam kDefaults{20, -10, 0, 30};

TEST(HdrExportDefaults, AnswersTheDefaultsAndMakesTheWrapper) {
  HdrParam p{1, 2, 3, 4};
  EXPECT_EQ(QTX_VLIM_GetDefaultParam_HDR_W(nullptr, &p), VL_BAD_ARG);
  Handle h;
  ASSERT_EQ(h.c()->hdr, nullptr);
  EXPECT_EQ(QTX_VLIM_GetDefaultParam_HDR_W(h.h, &p), VL_OK);
  EXPECT_EQ(p.lToneLength, 20);
  EXPECT_EQ(p.lBrightness, -10);
  EXPECT_EQ(p.lToneSaturation, 0);
  EXPECT_EQ(p.lCurveHighlight, 30);
  ASSERT_NE(h.c()->hdr, nullptr);
  HdrSession* s = h.c()->hdr;
  EXPECT_EQ(HdrSession_Check(s), 0);
  EXPECT_EQ(s->mode, 0);
  EXPECT_EQ(s->faces.count, 0);
  // A second call keeps the wrapper; a null out still answers 2.
  EXPECT_EQ(QTX_VLIM_GetDefaultParam_HDR_W(h.h, nullptr), VL_BAD_ARG);
  EXPECT_EQ(h.c()->hdr, s);
}

TEST(HdrExportDefaults, UninitReleasesTheWrapper) {
  void* h = nullptr;
  ASSERT_EQ(QTX_VLIM_Init_W(&h, 2), VL_OK);
  HdrParam p;
  ASSERT_EQ(QTX_VLIM_GetDefaultParam_HDR_W(h, &p), VL_OK);
  const MemHandle mem = static_cast<StillApiCtx*>(h)->hdr->mem;
  size_t used = 0, largest = 0;
  MMemMgrGetInfo(mem, &used, &largest);
  EXPECT_GT(used, 0u);  // the engine's context
  EXPECT_GT(largest, size_t(400) << 20);
  EXPECT_EQ(QTX_VLIM_Uninit_W(&h), VL_OK);
  EXPECT_EQ(h, nullptr);
  // A destroyed manager is refused: nothing handed out, nothing free.
  MMemMgrGetInfo(mem, &used, &largest);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(largest, 0u);
  EXPECT_EQ(QTX_VLIM_Uninit_W(&h), VL_OK);
}

TEST(HdrExportDefaults, WrapperThatCannotBeMadeAnswers2AndLeavesNothing) {
  Handle h;
  MMemTest_FailAllocation(0, 0);
  HdrSession* probe = nullptr;
  ASSERT_EQ(HdrSession_Create(&probe, 0), VL_OK);
  const long allocs = MMemTest_AllocationCount();
  ASSERT_GE(allocs, 3);  // the wrapper, the block, the engine's context
  EXPECT_EQ(HdrSession_Destroy(&probe), VL_OK);
  EXPECT_EQ(probe, nullptr);
  for (long n = 1; n <= allocs; ++n) {
    HdrSession* s = reinterpret_cast<HdrSession*>(0x1);
    // The 500 MB block is a mapping of its own: the mapped bytes show
    // whether a failed creation kept it, the bytes in use whether it kept
    // any smaller block.
    const struct mallinfo2 m0 = mallinfo2();
    MMemTest_FailAllocation(n, 0);
    const i32 rc = HdrSession_Create(&s, 0);
    const struct mallinfo2 m1 = mallinfo2();
    EXPECT_EQ(rc, VL_NO_MEMORY) << n;
    EXPECT_EQ(s, reinterpret_cast<HdrSession*>(0x1)) << n;
    EXPECT_EQ(m1.hblkhd, m0.hblkhd) << n;
    EXPECT_EQ(m1.uordblks, m0.uordblks) << n;
    MMemTest_FailAllocation(n, 0);
    HdrParam p{};
    EXPECT_EQ(QTX_VLIM_GetDefaultParam_HDR_W(h.h, &p), VL_BAD_ARG) << n;
    EXPECT_EQ(h.c()->hdr, nullptr) << n;
  }
  MMemTest_FailAllocation(0, 0);
}

TEST(HdrExportSession, ModeWordAndEngineParameters) {
  const struct { i64 asked, kept; } cases[] = {{0, 0}, {0x100, 0x100}, {0x200, 0}, {0x600, 0}, {-1, 0}, {0xFF, 0}};
  for (const auto& k : cases) {
    HdrSession* s = nullptr;
    ASSERT_EQ(HdrSession_Create(&s, k.asked), VL_OK);
    EXPECT_EQ(s->mode, k.kept) << k.asked;
    const HdrParam in{7, -3, 25, 41};
    const HdrProcParam p = HdrSession_ProcParam(s, &in);
    const i64 want[9] = {7, -3, 25, 0, 0, 0, 41, 6, k.kept};
    const i64* got = &p.lToneLength;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], want[i]) << "slot " << i;
    EXPECT_EQ(HdrSession_Destroy(&s), VL_OK);
  }
  // A wrapper whose engine is gone: the destroy says so.
  HdrSession* s = nullptr;
  ASSERT_EQ(HdrSession_Create(&s, 0), VL_OK);
  EXPECT_EQ(HdrEngine_Destroy(s->mem, s->engine), 0);
  s->engine = nullptr;
  EXPECT_EQ(HdrSession_Check(s), HDR_ERR_MAGIC);
  EXPECT_EQ(HdrSession_Destroy(&s), VL_NO_ENGINE);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(HdrSession_Destroy(&s), VL_OK);
}

TEST(HdrFaceListCopy, LimitAndOneInvalidFaceDropsAll) {
  auto faces = [](int n) {
    std::vector<IntRect> r(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) r[i] = IntRect{10 * i, 5 * i, 10 * i + 8, 5 * i + 9};
    return r;
  };
  struct Case {
    const char* name;
    int n;
    int bad;          // index of the face changed by `edit`, -1 none
    IntRect rect;     // the changed face
    i32 code;         // its code
    i64 count;        // the count handed over (n unless changed)
    int want;
  };
  const Case cases[] = {
      {"none", 0, -1, {}, 1, 0, 0},
      {"one", 1, -1, {}, 1, 1, 1},
      {"ten", 10, -1, {}, 1, 10, 10},
      {"eleven become ten", 11, -1, {}, 1, 11, 10},
      {"eleventh invalid is not looked at", 11, 10, {5, 5, 5, 9}, 1, 11, 10},
      {"negative count", 3, -1, {}, 1, -2, 0},
      {"right equal to left", 3, 1, {5, 5, 5, 9}, 1, 3, 0},
      {"right one past left", 3, 1, {5, 5, 6, 9}, 1, 3, 3},
      {"bottom equal to top", 3, 2, {5, 5, 9, 5}, 1, 3, 0},
      {"bottom one past top", 3, 2, {5, 5, 9, 6}, 1, 3, 3},
      {"negative left", 3, 0, {-1, 5, 9, 9}, 1, 3, 0},
      {"negative top", 3, 0, {0, -1, 9, 9}, 1, 3, 0},
      {"zero corner", 3, 0, {0, 0, 9, 9}, 1, 3, 3},
      {"negative code", 10, 9, {1, 1, 9, 9}, -1, 10, 0},
      {"code zero", 10, 9, {1, 1, 9, 9}, 0, 10, 10},
  };
  for (const Case& k : cases) {
    std::vector<IntRect> r = faces(k.n > 0 ? k.n : 1);
    std::vector<i32> codes(r.size(), 1);
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = 1 + static_cast<i32>(i % 4);
    if (k.bad >= 0) {
      r[k.bad] = k.rect;
      codes[k.bad] = k.code;
    }
    std::vector<IntRect> dr(HDR_SESSION_MAX_FACES, IntRect{-7, -7, -7, -7});
    std::vector<i32> dc(HDR_SESSION_MAX_FACES, -7);
    HdrFaceList dst{99, dr.data(), dc.data()};
    const HdrFaceList src{k.count, r.data(), codes.data()};
    EXPECT_EQ(HdrFaceList_Copy(&dst, &src), k.want) << k.name;
    EXPECT_EQ(dst.count, k.want) << k.name;
    for (int i = 0; i < k.want; ++i) {
      EXPECT_EQ(std::memcmp(&dr[i], &r[i], sizeof(IntRect)), 0) << k.name << " face " << i;
      EXPECT_EQ(dc[i], codes[i]) << k.name << " face " << i;
    }
    // Nothing is written past the faces used.
    for (int i = k.want; i < HDR_SESSION_MAX_FACES; ++i) EXPECT_EQ(dc[i], -7) << k.name << " face " << i;
  }
  // Missing arrays: no face.
  IntRect one{1, 1, 5, 5};
  i32 code = 1;
  IntRect dr[HDR_SESSION_MAX_FACES];
  i32 dc[HDR_SESSION_MAX_FACES];
  HdrFaceList dst{5, dr, dc};
  const HdrFaceList noRects{1, nullptr, &code}, noCodes{1, &one, nullptr};
  EXPECT_EQ(HdrFaceList_Copy(&dst, &noRects), 0);
  EXPECT_EQ(dst.count, 0);
  dst.count = 5;
  EXPECT_EQ(HdrFaceList_Copy(&dst, &noCodes), 0);
  EXPECT_EQ(dst.count, 0);
  dst.count = 5;
  EXPECT_EQ(HdrFaceList_Copy(&dst, nullptr), 0);
  EXPECT_EQ(dst.count, 0);
}

// A flat pair at the smallest size the pass takes: fast, and the pass falls
// back to a copy of the reference (no keypoints), answering 0.
struct FlatPair {
  Frame a, b, out;
  explicit FlatPair(int w = 144, int h = 144) : a(w, h, PIXFMT_NV21, nullptr, 60), b(w, h, PIXFMT_NV21, nullptr, 150),
                                                 out(w, h, PIXFMT_NV21, nullptr, 7) {}
};

TEST(HdrExportProcess, ArgumentTable) {
  const std::vector<u8> blob = Blob();
  const i32 bs = static_cast<i32>(blob.size());
  std::vector<u8> junk(blob.size(), 0x41);
  std::vector<u8> stated = blob;
  Put32(stated, 12, 0x7FFFFFF0u);  // a frame size past the caller's bytes
  FlatPair fp;
  Frame odd(145, 144), narrowPitch(144, 144), noChroma(144, 144);
  narrowPitch.f.iPitch[1] = 100;
  noChroma.f.pu8Plane[1] = nullptr;
  Frame extra[5] = {Frame(144, 144), Frame(144, 144), Frame(144, 144), Frame(144, 144), Frame(144, 144)};
  List two({&fp.a.f, &fp.b.f}), nullEntry({&fp.a.f, nullptr}), six({&fp.a.f, &fp.b.f, &extra[0].f, &extra[1].f,
                                                                       &extra[2].f, &extra[3].f}),
      seven({&fp.a.f, &fp.b.f, &extra[0].f, &extra[1].f, &extra[2].f, &extra[3].f, &extra[4].f}),
      one({&fp.a.f}), none({}), withOdd({&fp.a.f, &odd.f}), withPitch({&fp.a.f, &narrowPitch.f}),
      withNoChroma({&noChroma.f, &fp.b.f});
  List negative({&fp.a.f, &fp.b.f});
  negative.get()->count = -1;
  struct Case {
    const char* name;
    bool handle;
    FrameList* list;
    const u8* blob;
    i32 blobSize;
    bool param;
    ImageFrame* output;
    i32 want;
    bool wrapperMade;  // the call gets as far as making the HDR wrapper
  };
  const Case cases[] = {
      {"valid pair (fallback copy)", true, two.get(), blob.data(), bs, true, &fp.out.f, VL_OK, true},
      {"null handle", false, two.get(), blob.data(), bs, true, &fp.out.f, VL_BAD_ARG, false},
      {"null list", true, nullptr, blob.data(), bs, true, &fp.out.f, VL_BAD_ARG, false},
      {"null blob", true, two.get(), nullptr, bs, true, &fp.out.f, VL_BAD_ARG, false},
      {"blob size 0", true, two.get(), blob.data(), 0, true, &fp.out.f, VL_BAD_ARG, false},
      {"null param", true, two.get(), blob.data(), bs, false, &fp.out.f, VL_BAD_ARG, false},
      {"null output", true, two.get(), blob.data(), bs, true, nullptr, VL_BAD_ARG, false},
      {"not a blob", true, two.get(), junk.data(), bs, true, &fp.out.f, VL_BAD_ARG, true},
      {"blob size one short", true, two.get(), blob.data(), bs - 1, true, &fp.out.f, VL_BAD_ARG, true},
      {"negative blob size", true, two.get(), blob.data(), -bs, true, &fp.out.f, VL_BAD_ARG, true},
      {"stated size past the bytes", true, two.get(), stated.data(), bs, true, &fp.out.f, VL_BAD_ARG, true},
      {"six entries reach the engine", true, six.get(), blob.data(), bs, true, &fp.out.f, VL_BAD_ARG, true},
      {"seven entries", true, seven.get(), blob.data(), bs, true, &fp.out.f, VL_BAD_ARG, false},
      {"one entry reaches the engine", true, one.get(), blob.data(), bs, true, &fp.out.f, VL_BAD_ARG, true},
      {"no entry reaches the engine", true, none.get(), blob.data(), bs, true, &fp.out.f, VL_BAD_ARG, true},
      {"negative count", true, negative.get(), blob.data(), bs, true, &fp.out.f, VL_BAD_ARG, false},
      {"null entry", true, nullEntry.get(), blob.data(), bs, true, &fp.out.f, VL_BAD_ARG, false},
      {"odd width", true, withOdd.get(), blob.data(), bs, true, &fp.out.f, VL_BAD_ARG, false},
      {"chroma pitch below the row", true, withPitch.get(), blob.data(), bs, true, &fp.out.f, VL_BAD_ARG, false},
      {"missing chroma plane", true, withNoChroma.get(), blob.data(), bs, true, &fp.out.f, VL_BAD_ARG, false},
      {"output of another size", true, two.get(), blob.data(), bs, true, &odd.f, VL_BAD_ARG, false},
  };
  for (const Case& k : cases) {
    Handle h;
    u8 result[16];
    std::memset(result, 0x5A, sizeof(result));
    fp.out.data.assign(fp.out.data.size(), 7);
    const i32 rc = QTX_VLIM_HDRProcess_W(k.handle ? h.h : nullptr, k.list, k.blob, k.blobSize,
                                         k.param ? &kDefaults : nullptr, nullptr, k.output, result);
    EXPECT_EQ(rc, k.want) << k.name;
    EXPECT_EQ(h.c()->hdr != nullptr, k.wrapperMade) << k.name;
    const bool zeroed = result[0] == 0 && std::memcmp(result, result + 1, 15) == 0;
    EXPECT_EQ(zeroed, rc == VL_OK) << k.name;
    if (rc == VL_OK) {
      EXPECT_EQ(fp.out.data, fp.b.data) << k.name;  // the brighter frame is the reference
    } else if (k.output == &fp.out.f) {
      EXPECT_EQ(fp.out.data, std::vector<u8>(fp.out.data.size(), 7)) << k.name;
    }
  }
}

TEST(HdrExportProcess, BadBlobIsRefusedBeforeAnythingIsAllocated) {
  const std::vector<u8> blob = Blob();
  const i32 bs = static_cast<i32>(blob.size());
  std::vector<u8> junk(blob.size(), 0x41), stated = blob, record = blob;
  Put32(stated, 12, 0x7FFFFFF0u);  // frame size
  Put32(record, 16, 0x7FFFFFF0u);  // record size
  FlatPair fp;
  List two({&fp.a.f, &fp.b.f});
  Handle h;
  HdrParam p;
  ASSERT_EQ(QTX_VLIM_GetDefaultParam_HDR_W(h.h, &p), VL_OK);
  const struct { const char* name; const u8* data; i32 size; } cases[] = {
      {"junk", junk.data(), bs},        {"frame size past the bytes", stated.data(), bs},
      {"record size", record.data(), bs}, {"one byte short", blob.data(), bs - 1},
      {"negative size", blob.data(), -bs}, {"four bytes", blob.data(), 4}};
  for (const auto& k : cases) {
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(QTX_VLIM_HDRProcess_W(h.h, two.get(), k.data, k.size, &kDefaults, nullptr, &fp.out.f, nullptr),
              VL_BAD_ARG)
        << k.name;
    EXPECT_EQ(MMemTest_AllocationCount(), 0) << k.name;
  }
}

TEST(HdrExportProcess, SidesOnBothSidesOfTheLimitAndAllHeightsModFour) {
  const std::vector<u8> blob = Blob();
  const struct { int w, h; i32 want; } cases[] = {
      {144, 144, VL_OK}, {142, 144, VL_UNSUPPORTED}, {144, 142, VL_UNSUPPORTED}, {146, 146, VL_OK},
      {144, 148, VL_OK}, {144, 150, VL_OK},          {160, 162, VL_OK}};
  Handle h;
  for (const auto& k : cases) {
    FlatPair fp(k.w, k.h);
    List two({&fp.a.f, &fp.b.f});
    const i32 rc = QTX_VLIM_HDRProcess_W(h.h, two.get(), blob.data(), static_cast<i32>(blob.size()), &kDefaults,
                                         nullptr, &fp.out.f, nullptr);
    EXPECT_EQ(rc, k.want) << k.w << "x" << k.h;
    if (rc == VL_OK) {
      EXPECT_EQ(fp.out.data, fp.b.data) << k.w << "x" << k.h;
    }
  }
}

TEST(HdrExportProcess, HandleWithoutEngineAndUnsoundEngine) {
  const std::vector<u8> blob = Blob();
  FlatPair fp;
  List two({&fp.a.f, &fp.b.f});
  Handle h;
  StillJob* job = h.c()->job;
  h.c()->job = nullptr;
  EXPECT_EQ(QTX_VLIM_HDRProcess_W(h.h, two.get(), blob.data(), static_cast<i32>(blob.size()), &kDefaults, nullptr,
                                  &fp.out.f, nullptr),
            VL_BAD_ARG);
  EXPECT_EQ(h.c()->hdr, nullptr);
  h.c()->job = job;
  HdrParam p;
  ASSERT_EQ(QTX_VLIM_GetDefaultParam_HDR_W(h.h, &p), VL_OK);
  HdrContext* engine = h.c()->hdr->engine;
  engine->magic = 1;
  EXPECT_EQ(QTX_VLIM_HDRProcess_W(h.h, two.get(), blob.data(), static_cast<i32>(blob.size()), &kDefaults, nullptr,
                                  &fp.out.f, nullptr),
            VL_NO_ENGINE);
  EXPECT_EQ(fp.out.data, std::vector<u8>(fp.out.data.size(), 7));
  engine->magic = HDR_CONTEXT_MAGIC;
}

TEST(HdrExportProcess, UnpackBufferFailureAnswers4) {
  const std::vector<u8> blob = Blob();
  FlatPair fp;
  List two({&fp.a.f, &fp.b.f});
  Handle h;
  HdrParam p;
  ASSERT_EQ(QTX_VLIM_GetDefaultParam_HDR_W(h.h, &p), VL_OK);
  const size_t before = h.Used();
  // The first allocation of the call is the record the blob unpacks into.
  MMemTest_FailAllocation(1, 0);
  EXPECT_EQ(QTX_VLIM_HDRProcess_W(h.h, two.get(), blob.data(), static_cast<i32>(blob.size()), &kDefaults, nullptr,
                                  &fp.out.f, nullptr),
            VL_NO_MEMORY);
  MMemTest_FailAllocation(0, 0);
  EXPECT_EQ(h.Used(), before);
  EXPECT_EQ(fp.out.data, std::vector<u8>(fp.out.data.size(), 7));
}

// Pearson correlation of two 8-bit planes over a mask after a light blur.
double Corr(const cv::Mat& a0, const cv::Mat& b0, const cv::Mat& mask) {
  cv::Mat a, b;
  cv::GaussianBlur(a0, a, cv::Size(0, 0), 1.5);
  cv::GaussianBlur(b0, b, cv::Size(0, 0), 1.5);
  cv::Mat af, bf;
  a.convertTo(af, CV_64F);
  b.convertTo(bf, CV_64F);
  cv::Scalar ma, sa, mb, sb;
  cv::meanStdDev(af, ma, sa, mask);
  cv::meanStdDev(bf, mb, sb, mask);
  cv::Mat prod = (af - ma[0]).mul(bf - mb[0]);
  return cv::mean(prod, mask)[0] / (sa[0] * sb[0] + 1e-12);
}

TEST(HdrExportProcess, PhotoBracketEndToEndWithFaces) {
  const int W = 800, H = 600;
  bracket::Bracket br = bracket::Make("/usr/lib/python3/dist-packages/skimage/data/coffee.png", W, H, false);
  Frame dark(W, H, PIXFMT_NV21, &br.dark), bright(W, H, PIXFMT_NV21, &br.bright), out(W, H, PIXFMT_NV21);
  List two({&dark.f, &bright.f});
  const std::vector<u8> blob = Blob();
  // Eleven boxes: the engine is handed ten.
  std::vector<IntRect> rects(11);
  std::vector<i32> codes(11, 1);
  for (int i = 0; i < 11; ++i) rects[i] = IntRect{40 + 40 * i, 60, 70 + 40 * i, 100};
  HdrFaceInput faces{rects.data(), codes.data(), 11};
  Handle h;
  u8 result[16];
  std::memset(result, 0x33, sizeof(result));
  ASSERT_EQ(QTX_VLIM_HDRProcess_W(h.h, two.get(), blob.data(), static_cast<i32>(blob.size()), &kDefaults, &faces,
                                  &out.f, result),
            VL_OK);
  for (u8 v : result) EXPECT_EQ(v, 0);
  HdrSession* s = h.c()->hdr;
  EXPECT_EQ(s->engine->faces.count, 10);
  EXPECT_EQ(s->engine->faces.rects, s->faces.rects);
  EXPECT_EQ(std::memcmp(s->faces.rects, rects.data(), 10 * sizeof(IntRect)), 0);
  EXPECT_EQ(s->engine->brightIndex, 1);
  EXPECT_EQ(s->engine->regFailed[0], 0u);
  // The caller's descriptors are read, not written.
  EXPECT_EQ(two.get()->frames[0], &dark.f);
  EXPECT_EQ(dark.f.pu8Plane[0], dark.data.data());

  // Shadows follow the bright frame, clipped areas the registered dark one.
  cv::Mat mClip(H, W, CV_8U, cv::Scalar(0)), mShadow(H, W, CV_8U, cv::Scalar(0));
  cv::Mat by = bright.Y();
  for (int y = 24; y < H - 24; ++y)
    for (int x = 24; x < W - 24; ++x) {
      const cv::Vec3d l = br.radiance.at<cv::Vec3d>(y, x);
      const double lum = 0.114 * l[0] + 0.587 * l[1] + 0.299 * l[2];
      if (by.at<u8>(y, x) >= 250) mClip.at<u8>(y, x) = 255;
      if (lum < 0.03) mShadow.at<u8>(y, x) = 255;
    }
  cv::erode(mClip, mClip, cv::Mat(), cv::Point(-1, -1), 3);
  ASSERT_GT(cv::countNonZero(mClip), 100);
  ASSERT_GT(cv::countNonZero(mShadow), 500);
  cv::Mat darkReg;
  cv::warpPerspective(dark.Y(), darkReg, cv::Mat(br.homography), cv::Size(W, H), cv::INTER_LINEAR,
                      cv::BORDER_REPLICATE);
  const double clipDark = Corr(out.Y(), darkReg, mClip), clipBright = Corr(out.Y(), by, mClip);
  const double shadowBright = Corr(out.Y(), by, mShadow), shadowDark = Corr(out.Y(), darkReg, mShadow);
  printf("clipped: output vs dark %.3f, vs bright %.3f; shadows: vs bright %.3f, vs dark %.3f\n", clipDark,
         clipBright, shadowBright, shadowDark);
  EXPECT_GT(clipDark, 0.6);
  EXPECT_GT(clipDark, clipBright + 0.4);
  EXPECT_GT(shadowBright, 0.8);
  EXPECT_GT(shadowBright, shadowDark + 0.05);

  // The next run with a list whose first face is empty hands the engine none.
  rects[0].right = rects[0].left;
  ASSERT_EQ(QTX_VLIM_HDRProcess_W(h.h, two.get(), blob.data(), static_cast<i32>(blob.size()), &kDefaults, &faces,
                                  &out.f, nullptr),
            VL_OK);
  EXPECT_EQ(s->engine->faces.count, 0);
  // No face argument: no faces, whatever the last run had.
  rects[0].right = rects[0].left + 20;
  ASSERT_EQ(QTX_VLIM_HDRProcess_W(h.h, two.get(), blob.data(), static_cast<i32>(blob.size()), &kDefaults, &faces,
                                  &out.f, nullptr),
            VL_OK);
  EXPECT_EQ(s->engine->faces.count, 10);
  ASSERT_EQ(QTX_VLIM_HDRProcess_W(h.h, two.get(), blob.data(), static_cast<i32>(blob.size()), &kDefaults, nullptr,
                                  &out.f, nullptr),
            VL_OK);
  EXPECT_EQ(s->engine->faces.count, 0);
}

TEST(HdrExportProcess, FusedRowsReachTheLastRowForEveryHeightModFour) {
  // Heights with H mod 4 = 0 and 2 (odd heights are refused): every output
  // row of the fused pass is written, the last ones included.
  for (int H : {352, 354}) {
    const int W = 480;
    bracket::Bracket br = bracket::Make(std::string(kPhotoDir) + "building.jpg", W, H, false);
    Frame dark(W, H, PIXFMT_NV21, &br.dark), bright(W, H, PIXFMT_NV21, &br.bright), out(W, H, PIXFMT_NV21, nullptr, 1);
    List two({&dark.f, &bright.f});
    const std::vector<u8> blob = Blob();
    Handle h;
    ASSERT_EQ(QTX_VLIM_HDRProcess_W(h.h, two.get(), blob.data(), static_cast<i32>(blob.size()), &kDefaults, nullptr,
                                    &out.f, nullptr),
              VL_OK);
    ASSERT_EQ(h.c()->hdr->engine->regFailed[0], 0u) << H;
    // Rows untouched keep the fill value 1 everywhere; a written row follows
    // the bright frame's row (the scene's ground at the bottom is not clipped).
    for (int y = H - 4; y < H; ++y) {
      int untouched = 0, far = 0;
      for (int x = 0; x < W; ++x) {
        const int o = out.data[static_cast<size_t>(y) * W + x], b = bright.data[static_cast<size_t>(y) * W + x];
        untouched += o == 1;
        far += std::abs(o - b) > 60;
      }
      EXPECT_LT(untouched, W / 10) << "H " << H << " row " << y;
      EXPECT_LT(far, W / 4) << "H " << H << " row " << y;
    }
    const u8* c = out.data.data() + static_cast<size_t>(W) * H;
    int untouched = 0;
    for (int x = 0; x < W; ++x) untouched += c[static_cast<size_t>(H / 2 - 1) * W + x] == 1;
    EXPECT_LT(untouched, W / 10) << "H " << H << " last chroma row";
  }
}

// The pass in a child process, so that the parent's arena stays comparable:
// the child reports the answer class and whether the arena is back and no
// thread is left (codes from 10: a sanitizer's own exit counts as ended).
struct ChildResult {
  int clean = -1;  // 1 clean, 0 not, -1 ended before reporting
  int code = -1;   // 0 success, 1 out of memory, 2 thread start, 3 other
};

ChildResult RunChild(Handle& h, FrameList* list, const std::vector<u8>& blob, ImageFrame* out, long allocN,
                     long threadN, size_t before) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int threads = vltest::ThreadsAlive();
    MMemTest_FailAllocation(allocN, 0);
    PoolThreadTest_FailCreate(threadN, 0);
    const i32 rc = QTX_VLIM_HDRProcess_W(h.h, list, blob.data(), static_cast<i32>(blob.size()), &kDefaults, nullptr,
                                         out, nullptr);
    MMemTest_FailAllocation(0, 0);
    PoolThreadTest_FailCreate(0, 0);
    const bool clean = h.Used() == before && vltest::ThreadsAliveSettled(threads) == threads;
    const int code = rc == 0 ? 0 : rc == VL_NO_MEMORY ? 1 : rc == HDR_ERR_THREAD ? 2 : 3;
    _exit(10 + code * 2 + (clean ? 1 : 0));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ChildResult r;
  if (WIFEXITED(st) && WEXITSTATUS(st) >= 10 && WEXITSTATUS(st) <= 17) {
    r.clean = (WEXITSTATUS(st) - 10) & 1;
    r.code = (WEXITSTATUS(st) - 10) >> 1;
  }
  return r;
}

TEST(HdrExportProcess, FailuresInTurnLeaveNothingBehind) {
  const int W = 480, H = 352;
  bracket::Bracket br = bracket::Make(std::string(kPhotoDir) + "building.jpg", W, H, false);
  Frame dark(W, H, PIXFMT_NV21, &br.dark), bright(W, H, PIXFMT_NV21, &br.bright), out(W, H, PIXFMT_NV21);
  List two({&dark.f, &bright.f});
  const std::vector<u8> blob = Blob();
  Handle h;
  HdrParam p;
  ASSERT_EQ(QTX_VLIM_GetDefaultParam_HDR_W(h.h, &p), VL_OK);
  const size_t before = h.Used();
  const int threads = vltest::ThreadsAlive();
  MMemTest_FailAllocation(0, 0);
  PoolThreadTest_FailCreate(0, 0);
  ASSERT_EQ(QTX_VLIM_HDRProcess_W(h.h, two.get(), blob.data(), static_cast<i32>(blob.size()), &kDefaults, nullptr,
                                  &out.f, nullptr),
            VL_OK);
  const long allocs = MMemTest_AllocationCount();
  const long starts = PoolThreadTest_CreateCount();
  ASSERT_EQ(h.c()->hdr->engine->regFailed[0], 0u);
  // Without faces the pass runs no network: a forked child cannot rebuild
  // the parent's OpenMP workers, so a pass with faces would stall there.
  ASSERT_EQ(h.c()->hdr->engine->faces.count, 0);
  ASSERT_EQ(h.Used(), before);
  ASSERT_GT(starts, 10);
  EXPECT_EQ(vltest::ThreadsAliveSettled(threads), threads);
  // Every allocation with VLTEST_FULL_WALK=1; by default the first 40 (the
  // export's own and the pass's set-up) and every seventh after them.
  const char* full = std::getenv("VLTEST_FULL_WALK");
  const bool all = full && full[0] == '1';
  int failed = 0;
  for (long n = 1; n <= allocs; n += (all || n < 40) ? 1 : 7) {
    const ChildResult r = RunChild(h, two.get(), blob, &out.f, n, 0, before);
    EXPECT_EQ(r.clean, 1) << "allocation " << n << (r.clean < 0 ? " ended the pass" : " left blocks or threads");
    // Out of memory, or a stage that skips optional work; one allocation of
    // the thread layer's job set-up answers as a thread that could not start.
    EXPECT_TRUE(r.code == 0 || r.code == 1 || r.code == 2) << "allocation " << n << " answered class " << r.code;
    failed += r.code == 1;
  }
  EXPECT_GT(failed, 0);
  for (long n = 1; n <= starts; ++n) {
    const ChildResult r = RunChild(h, two.get(), blob, &out.f, 0, n, before);
    EXPECT_EQ(r.clean, 1) << "thread start " << n;
    EXPECT_EQ(r.code, 2) << "thread start " << n;
  }
}

// With faces the pass also runs the face thread, the face-mask engine and the
// network; these runs stay in the test's own process (the network's OpenMP
// workers do not survive a fork).
TEST(HdrExportProcess, FailuresInTurnWithFacesLeaveNothingBehind) {
  const int W = 480, H = 352;
  bracket::Bracket br = bracket::Make("/usr/lib/python3/dist-packages/skimage/data/coffee.png", W, H, false);
  Frame dark(W, H, PIXFMT_NV21, &br.dark), bright(W, H, PIXFMT_NV21, &br.bright), out(W, H, PIXFMT_NV21);
  List two({&dark.f, &bright.f});
  const std::vector<u8> blob = Blob();
  IntRect rects[2] = {{120, 80, 220, 200}, {300, 60, 380, 150}};
  i32 codes[2] = {1, 2};
  const HdrFaceInput faces{rects, codes, 2};
  Handle h;
  HdrParam p;
  ASSERT_EQ(QTX_VLIM_GetDefaultParam_HDR_W(h.h, &p), VL_OK);
  auto run = [&] {
    return QTX_VLIM_HDRProcess_W(h.h, two.get(), blob.data(), static_cast<i32>(blob.size()), &kDefaults, &faces,
                                 &out.f, nullptr);
  };
  const size_t before = h.Used();
  const int threads = vltest::ThreadsAliveSettled(vltest::ThreadsAlive());
  MMemTest_FailAllocation(0, 0);
  PoolThreadTest_FailCreate(0, 0);
  ASSERT_EQ(run(), VL_OK);
  const long allocs = MMemTest_AllocationCount();
  const long starts = PoolThreadTest_CreateCount();
  ASSERT_EQ(h.c()->hdr->engine->faces.count, 2);
  ASSERT_EQ(h.c()->hdr->engine->regFailed[0], 0u);
  ASSERT_EQ(h.Used(), before);
  const int after = vltest::ThreadsAliveSettled(threads);
  printf("with faces: %ld allocations, %ld thread starts\n", allocs, starts);
  // The pass's own threads answer 8193; the network's and the face-mask
  // engine's worker pools run on with one worker fewer (the pass succeeds).
  // Every start with VLTEST_FULL_WALK=1, else the first 24 and every fifth.
  const char* full = std::getenv("VLTEST_FULL_WALK");
  const bool all = full && full[0] == '1';
  int refused = 0;
  for (long n = 1; n <= starts; n += (all || n < 24) ? 1 : 5) {
    PoolThreadTest_FailCreate(n, 0);
    const i32 rc = run();
    PoolThreadTest_FailCreate(0, 0);
    EXPECT_TRUE(rc == HDR_ERR_THREAD || rc == VL_OK) << "thread start " << n << ": " << rc;
    refused += rc == HDR_ERR_THREAD;
    EXPECT_EQ(h.Used(), before) << "thread start " << n;
    EXPECT_EQ(vltest::ThreadsAliveSettled(after), after) << "thread start " << n;
  }
  EXPECT_GT(refused, 10);
  for (long n = 1; n <= allocs; n += all ? 1 : 89) {
    MMemTest_FailAllocation(n, 0);
    const i32 rc = run();
    MMemTest_FailAllocation(0, 0);
    EXPECT_TRUE(rc == VL_OK || rc == VL_NO_MEMORY || rc == HDR_ERR_THREAD) << "allocation " << n << ": " << rc;
    EXPECT_EQ(h.Used(), before) << "allocation " << n;
    EXPECT_EQ(vltest::ThreadsAliveSettled(after), after) << "allocation " << n;
  }
}

}  // namespace

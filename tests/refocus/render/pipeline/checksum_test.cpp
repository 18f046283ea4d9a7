// Whole renders on fixed synthetic frames against stored checksums of their
// output planes: how the render splits its work over tasks, memory and vector
// paths may change, the bytes it writes may not. Every case runs on both CPU
// paths, without a pool and with pools of 1, 3 and 8 threads, and twice on
// one context (the second render reuses what the first one left).
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>

#include "support/paths.h"
#include "support/pooled.h"
#include "support/render_fixture.h"

namespace {

struct Case {
  const char* name;
  int renderMode;  // 2 two-pass, 1 one-pass, 0 default
  int shape;       // 0 disc, 4 art mask
  int w, h;        // frame size
  int dispDiv;     // disparity map = work size / dispDiv
  int blurLevel;
  int grain;       // grain noise mode
  bool face;
  // FNV-1a 64 of the output planes, row by row, with a pool and without:
  // the depth-edge band of the render initialisation follows the Canny
  // stripes, which a pool gives and the calling thread alone does not.
  u64 luma, chroma, lumaNoPool, chromaNoPool;
};

// Work sizes 186 x 125 (rows and chroma columns that no band or vector step
// divides) and 192 x 128 (the disparity map at exactly half of it).
const Case kCases[] = {
    {"TwoPassDisc", 2, 0, 372, 250, 1, 100, 2, false,
     0x920622930d04890dull, 0xaf0bbee9e0f6b150ull, 0x89a341c32989b497ull, 0xd9bd78760fe11520ull},
    {"TwoPassMaskHalfMapFace", 2, 4, 384, 256, 2, 60, 2, true,
     0x5d9aad0f1ac10dd7ull, 0x3dab7cc6520afeb0ull, 0xcd68ef06b53f91d5ull, 0x1f6673646919fad2ull},
    {"TwoPassDiscNoGrain", 2, 0, 384, 256, 2, 100, 0, false,
     0xdc0de651ec928dc4ull, 0x066cf781dd08b47full, 0xb399e5516dcbc7faull, 0x66112b362eadd944ull},
    {"OnePassDisc", 1, 0, 372, 250, 1, 100, 2, false,
     0xffeb534e9e590a36ull, 0x00546ef1cd67804aull, 0x44eec56a41ce4c47ull, 0x7d46bbfc277c1780ull},
    {"OnePassMaskHalfMapFace", 1, 4, 384, 256, 2, 60, 2, true,
     0x3a593ddf9f73d3baull, 0x10d9c3d7858b017bull, 0x30fc4a1328820d78ull, 0xa82980f94809b136ull},
    {"DefaultDisc", 0, 0, 372, 250, 1, 80, 0, false,
     0xd609ab5af9c3a7a8ull, 0xd2e02221e5339873ull, 0x6c0f576465f09ce3ull, 0x62790e4ce4ccc3c4ull},
};

u64 Fnv(const cv::Mat& m) {
  u64 h = 1469598103934665603ull;
  const size_t n = static_cast<size_t>(m.cols) * m.elemSize();
  for (int y = 0; y < m.rows; ++y) {
    const u8* r = m.ptr(y);
    for (size_t i = 0; i < n; ++i) h = (h ^ r[i]) * 1099511628211ull;
  }
  return h;
}

// Renders the case twice on one context (the second time from a fresh copy
// of the input); both outputs must give the same checksums.
void RenderCase(const Case& c, WorkerPool* pool, u64* luma, u64* chroma) {
  vltest::Nv21 src(c.w, c.h);
  vltest::FillScene(src, 11);
  // Bright lamps behind the focus (on the near block and the far end of the
  // ramp), for the shine pass.
  for (int i = 0; i < 4; ++i) {
    cv::circle(src.Y(), cv::Point(c.w * (5 + 2 * i) / 16, c.h / 2), c.w / 60, cv::Scalar(255), cv::FILLED);
    cv::circle(src.Y(), cv::Point(c.w * (10 + 2 * i) / 16, c.h / 10), c.w / 60, cv::Scalar(255), cv::FILLED);
  }
  const int W = c.w / 2, H = c.h / 2;
  cv::Mat disp = vltest::LayeredDisparity(H / c.dispDiv, W / c.dispDiv);
  IntRect face{disp.cols * 3 / 8, disp.rows * 5 / 16, disp.cols * 5 / 8, disp.rows * 9 / 16};
  i32 orient = 1;
  vltest::RenderRequest rq;
  rq.st.iRenderMode = c.renderMode;
  rq.st.iKernelShape = c.shape;
  rq.st.iNoiseMode = c.grain;
  rq.st.fNoiseStrength = 1.0f;
  rq.st.iNoiseFilterKind = 1;
  rq.st.iShineLevel = 5;
  rq.st.iShineThresh = 255;
  rq.shineP = 2000;
  rq.blurLevel = c.blurLevel;
  rq.focusX = disp.cols / 16;  // the near end of the ramp
  rq.focusY = disp.rows / 8;
  if (c.face) {
    rq.st.iFaceNum = 1;
    rq.st.pstFaceRect = &face;
    rq.st.piFaceOrient = &orient;
  }
  vltest::RenderCtx ctx(pool);
  for (int round = 0; round < 2; ++round) {
    vltest::Nv21 in(c.w, c.h), out(c.w, c.h);
    src.Y().copyTo(in.Y());
    src.UV().copyTo(in.UV());
    if (round == 0) {
      ASSERT_EQ(vltest::RenderFirst(ctx.get(), &in.frame, &out.frame, &disp, rq), 0);
    } else {
      ASSERT_EQ(RenderContext_CheckFormats(ctx.get(), &in.frame, &out.frame), 0);
    }
    ASSERT_EQ(vltest::RenderOnce(ctx.get(), &out.frame, rq), 0);
    const u64 l = Fnv(out.Y()), ch = Fnv(out.UV());
    if (round == 0) {
      *luma = l;
      *chroma = ch;
    } else {
      EXPECT_EQ(l, *luma) << "second render";
      EXPECT_EQ(ch, *chroma) << "second render";
    }
  }
}

class RenderChecksum : public vltest::PathTest {};

TEST_P(RenderChecksum, OutputsMatchTheStoredChecksums) {
  vltest::ScopedPool one(1), three(3), eight(8);
  WorkerPool* pools[] = {nullptr, one, three, eight};
  for (const Case& c : kCases) {
    for (WorkerPool* pool : pools) {
      SCOPED_TRACE(std::string(c.name) + (pool ? " pool" : " no pool"));
      u64 l = 0, ch = 0;
      RenderCase(c, pool, &l, &ch);
      EXPECT_EQ(l, pool ? c.luma : c.lumaNoPool);
      EXPECT_EQ(ch, pool ? c.chroma : c.chromaNoPool);
    }
  }
}

VL_INSTANTIATE_PATHS(RenderChecksum);

}  // namespace

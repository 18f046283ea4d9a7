// Net input paths (two-plane 4:2:0 on the device, scaled 8-bit input and its
// host resize), the resize layer's routing, the mask blend and the eltwise
// sum fused with its activation.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "cnn/cpu/mcnn_input.h"
#include "cnn/opencl/mcnn_cl_layers.h"
#include "support/fixtures.h"
#include "support_cl.h"

namespace {

using cltest::Builder;
using cltest::GpuNet;
using cltest::Input;
using cltest::Output;
using mcnnw::ConvSpec;
using mcnnw::Img;
using mcnnw::Model;

// The bias seed lies 50 above the weight seed, so convolutions whose seeds are close, such as 3
// and 4 below, share neither weights nor biases.
ConvSpec Conv1x1(int co, uint32_t seed) {
  ConvSpec c;
  c.co = co;
  c.kh = c.kw = 1;
  c.w.seed = seed;
  c.b.seed = seed + 50;
  return c;
}

// Names of the kernels the net's ops hold, in op order.
std::vector<std::string> OpKernels(const ST_MCNNNETCL* net) {
  const McnnClNetInfo* ni = net->pstNetInfo;
  std::vector<std::string> v;
  for (i32 k = 0; k < ni->iOpNum; ++k) {
    // Zero-filled and queried with one byte less than its size, so the name stays terminated. A
    // slot without a kernel still adds an empty string, which keeps the index in the result equal
    // to the op index.
    char name[128] = {0};
    if (ni->pCLOpKnl[k]) clGetKernelInfo(ni->pCLOpKnl[k], CL_KERNEL_FUNCTION_NAME, sizeof name - 1, name, nullptr);
    v.push_back(name);
  }
  return v;
}

// ---- Host resize --------------------------------------------------------

// cv::resize's vector rows use the same 1/128 horizontal values and shifts;
// its scalar tail rounds the full products once, so single samples can
// differ by 1. The CPU engine's input resize follows the same rule.
TEST(ClInputResize, MatchesTheCpuEngineAndStaysWithinOneOfCvResize) {
  struct Case {
    int cn, sw, sh, dw, dh;
  };
  // These sizes shrink both sides, so no sample lies before the first source pixel: from 37 to 16
  // columns the first coordinate is 0.5 x 37 / 16 - 0.5 = 0.656. The enlarging case is checked
  // separately below.
  for (Case k : {Case{3, 37, 29, 16, 16}, Case{1, 23, 17, 12, 10}, Case{4, 40, 31, 19, 23}, Case{3, 33, 9, 11, 3}}) {
    const std::vector<u8> src = vltest::RandomBytes(static_cast<size_t>(k.sw) * k.sh * k.cn, k.sw);
    std::vector<u8> dst(static_cast<size_t>(k.dw) * k.dh * k.cn);
    std::vector<u8> cpu(dst.size());
    ASSERT_EQ(mcResizeBilinearU8_cl(src.data(), k.cn, k.sw, k.sh, dst.data(), k.dw, k.dh), 0u);
    ASSERT_EQ(mcResizeBilinearU8(src.data(), k.cn, k.sw, k.sh, cpu.data(), k.dw, k.dh), 0u);
    EXPECT_EQ(dst, cpu);
    // cv::Mat has no constructor for const pixels, hence the cast; cv::resize only reads its
    // source. NORM_INF then yields the largest single difference over the samples of all channels.
    cv::Mat s(k.sh, k.sw, CV_8UC(k.cn), const_cast<u8*>(src.data())), ref;
    cv::resize(s, ref, cv::Size(k.dw, k.dh), 0, 0, cv::INTER_LINEAR);
    EXPECT_LE(cv::norm(cv::Mat(k.dh, k.dw, CV_8UC(k.cn), dst.data()), ref, cv::NORM_INF), 1.0) << k.sw << "x" << k.sh;
  }
  // Enlarging: the same bytes as the CPU engine's input resize, and the
  // same as cv::resize away from the first row and column (whose source
  // coordinate lies in (-1, 0) and extrapolates from samples 0 and 1).
  for (int cn : {1, 3, 4}) {
    // Only column 0 and row 0 fall before the first sample: column 0 maps to 0.5 x 7 / 19 - 0.5 =
    // -0.316, column 1 already to 1.5 x 7 / 19 - 0.5 = 0.053.
    const int sw = 7, sh = 5, dw = 19, dh = 13;
    std::vector<u8> src = vltest::RandomBytes(static_cast<size_t>(sw) * sh * cn, 40 + cn);
    // Squeezes the bytes into 40..167: 0 becomes 40 and 255 becomes 40 + 127.
    for (auto& v : src) v = static_cast<u8>(40 + v / 2);  // no extrapolation leaves 0..255
    std::vector<u8> ours(static_cast<size_t>(dw) * dh * cn), cpu(ours.size());
    ASSERT_EQ(mcResizeBilinearU8_cl(src.data(), cn, sw, sh, ours.data(), dw, dh), 0u);
    ASSERT_EQ(mcResizeBilinearU8(src.data(), cn, sw, sh, cpu.data(), dw, dh), 0u);
    EXPECT_EQ(ours, cpu);
    cv::Mat ref;
    cv::resize(cv::Mat(sh, sw, CV_8UC(cn), src.data()), ref, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
    // Leaves out the first row and column but keeps the last ones: 18 x 12 of the 19 x 13 samples
    // are compared.
    const cv::Rect inner(1, 1, dw - 1, dh - 1);
    EXPECT_LE(cv::norm(cv::Mat(dh, dw, CV_8UC(cn), ours.data())(inner), ref(inner), cv::NORM_INF), 1.0);
  }
  // 2 x 2 to 4 x 4: the first column weighs samples 0 and 1 by 2560 and
  // -512, so a bright corner extrapolates past 255 and saturates there
  // (its 16-bit horizontal value would wrap to a negative one).
  std::vector<u8> dst(16);
  // Column 0 lies at coordinate -0.25, so its weights are 1.25 and -0.25. The bright sample gives
  // 255 x 1.25 = 318.75, which is 40800 in units of 1/128 and above the 32767 a signed 16-bit
  // value holds.
  const std::vector<u8> bright = {255, 0, 0, 0};
  ASSERT_EQ(mcResizeBilinearU8_cl(bright.data(), 1, 2, 2, dst.data(), 4, 4), 0u);
  EXPECT_EQ(dst[0], 255);
  // Both rows are equal, so the vertical pass changes nothing and the horizontal rule shows alone:
  // column 0 gives -25 and is clamped, and column 3 lies at coordinate 1.25, past the last sample.
  const std::vector<u8> ramp = {0, 100, 0, 100};
  ASSERT_EQ(mcResizeBilinearU8_cl(ramp.data(), 1, 2, 2, dst.data(), 4, 4), 0u);
  EXPECT_EQ(dst[0], 0);   // 2560 x 0 - 512 x 100 < 0
  EXPECT_EQ(dst[3], 100);  // the far edge takes the last sample whole
  // ramp holds 4 bytes, while 2 x 2 pixels of 2 channels would take 8, so the channel count has to
  // be refused before samples are read. The calls below break one condition at a time: null
  // source, null destination, and a source one pixel wide.
  EXPECT_EQ(mcResizeBilinearU8_cl(ramp.data(), 2, 2, 2, dst.data(), 4, 4), static_cast<u32>(MCNN_CL_ERR_RESIZE_U8_CHANNELS));
  EXPECT_EQ(mcResizeBilinearU8_cl(nullptr, 1, 2, 2, dst.data(), 4, 4), static_cast<u32>(MCNN_CL_ERR_RESIZE_U8_NULL));
  EXPECT_EQ(mcResizeBilinearU8_cl(ramp.data(), 1, 2, 2, nullptr, 4, 4), static_cast<u32>(MCNN_CL_ERR_RESIZE_U8_NULL));
  EXPECT_EQ(mcResizeBilinearU8_cl(ramp.data(), 1, 1, 4, dst.data(), 4, 4), static_cast<u32>(MCNN_CL_ERR_RESIZE_U8_SMALL));
}

// ---- Host pixel conversion ----------------------------------------------

TEST(ClInputPixels, ConvertsEveryListedCodeAndNothingElse) {
  struct Case {
    u32 fmt;
    int bpp;
    std::vector<int> bytes;  // byte of each plane; -1 grey of R, G, B at r, g, b below
    int r, g, b;
  };
  // The length of the byte list is also the number of planes the call must report: {0, 0, 0}
  // repeats a single grey byte in three planes, {2, 1, 0} reverses the colour order, and {-1}
  // yields one computed grey plane.
  const std::vector<Case> cases = {
      {1, 3, {0, 1, 2}, 0, 0, 0},        {2, 3, {0, 1, 2}, 0, 0, 0},        {4, 1, {0}, 0, 0, 0},
      {8, 4, {0, 1, 2, 3}, 0, 0, 0},     {0x10002, 3, {2, 1, 0}, 0, 0, 0},  {0x10004, 1, {0, 0, 0}, 0, 0, 0},
      {0x10008, 4, {0, 1, 2}, 0, 0, 0},  {0x20001, 3, {2, 1, 0}, 0, 0, 0},  {0x20004, 1, {0, 0, 0}, 0, 0, 0},
      {0x20008, 4, {2, 1, 0}, 0, 0, 0},  {0x40001, 3, {-1}, 0, 1, 2},       {0x40002, 3, {-1}, 2, 1, 0},
      {0x40008, 4, {-1}, 0, 1, 2}};
  // A plane has 6 pixels but planes start 8 floats apart, so code that packed them by W x H would
  // put the second plane 2 floats too early.
  const int W = 3, H = 2, stride = 8;
  for (const Case& k : cases) {
    const std::vector<u8> src = vltest::RandomBytes(static_cast<size_t>(W) * H * k.bpp, k.fmt);
    std::vector<float> dst(4 * stride, -1.0f);
    // Rows are passed without padding, W x bpp bytes apart, and dst has room for four planes of 8
    // floats, more than the listed codes fill.
    ASSERT_EQ(mcPixelU8ToFloatCHW(src.data(), W, H, W * k.bpp, k.fmt, dst.data(), stride, 4),
              static_cast<i32>(k.bytes.size()))
        << std::hex << k.fmt;
    for (size_t p = 0; p < k.bytes.size(); ++p)
      for (int i = 0; i < W * H; ++i) {
        const u8* px = &src[static_cast<size_t>(i) * k.bpp];
        // The grey weights add up to 256, so the shift by 8 keeps the result in 0..255 and white
        // stays 255. r, g and b are byte positions, which is how the reversed order of 0x40002
        // uses the same formula.
        const int want = k.bytes[p] >= 0 ? px[k.bytes[p]] : (77 * px[k.r] + 150 * px[k.g] + 29 * px[k.b]) >> 8;
        EXPECT_EQ(dst[p * stride + i], static_cast<float>(want)) << std::hex << k.fmt << " plane " << p;
      }
  }
  // Pins the truncation: 77 x 255 = 19635, and 19635 / 256 = 76.7 becomes 76, where rounding would
  // give 77.
  const u8 red[3] = {255, 0, 0};
  float grey = 0;
  ASSERT_EQ(mcPixelU8ToFloatCHW(red, 1, 1, 3, 0x40001, &grey, 4, 1), 1);
  EXPECT_EQ(grey, 76.0f);
  // Codes the table does not list convert nothing.
  for (u32 fmt : {0x10001u, 0x20002u, 0x40004u, 0x80001u, 3u, 16u}) {
    // 24 bytes cover 3 x 2 pixels of 4 bytes, matching the row length passed below. The -1 fill of
    // dst must survive whole, so a refused code may not leave a partly written plane.
    std::vector<u8> src(24, 9);
    std::vector<float> dst(4 * stride, -1.0f);
    EXPECT_EQ(mcPixelU8ToFloatCHW(src.data(), W, H, W * 4, fmt, dst.data(), stride, 4), -1) << std::hex << fmt;
    EXPECT_EQ(dst, std::vector<float>(4 * stride, -1.0f));
  }
}

// ---- Two-plane input ----------------------------------------------------

// The input layer's map made visible: a dropout of scale 1 copies it.
Builder Copy(int h, int w) {
  // The sizes are captured by value because the builder is called after this function has
  // returned, and more than once when a test runs both engines.
  return [=](Model& m) { m.Output(m.DropOut(m.Input("data", 3, h, w), 1.0f), "out"); };
}

TEST(ClInputNv, ConvertsBothChromaOrdersOnTheDevice) {
  CL_REQUIRE_DEVICE();
  const int H = 6, W = 10;  // a width that leaves part of the last texel
  // 90 bytes: 60 of luma followed by 30 of interleaved chroma, three rows of five pairs.
  std::vector<u8> nv = vltest::RandomBytes(static_cast<size_t>(H) * W * 3 / 2, 77);
  for (u32 fmt : {32u, 64u})
    for (bool meanNorm : {false, true}) {
      Input in;
      in.h = H;
      in.w = W;
      in.elem = MCNN_ELEM_U8;
      in.pixFmt = fmt;
      in.u8 = nv;
      // The mean is subtracted before the factor is applied. The negative mean and the negative
      // factor make a lost sign visible: the third channel comes out flipped, (v - 50) x -0.25.
      if (meanNorm) {
        in.mean = {100.0f, -20.0f, 50.0f};
        in.norm = {0.5f, 2.0f, -0.25f};
      }
      GpuNet g(Copy(H, W), in);
      ASSERT_TRUE(g.ok());
      EXPECT_EQ(g.net()->pstNetInfo->iOpNum, 2);  // the conversion, then the copy
      std::vector<float> out;
      ASSERT_EQ(g.Run(in, Output{"out", 3, H, W}, &out), 0u) << fmt;
      // The equations, written out: chroma pairs V, U for 32 (NV21), U, V for 64.
      std::vector<float> ref(out.size()), rgb8(out.size());
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          // Four pixels share one chroma pair. For y = 3, x = 5 the offset is 60 luma bytes + 1
          // chroma row of 10 + 4 = 74; clearing the low bit of x finds the start of the pair.
          const u8* pair = &nv[static_cast<size_t>(H) * W + (y / 2) * W + (x & ~1)];
          const double Y = nv[static_cast<size_t>(y) * W + x], V = (fmt == 32 ? pair[0] : pair[1]) - 128.0,
                       U = (fmt == 32 ? pair[1] : pair[0]) - 128.0;
          // Nothing is clamped, and the net's output must not be either: Y = 255 with a V byte of
          // 255 expects 255 + 1.402 x 127 = 433.05 in the first channel.
          const double v[3] = {Y + 1.402 * V, Y - 0.34414 * U - 0.71414 * V, Y + 1.772 * U};
          for (int c = 0; c < 3; ++c) {
            const size_t at = (static_cast<size_t>(c) * H + y) * W + x;
            rgb8[at] = static_cast<float>(v[c]);
            ref[at] = static_cast<float>(meanNorm ? (v[c] - in.mean[c]) * in.norm[c] : v[c]);
          }
        }
      EXPECT_LE(cltest::RelDiff(out, ref), 1e-4) << fmt << meanNorm;
      // The comparisons below are on the 0..255 scale of 8-bit images, so they apply only to
      // output without mean and factor.
      if (meanNorm) continue;
      // The same full-range equations as OpenCV's YCrCb conversion of the
      // upsampled planes, within its 8-bit rounding.
      cv::Mat ycc(H, W, CV_8UC3), rgb;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const u8* pair = &nv[static_cast<size_t>(H) * W + (y / 2) * W + (x & ~1)];
          // OpenCV's order here is Y, Cr, Cb, and Cr is V, so the V byte goes second whichever way
          // the input stores its pairs.
          ycc.at<cv::Vec3b>(y, x) = cv::Vec3b(nv[static_cast<size_t>(y) * W + x], fmt == 32 ? pair[0] : pair[1],
                                               fmt == 32 ? pair[1] : pair[0]);
        }
      cv::cvtColor(ycc, rgb, cv::COLOR_YCrCb2RGB);
      // worst is the largest difference from the full-range result. The other two are sums over
      // the 180 samples, because a video-range conversion differs in scale too and only the
      // overall distance tells the chroma orders apart.
      double worst = 0, nearOwn = 0, nearOther = 0;
      cv::Mat own, other;
      cv::cvtColor(cv::Mat(H * 3 / 2, W, CV_8UC1, nv.data()), own, fmt == 32 ? cv::COLOR_YUV2RGB_NV21 : cv::COLOR_YUV2RGB_NV12);
      cv::cvtColor(cv::Mat(H * 3 / 2, W, CV_8UC1, nv.data()), other, fmt == 32 ? cv::COLOR_YUV2RGB_NV12 : cv::COLOR_YUV2RGB_NV21);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          for (int c = 0; c < 3; ++c) {
            // OpenCV's results are saturated bytes while the net's floats are not, so the float is
            // clamped first: 433.05 is compared as 255.
            const double v = std::min(255.0, std::max(0.0, static_cast<double>(out[(static_cast<size_t>(c) * H + y) * W + x])));
            worst = std::max(worst, std::fabs(v - rgb.at<cv::Vec3b>(y, x)[c]));
            nearOwn += std::fabs(v - own.at<cv::Vec3b>(y, x)[c]);
            nearOther += std::fabs(v - other.at<cv::Vec3b>(y, x)[c]);
          }
      EXPECT_LE(worst, 1.0) << fmt;
      // OpenCV's own two-plane conversion (video-range equations) of the
      // same bytes lies nearer with the same chroma order than with the other.
      EXPECT_LT(nearOwn, nearOther) << fmt;
      // A second forward writes the same bytes through the same buffer.
      std::vector<float> again;
      ASSERT_EQ(g.Run(in, Output{"out", 3, H, W}, &again), 0u);
      EXPECT_EQ(again, out);
    }
}

TEST(ClInputNv, RefusesOddSizesAndOtherChannelCounts) {
  CL_REQUIRE_DEVICE();
  struct Case {
    int c, h, w;
  };
  // One condition is broken at a time: an odd width, an odd height, and a single channel with even
  // sizes.
  for (Case k : {Case{3, 6, 9}, Case{3, 5, 8}, Case{1, 6, 8}}) {
    Input in;
    in.c = k.c;
    in.h = k.h;
    in.w = k.w;
    in.elem = MCNN_ELEM_U8;
    in.pixFmt = 32;
    // Rounding both sides up keeps the buffer large enough for odd sizes too: 6 x 9 gets 7 x 10 x
    // 3 / 2 = 105 bytes.
    in.u8.assign(static_cast<size_t>(k.h + 1) * (k.w + 1) * 3 / 2, 128);
    GpuNet g([=](Model& m) { m.Output(m.DropOut(m.Input("data", k.c, k.h, k.w), 1.0f), "out"); }, in);
    // The net itself builds; the sizes are refused when the forward takes in the image.
    ASSERT_TRUE(g.ok());
    std::vector<float> out;
    EXPECT_EQ(g.Run(in, Output{"out", k.c, k.h, k.w}, &out), static_cast<u32>(MCNN_CL_ERR_INPUT_SIZE)) << k.h << k.w;
  }
}

// ---- Scaled 8-bit input -------------------------------------------------

TEST(ClInputScaled, ResizesOtherSizesToTheNetInput) {
  CL_REQUIRE_DEVICE();
  const int H = 10, W = 12;
  // This record fixes the net's own input size, 12 x 10. The calls below copy it, keeping the
  // pixel code, mean and factors, and replace only the image and its size.
  Input in;
  in.h = H;
  in.w = W;
  in.elem = MCNN_ELEM_U8;
  in.pixFmt = 1;  // R, G, B bytes
  in.mean = {10.0f, 20.0f, 30.0f};
  in.norm = {0.5f, 0.25f, 2.0f};
  GpuNet g(Copy(H, W), in);
  ASSERT_TRUE(g.ok());
  // One net takes the three sizes in turn, so a forward cannot rely on the image size of the one
  // before. The last size equals the net input and needs no scaling.
  for (cv::Size s : {cv::Size(23, 17), cv::Size(31, 29), cv::Size(W, H)}) {
    Input call = in;
    call.w = s.width;
    call.h = s.height;
    call.u8 = vltest::RandomBytes(static_cast<size_t>(s.area()) * 3, s.width);
    std::vector<float> out, cpu;
    ASSERT_EQ(g.Run(call, Output{"out", 3, H, W}, &out), 0u) << s;
    cv::Mat scaled;
    cv::resize(cv::Mat(s, CV_8UC3, call.u8.data()), scaled, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
    std::vector<float> ref(out.size());
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          ref[(static_cast<size_t>(c) * H + y) * W + x] = (scaled.at<cv::Vec3b>(y, x)[c] - in.mean[c]) * in.norm[c];
    // A resized byte that is one step off moves the result by at least 0.25, the smallest factor,
    // so the 1e-6 limit leaves room for float rounding rather than for another resize result.
    EXPECT_LE(cltest::RelDiff(out, ref), 1e-6) << s;
    ASSERT_EQ(cltest::RunCpu(Copy(H, W), call, Output{"out", 3, H, W}, &cpu), 0u);
    EXPECT_LE(cltest::RelDiff(out, cpu), 1e-6) << s;
  }
  // A one-pixel-high caller image cannot be interpolated.
  Input thin = in;
  thin.h = 1;
  thin.w = 30;
  thin.u8.assign(90, 7);
  std::vector<float> out;
  // Only a non-zero status is required here, not a particular one.
  EXPECT_NE(g.Run(thin, Output{"out", 3, H, W}, &out), 0u);
}

TEST(ClInputPaths, EveryAllocationFailureOfAForwardFailsCleanly) {
  CL_REQUIRE_DEVICE();
  const int H = 6, W = 10;
  // The two codes take different ways in: 32 is converted on the device at the net's own size,
  // while 1 comes as 13 x 9 pixels and is scaled to 10 x 6 first.
  for (u32 fmt : {32u, 1u}) {
    Input in;
    in.h = H;
    in.w = W;
    in.elem = MCNN_ELEM_U8;
    in.pixFmt = fmt;
    in.mean = {1.0f, 2.0f, 3.0f};
    Input call = in;
    if (fmt == 1) {  // scaled on the host
      call.h = 9;
      call.w = 13;
    }
    // Three bytes per pixel is exactly what code 1 reads and twice what the two-plane image needs:
    // 180 bytes against 90.
    call.u8 = vltest::RandomBytes(static_cast<size_t>(call.h) * call.w * 3, 5);
    std::vector<float> ref;
    {
      // The reference comes from a net of its own, run with no failure injected and destroyed
      // before the loop starts.
      GpuNet g(Copy(H, W), in);
      ASSERT_TRUE(g.ok());
      ASSERT_EQ(g.Run(call, Output{"out", 3, H, W}, &ref), 0u);
    }
    // Fails the first allocation of a forward, then the second, and so on until a forward makes
    // fewer than n. With three allocations, n = 1 to 3 must fail, and n = 4 counts 3, succeeds and
    // ends the loop. n is declared outside because it is checked afterwards.
    long n = 1;
    for (; n < 50; ++n) {
      // A new net per round makes the failure hit a first forward, where buffers are still to be
      // created. It is built before the injection starts, so its own allocations are not counted.
      GpuNet g(Copy(H, W), in);
      ASSERT_TRUE(g.ok());
      std::vector<float> out;
      u32 st;
      long count;
      {
        // The injection lasts only for this block. Status and count are carried out of it, so the
        // checks and the repeated forward below run with allocation working again.
        vltest::AllocFailure af(n);
        st = g.Run(call, Output{"out", 3, H, W}, &out);
        count = af.Count();
      }
      if (count < n) {
        EXPECT_EQ(st, 0u);
        break;
      }
      EXPECT_NE(st, 0u) << fmt << " allocation " << n;
      // The same net must recover: a forward after the failed one has to succeed and give the
      // reference bit for bit, so half-made state may not be left behind.
      ASSERT_EQ(g.Run(call, Output{"out", 3, H, W}, &out), 0u) << fmt << " allocation " << n;
      EXPECT_EQ(out, ref) << fmt << " allocation " << n;
    }
    // Above 1 means at least one allocation was really made to fail; below 50 means the loop ended
    // through its break and not by running out of rounds.
    EXPECT_GT(n, 1) << fmt;
    EXPECT_LT(n, 50) << fmt;
  }
}

// ---- Resize layer -------------------------------------------------------

TEST(ClResizeLayer, SubsamplesExactHalvesAndQuartersAndInterpolatesTheRest) {
  CL_REQUIRE_DEVICE();
  struct Case {
    int h, w, oh, ow, align;
    const char* kernel;
  };
  // Subsampling needs the same exact ratio on both sides. 16 x 16 to 8 x 4 is a half by a quarter
  // and is interpolated, and so is the aligned 9 to 5, although (9 - 1) / (5 - 1) is exactly 2.
  for (Case k : {Case{16, 16, 8, 8, 0, "mcPooling1x1S2"}, Case{12, 20, 3, 5, 0, "mcPooling1x1S4"},
                 Case{16, 16, 8, 4, 0, "mcResizeBilinearUp"}, Case{9, 9, 5, 5, 1, "mcResizeBilinearUp"},
                 Case{7, 13, 16, 9, 0, "mcResizeBilinearUp"}}) {
    Builder b = [=](Model& m) {
      // The convolution gives the resize an image made by another op and takes op 0, so the kernel
      // under test is op 1. Its five channels are compared with the CPU engine whichever kernel
      // was chosen.
      m.Output(m.ResizeBilinear(m.Conv(m.Input("data", 3, k.h, k.w), Conv1x1(5, 9)), k.oh, k.ow, k.align), "out");
    };
    Input in;
    in.h = k.h;
    in.w = k.w;
    in.f32 = cltest::Random(static_cast<size_t>(3) * k.h * k.w, 11);
    std::vector<float> gpu, cpu;
    GpuNet g(b, in);
    ASSERT_TRUE(g.ok());
    ASSERT_EQ(g.Run(in, Output{"out", 5, k.oh, k.ow}, &gpu), 0u) << k.kernel;
    ASSERT_EQ(cltest::RunCpu(b, in, Output{"out", 5, k.oh, k.ow}, &cpu), 0u);
    EXPECT_LE(cltest::RelDiff(gpu, cpu), 1e-4) << k.h << "->" << k.oh;
    const std::vector<std::string> ops = OpKernels(g.net());
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1], k.kernel) << k.h << "x" << k.w << "->" << k.oh << "x" << k.ow;
  }
  // Aligned ratios above 2 and align flags other than 0 and 1 are refused.
  for (auto k : {std::make_pair(1, 17), std::make_pair(2, 33)}) {
    // first is the align flag and second the output size. 65 to 17 has the aligned ratio 64 / 16 =
    // 4, which is too large; 65 to 33 has 64 / 32 = 2, which is allowed, so there the flag 2 alone
    // causes the refusal.
    Builder b = [=](Model& m) { m.Output(m.ResizeBilinear(m.Input("data", 2, 65, 65), k.second, k.second, k.first), "out"); };
    Input in;
    in.c = 2;
    in.h = in.w = 65;
    in.f32.assign(2 * 65 * 65, 1.0f);
    GpuNet g(b, in);
    ASSERT_TRUE(g.ok());
    std::vector<float> out;
    EXPECT_EQ(g.Run(in, Output{"out", 2, k.second, k.second}, &out), static_cast<u32>(MCNN_CL_ERR_RESIZE_PARAM));
  }
  // Zeroed records, with no sizes and no image behind them, get the same status as a null record.
  McnnClImg a{}, c{};
  EXPECT_EQ(qtxResizeBilinearParamCheck(&a, &c), static_cast<u32>(MCNN_CL_ERR_RESIZE_FAIL));
  EXPECT_EQ(qtxResizeBilinearParamCheck(nullptr, &c), static_cast<u32>(MCNN_CL_ERR_RESIZE_FAIL));
}

TEST(ClShape, SameShapeComparesEveryGeometryField) {
  const McnnClImg a{3, 0x1001, 5, 7, 2, 8, 40, nullptr, 5, 7};
  McnnClImg b = a;
  b.iImgID = 0x2002;  // ids and images do not count
  EXPECT_EQ(mcImgSameShape(&a, &b), 1);
  for (int f = 0; f < 6; ++f) {
    // A fresh copy on each pass means exactly one field differs, so a field missing from the
    // comparison fails under its own index.
    McnnClImg d = a;
    i32* fields[] = {&d.iKind, &d.iImgHgt, &d.iImgWth, &d.iImgChnl, &d.iImgPitch, &d.iPlaneSize};
    *fields[f] += 4;
    EXPECT_EQ(mcImgSameShape(&a, &d), 0) << f;
  }
}

// ---- Blend --------------------------------------------------------------

TEST(ClBlend, MixesSourceAndStylisedByTheMask) {
  CL_REQUIRE_DEVICE();
  // A width of 7 leaves part of the last four-float texel unused, while 12 fills its texels
  // exactly.
  for (auto s : {std::make_pair(5, 7), std::make_pair(4, 12)}) {
    const int H = s.first, W = s.second, C = 3;
    Builder b = [=](Model& m) {
      // One input of 7 channels carries all three operands; the slice hands them over in the order
      // the layer takes them: source, stylised image, mask.
      Img x = m.Input("data", 2 * C + 1, H, W);
      std::vector<Img> parts = m.Slice(x, 768, {C, C, 1});
      Img o = m.NewImage(C, H, W);
      m.Raw(0x5527, {3.0f}, parts, {o}, {}, {});
      m.Output(o, "out");
    };
    Input in;
    in.c = 2 * C + 1;
    in.h = H;
    in.w = W;
    in.f32 = cltest::Random(static_cast<size_t>(in.c) * H * W, 21, -3.0f, 3.0f);
    const size_t plane = static_cast<size_t>(H) * W;
    // Only the last channel is the mask; it is moved from -3..3 to 0..1, so -3 becomes 0 and 3
    // becomes 1.
    for (size_t i = 0; i < plane; ++i) in.f32[2 * C * plane + i] = (in.f32[2 * C * plane + i] + 3.0f) / 6.0f;
    GpuNet g(b, in);
    ASSERT_TRUE(g.ok());
    std::vector<float> out;
    ASSERT_EQ(g.Run(in, Output{"out", C, H, W}, &out), 0u);
    std::vector<float> ref(static_cast<size_t>(C) * plane);
    for (int c = 0; c < C; ++c)
      for (size_t i = 0; i < plane; ++i) {
        const double o = in.f32[c * plane + i], st = in.f32[(C + c) * plane + i], k = in.f32[2 * C * plane + i];
        // A mask of 0 keeps the source and 1 takes the stylised value: with k = 0.25, o = 2 and st
        // = -2 the result is 1.5 - 0.5 = 1.
        ref[c * plane + i] = static_cast<float>((1.0 - k) * o + k * st);
      }
    EXPECT_LE(cltest::RelDiff(out, ref), 1e-4) << H << "x" << W;
    EXPECT_EQ(OpKernels(g.net()).back(), "mcNewBlendImg");
  }
  // A mask of more than one channel, or a source of another size, is refused
  // when the net is built.
  for (int bad : {0, 1}) {
    // With bad = 1 the mask has two channels. With bad = 0 the mask is a valid single channel, but
    // the output record has 2 channels against the 3 of the images; the fourth slice only uses up
    // the eighth channel.
    Builder b = [=](Model& m) {
      Img x = m.Input("data", 8, 4, 4);
      std::vector<Img> parts = m.Slice(x, 768, bad ? std::vector<int>{3, 3, 2} : std::vector<int>{3, 3, 1, 1});
      Img o = m.NewImage(bad ? 3 : 2, 4, 4);
      m.Raw(0x5527, {3.0f}, {parts[0], parts[1], parts[2]}, {o}, {}, {});
      m.Output(o, "out");
    };
    Input in;
    in.c = 8;
    in.h = in.w = 4;
    in.f32.assign(8 * 16, 0.5f);
    GpuNet g(b, in);
    EXPECT_FALSE(g.ok()) << bad;
  }
}

// ---- Fused sum and activation -------------------------------------------

TEST(ClEltRelu, PlainSumFusesEveryActivationType) {
  CL_REQUIRE_DEVICE();
  struct Case {
    int type;
    std::vector<float> slopes;
    int c, h, w;
  };
  // Type 2 takes a slope per channel, so its lists are as long as the channel count; the other
  // types pass a single value.
  for (const Case& k : {Case{0, {0.0f}, 3, 5, 7}, Case{1, {0.3f}, 3, 5, 7}, Case{2, {0.1f, -0.5f, 2.0f}, 3, 6, 9},
                        Case{3, {0.0f}, 3, 5, 7}, Case{2, std::vector<float>(40, 0.0f), 40, 4, 5}}) {
    std::vector<float> slopes = k.slopes;
    if (k.c == 40)
      for (int i = 0; i < 40; ++i) slopes[i] = 0.05f * i - 1.0f;  // 40 > 4 x 5 and 4 x 4: the deep work-groups
    // The two convolutions read the same image with different seeds, so the operands differ. Op 1
    // without coefficients is the plain sum, the form that is fused.
    Builder b = [=](Model& m) {
      Img x = m.Input("data", k.c, k.h, k.w);
      Img y = m.Eltwise({m.Conv(x, Conv1x1(k.c, 3)), m.Conv(x, Conv1x1(k.c, 4))}, 1, nullptr);
      m.Output(m.Relu(y, k.type, true, slopes), "out");
    };
    Input in;
    in.c = k.c;
    in.h = k.h;
    in.w = k.w;
    in.f32 = cltest::Random(static_cast<size_t>(k.c) * k.h * k.w, 31, -4.0f, 4.0f);
    std::vector<float> gpu, cpu;
    GpuNet g(b, in);
    ASSERT_TRUE(g.ok());
    ASSERT_EQ(g.Run(in, Output{"out", k.c, k.h, k.w}, &gpu), 0u) << k.type;
    ASSERT_EQ(cltest::RunCpu(b, in, Output{"out", k.c, k.h, k.w}, &cpu), 0u);
    EXPECT_LE(cltest::RelDiff(gpu, cpu), 1e-4) << k.type << " " << k.c;
    // Had the sum and its activation stayed separate, there would be four ops. The count and the
    // name together prove the fusion, which equal results alone would not show.
    const std::vector<std::string> ops = OpKernels(g.net());
    ASSERT_EQ(ops.size(), 3u);  // two convolutions, one fused sum
    EXPECT_EQ(ops[2], "mcSumEltReluImg0");
  }
  // Sums with coefficients, products and maxima are not fused: they run as
  // their two layers (the fused entry refuses them rather than doing nothing).
  for (int op : {1, 0, 2}) {
    // Static, so the pointer handed to the layer stays valid whenever the builder runs and the
    // lambda need not capture the vector.
    static const std::vector<float> coef{0.5f, -1.5f};
    Builder b = [=](Model& m) {
      Img x = m.Input("data", 3, 5, 6);
      Img y = m.Eltwise({m.Conv(x, Conv1x1(3, 5)), m.Conv(x, Conv1x1(3, 6))}, op, op == 1 ? &coef : nullptr);
      m.Output(m.Relu(y, 0), "out");
    };
    Input in;
    in.h = 5;
    in.w = 6;
    in.f32 = cltest::Random(90, 41, -2.0f, 2.0f);
    std::vector<float> gpu, cpu;
    GpuNet g(b, in);
    ASSERT_TRUE(g.ok());
    ASSERT_EQ(g.Run(in, Output{"out", 3, 5, 6}, &gpu), 0u) << op;
    ASSERT_EQ(cltest::RunCpu(b, in, Output{"out", 3, 5, 6}, &cpu), 0u);
    EXPECT_LE(cltest::RelDiff(gpu, cpu), 1e-4) << op;
    // The last op is an activation of its own, so the eltwise layer ran before it as a separate
    // op.
    EXPECT_EQ(OpKernels(g.net()).back(), "mcReluImg") << op;
    McnnClVec slope{};
    // Coefficients of 1 and 1 would give the plain sum, yet their presence alone is refused. The
    // net and image pointers are null, so the refusal must come before they are used.
    const float c2[2] = {1.0f, 1.0f};
    EXPECT_EQ(mcEltwiseReluInter_cl(nullptr, 0, 0, op, nullptr, 2, op == 1 ? c2 : nullptr, &slope, 0, nullptr),
              static_cast<u32>(MCNN_CL_ERR_UNSUPPORTED))
        << op;
  }
  // An op outside 0 to 2 is answered with a different status from the known ops that are merely
  // not fused.
  EXPECT_EQ(mcEltwiseReluInter_cl(nullptr, 0, 0, 3, nullptr, 2, nullptr, nullptr, 0, nullptr),
            static_cast<u32>(MCNN_CL_ERR_ELT_OP));
}

}  // namespace

// The image primitives' vector kernels, scalar path against the NEON twin
// (through SIMDe on x86), single-threaded, to choose each kernel's x86 path:
// conversion families on 4032 x 3024 frames, plane kernels on 1000 x 750.
//
//   --benchmark_filter=Prim
#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <vector>

#include "common/imgprim_bicubic.h"
#include "common/imgprim_boxmean.h"
#include "common/imgprim_conv5x5.h"
#include "common/imgprim_convert_kernels.h"
#include "common/imgprim_gauss7.h"
#include "common/imgprim_hsl.h"
#include "common/imgprim_integral.h"
#include "common/imgprim_pyramid.h"
#include "common/imgprim_resize_yuyv.h"
#include "common/simd_switch.h"

namespace {

// The same n and seed give the same bytes on every run, so both paths of a benchmark read
// identical input. The generator yields 32 bits, of which the shift keeps the top 8.
std::vector<u8> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (auto& b : v) b = static_cast<u8>(rng() >> 24);
  return v;
}

// A frame of fmt with tightly packed rows (chroma planes rounded up).
struct Frame {
  // f points into the vectors of p, so a copied Frame would still refer to the buffers of the one
  // it came from.
  ImageFrame f{};
  std::vector<u8> p[3];
  Frame(u32 fmt, int w, int h, unsigned seed) {
    f.uPixFmt = fmt;
    f.iWidth = w;
    f.iHeight = h;
    // Bytes per row and row count of each plane; a row size left at 0 marks a plane the format
    // doesn't have.
    int rb[3] = {0, 0, 0}, rows[3] = {h, 0, 0};
    switch (fmt) {
      case 0x101: rb[0] = 2 * w; break;
      case 0x201: case 0x204: rb[0] = 3 * w; break;
      case 0x302: case 0x305: rb[0] = 4 * w; break;
      case 0x501: rb[0] = 2 * w; break;
      // Chroma is halved both ways: at 4032 x 3024 planes 1 and 2 are 2016 bytes by 1512 rows
      // each.
      case 0x601: rb[0] = w, rb[1] = rb[2] = w / 2, rows[1] = rows[2] = h / 2; break;
      // One chroma plane at full row size and half the rows: 4032 bytes by 1512 rows.
      case 0x801: case 0x802: case 0x805: rb[0] = w, rb[1] = w, rows[1] = h / 2; break;
      default: break;
    }
    for (int k = 0; k < 3; ++k) {
      if (!rb[k]) continue;
      p[k] = Random(static_cast<size_t>(rb[k]) * rows[k], seed + k);
      f.pu8Plane[k] = p[k].data();
      f.iPitch[k] = rb[k];
    }
  }
};

// Both paths pay the same single indirect call per iteration. fn must do its set-up outside the
// lambda, since all of its body is timed.
void Run(benchmark::State& state, const std::function<void()>& fn, long items) {
  VlSimd_ForcePath(state.range(0) ? VL_PATH_NEON : VL_PATH_C);
  for (auto _ : state) {
    fn();
    // Makes the kernel's writes count as observed; most callers hand no result to DoNotOptimize.
    benchmark::ClobberMemory();
  }
  // Puts the default path back so that a later benchmark doesn't inherit the forced one.
  VlSimd_ForcePath(VL_PATH_DEFAULT);
  // items is the work of one fn call, so the report gives a rate that can be compared between the
  // two paths.
  state.SetItemsProcessed(state.iterations() * items);
}

constexpr int kW = 4032, kH = 3024, kPw = 1000, kPh = 750;

// K is a template argument, so a kernel must have exactly this signature to be benchmarked here.
template <i32 (*K)(const ImageFrame*, ImageFrame*)>
void Convert(benchmark::State& state, u32 sf, u32 df) {
  Frame s(sf, kW, kH, 1), d(df, kW, kH, 2);
  Run(state, [&] { benchmark::DoNotOptimize(K(&s.f, &d.f)); }, static_cast<long>(kW) * kH);
}

// Format codes are passed without their 0x, which the macro pastes on: (204To601, 204, 601)
// defines BM_Prim_Cvt204To601, which runs ImgPrim_Cvt204To601 from a 0x204 frame to a 0x601 one. A
// new code needs a case in Frame, or its planes stay null.
#define VL_CVT_BENCH(name, s, d)                                                                              \
  void BM_Prim_Cvt##name(benchmark::State& st) { Convert<ImgPrim_Cvt##name>(st, 0x##s, 0x##d); }            \
  BENCHMARK(BM_Prim_Cvt##name)->Arg(0)->Arg(1)->ArgName("neon")->Unit(benchmark::kMillisecond);
VL_CVT_BENCH(204To601, 204, 601)
VL_CVT_BENCH(201To801, 201, 801)
VL_CVT_BENCH(302To802, 302, 802)
VL_CVT_BENCH(501To201, 501, 201)
VL_CVT_BENCH(601To204, 601, 204)
VL_CVT_BENCH(601To802, 601, 802)
VL_CVT_BENCH(802To601, 802, 601)
VL_CVT_BENCH(201To101, 201, 101)
VL_CVT_BENCH(305To201, 305, 201)
VL_CVT_BENCH(802To805, 802, 805)
#undef VL_CVT_BENCH

void BM_Prim_Integral(benchmark::State& st) {
  const std::vector<u8> s = Random(kPw * kPh, 3);
  // The table has one more row and column than the image, 1001 x 751 entries. The largest possible
  // sum, 750000 * 255 = 191250000, fits in a u32.
  std::vector<u32> I((kPw + 1) * (kPh + 1));
  // The last argument is the table's pitch in bytes: 4 * 1001 = 4004.
  Run(st, [&] { ImgPrim_IntegralU8(s.data(), kPw, kPh, kPw, I.data(), 4 * (kPw + 1)); }, kPw * kPh);
}
BENCHMARK(BM_Prim_Integral)->Arg(0)->Arg(1)->ArgName("neon");

void BM_Prim_MinAbsDiff3(benchmark::State& st) {
  // Three different seeds, so the differences between the planes aren't all zero.
  const std::vector<u8> a = Random(kPw * kPh, 4), b = Random(kPw * kPh, 5), c = Random(kPw * kPh, 6);
  std::vector<u8> d(kPw * kPh);
  Run(st, [&] { ImgPrim_MinAbsDiff3(a.data(), kPw, b.data(), kPw, c.data(), kPw, kPw, kPh, d.data(), kPw); }, kPw * kPh);
}
BENCHMARK(BM_Prim_MinAbsDiff3)->Arg(0)->Arg(1)->ArgName("neon");

void BM_Prim_TrackSums(benchmark::State& st) {
  const int w = 64, h = 64;
  // The planes are one pixel larger each way than the 64 x 64 window, so their pitch is 65, while
  // g holds two values per pixel and has a pitch of 128.
  const std::vector<u8> p = Random((w + 1) * (h + 1), 7), q = Random((w + 1) * (h + 1), 8);
  std::vector<i32> g(2 * w * h, 3);
  i32 o[5];
  Run(st, [&] { ImgPrim_TrackSums(p.data(), q.data(), w + 1, w, h, g.data(), 2 * w, 100, 60, o, o + 1, o + 2, o + 3, o + 4); },
      w * h);
}
BENCHMARK(BM_Prim_TrackSums)->Arg(0)->Arg(1)->ArgName("neon");

void BM_Prim_PyrDown(benchmark::State& st) {
  const std::vector<u8> s = Random(kPw * kPh, 9);
  std::vector<u8> t(5 * kPw), d((kPw / 2) * (kPh / 2));
  // The rate counts the 750000 source pixels, not the 500 x 375 pixels written.
  Run(st, [&] { ImgPrim_PyrDownU8(t.data(), s.data(), kPw, kPh, kPw, d.data(), kPw / 2); }, kPw * kPh);
}
BENCHMARK(BM_Prim_PyrDown)->Arg(0)->Arg(1)->ArgName("neon");

void BM_Prim_Conv5x5(benchmark::State& st) {
  // A 5x5 kernel without padding leaves 32 - 5 + 1 = 28 outputs each way.
  std::vector<i32> in(32 * 32, 5), out(28 * 28), k(25, 3);
  Run(st, [&] { ImgPrim_Conv5x5Acc32x32(in.data(), out.data(), k.data()); }, 28 * 28);
}
BENCHMARK(BM_Prim_Conv5x5)->Arg(0)->Arg(1)->ArgName("neon");

void BM_Prim_Gauss7(benchmark::State& st) {
  std::vector<f32> s(kPw * kPh, 3.0f), d(s.size()), t(s.size());
  Run(st, [&] { ImgPrim_Gauss7F32(s.data(), d.data(), t.data(), kPw, kPh); }, kPw * kPh);
}
BENCHMARK(BM_Prim_Gauss7)->Arg(0)->Arg(1)->ArgName("neon");

void BM_Prim_BoxMean(benchmark::State& st) {
  const std::vector<u8> s = Random(kPw * kPh, 10);
  std::vector<u8> d(s.size());
  // Sized for the window of 11 given in the call below: 1000 + 11 * 1000 entries. Change the two
  // together.
  std::vector<u32> work(kPw + 11 * kPw);
  Run(st, [&] { ImgPrim_BoxMeanU8(s.data(), d.data(), work.data(), 11, kPw, kPh, kPw); }, kPw * kPh);
}
BENCHMARK(BM_Prim_BoxMean)->Arg(0)->Arg(1)->ArgName("neon");

void BM_Prim_Bicubic(benchmark::State& st) {
  const std::vector<u8> s = Random(kPw * kPh, 11);
  const int dw = 1333, dh = 1000;
  std::vector<u8> d(dw * dh);
  std::vector<i64> table(2 * dw);
  i32 ib, ie;
  // Built once before timing, so only the resize itself is measured; ib and ie come from here and
  // must go with this table.
  ImgPrim_BicubicColumnTable(kPw, dw, table.data(), &ib, &ie);
  std::vector<i32> rows(4 * dw);
  Run(st,
      [&] {
        // Four row buffers of dw entries each, cut from one block. The array is set up again in
        // each call, so every iteration starts with the same row order.
        i32* r[4] = {rows.data(), rows.data() + dw, rows.data() + 2 * dw, rows.data() + 3 * dw};
        ImgPrim_ResizeBicubicU8(s.data(), kPw, kPh, kPw, d.data(), dw, dh, dw, ib, ie, table.data(), r);
      },
      dw * dh);
}
BENCHMARK(BM_Prim_Bicubic)->Arg(0)->Arg(1)->ArgName("neon");

void BM_Prim_Hsl(benchmark::State& st) {
  const std::vector<u8> s = Random(3 * kPw * kPh, 12);
  std::vector<u8> d(s.size());
  // Height comes before width in this call, unlike in the integral call above; both pitches are 3
  // bytes per pixel, 3000.
  Run(st, [&] { ImgPrim_Bgr24ToHsl(s.data(), d.data(), kPh, kPw, 3 * kPw, 3 * kPw); }, kPw * kPh);
}
BENCHMARK(BM_Prim_Hsl)->Arg(0)->Arg(1)->ArgName("neon");

void BM_Prim_YuyvToPlanar422(benchmark::State& st) {
  const std::vector<u8> s = Random(2 * kPw * kPh, 13);
  const int dw = 640, dh = 480;
  // work is (2560 + 320) * 2 = 5760 bytes, and the kernel is told that size. 4:2:2 halves chroma
  // across only, so u and v are 320 x 480.
  std::vector<u8> work((4 * dw + dw / 2) * 2), y(dw * dh), u(dw / 2 * dh), v(dw / 2 * dh);
  Run(st,
      [&] {
        ImgPrim_ResizeYuyvToPlanar422(work.data(), static_cast<i32>(work.size()), s.data(), kPw, kPh, 2 * kPw, y.data(),
                                      u.data(), v.data(), dw, dh, dw, dw / 2, dw / 2);
      },
      dw * dh);
}
BENCHMARK(BM_Prim_YuyvToPlanar422)->Arg(0)->Arg(1)->ArgName("neon");

}  // namespace

// Fuzz target of the night registration: random frames (sizes, contents,
// reference, count) through the whole registration, and random guide masks
// of any size through the keypoint detector's and the cell stage's mask
// paths. Nothing may read outside the planes it was given.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "night/align/night_reg_driver.h"
#include "night/registration/night_global.h"
#include "night/registration/night_keypoints.h"
#include "night/registration/night_mesh.h"

namespace {

// A plane of exactly rows x pitch bytes filled from the input (repeated).
std::vector<uint8_t> Plane(vlfuzz::Cursor& c, int pitch, int rows, const std::vector<uint8_t>& seed) {
  std::vector<uint8_t> p(static_cast<size_t>(pitch) * rows);
  const uint8_t mul = c.Byte() | 1;
  for (size_t i = 0; i < p.size(); ++i)
    p[i] = seed.empty() ? static_cast<uint8_t>(i * mul) : static_cast<uint8_t>(seed[i % seed.size()] + (i * mul >> 7));
  return p;
}

void Registration(vlfuzz::Cursor& c, const std::vector<uint8_t>& seed) {
  const int w = 64 + c.Byte() % 160, h = 64 + c.Byte() % 120;
  const int n = 2 + c.Byte() % 3, ref = c.Byte() % n;
  std::vector<std::vector<uint8_t>> planes;
  std::vector<ImageFrame> frames(n);
  for (int k = 0; k < n; ++k) {
    planes.push_back(Plane(c, w, h + h / 2, seed));
    frames[k] = ImageFrame{PIXFMT_NV21, w, h, {planes[k].data(), planes[k].data() + w * h}, {w, w}};
  }
  std::vector<std::vector<f32>> t(n, std::vector<f32>(9)), g(n, std::vector<f32>(9)), s(n, std::vector<f32>(9));
  std::vector<f32*> tp, gp, sp;
  std::vector<const ImageFrame*> fp;
  for (int k = 0; k < n; ++k) {
    NightReg_SetIdentity(t[k].data(), 1);
    NightReg_SetIdentity(g[k].data(), 1);
    tp.push_back(t[k].data()), gp.push_back(g[k].data()), sp.push_back(s[k].data()), fp.push_back(&frames[k]);
  }
  NightAlignParams p;
  std::memset(static_cast<void*>(&p), 0, sizeof(p));
  NightReg_Run(0, nullptr, fp.data(), nullptr, nullptr, sp.data(), &p, tp.data(), 1, gp.data(), n, ref);
}

void MaskPaths(vlfuzz::Cursor& c, const std::vector<uint8_t>& seed) {
  const int w = 70 + c.Byte() % 130, h = 70 + c.Byte() % 100;
  const int mw = 1 + c.Byte() % 200, mh = 1 + c.Byte() % 200;
  std::vector<uint8_t> img = Plane(c, w, h, seed);
  std::vector<uint8_t> mask(static_cast<size_t>(mw) * mh);
  for (size_t i = 0; i < mask.size(); ++i) {
    const uint8_t b = c.Byte();
    mask[i] = b < 80 ? 255 : (b < 160 ? 128 : b);
  }
  ImageFrame mf{PIXFMT_GRAY8, mw, mh, {mask.data()}, {mw}};
  DenseMat d;
  DenseMat_Init(&d);
  DenseMat_InitView(&d, h, w, 1, img.data(), static_cast<u32>(w));
  NightOrbParams op;
  NightOrb_InitParams(&op, 0, nullptr, 3 + c.Byte() % 60, 1, 31, 0, 2, 0, 31, 1.2f);
  NightArrayHolder<NightKeyPoint> kps;
  NightOrb_Detect(&op, &d, kps.get(), &mf, false);
  // The cell stage on random pairs of a large frame, with the same mask.
  const int W = 1080 + c.Byte() * 4, H = 720 + c.Byte() * 3;
  NightArrayHolder<NightPoint2f> src, dst;
  const int pairs = c.Byte() % 120;
  for (int i = 0; i < pairs; ++i) {
    const float x = (c.U16() % W), y = (c.U16() % H);
    NightArray_PushBack(src.get(), NightPoint2f{x, y});
    NightArray_PushBack(dst.get(), NightPoint2f{x + (c.Byte() % 16) / 4.0f, y + (c.Byte() % 16) / 4.0f});
  }
  u8 labels[9];
  for (u8& l : labels) l = c.Byte() % 3;
  f64 models[9][9] = {};
  f64 G[9];
  f32 region[9];
  NightReg_EstimateCells(0, nullptr, &mf, labels, src.get(), dst.get(), models, G, region, W, H);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfuzz::Cursor c(data, size);
  const uint8_t which = c.Byte();
  std::vector<uint8_t> seed = c.Take(64);
  if (which & 1)
    Registration(c, seed);
  else
    MaskPaths(c, seed);
  return 0;
}

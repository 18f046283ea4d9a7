// Pyramid blending. Every level buffer of both pyramids comes from one
// allocation per plane kind so that a failure anywhere releases all of them.
#include "hdrpipe/fuse/hdr_blend.h"

#include <algorithm>

#include "hdrpipe/fuse/hdr_pyramid.h"
#include "platform/mmem.h"

// A positive request is returned as given, without comparing it to the image size; zero or less
// means halving the shorter side down to 1. A shorter side of 100 goes 50, 25, 12, 6, 3, 2, 1 and
// gives 8 levels.
i32 HdrPyramid_LevelCount(i32 width, i32 height, i32 levels) {
  if (levels == 1) return 1;
  if (levels >= 1) return levels;
  i32 m = std::min(width, height);
  if (m < 2) return 1;
  i32 L = 1;
  while (m > 1) {
    m = m < 16 ? (m + 1) >> 1 : m >> 1;
    ++L;
  }
  return L;
}

// Planes are contiguous, with no pitch. Adding s / 2 rounds non-negative sums to nearest: weights
// 1 and 2 on samples 10 and 20 give (50 + 1) / 3 = 17. Where both weights are zero the sample of b
// is taken, which also avoids dividing by zero.
void HdrPyramid_MergeLevel(const i16* a, const i16* b, const i16* wa, const i16* wb, i16* out, i32 width,
                           i32 height) {
  const ptrdiff_t n = static_cast<ptrdiff_t>(width) * height;
  for (ptrdiff_t i = 0; i < n; ++i) {
    const i32 s = wa[i] + wb[i];
    out[i] = s == 0 ? b[i] : static_cast<i16>((wa[i] * a[i] + wb[i] * b[i] + s / 2) / s);
  }
}

void HdrPlane_ToU8(const i16* src, i32 width, i32 height, i32 srcPitch, u8* dst, i32 dstPitch) {
  if (!src || !dst) return;
  for (i32 y = 0; y < height; ++y) {
    const i16* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    u8* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    // Undoes the scale of 16 that Widen applies, rounding to nearest: 1000 becomes 63 and 4080
    // becomes 255. Collapsed levels can leave the byte range, so both ends are clamped. srcPitch
    // counts samples, not bytes.
    for (i32 x = 0; x < width; ++x) d[x] = static_cast<u8>(std::min(std::max((s[x] + 8) >> 4, 0), 255));
  }
}

void HdrPyramid_Stretch(ImageFrame* image, i32 hi, i32 lo, i32 maxOut) {
  if (!image || !image->pu8Plane[0]) return;
  for (i32 y = 0; y < image->iHeight; ++y) {
    // The pitch is in bytes, so the row address is formed before the cast to 16-bit samples.
    i16* row = reinterpret_cast<i16*>(image->pu8Plane[0] + static_cast<ptrdiff_t>(y) * image->iPitch[0]);
    for (i32 x = 0; x < image->iWidth; ++x) {
      // An empty input range would divide by zero below, so the plane becomes zero instead.
      if (hi == lo) {
        row[x] = 0;
        continue;
      }
      const i64 v = std::min<i64>(hi, std::max<i64>(row[x], lo));
      // With lo 100, hi 300 and maxOut 255, a sample of 250 becomes 150 * 255 / 200 = 191, and 400
      // is first clamped to 300 and becomes 255. The 64-bit product leaves room for wide ranges.
      row[x] = static_cast<i16>((v - lo) * maxOut / (static_cast<i64>(hi) - lo));
    }
  }
}

namespace {

// A block of n elements of T from mem, released with the object.
template <typename T>
class MemBlock {
 public:
  // The extra byte keeps the request above zero when n is 0, as for the residual blocks of a
  // one-level pyramid, so a null pointer can be read as a failed allocation.
  MemBlock(MemHandle mem, size_t n) : mem_(mem), p_(static_cast<T*>(MMemAlloc(mem, n * sizeof(T) + 1))) {}
  ~MemBlock() { MMemFree(mem_, p_); }
  // A copy would release the same block twice.
  MemBlock(const MemBlock&) = delete;
  MemBlock& operator=(const MemBlock&) = delete;
  T* get() const { return p_; }

 private:
  MemHandle mem_;
  T* p_;
};

// Four fractional bits are gained while 255 still fits as 4080. Rows are packed to width w, the
// layout that MergeLevel expects. Weights go through the same scaling, which cancels in the
// weighted mean.
void Widen(const u8* src, i32 pitch, i32 w, i32 h, i16* dst) {
  for (i32 y = 0; y < h; ++y) {
    const u8* s = src + static_cast<ptrdiff_t>(y) * pitch;
    i16* d = dst + static_cast<ptrdiff_t>(y) * w;
    for (i32 x = 0; x < w; ++x) d[x] = static_cast<i16>(s[x] * 16);
  }
}

}  // namespace

// Blends A and B by their weight planes: both are split into levels and residuals, the coarsest
// level is merged, and finer levels are rebuilt from it. Only A supplies the size, so the other
// planes must hold at least that many pixels. The output is 16-bit at 16 times the byte scale, and
// outPitch is in bytes, unlike the source pitch of HdrPlane_ToU8. Failures return before the
// output is written.
i32 HdrPyramid_BlendTwo(MemHandle mem, ImageFrame* A, u8** bPlane, i32* bPitch, u8** waPlane, i32* waPitch,
                        u8** wbPlane, i32* wbPitch, i16** outPlane, i32* outPitch, i32 levels) {
  if (!A || !A->pu8Plane[0] || !bPlane || !bPlane[0] || !bPitch || !waPlane || !waPlane[0] || !waPitch ||
      !wbPlane || !wbPlane[0] || !wbPitch || !outPlane || !outPlane[0] || !outPitch)
    return VL_BAD_ARG;
  const i32 W = A->iWidth, H = A->iHeight;
  if (W < 1 || H < 1) return VL_BAD_ARG;
  const i32 L = HdrPyramid_LevelCount(W, H, levels);

  // Level-size tables and offsets of every level inside one block per kind.
  MemBlock<i32> sizes(mem, static_cast<size_t>(L) * 2);
  MemBlock<size_t> offset(mem, static_cast<size_t>(L));
  MemBlock<i16*> ptrs(mem, static_cast<size_t>(L) * 7);
  if (!sizes.get() || !offset.get() || !ptrs.get()) return VL_NO_MEMORY;
  i32* lw = sizes.get();
  i32* lh = lw + L;
  size_t total = 0;
  for (i32 l = 0; l < L; ++l) {
    if (l == 0) {
      lw[0] = W;
      lh[0] = H;
    } else {
      HdrPyramid_NextSize(lw[l - 1], lh[l - 1], &lw[l], &lh[l]);
    }
    offset.get()[l] = total;
    total += static_cast<size_t>(lw[l]) * static_cast<size_t>(lh[l]);
  }
  const size_t n0 = static_cast<size_t>(W) * static_cast<size_t>(H);
  // Residuals exist for all levels but the coarsest. The coarsest entries of pra and prb therefore
  // point at the end of their blocks and own no elements.
  const size_t resTotal = total - static_cast<size_t>(lw[L - 1]) * static_cast<size_t>(lh[L - 1]);
  MemBlock<i16> imgA(mem, total), imgB(mem, total), wA(mem, total), wB(mem, total), result(mem, total);
  MemBlock<i16> resA(mem, resTotal), resB(mem, resTotal), scratch(mem, n0);
  if (!imgA.get() || !imgB.get() || !wA.get() || !wB.get() || !result.get() || !resA.get() || !resB.get() ||
      !scratch.get())
    return VL_NO_MEMORY;

  i16** pa = ptrs.get();
  i16** pb = pa + L;
  i16** pwa = pb + L;
  i16** pwb = pwa + L;
  i16** pr = pwb + L;
  i16** pra = pr + L;
  i16** prb = pra + L;
  for (i32 l = 0; l < L; ++l) {
    const size_t o = offset.get()[l];
    pa[l] = imgA.get() + o;
    pb[l] = imgB.get() + o;
    pwa[l] = wA.get() + o;
    pwb[l] = wB.get() + o;
    pr[l] = result.get() + o;
    pra[l] = resA.get() + o;  // residual l has level l's size, so the same offsets
    prb[l] = resB.get() + o;
  }
  Widen(A->pu8Plane[0], A->iPitch[0], W, H, pa[0]);
  Widen(bPlane[0], bPitch[0], W, H, pb[0]);
  Widen(waPlane[0], waPitch[0], W, H, pwa[0]);
  Widen(wbPlane[0], wbPitch[0], W, H, pwb[0]);
  // The two builds run one after the other and so can share one scratch plane of full size.
  HdrPyramid_Build(pa, pwa, pra, W, H, L, scratch.get());
  HdrPyramid_Build(pb, pwb, prb, W, H, L, scratch.get());

  HdrPyramid_MergeLevel(pa[L - 1], pb[L - 1], pwa[L - 1], pwb[L - 1], pr[L - 1], lw[L - 1], lh[L - 1]);
  // Runs from coarse to fine because each level expands the finished result of the level above it.
  // With a single level the loop is skipped and the merge above is already the final image.
  for (i32 l = L - 2; l >= 0; --l) {
    const i32 w = lw[l], h = lh[l];
    // Expanded coarser result into result[l]; A' and B' replace the Gaussian
    // levels, which the collapse no longer needs.
    if (std::min(w, h) < 16)
      HdrPyramid_UpBilinear(pr[l + 1], lw[l + 1], lh[l + 1], lw[l + 1], pr[l], w, h, w);
    else
      HdrPyramid_Up2x(pr[l + 1], static_cast<i16>(lw[l + 1]), static_cast<i16>(lh[l + 1]), pr[l], w, h);
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t i = 0; i < n; ++i) {
      // Both candidates start from the same expanded base, so the weights decide only whose detail
      // is added: base 1000 with residuals 40 and -20 gives 1040 and 980, and equal weights of 16
      // merge them to 1010.
      pa[l][i] = static_cast<i16>(static_cast<u16>(pr[l][i]) + static_cast<u16>(pra[l][i]));
      pb[l][i] = static_cast<i16>(static_cast<u16>(pr[l][i]) + static_cast<u16>(prb[l][i]));
    }
    HdrPyramid_MergeLevel(pa[l], pb[l], pwa[l], pwb[l], pr[l], w, h);
  }
  for (i32 y = 0; y < H; ++y)
    MMemCpy(reinterpret_cast<u8*>(outPlane[0]) + static_cast<ptrdiff_t>(y) * outPitch[0],
            pr[0] + static_cast<ptrdiff_t>(y) * W, static_cast<size_t>(W) * sizeof(i16));
  return VL_OK;
}

// Replaces weights by their 33 x 33 box mean where the mask is 0 and nearly keeps them where it is
// 255. Running column and row sums make the cost per pixel independent of the radius.
i32 HdrWeight_SmoothUnderMask(MemHandle mem, u8* weight, i32 width, i32 height, i32 pitch, const u8* mask,
                              i32 maskPitch) {
  if (!weight || !mask || width < 1 || height < 1 || pitch < width || maskPitch < width) return VL_BAD_ARG;
  const i32 r = 16;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  MemBlock<u8> copy(mem, n);
  MemBlock<i32> colSum(mem, static_cast<size_t>(width));
  if (!copy.get() || !colSum.get()) return VL_NO_MEMORY;
  u8* c = copy.get();
  // The means need the original weights after earlier rows of the plane have been overwritten, so
  // they are summed from this packed copy.
  for (i32 y = 0; y < height; ++y) MMemCpy(c + static_cast<size_t>(y) * width, weight + static_cast<ptrdiff_t>(y) * pitch, width);
  i32* cs = colSum.get();
  // Clamping the row index repeats the edge rows, so each window always has 33 rows, even in a
  // plane of height 1.
  auto row = [&](i32 y) { return c + static_cast<size_t>(std::min(std::max(y, 0), height - 1)) * width; };
  // Column sums over rows -r .. r of the replicated plane.
  for (i32 x = 0; x < width; ++x) {
    i32 s = 0;
    for (i32 dy = -r; dy <= r; ++dy) s += row(dy)[x];
    cs[x] = s;
  }
  for (i32 y = 0; y < height; ++y) {
    // Moving down one row adds row y + 16 and drops row y - 17, both clamped, which keeps the sums
    // exact at the edges.
    if (y > 0) {
      const u8* add = row(y + r);
      const u8* sub = row(y - 1 - r);
      for (i32 x = 0; x < width; ++x) cs[x] += add[x] - sub[x];
    }
    auto col = [&](i32 x) { return cs[std::min(std::max(x, 0), width - 1)]; };
    i32 S = 0;
    for (i32 dx = -r; dx <= r; ++dx) S += col(dx);
    u8* w = weight + static_cast<ptrdiff_t>(y) * pitch;
    const u8* m = mask + static_cast<ptrdiff_t>(y) * maskPitch;
    for (i32 x = 0; x < width; ++x) {
      if (x > 0) S += col(x + r) - col(x - 1 - r);
      // The factor 60 / 65536 stands for 1 / 1089 and is slightly smaller, so a flat area of 255
      // gives 254. The largest product, 277695 * 60, fits in 32 bits.
      const i32 mean = (S * 60) >> 16;
      // w[x] still holds the original weight here, since each pixel is stored only after its own
      // read. Mask 255, weight 200 and mean 100 give (100 + 51000 + 128) >> 8 = 200.
      const i32 v = (mean * (256 - m[x]) + w[x] * m[x] + 128) >> 8;
      w[x] = static_cast<u8>(std::min(std::max(v, 0), 255));
    }
  }
  return VL_OK;
}

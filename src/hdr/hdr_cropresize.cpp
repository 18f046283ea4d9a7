#include "hdr/hdr_cropresize.h"

#include <math.h>
#include <string.h>

#include "common/worker_pool.h"
#include "hdr/hdr_image.h"
#include "hdr/hdr_resize.h"
#include "platform/mmem.h"

namespace {

constexpr int kBands = 8;

inline i32 BandStart(i32 k, i32 H) { return HdrCropResize_BandStart(k, H); }

inline u8* PlaneRow(const ImageFrame* img, int plane, i32 y) {
  return img->pu8Plane[plane] + static_cast<ptrdiff_t>(y) * img->iPitch[plane];
}

// Runs `count` jobs on threads of their own; a job whose thread cannot start
// runs on the calling thread, then all started threads are joined in order.
template <typename Job>
void RunBands(Job* jobs, void* (*entry)(void*)) {
  u64 threads[kBands] = {0};
  for (int k = 0; k < kBands; ++k) {
    threads[k] = PoolThread_Create(entry, &jobs[k]);
    if (!threads[k]) entry(&jobs[k]);
  }
  for (int k = 0; k < kBands; ++k) PoolThread_Join(threads[k]);
}

void* ChromaEntry(void* p) {
  HdrImage_CropResizeChromaJob(static_cast<const HdrCropResizeJob*>(p));
  return nullptr;
}

void* BicubicEntry(void* p) {
  HdrImage_ResizeBicubicJob(static_cast<const HdrBicubicJob*>(p));
  return nullptr;
}


// One destination pixel of the bicubic resize; false (nothing written) when
// its 4 x 4 taps reach outside the source.
bool BicubicPixel(const HdrBicubicJob* job, i32 x, i32 y, bool withChroma) {
  const ImageFrame* s = job->src;
  ImageFrame* d = job->dst;
  const float fx = static_cast<float>(x) / job->scaleX + static_cast<float>(job->rect.left);
  const float fy = static_cast<float>(y) / job->scaleY + static_cast<float>(job->rect.top);
  i32 tx[4], ty[4];
  for (int i = 0; i < 4; ++i) {
    tx[i] = static_cast<i32>(fx + static_cast<float>(i - 1));
    ty[i] = static_cast<i32>(fy + static_cast<float>(i - 1));
  }
  if (tx[0] < 0 || tx[3] >= s->iWidth || ty[0] < 0 || ty[3] >= s->iHeight) return false;
  // fx - 1 may truncate toward zero above -1: the first tap can equal the second.
  float sum = 0.0f;
  for (int j = 0; j < 4; ++j) {
    const u8* row = PlaneRow(s, 0, ty[j]);
    for (int i = 0; i < 4; ++i) sum += static_cast<float>(row[tx[i]]) * job->colWeight[i][x] * job->rowWeight[j][y];
  }
  const i32 v = static_cast<i32>(sum);
  u8 out;
  if (v >= 1 && v <= 254) {
    out = static_cast<u8>(v);
  } else {
    const i32 y0 = ty[1], y1 = ty[2], x0 = tx[1], x1 = tx[2];
    const i32 fy8 = static_cast<i32>((fy - static_cast<float>(y0)) * 256 + 0.5f);
    const i32 fx8 = static_cast<i32>((fx - static_cast<float>(x0)) * 256 + 0.5f);
    const u8* r0 = PlaneRow(s, 0, y0);
    const u8* r1 = PlaneRow(s, 0, y1);
    const i32 a = r0[x0] * 256 + (r1[x0] - r0[x0]) * fy8;
    const i32 b = r0[x1] * 256 + (r1[x1] - r0[x1]) * fy8;
    out = static_cast<u8>((a * 256 + (b - a) * fx8) >> 16);
  }
  PlaneRow(d, 0, y)[x] = out;
  if (withChroma && !(y & 1) && !(x & 1) && x + 1 < d->iWidth) {
    const i32 xe = tx[1] & ~1;
    const i32 cr = ty[1] / 2;
    const u8* c0 = PlaneRow(s, 1, cr);
    const u8* c1 = PlaneRow(s, 1, cr + 1);
    u8* dc = PlaneRow(d, 1, y / 2);
    for (int k = 0; k < 2; ++k)
      dc[x + k] = static_cast<u8>((c0[xe + k] + c0[xe + 2 + k] + c1[xe + k] + c1[xe + 2 + k]) >> 2);
  }
  return true;
}

}  // namespace

extern "C" {

i32 HdrImage_CropResizeChroma(MemHandle mem, const ImageFrame* src, ImageFrame* dst, IntRect* rect) {
  if (!src || !dst || !rect) return 2;
  if (src->uPixFmt != dst->uPixFmt || src->iWidth != dst->iWidth || src->iHeight != dst->iHeight) return 2;
  const i32 W = dst->iWidth, H = dst->iHeight;
  if (rect->left < 0) rect->left = 0;
  if (rect->top < 0) rect->top = 0;
  if (rect->right > W) rect->right = W;
  if (rect->bottom > H) rect->bottom = H;
  const i32 rw = rect->right - rect->left, rh = rect->bottom - rect->top;
  if (rw == W && rh == H) {
    HdrImage_Copy(dst, src);
    return 0;
  }
  if (W < 2 || H < 2 || rw < 1 || rh < 1) return 2;
  if (H * rw > W * rh) rect->right = rect->left + ((W * rh / H) & ~7);
  else rect->bottom = rect->top + ((H * rw / W) & ~1);
  // A fit that rounds down to nothing leaves no source to sample.
  if (rect->right <= rect->left || rect->bottom <= rect->top) return 2;

  i32* cols = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * static_cast<size_t>(W)));
  i32* rows = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * static_cast<size_t>(H)));
  if (!cols || !rows) {
    MMemFree(mem, cols);
    MMemFree(mem, rows);
    return 4;
  }
  for (i32 c = 0; c < W; ++c)
    cols[c] = static_cast<i32>(static_cast<float>((rect->right - 1 - rect->left) * c) / static_cast<float>(W - 1) +
                               static_cast<float>(rect->left));
  for (i32 r = 0; r < H; ++r)
    rows[r] = static_cast<i32>(static_cast<float>((rect->bottom - 1 - rect->top) * r) / static_cast<float>(H - 1) +
                               static_cast<float>(rect->top));
  HdrCropResizeJob jobs[kBands];
  for (int k = 0; k < kBands; ++k)
    jobs[k] = HdrCropResizeJob{src, dst, BandStart(k, H), BandStart(k + 1, H), cols, rows, k};
  RunBands(jobs, ChromaEntry);
  MMemFree(mem, rows);
  MMemFree(mem, cols);
  return 0;
}

i32 HdrImage_CropResizeChromaJob(const HdrCropResizeJob* job) {
  if (!job) return 2;
  const ImageFrame* s = job->src;
  ImageFrame* d = job->dst;
  const u32 f = s->uPixFmt;
  const i32 W = d->iWidth, H = d->iHeight;
  const i32* cx = job->colIndex;
  const i32* ry = job->rowIndex;
  switch (f) {
    case 0x803:
      for (i32 r = job->rowStart; r < job->rowEnd; ++r) {
        const u8* sr = PlaneRow(s, 1, ry[r]);
        u8* dr = PlaneRow(d, 1, r);
        for (i32 c = 0; c + 1 < W; c += 2) {
          const i32 b = cx[c] & ~1;
          dr[c] = sr[b];
          dr[c + 1] = sr[b + 1];
        }
      }
      return 0;
    case 0x801:
    case 0x802: {
      // An odd index takes the next pair. Even columns of an even-width
      // frame index at most column W - 2, so the pair stays inside the row.
      for (i32 r = job->rowStart + (job->rowStart & 1); r < job->rowEnd; r += 2) {
        const i32 srow = (r + 1 < H ? ry[r + 1] : ry[r]) >> 1;
        const u8* sr = PlaneRow(s, 1, srow);
        u8* dr = PlaneRow(d, 1, r >> 1);
        for (i32 c = 0; c + 1 < W; c += 2) {
          const i32 b = (cx[c] + 1) & ~1;
          dr[c] = sr[b];
          dr[c + 1] = sr[b + 1];
        }
      }
      return 0;
    }
    case 0x601:
      for (i32 r = job->rowStart + (job->rowStart & 1); r < job->rowEnd; r += 2) {
        const i32 srow = (r + 1 < H ? ry[r + 1] : ry[r]) >> 1;
        for (int p = 1; p <= 2; ++p) {
          const u8* sr = PlaneRow(s, p, srow);
          u8* dr = PlaneRow(d, p, r >> 1);
          for (i32 c = 0; c + 1 < W; c += 2) dr[c >> 1] = sr[cx[c] >> 1];
        }
      }
      return 0;
    case 0x501:
      // Packed Y0 U Y1 V: the U and V bytes of a destination pixel pair come
      // from the source pair holding the indexed pixel (the full-height pair
      // rule of 0x803); the luma bytes are left to the luma step. For c <=
      // W - 2 the index is at most W - 2 (the rectangle is at most W wide),
      // so the pair stays inside the row even for an odd width.
      for (i32 r = job->rowStart; r < job->rowEnd; ++r) {
        const u8* sr = PlaneRow(s, 0, ry[r]);
        u8* dr = PlaneRow(d, 0, r);
        for (i32 c = 0; c + 1 < W; c += 2) {
          const i32 p = cx[c] & ~1;
          dr[2 * c + 1] = sr[2 * p + 1];
          dr[2 * c + 3] = sr[2 * p + 3];
        }
      }
      return 0;
    default:
      return 3;
  }
}

i32 HdrImage_CropResizeThreaded(MemHandle mem, const ImageFrame* src, ImageFrame* dst, IntRect* rect) {
  if (!src || !dst || !rect) return 2;
  // Packed 4:2:2 keeps its luma in the even bytes of plane 0: the luma goes
  // through one-byte-per-pixel planes so that it is resampled like plane 0 of
  // the other formats. They are had before anything is written.
  const bool packed = src->uPixFmt == 0x501 && dst->uPixFmt == 0x501 && src->iWidth == dst->iWidth &&
                      src->iHeight == dst->iHeight;
  ImageFrame* lumaSrc = nullptr;
  ImageFrame* lumaDst = nullptr;
  if (packed) {
    if (HdrImage_Create(&lumaSrc, src->iWidth, src->iHeight, 0x701, mem) != 0 ||
        HdrImage_Create(&lumaDst, dst->iWidth, dst->iHeight, 0x701, mem) != 0) {
      HdrImage_Free(&lumaSrc, mem);
      HdrImage_Free(&lumaDst, mem);
      return 4;
    }
  }
  const i32 rc = HdrImage_CropResizeChroma(mem, src, dst, rect);
  // A chroma step that refused the rectangle or the images wrote nothing;
  // resampling the luma alone would hand back a frame of mixed origins.
  if (rc != 0) {
    HdrImage_Free(&lumaSrc, mem);
    HdrImage_Free(&lumaDst, mem);
    return rc;
  }
  const u32 r[4] = {static_cast<u32>(rect->left), static_cast<u32>(rect->top), static_cast<u32>(rect->right),
                    static_cast<u32>(rect->bottom)};
  if (!packed) return HdrPlane_CropResizePooled(mem, src, dst, r, 1);
  const i32 W = src->iWidth, H = src->iHeight;
  for (i32 y = 0; y < H; ++y) {
    const u8* sr = PlaneRow(src, 0, y);
    u8* lr = PlaneRow(lumaSrc, 0, y);
    for (i32 x = 0; x < W; ++x) lr[x] = sr[2 * x];
  }
  const i32 st = HdrPlane_CropResizePooled(mem, lumaSrc, lumaDst, r, 1);
  if (st == 0) {
    for (i32 y = 0; y < H; ++y) {
      const u8* lr = PlaneRow(lumaDst, 0, y);
      u8* dr = PlaneRow(dst, 0, y);
      for (i32 x = 0; x < W; ++x) dr[2 * x] = lr[x];
    }
  }
  HdrImage_Free(&lumaSrc, mem);
  HdrImage_Free(&lumaDst, mem);
  return st;
}

i32 HdrCropResize_BandStart(i32 k, i32 H) { return k >= kBands ? H : ((k * H) / kBands) & ~3; }

float HdrCubicWeight(float t) {
  const double a = fabs(static_cast<double>(t));
  if (a <= 1.0) return static_cast<float>(1.5 * a * a * a - 2.5 * a * a + 1.0);
  if (a < 2.0) return static_cast<float>(-0.5 * a * a * a + 2.5 * a * a - 4.0 * a + 2.0);
  return 0.0f;
}

void HdrImage_ResizeBicubicJob(const HdrBicubicJob* job) {
  if (!job) return;
  if (job->src->uPixFmt != 0x802 || job->dst->uPixFmt != 0x802) return;
  for (i32 y = job->rowStart; y < job->rowEnd; y += 2) {
    for (i32 x = job->colStart; x < job->colEnd; ++x) {
      BicubicPixel(job, x, y, true);
      if (y + 1 < job->rowEnd) BicubicPixel(job, x, y + 1, false);
    }
  }
}

i32 HdrImage_ResizeBicubicThreaded(MemHandle mem, const ImageFrame* src, ImageFrame* dst, const IntRect* rect,
                                   float scaleX, float scaleY) {
  if (!src || !dst) return 2;
  const IntRect r = rect ? *rect : IntRect{0, 0, src->iWidth, src->iHeight};
  const i32 W = dst->iWidth, H = dst->iHeight;
  if (r.right - r.left == W && r.bottom - r.top == H) {
    HdrImage_CopyRectAligned(dst, nullptr, src, &r);
    return 0;
  }
  if (W < 1 || H < 1) return 2;
  float* block = static_cast<float*>(MMemAlloc(mem, sizeof(float) * 4 * (static_cast<size_t>(W) + H)));
  if (!block) return 4;
  HdrBicubicJob proto;
  memset(&proto, 0, sizeof(proto));
  for (int i = 0; i < 4; ++i) {
    float* cw = block + static_cast<size_t>(i) * W;
    float* rw = block + 4 * static_cast<size_t>(W) + static_cast<size_t>(i) * H;
    for (i32 c = 0; c < W; ++c) {
      const float fx = static_cast<float>(c) / scaleX + static_cast<float>(r.left);
      cw[c] = HdrCubicWeight(fx - static_cast<float>(static_cast<i32>(fx + static_cast<float>(i - 1))));
    }
    for (i32 y = 0; y < H; ++y) {
      const float fy = static_cast<float>(y) / scaleY + static_cast<float>(r.top);
      rw[y] = HdrCubicWeight(fy - static_cast<float>(static_cast<i32>(fy + static_cast<float>(i - 1))));
    }
    proto.colWeight[i] = cw;
    proto.rowWeight[i] = rw;
  }
  HdrBicubicJob jobs[kBands];
  for (int k = 0; k < kBands; ++k) {
    jobs[k] = proto;
    jobs[k].src = src;
    jobs[k].dst = dst;
    jobs[k].jobIndex = k;
    jobs[k].rect = r;
    jobs[k].colStart = 0;
    jobs[k].rowStart = BandStart(k, H);
    jobs[k].colEnd = W;
    jobs[k].rowEnd = BandStart(k + 1, H);
    jobs[k].scaleX = scaleX;
    jobs[k].scaleY = scaleY;
  }
  RunBands(jobs, BicubicEntry);
  MMemFree(mem, block);
  return 0;
}

}  // extern "C"

#include "refocus/kernels/imgop_resize.h"

#include <simde/arm/neon.h>

#include <cstring>

#include "common/simd_switch.h"
#include "common/vl_bands.h"
#include "platform/mmem.h"

namespace {

// The bilinear rows (VL_K_IMGOP_RESIZE) take NEON on ARM; on x86, where SIMDe
// emulates it, the scalar rows measured faster (the compiler vectorises them).

inline u32 EntryIndex(u32 e) { return e & 0xFFFFu; }
inline u32 EntryWeight(u32 e) { return e >> 16; }
// Nearest source index of an entry: the next sample from half a step on.
inline u32 EntryNearest(u32 e) { return EntryIndex(e) + (EntryWeight(e) >= 64 ? 1u : 0u); }

// Argument record of one stripe.
struct ResizeTask {
  i32 iStripe;
  const u8* pu8Src;
  i32 iSrcW;
  i32 iSrcH;
  i64 iSrcPitch;  // bytes
  u8* pu8Dst;     // row iFirst of the destination
  i32 iDstW;
  i32 iDstH;
  i64 iDstPitch;  // bytes
  i32 iElemBytes; // bytes per sample: 1 for 8-bit images, 4 for 32-bit planes
  const ResizeTable* pTable;
  // Leading output columns whose entries step regularly through the source
  // (index iRunN0 + iRunK * x, one weight iRunW), iRunM of them; 0 for none.
  i32 iRunN0;
  i32 iRunK;
  i32 iRunW;
  i32 iRunM;
  i32 iFirst;
  i32 iEnd;
  bool bNeon;  // the call's path
};

// Finds the regular run at the start of the interpolated columns: integer
// reduction ratios (and equal widths) give one, read then without a gather.
void FindColumnRun(const u32* col, i32 lim, ResizeTask* t) {
  t->iRunM = 0;
  if (lim < 16) return;
  const u32 n0 = EntryIndex(col[0]), w = EntryWeight(col[0]);
  const i32 k = static_cast<i32>(EntryIndex(col[1])) - static_cast<i32>(n0);
  if (k != 1 && k != 2 && k != 4) return;
  i32 m = 0;
  while (m < lim && col[m] == ((w << 16) | (n0 + static_cast<u32>(k * m)))) ++m;
  if (m < 16) return;
  t->iRunN0 = static_cast<i32>(n0);
  t->iRunK = k;
  t->iRunW = static_cast<i32>(w);
  t->iRunM = m;
}

i32 CopyRows(const ResizeTask& t, i32 cn) {
  if (cn < 1) return VL_OK;  // a record without channels copies nothing
  const size_t rowBytes = static_cast<size_t>(t.iSrcW) * cn * t.iElemBytes;
  u8* d = t.pu8Dst;
  for (i32 y = t.iFirst; y < t.iEnd; ++y, d += t.iDstPitch)
    MMemCpy(d, t.pu8Src + t.iSrcPitch * y, rowBytes);
  return VL_OK;
}

// Horizontal pass of one source row (s1, h1 null) or of two rows through the
// same entries: the regular run first, then the gathered columns.
void Horizontal(const ResizeTask& t, const u8* s0, const u8* s1, const u32* col, i32 lim, i32 cn, bool neon,
                u16* h0, u16* h1, bool runDone = false) {
  const i32 n = t.iDstW;
  i32 x = runDone ? t.iRunM : 0;
  if (t.iRunM > 0 && !runDone) {
    const i32 done =
        neon ? ImgOp_ResizeRun_NEON(s0, s1, t.iSrcW, cn, t.iRunN0, t.iRunK, t.iRunW, t.iRunM, h0, h1) : 0;
    ImgOp_ResizeRun_C(s0, s1, cn, t.iRunN0 + t.iRunK * done, t.iRunK, t.iRunW, t.iRunM - done, h0 + cn * done,
                      h1 ? h1 + cn * done : nullptr);
    x = t.iRunM;
  }
  col += x;
  lim -= x;
  h0 += cn * x;
  i32 done = 0;
  if (!s1) {
    if (cn == 1) {
      if (neon) done = ImgOp_ResizeHRow1_NEON(s0, col, lim, h0);
      ImgOp_ResizeHRow1_C(s0, col + done, lim - done, n - x - done, h0 + done);
    } else {
      if (neon) done = ImgOp_ResizeHRow2_NEON(s0, col, lim, h0);
      ImgOp_ResizeHRow2_C(s0, col + done, lim - done, n - x - done, h0 + 2 * done);
    }
    return;
  }
  h1 += cn * x;
  if (cn == 1) {
    if (neon) done = ImgOp_ResizeHRows1_NEON(s0, s1, col, lim, h0, h1);
    ImgOp_ResizeHRows1_C(s0, s1, col + done, lim - done, n - x - done, h0 + done, h1 + done);
  } else {
    if (neon) done = ImgOp_ResizeHRows2_NEON(s0, s1, col, lim, h0, h1);
    ImgOp_ResizeHRows2_C(s0, s1, col + done, lim - done, n - x - done, h0 + 2 * done, h1 + 2 * done);
  }
}

// Bilinear stripe: VL_OK, VL_BAD_ARG without a buffer, VL_UNSUPPORTED for an
// unsupported channel count (the wrappers do not pass it on).
i32 ResizeStripe(const ResizeTask& t) {
  const ResizeTable* tab = t.pTable;
  const i32 cn = tab ? tab->iChannels : 1;
  if (t.iSrcW == t.iDstW && t.iSrcH == t.iDstH) return CopyRows(t, cn);
  if (!tab || !tab->pu32Coef) return VL_BAD_ARG;
  if (cn != 1 && cn != 2) return VL_UNSUPPORTED;
  u32* buf = tab->pu32Coef;
  const i32 lim = static_cast<i32>(buf[0]);
  const u32* col = buf + 1;
  const u32* rowEntries = buf + 1 + t.iDstW;
  const i32 vals = cn * t.iDstW;  // values per resampled row
  // The slot's 2 * cn * dstW words hold two rows of 16-bit values (255 * 128
  // fits), each row in the first half of its cn * dstW words.
  u16* slot = reinterpret_cast<u16*>(buf + 1 + t.iDstW + t.iDstH +
                                     static_cast<i64>(t.iStripe) * 2 * vals);
  u16* line[2] = {slot, slot + 2 * vals};
  i32 held[2] = {-1, -1};  // source row each line holds
  const bool neon = t.bNeon;
  auto resample = [&](i32 k, i32 r) {
    Horizontal(t, t.pu8Src + t.iSrcPitch * r, nullptr, col, lim, cn, neon, line[k], nullptr);
    held[k] = r;
  };

  u8* d = t.pu8Dst;
  for (i32 y = t.iFirst; y < t.iEnd; ++y, d += t.iDstPitch) {
    const u32 e = rowEntries[y];
    const i32 y0 = static_cast<i32>(EntryIndex(e));
    const i32 wy = static_cast<i32>(EntryWeight(e));
    const bool interp = wy != 0 && y0 < t.iSrcH - 1;
    i32 ka;
    if (!interp) {
      ka = held[0] == y0 ? 0 : held[1] == y0 ? 1 : -1;
      if (ka < 0) resample(ka = 0, y0);
      i32 done = neon ? ImgOp_ResizeVCopy_NEON(line[ka], d, vals) : 0;
      ImgOp_ResizeVCopy_C(line[ka] + done, d + done, vals - done);
      continue;
    }
    const i32 y1 = y0 + 1;
    ka = held[0] == y0 ? 0 : held[1] == y0 ? 1 : -1;
    i32 kb = held[0] == y1 ? 0 : held[1] == y1 ? 1 : -1;
    if (ka < 0 && kb < 0) {
      ka = 0;
      kb = 1;
      held[0] = y0;
      held[1] = y1;
      const u8* s0 = t.pu8Src + t.iSrcPitch * y0;
      const u8* s1 = t.pu8Src + t.iSrcPitch * y1;
      if (t.iRunM > 0 && !neon) {
        // Both rows are new: the regular run is resampled and blended into
        // the output in one pass, the remaining columns as usual.
        const i32 r = cn * t.iRunM;
        ImgOp_ResizeRunRows_C(s0, s1, cn, t.iRunN0, t.iRunK, t.iRunW, t.iRunM, wy, line[0], line[1], d);
        Horizontal(t, s0, s1, col, lim, cn, neon, line[0], line[1], true);
        ImgOp_ResizeVRow_C(line[0] + r, line[1] + r, wy, d + r, vals - r);
        continue;
      }
      Horizontal(t, s0, s1, col, lim, cn, neon, line[0], line[1]);
    } else if (ka < 0) {
      resample(ka = 1 - kb, y0);
    } else if (kb < 0) {
      resample(kb = 1 - ka, y1);
    }
    i32 done = neon ? ImgOp_ResizeVRow_NEON(line[ka], line[kb], wy, d, vals) : 0;
    ImgOp_ResizeVRow_C(line[ka] + done, line[kb] + done, wy, d + done, vals - done);
  }
  return VL_OK;
}

template <typename T>
void NearestRows(const ResizeTask& t, const u32* col, const u32* rowEntries) {
  u8* d = t.pu8Dst;
  for (i32 y = t.iFirst; y < t.iEnd; ++y, d += t.iDstPitch) {
    const T* __restrict s = reinterpret_cast<const T*>(t.pu8Src + t.iSrcPitch * EntryNearest(rowEntries[y]));
    T* __restrict o = reinterpret_cast<T*>(d);
    for (i32 x = 0; x < t.iDstW; ++x) o[x] = s[EntryNearest(col[x])];
  }
}

// Nearest-neighbour stripe: VL_OK, VL_BAD_ARG without a buffer, VL_UNSUPPORTED
// unless one channel.
i32 NearestStripe(const ResizeTask& t) {
  const ResizeTable* tab = t.pTable;
  const i32 cn = tab ? tab->iChannels : 1;
  if (t.iSrcW == t.iDstW && t.iSrcH == t.iDstH) return CopyRows(t, cn);
  if (!tab || !tab->pu32Coef) return VL_BAD_ARG;
  if (cn != 1) return VL_UNSUPPORTED;
  const u32* col = tab->pu32Coef + 1;
  const u32* rowEntries = col + t.iDstW;
  if (t.iElemBytes == 1)
    NearestRows<u8>(t, col, rowEntries);
  else
    NearestRows<u32>(t, col, rowEntries);
  return VL_OK;
}

void ResizeTaskFn(void* arg) { ResizeStripe(*static_cast<const ResizeTask*>(arg)); }
void NearestTaskFn(void* arg) { NearestStripe(*static_cast<const ResizeTask*>(arg)); }

// Eight-stripe frame over the destination rows, at most maxStripes stripes.
void RunResize(WorkerPool* pool, i32 nTasks, void (*fn)(void*), const ResizeTask& proto, i32 maxStripes = 8) {
  i32 m = pool ? VlBand_Count(nTasks) : 1;
  if (m < 1) return;
  if (m > maxStripes) m = maxStripes;
  VlBand_RunRows(pool, fn, proto, proto.iDstH, m, false, [&](ResizeTask& r, VlRowBand b, i32 i) {
    r.iStripe = i;
    r.iFirst = b.first;
    r.iEnd = b.end;
    r.pu8Dst = proto.pu8Dst + proto.iDstPitch * b.first;
  });
}

ResizeTask MatTask(const cv::Mat* src, cv::Mat* dst, const ResizeTable* table) {
  ResizeTask t{};
  t.pu8Src = src->data;
  t.iSrcW = src->cols;
  t.iSrcH = src->rows;
  t.iSrcPitch = static_cast<i64>(src->step[0]);
  t.pu8Dst = dst->data;
  t.iDstW = dst->cols;
  t.iDstH = dst->rows;
  t.iDstPitch = static_cast<i64>(dst->step[0]);
  // Without a record, equal sizes still copy whole pixels.
  t.iElemBytes = table ? 1 : static_cast<i32>(src->elemSize());
  t.pTable = table;
  return t;
}

}  // namespace

i32 ImgOp_ResizeFillAxis(u32* entries, i32 srcN, i32 dstN) {
  const float scale = static_cast<float>(srcN) / static_cast<float>(dstN);
  i32 limit = dstN;
  for (i32 x = 0; x < dstN; ++x) {
    const float f = (static_cast<float>(x) + 0.5f) * scale - 0.5f;
    i32 n = static_cast<i32>(f);
    const float r = f - static_cast<float>(n);
    i32 w;
    if (r < 0.0f) {
      n = 0;
      w = 0;
    } else {
      w = static_cast<i32>(r * 128.0f + 0.5f);
    }
    if (n >= srcN - 1) {
      entries[x] = static_cast<u32>(srcN - 1);
      if (limit == dstN) limit = x;
    } else {
      entries[x] = (static_cast<u32>(w) << 16) | static_cast<u32>(n);
    }
  }
  return limit;
}

i32 ImgOp_ResizeSetup(MemHandle mem, i32 srcW, i32 srcH, i32 channels, i32 dstW, i32 dstH, i32 slots,
                      ResizeTable* table) {
  if (!table) return VL_BAD_ARG;
  if (table->pu32Coef) {
    MMemFree(mem, table->pu32Coef);
    table->pu32Coef = nullptr;
  }
  table->iSrcW = table->iSrcH = table->iDstW = table->iDstH = table->iSlots = 0;
  const i32 kMaxSide = 65536;  // source indices are 16-bit
  if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1 || srcW > kMaxSide || srcH > kMaxSide || dstW > kMaxSide ||
      dstH > kMaxSide)
    return VL_BAD_ARG;
  if (slots < 1) slots = 1;
  const i32 cn = channels > 0 ? channels : 1;
  const size_t words = 1 + static_cast<size_t>(dstW) + static_cast<size_t>(dstH) +
                       2 * static_cast<size_t>(cn) * static_cast<size_t>(dstW) * static_cast<size_t>(slots);
  u32* buf = static_cast<u32*>(MMemAlloc(mem, 4 * words));
  if (!buf) return VL_NO_MEMORY;
  table->pu32Coef = buf;
  table->iChannels = channels;
  table->iSrcW = srcW;
  table->iSrcH = srcH;
  table->iDstW = dstW;
  table->iDstH = dstH;
  table->iSlots = slots;
  buf[0] = static_cast<u32>(ImgOp_ResizeFillAxis(buf + 1, srcW, dstW));
  ImgOp_ResizeFillAxis(buf + 1 + dstW, srcH, dstH);
  return VL_OK;
}

namespace {

// Whether the images of a cv::Mat resize can be worked on. An equal-size copy
// moves srcW x channels x element bytes per row (channels from the table, if
// any): both rows must hold that many. A resize proper reads and writes by the
// table's entries: the images must have its sizes, and with `channels` set
// that many bytes per pixel.
bool MatsFitTable(const cv::Mat* src, const cv::Mat* dst, const ResizeTable* table, bool channels) {
  if (!src || !dst) return false;
  if (src->rows < 1 || src->cols < 1 || dst->rows < 1 || dst->cols < 1) return false;
  if (!src->data || !dst->data) return false;
  if (src->cols == dst->cols && src->rows == dst->rows) {
    const size_t rowBytes = static_cast<size_t>(src->cols) * (table ? static_cast<size_t>(
                                                                          table->iChannels > 0 ? table->iChannels : 0)
                                                                    : src->elemSize());
    return rowBytes <= static_cast<size_t>(src->cols) * src->elemSize() &&
           rowBytes <= static_cast<size_t>(dst->cols) * dst->elemSize();
  }
  if (!table || !table->pu32Coef) return true;  // the stripes write nothing
  if (src->cols != table->iSrcW || src->rows != table->iSrcH || dst->cols != table->iDstW ||
      dst->rows != table->iDstH)
    return false;
  if (!channels) return true;
  const size_t cn = static_cast<size_t>(table->iChannels > 0 ? table->iChannels : 0);
  return src->elemSize() == cn && dst->elemSize() == cn;
}

}  // namespace

void ImgOp_Resize(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst, const ResizeTable* table) {
  if (!MatsFitTable(src, dst, table, true)) return;
  ResizeTask t = MatTask(src, dst, table);
  t.bNeon = VlSimd_Path(VL_K_IMGOP_RESIZE) == VL_PATH_NEON;
  if (table && table->pu32Coef && (table->iChannels == 1 || table->iChannels == 2))
    FindColumnRun(table->pu32Coef + 1, static_cast<i32>(table->pu32Coef[0]), &t);
  // Stripe s works in scratch slot s: no more stripes than slots (a copy of
  // equal sizes uses none).
  const bool copy = src->cols == dst->cols && src->rows == dst->rows;
  RunResize(pool, nTasks, ResizeTaskFn, t, copy || !table || !table->pu32Coef ? 8 : table->iSlots);
}

void ImgOp_ResizeNearestMat(WorkerPool* pool, i32 nTasks, const cv::Mat* src, cv::Mat* dst,
                            const ResizeTable* table) {
  if (!MatsFitTable(src, dst, table, false)) return;
  RunResize(pool, nTasks, NearestTaskFn, MatTask(src, dst, table));
}

void ImgOp_ResizeNearest(WorkerPool* pool, i32 nTasks, const u32* src, i32 srcW, i32 srcH, i32 srcPitch,
                         u32* dst, i32 dstW, i32 dstH, i32 dstPitch, const ResizeTable* table) {
  if (!src || !dst || srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1 || srcPitch < srcW || dstPitch < dstW) return;
  const bool copy = srcW == dstW && srcH == dstH;
  // The copy moves srcW x channels elements per row (channels from the table).
  const i64 copyRow = static_cast<i64>(srcW) * (table && table->iChannels > 1 ? table->iChannels : 1);
  if (copy && (srcPitch < copyRow || dstPitch < copyRow)) return;
  if (!copy && table && table->pu32Coef &&
      (srcW != table->iSrcW || srcH != table->iSrcH || dstW != table->iDstW || dstH != table->iDstH))
    return;
  ResizeTask t{};
  t.pu8Src = reinterpret_cast<const u8*>(src);
  t.iSrcW = srcW;
  t.iSrcH = srcH;
  t.iSrcPitch = static_cast<i64>(srcPitch) * 4;
  t.pu8Dst = reinterpret_cast<u8*>(dst);
  t.iDstW = dstW;
  t.iDstH = dstH;
  t.iDstPitch = static_cast<i64>(dstPitch) * 4;
  t.iElemBytes = 4;
  t.pTable = table;
  RunResize(pool, nTasks, NearestTaskFn, t);
}

// ---- Row kernels: scalar ----

namespace {
// Interpolated value of the first lim outputs from the sample pair at the
// entry's index (a, b little-endian in one load): a * (128 - w) + b * w,
// which equals a * 128 + (b - a) * w.
inline u16 Blend(const u8* p, u32 w) {
  u16 ab;
  std::memcpy(&ab, p, 2);
  return static_cast<u16>((ab & 0xFFu) * (128u - w) + (ab >> 8) * w);
}
inline i32 Interpolated(i32 lim, i32 n) { return lim < n ? (lim > 0 ? lim : 0) : n; }
}  // namespace

void ImgOp_ResizeHRow1_C(const u8* src, const u32* col, i32 lim, i32 n, u16* h) {
  const i32 m = Interpolated(lim, n);
  for (i32 x = 0; x < m; ++x) h[x] = Blend(src + EntryIndex(col[x]), EntryWeight(col[x]));
  for (i32 x = m; x < n; ++x) h[x] = static_cast<u16>(src[EntryIndex(col[x])] * 128u);
}

void ImgOp_ResizeHRow2_C(const u8* src, const u32* col, i32 lim, i32 n, u16* h) {
  const i32 m = Interpolated(lim, n);
  for (i32 x = 0; x < m; ++x) {
    const u8* p = src + 2 * EntryIndex(col[x]);
    const u32 w = EntryWeight(col[x]);
    h[2 * x] = static_cast<u16>(p[0] * (128u - w) + p[2] * w);
    h[2 * x + 1] = static_cast<u16>(p[1] * (128u - w) + p[3] * w);
  }
  for (i32 x = m; x < n; ++x) {
    const u8* p = src + 2 * EntryIndex(col[x]);
    h[2 * x] = static_cast<u16>(p[0] * 128u);
    h[2 * x + 1] = static_cast<u16>(p[1] * 128u);
  }
}

void ImgOp_ResizeHRows1_C(const u8* s0, const u8* s1, const u32* col, i32 lim, i32 n, u16* h0, u16* h1) {
  const i32 m = Interpolated(lim, n);
  for (i32 x = 0; x < m; ++x) {
    const u32 i = EntryIndex(col[x]), w = EntryWeight(col[x]);
    h0[x] = Blend(s0 + i, w);
    h1[x] = Blend(s1 + i, w);
  }
  for (i32 x = m; x < n; ++x) {
    const u32 i = EntryIndex(col[x]);
    h0[x] = static_cast<u16>(s0[i] * 128u);
    h1[x] = static_cast<u16>(s1[i] * 128u);
  }
}

void ImgOp_ResizeHRows2_C(const u8* s0, const u8* s1, const u32* col, i32 lim, i32 n, u16* h0, u16* h1) {
  const i32 m = Interpolated(lim, n);
  for (i32 x = 0; x < m; ++x) {
    const u32 i = 2 * EntryIndex(col[x]), w = EntryWeight(col[x]), v = 128u - w;
    const u8* p = s0 + i;
    const u8* q = s1 + i;
    h0[2 * x] = static_cast<u16>(p[0] * v + p[2] * w);
    h0[2 * x + 1] = static_cast<u16>(p[1] * v + p[3] * w);
    h1[2 * x] = static_cast<u16>(q[0] * v + q[2] * w);
    h1[2 * x + 1] = static_cast<u16>(q[1] * v + q[3] * w);
  }
  for (i32 x = m; x < n; ++x) {
    const u32 i = 2 * EntryIndex(col[x]);
    h0[2 * x] = static_cast<u16>(s0[i] * 128u);
    h0[2 * x + 1] = static_cast<u16>(s0[i + 1] * 128u);
    h1[2 * x] = static_cast<u16>(s1[i] * 128u);
    h1[2 * x + 1] = static_cast<u16>(s1[i + 1] * 128u);
  }
}

namespace {
// (a * wa + b * wb + 8192) >> 14 in 16-bit lanes: with a = 128 ah + al and
// b = 128 bh + bl, the sum is 128 H + L for H = ah wa + bh wb <= 32640 and
// L = al wa + bl wb <= 16256, and (128 H + L + 8192) >> 14 equals
// (H + (L >> 7) + 64) >> 7.
inline u8 Vertical(u16 a, u16 b, u16 wa, u16 wb) {
  const u16 hi = static_cast<u16>((a >> 7) * wa + (b >> 7) * wb);
  const u16 lo = static_cast<u16>((a & 127) * wa + (b & 127) * wb);
  return static_cast<u8>((hi + (lo >> 7) + 64) >> 7);
}

template <int K, int CN>
void RunRowsBlend(const u8* __restrict s0, const u8* __restrict s1, i32 n0, u32 w, i32 m, u16 wa, u16 wb,
                  u16* __restrict h0, u16* __restrict h1, u8* __restrict d) {
  const u8* __restrict p = s0 + CN * n0;
  const u8* __restrict q = s1 + CN * n0;
  const u32 v = 128u - w;
  for (i32 x = 0; x < m; ++x)
    for (i32 c = 0; c < CN; ++c) {
      const u16 a = static_cast<u16>(p[CN * K * x + c] * v + p[CN * (K * x + 1) + c] * w);
      const u16 b = static_cast<u16>(q[CN * K * x + c] * v + q[CN * (K * x + 1) + c] * w);
      h0[CN * x + c] = a;
      h1[CN * x + c] = b;
      d[CN * x + c] = Vertical(a, b, wa, wb);
    }
}

template <int K, int CN>
void RunRow(const u8* __restrict s, i32 n0, u32 w, i32 m, u16* __restrict h) {
  const u8* __restrict p = s + CN * n0;
  const u32 v = 128u - w;
  for (i32 x = 0; x < m; ++x)
    for (i32 c = 0; c < CN; ++c) h[CN * x + c] = static_cast<u16>(p[CN * K * x + c] * v + p[CN * (K * x + 1) + c] * w);
}

template <int CN>
void RunRowK(const u8* s, i32 n0, i32 k, u32 w, i32 m, u16* h) {
  if (k == 1) RunRow<1, CN>(s, n0, w, m, h);
  else if (k == 2) RunRow<2, CN>(s, n0, w, m, h);
  else RunRow<4, CN>(s, n0, w, m, h);
}
}  // namespace

void ImgOp_ResizeRunRows_C(const u8* s0, const u8* s1, i32 cn, i32 n0, i32 k, i32 w, i32 m, i32 wy, u16* h0,
                           u16* h1, u8* dst) {
  const u32 uw = static_cast<u32>(w);
  const u16 wb = static_cast<u16>(wy), wa = static_cast<u16>(128 - wy);
  if (cn == 1) {
    if (k == 1) RunRowsBlend<1, 1>(s0, s1, n0, uw, m, wa, wb, h0, h1, dst);
    else if (k == 2) RunRowsBlend<2, 1>(s0, s1, n0, uw, m, wa, wb, h0, h1, dst);
    else RunRowsBlend<4, 1>(s0, s1, n0, uw, m, wa, wb, h0, h1, dst);
  } else {
    if (k == 1) RunRowsBlend<1, 2>(s0, s1, n0, uw, m, wa, wb, h0, h1, dst);
    else if (k == 2) RunRowsBlend<2, 2>(s0, s1, n0, uw, m, wa, wb, h0, h1, dst);
    else RunRowsBlend<4, 2>(s0, s1, n0, uw, m, wa, wb, h0, h1, dst);
  }
}

void ImgOp_ResizeRun_C(const u8* s0, const u8* s1, i32 cn, i32 n0, i32 k, i32 w, i32 m, u16* h0, u16* h1) {
  if (m <= 0) return;
  const u32 uw = static_cast<u32>(w);
  for (int r = 0; r < 2; ++r) {
    const u8* s = r ? s1 : s0;
    u16* h = r ? h1 : h0;
    if (!s) break;
    if (cn == 1) RunRowK<1>(s, n0, k, uw, m, h);
    else RunRowK<2>(s, n0, k, uw, m, h);
  }
}

void ImgOp_ResizeVRow_C(const u16* a, const u16* b, i32 wy, u8* dst, i32 n) {
  const u16* __restrict pa = a;
  const u16* __restrict pb = b;
  u8* __restrict d = dst;
  const u16 wb = static_cast<u16>(wy), wa = static_cast<u16>(128 - wy);
  for (i32 x = 0; x < n; ++x) d[x] = Vertical(pa[x], pb[x], wa, wb);
}

void ImgOp_ResizeVCopy_C(const u16* a, u8* dst, i32 n) {
  const u16* __restrict pa = a;
  u8* __restrict d = dst;
  for (i32 x = 0; x < n; ++x) d[x] = static_cast<u8>((pa[x] + 64u) >> 7);
}

// ---- Row kernels: NEON ----

namespace {
// Weights of 8 entries.
inline simde_uint16x8_t Weights8(const u32* col) {
  return simde_vcombine_u16(simde_vshrn_n_u32(simde_vld1q_u32(col), 16),
                            simde_vshrn_n_u32(simde_vld1q_u32(col + 4), 16));
}

// The sample pairs of 8 entries, one 16-bit lane each (sample in the low
// byte, its right neighbour in the high byte), inserted lane by lane.
inline simde_uint16x8_t GatherPairs(const u8* s, const u32* col) {
  simde_uint16x8_t v = simde_vdupq_n_u16(0);
  u16 p;
#define VL_PAIR_LANE(k)                           \
  std::memcpy(&p, s + EntryIndex(col[k]), 2);     \
  v = simde_vsetq_lane_u16(p, v, k);
  VL_PAIR_LANE(0) VL_PAIR_LANE(1) VL_PAIR_LANE(2) VL_PAIR_LANE(3)
  VL_PAIR_LANE(4) VL_PAIR_LANE(5) VL_PAIR_LANE(6) VL_PAIR_LANE(7)
#undef VL_PAIR_LANE
  return v;
}

// The pixel pairs of 8 entries of a two-channel row with their right
// neighbours: val[0] the pixels at the indices, val[1] the next pixels.
inline simde_uint16x8x2_t GatherQuads(const u8* s, const u32* col) {
  simde_uint32x4_t lo = simde_vdupq_n_u32(0), hi = simde_vdupq_n_u32(0);
  u32 q;
#define VL_QUAD_LANE(v, k, j)                         \
  std::memcpy(&q, s + 2 * EntryIndex(col[j]), 4);     \
  v = simde_vsetq_lane_u32(q, v, k);
  VL_QUAD_LANE(lo, 0, 0) VL_QUAD_LANE(lo, 1, 1) VL_QUAD_LANE(lo, 2, 2) VL_QUAD_LANE(lo, 3, 3)
  VL_QUAD_LANE(hi, 0, 4) VL_QUAD_LANE(hi, 1, 5) VL_QUAD_LANE(hi, 2, 6) VL_QUAD_LANE(hi, 3, 7)
#undef VL_QUAD_LANE
  return simde_vuzpq_u16(simde_vreinterpretq_u16_u32(lo), simde_vreinterpretq_u16_u32(hi));
}

inline simde_uint16x8_t BlendPairs(simde_uint16x8_t p, simde_uint16x8_t w) {
  const simde_uint16x8_t a = simde_vandq_u16(p, simde_vdupq_n_u16(0xFF)), b = simde_vshrq_n_u16(p, 8);
  return simde_vmlaq_u16(simde_vmulq_u16(a, simde_vsubq_u16(simde_vdupq_n_u16(128), w)), b, w);
}

// Two-channel blend of 8 pixels into 16 values at h.
inline void BlendQuads(simde_uint16x8x2_t q, simde_uint16x8_t w, u16* h) {
  const simde_uint16x8x2_t wd = simde_vzipq_u16(w, w);  // one weight per channel value
  const simde_uint16x8_t k128 = simde_vdupq_n_u16(128);
  const simde_uint8x16_t a = simde_vreinterpretq_u8_u16(q.val[0]), b = simde_vreinterpretq_u8_u16(q.val[1]);
  const simde_uint16x8_t aL = simde_vmovl_u8(simde_vget_low_u8(a)), bL = simde_vmovl_u8(simde_vget_low_u8(b));
  const simde_uint16x8_t aH = simde_vmovl_u8(simde_vget_high_u8(a)), bH = simde_vmovl_u8(simde_vget_high_u8(b));
  simde_vst1q_u16(h, simde_vmlaq_u16(simde_vmulq_u16(aL, simde_vsubq_u16(k128, wd.val[0])), bL, wd.val[0]));
  simde_vst1q_u16(h + 8, simde_vmlaq_u16(simde_vmulq_u16(aH, simde_vsubq_u16(k128, wd.val[1])), bH, wd.val[1]));
}
}  // namespace

i32 ImgOp_ResizeHRow1_NEON(const u8* src, const u32* col, i32 lim, u16* h) {
  i32 x = 0;
  for (; x + 8 <= lim; x += 8) simde_vst1q_u16(h + x, BlendPairs(GatherPairs(src, col + x), Weights8(col + x)));
  return x;
}

i32 ImgOp_ResizeHRow2_NEON(const u8* src, const u32* col, i32 lim, u16* h) {
  i32 x = 0;
  for (; x + 8 <= lim; x += 8) BlendQuads(GatherQuads(src, col + x), Weights8(col + x), h + 2 * x);
  return x;
}

i32 ImgOp_ResizeHRows1_NEON(const u8* s0, const u8* s1, const u32* col, i32 lim, u16* h0, u16* h1) {
  i32 x = 0;
  for (; x + 8 <= lim; x += 8) {
    const simde_uint16x8_t w = Weights8(col + x);
    simde_vst1q_u16(h0 + x, BlendPairs(GatherPairs(s0, col + x), w));
    simde_vst1q_u16(h1 + x, BlendPairs(GatherPairs(s1, col + x), w));
  }
  return x;
}

i32 ImgOp_ResizeHRows2_NEON(const u8* s0, const u8* s1, const u32* col, i32 lim, u16* h0, u16* h1) {
  i32 x = 0;
  for (; x + 8 <= lim; x += 8) {
    const simde_uint16x8_t w = Weights8(col + x);
    BlendQuads(GatherQuads(s0, col + x), w, h0 + 2 * x);
    BlendQuads(GatherQuads(s1, col + x), w, h1 + 2 * x);
  }
  return x;
}

namespace {
// Samples k * j and k * j + 1 of 16 outputs (one channel) starting at p,
// deinterleaved with unzips rather than gathered.
inline void RunPairs1(const u8* p, i32 k, simde_uint8x16_t* a, simde_uint8x16_t* b) {
  if (k == 1) {
    *a = simde_vld1q_u8(p);
    *b = simde_vld1q_u8(p + 1);
  } else if (k == 2) {
    const simde_uint8x16x2_t u = simde_vuzpq_u8(simde_vld1q_u8(p), simde_vld1q_u8(p + 16));
    *a = u.val[0];
    *b = u.val[1];
  } else {
    const simde_uint8x16x2_t u01 = simde_vuzpq_u8(simde_vld1q_u8(p), simde_vld1q_u8(p + 16));
    const simde_uint8x16x2_t u23 = simde_vuzpq_u8(simde_vld1q_u8(p + 32), simde_vld1q_u8(p + 48));
    *a = simde_vuzpq_u8(u01.val[0], u23.val[0]).val[0];
    *b = simde_vuzpq_u8(u01.val[1], u23.val[1]).val[0];
  }
}

// Pixels k * j and k * j + 1 of 8 outputs (two channels) starting at p.
inline void RunPairs2(const u8* p, i32 k, simde_uint8x16_t* a, simde_uint8x16_t* b) {
  if (k == 1) {
    *a = simde_vld1q_u8(p);
    *b = simde_vld1q_u8(p + 2);
    return;
  }
  auto q = [&](int o) { return simde_vreinterpretq_u16_u8(simde_vld1q_u8(p + o)); };
  if (k == 2) {
    const simde_uint16x8x2_t u = simde_vuzpq_u16(q(0), q(16));
    *a = simde_vreinterpretq_u8_u16(u.val[0]);
    *b = simde_vreinterpretq_u8_u16(u.val[1]);
  } else {
    const simde_uint16x8x2_t u01 = simde_vuzpq_u16(q(0), q(16)), u23 = simde_vuzpq_u16(q(32), q(48));
    *a = simde_vreinterpretq_u8_u16(simde_vuzpq_u16(u01.val[0], u23.val[0]).val[0]);
    *b = simde_vreinterpretq_u8_u16(simde_vuzpq_u16(u01.val[1], u23.val[1]).val[0]);
  }
}

inline void BlendBytes(simde_uint8x16_t a, simde_uint8x16_t b, simde_uint8x8_t wa, simde_uint8x8_t wb, u16* h) {
  simde_vst1q_u16(h, simde_vmlal_u8(simde_vmull_u8(simde_vget_low_u8(a), wa), simde_vget_low_u8(b), wb));
  simde_vst1q_u16(h + 8, simde_vmlal_u8(simde_vmull_u8(simde_vget_high_u8(a), wa), simde_vget_high_u8(b), wb));
}
}  // namespace

i32 ImgOp_ResizeRun_NEON(const u8* s0, const u8* s1, i32 srcW, i32 cn, i32 n0, i32 k, i32 w, i32 m, u16* h0,
                         u16* h1) {
  const simde_uint8x8_t wb = simde_vdup_n_u8(static_cast<u8>(w)), wa = simde_vdup_n_u8(static_cast<u8>(128 - w));
  const i64 rowBytes = static_cast<i64>(srcW) * cn;
  const i32 step = cn == 1 ? 16 : 8;          // outputs per block
  const i64 span = k == 1 ? 16 + cn : 16 * k;  // bytes a block reads
  i32 x = 0;
  for (; x + step <= m && static_cast<i64>(cn) * (n0 + k * x) + span <= rowBytes; x += step) {
    const i64 o = static_cast<i64>(cn) * (n0 + k * x);
    simde_uint8x16_t a, b;
    (cn == 1 ? RunPairs1 : RunPairs2)(s0 + o, k, &a, &b);
    BlendBytes(a, b, wa, wb, h0 + cn * x);
    if (s1) {
      (cn == 1 ? RunPairs1 : RunPairs2)(s1 + o, k, &a, &b);
      BlendBytes(a, b, wa, wb, h1 + cn * x);
    }
  }
  return x;
}

i32 ImgOp_ResizeVRow_NEON(const u16* a, const u16* b, i32 wy, u8* dst, i32 n) {
  const simde_uint16x4_t wb = simde_vdup_n_u16(static_cast<u16>(wy));
  const simde_uint16x4_t wa = simde_vdup_n_u16(static_cast<u16>(128 - wy));
  i32 x = 0;
  for (; x + 8 <= n; x += 8) {
    const simde_uint16x8_t va = simde_vld1q_u16(a + x), vb = simde_vld1q_u16(b + x);
    const simde_uint32x4_t lo =
        simde_vmlal_u16(simde_vmull_u16(simde_vget_low_u16(va), wa), simde_vget_low_u16(vb), wb);
    const simde_uint32x4_t hi =
        simde_vmlal_u16(simde_vmull_u16(simde_vget_high_u16(va), wa), simde_vget_high_u16(vb), wb);
    const simde_uint16x8_t r = simde_vcombine_u16(simde_vrshrn_n_u32(lo, 14), simde_vrshrn_n_u32(hi, 14));
    simde_vst1_u8(dst + x, simde_vmovn_u16(r));
  }
  return x;
}

i32 ImgOp_ResizeVCopy_NEON(const u16* a, u8* dst, i32 n) {
  i32 x = 0;
  for (; x + 8 <= n; x += 8) simde_vst1_u8(dst + x, simde_vrshrn_n_u16(simde_vld1q_u16(a + x), 7));
  return x;
}

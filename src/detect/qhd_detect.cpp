#include "detect/qhd_detect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "detect/detect_data.h"
#include "detect/qhd_config.h"
#include "detect/qhd_region.h"
#include "platform/mmem.h"

namespace {

// Class-flag table: mask bit tested, class admitted (-1 any), flag stored.
struct ClassRow {
  i32 bit;
  i32 cls;
  u64 flag;
};
const ClassRow kClassRows[] = {{0, -1, 1},    {1, 0, 2},    {2, 1, 4},    {3, 2, 8},
                               {6, 3, 64},    {5, 4, 32},   {4, 5, 16},   {7, 6, 128},
                               {8, 7, 256},   {9, 8, 512},  {10, 9, 1024}, {11, 10, 2048}};

inline i32 RoundUp4(i32 v) { return (v + 3) & ~3; }

void* AllocZero(MemHandle mem, size_t bytes) {
  void* p = MMemAlloc(mem, bytes);
  if (p) MMemSet(p, 0, bytes);
  return p;
}

// Releases everything a handle holds, in any state of construction.
void ReleaseHandle(QhdHandle* h) {
  const MemHandle mem = h->mem;
  MMemFree(mem, h->rects);
  MMemFree(mem, h->classFlags);
  MMemFree(mem, h->scores);
  MMemFree(mem, h->boxes);
  MMemFree(mem, h->probs);
  if (h->net) NetCfg_FreeNet(h->net, mem);
  MMemFree(mem, h->resizeScratch);
  MMemFree(mem, h->yuv.pu8Plane[0]);
  if (h->pool) WorkerPool_Destroy(h->pool);
  MMemFree(mem, h->packed.pu8Plane[0]);
  MMemFree(mem, h->input);
  MMemFree(mem, h->rotScratch);
  MMemFree(mem, h->fit);
  MMemFree(mem, h->padScratch);
  MMemFree(mem, h->pickScratch);
  MMemFree(h->packScratch.mem, h->packScratch.block);
  MMemFree(mem, h);
}

// The list a failed call hands back: the detector's arrays with no entry.
void EmptyResult(QhdHandle* h, DetBoxList* out) {
  h->count = 0;
  out->rects = h->rects;
  out->classFlags = h->classFlags;
  out->scores = h->scores;
  out->count = 0;
}

bool SupportedFormat(u32 f) { return f == PIXFMT_NV12 || f == PIXFMT_NV21 || f == PIXFMT_I420; }
bool SupportedAngle(i32 a) { return a == 0 || a == 90 || a == 180 || a == 270; }

// Chroma rows and columns the conversion reads but the resize did not write
// (an odd fitted size) repeat the last written ones, so that no value of an
// earlier frame reaches the network.
void ExtendChroma(u8* plane, i32 pitch, i32 written, i32 writtenRows, i32 need, i32 needRows) {
  if (written < 1 || writtenRows < 1) return;
  for (i32 r = 0; r < writtenRows; ++r) {
    u8* row = plane + static_cast<i64>(r) * pitch;
    for (i32 x = written; x < need; ++x) row[x] = row[written - 1];
  }
  for (i32 r = writtenRows; r < needRows; ++r)
    std::memcpy(plane + static_cast<i64>(r) * pitch, plane + static_cast<i64>(writtenRows - 1) * pitch,
                static_cast<size_t>(std::max(need, written)));
}

i32 RunDetection(QhdHandle* h, const ImageFrame* frame, i32 angle, u64 classMask, DetBoxList* out) {
  QHD_SetupLetterbox(h, frame);
  if (QHD_ConvertFrame(h, frame) != QHD_OK) {
    EmptyResult(h, out);
    return QHD_ERR_ARG;
  }
  QHD_BuildInput(h, angle);
  if (DetNet_Forward(h->net, h->input, h) != DET_NET_OK) {
    EmptyResult(h, out);
    return QHD_ERR_MEMORY;
  }
  const DetLayer& region = h->net->layers[h->net->n - 1];
  Region_GetBoxes(region, 1, 1, h->probs, h->boxes, h->threshold);
  Region_SuppressOverlaps(h->boxes, h->probs, h->total, h->classes, h->mem, QHD_NMS_THRESHOLD);
  QHD_CollectDetections(h, angle, classMask);
  out->rects = h->rects;
  out->classFlags = h->classFlags;
  out->scores = h->scores;
  out->count = h->count;
  return QHD_OK;
}

}  // namespace

u64 QHD_ClassFlag(u64 mask, i32 k) {
  for (const ClassRow& r : kClassRows)
    if (((mask >> r.bit) & 1) && (r.cls < 0 || r.cls == k)) return r.flag;
  return 0;
}

i32 QHD_Create(MemHandle mem, i32 maxBoxes, QhdHandle** out) {
  i64 weightCount = 0;
  const float* weights = DetectData_HeadWeights(&weightCount);
  return QHD_CreateWithWeights(mem, maxBoxes, weights, weightCount, out);
}

i32 QHD_CreateWithWeights(MemHandle mem, i32 maxBoxes, const float* weights, i64 weightCount, QhdHandle** out) {
  if (!out || *out || maxBoxes < 0) return QHD_ERR_ARG;
  QhdHandle* h = static_cast<QhdHandle*>(AllocZero(mem, sizeof(QhdHandle)));
  if (!h) return QHD_ERR_MEMORY;
  h->mem = mem;
  h->packScratch.mem = mem;
  h->maxBoxes = maxBoxes;
  h->pool = WorkerPool_Create(mem, 0);
  if (!h->pool) {
    ReleaseHandle(h);
    return QHD_ERR_MEMORY;
  }
  h->net = NetCfg_Parse(g_qhdConfigText, mem);
  if (!weights || !h->net || h->net->n < 1 || DetNet_LoadWeights(h->net, weights, weightCount) != weightCount) {
    ReleaseHandle(h);
    return QHD_ERR_MEMORY;
  }
  DetNet* net = h->net;
  const DetLayer& region = net->layers[net->n - 1];
  if (region.kind != DET_LAYER_REGION || net->w != net->h || net->c != 3 || net->w < 2) {
    ReleaseHandle(h);
    return QHD_ERR_MEMORY;
  }
  h->gridW = region.w;
  h->gridH = region.h;
  h->anchors = region.n;
  h->classes = region.classes;
  h->total = h->gridW * h->gridH * h->anchors;
  net->batch = 1;
  for (i32 i = 0; i < net->n; ++i) net->layers[i].batch = 1;
  h->threshold = QHD_THRESHOLD;
  const i32 N = net->w;
  h->netW = h->netH = N;
  // The largest padded convolution input (and the region layer's reorder).
  i64 pad = region.outputs;
  for (i32 i = 0; i < net->n; ++i) {
    const DetLayer& l = net->layers[i];
    if (l.kind == DET_LAYER_CONV && l.pad > 0)
      pad = std::max<i64>(pad, static_cast<i64>(l.h + 2 * l.pad) * (l.w + 2 * l.pad) * l.c);
  }
  const i32 boxCap = std::max(1, maxBoxes);
  const i32 cPitch = RoundUp4(N / 2), cRows = N / 2;
  const i32 pPitch = RoundUp4(3 * N);
  h->boxes = static_cast<DetBox*>(AllocZero(mem, sizeof(DetBox) * static_cast<size_t>(h->total)));
  h->probs = static_cast<float**>(
      AllocZero(mem, (sizeof(float*) + sizeof(float) * static_cast<size_t>(h->classes)) * static_cast<size_t>(h->total)));
  h->fit = static_cast<QhdFit*>(AllocZero(mem, sizeof(QhdFit)));
  h->rects = static_cast<IntRect*>(AllocZero(mem, sizeof(IntRect) * static_cast<size_t>(boxCap)));
  h->classFlags = static_cast<u64*>(AllocZero(mem, sizeof(u64) * static_cast<size_t>(boxCap)));
  h->scores = static_cast<float*>(AllocZero(mem, sizeof(float) * static_cast<size_t>(boxCap)));
  h->resizeScratchSize = 64 * N;
  h->resizeScratch = static_cast<u8*>(AllocZero(mem, static_cast<size_t>(h->resizeScratchSize)));
  u8* yuv = static_cast<u8*>(AllocZero(mem, static_cast<size_t>(RoundUp4(N)) * N + 2 * static_cast<size_t>(cPitch) * cRows));
  u8* packed = static_cast<u8*>(AllocZero(mem, static_cast<size_t>(pPitch) * N));
  h->input = static_cast<float*>(AllocZero(mem, sizeof(float) * 3 * static_cast<size_t>(N) * N));
  h->rotScratch = static_cast<float*>(AllocZero(mem, sizeof(float) * 3 * static_cast<size_t>(N) * N));
  h->padScratch = static_cast<float*>(MMemAlloc(mem, sizeof(float) * static_cast<size_t>(pad)));
  h->padScratchCount = pad;
  h->padScratch2 = h->rotScratch;
  h->padScratch2Count = 3 * static_cast<i64>(N) * N;
  h->pickScratch = static_cast<i32*>(MMemAlloc(mem, sizeof(i32) * static_cast<size_t>(h->total)));
  h->yuv.pu8Plane[0] = yuv;
  h->packed.pu8Plane[0] = packed;
  if (!h->boxes || !h->probs || !h->fit || !h->rects || !h->classFlags || !h->scores || !h->resizeScratch || !yuv ||
      !packed || !h->input || !h->rotScratch || !h->padScratch || !h->pickScratch) {
    ReleaseHandle(h);
    return QHD_ERR_MEMORY;
  }
  float* probData = reinterpret_cast<float*>(h->probs + h->total);
  for (i32 i = 0; i < h->total; ++i) h->probs[i] = probData + static_cast<i64>(i) * h->classes;
  h->yuv.uPixFmt = PIXFMT_I420;
  h->yuv.iWidth = h->yuv.iHeight = N;
  h->yuv.iPitch[0] = RoundUp4(N);
  h->yuv.pu8Plane[1] = yuv + static_cast<i64>(RoundUp4(N)) * N;  // V
  h->yuv.pu8Plane[2] = h->yuv.pu8Plane[1] + static_cast<i64>(cPitch) * cRows;  // U
  h->yuv.iPitch[1] = h->yuv.iPitch[2] = cPitch;
  h->packed.uPixFmt = PIXFMT_BGR24;
  h->packed.iWidth = h->packed.iHeight = N;
  h->packed.iPitch[0] = pPitch;
  *out = h;
  return QHD_OK;
}

i32 QHD_Destroy(QhdHandle** h) {
  if (!h || !*h) return QHD_ERR_NO_HANDLE;
  ReleaseHandle(*h);
  *h = nullptr;
  return QHD_OK;
}

void QHD_SetupLetterbox(QhdHandle* h, const ImageFrame* frame) {
  QhdFit* fit = h->fit;
  fit->frame = *frame;
  const float W = static_cast<float>(frame->iWidth), H = static_cast<float>(frame->iHeight);
  if (frame->iHeight < frame->iWidth) {
    fit->fx = 1;
    fit->fy = H / W;
  } else {
    fit->fx = W / H;
    fit->fy = 1;
  }
}

i32 QHD_ConvertFrame(QhdHandle* h, const ImageFrame* frame) {
  const u32 fmt = frame->uPixFmt;
  if (!SupportedFormat(fmt)) return QHD_ERR_ARG;
  const i32 N = h->netW;
  const i32 dw = static_cast<i32>(static_cast<float>(N) * h->fit->fx);
  const i32 dh = static_cast<i32>(static_cast<float>(N) * h->fit->fy);
  u8* Y = h->yuv.pu8Plane[0];
  u8* V = h->yuv.pu8Plane[1];
  u8* U = h->yuv.pu8Plane[2];
  const i32 yPitch = h->yuv.iPitch[0], cPitch = h->yuv.iPitch[1];
  i32 cw, ch;
  if (fmt == PIXFMT_I420) {
    QhdResize_Bilinear(frame->pu8Plane[0], frame->iWidth, frame->iHeight, frame->iPitch[0], Y, dw, dh, yPitch,
                       h->resizeScratch, h->resizeScratchSize);
    cw = static_cast<i32>(static_cast<float>(N / 2) * h->fit->fx);
    ch = static_cast<i32>(static_cast<float>(N / 2) * h->fit->fy);
    QhdResize_Nearest(frame->pu8Plane[1], frame->iWidth / 2, frame->iHeight / 2, frame->iPitch[1], U, cw, ch, cPitch,
                      h->resizeScratch, h->resizeScratchSize);
    QhdResize_Nearest(frame->pu8Plane[2], frame->iWidth / 2, frame->iHeight / 2, frame->iPitch[2], V, cw, ch, cPitch,
                      h->resizeScratch, h->resizeScratchSize);
  } else {
    // The pair order decides which plane each byte goes to: V, U pairs for
    // 0x802, U, V pairs for 0x801.
    u8* first = fmt == PIXFMT_NV21 ? V : U;
    u8* second = fmt == PIXFMT_NV21 ? U : V;
    QhdResize_SemiPlanar(frame, Y, yPitch, first, second, cPitch, dw, dh, h->resizeScratch, h->resizeScratchSize);
    cw = dw / 2;
    ch = dh / 2;
  }
  // A source too small for any chroma sample leaves no written value to repeat.
  if (frame->iWidth / 2 < 1 || frame->iHeight / 2 < 1) {
    cw = ch = 0;
    for (i32 r = 0; r < (dh + 1) / 2; ++r) {
      std::memset(V + static_cast<i64>(r) * cPitch, 128, static_cast<size_t>((dw + 1) / 2));
      std::memset(U + static_cast<i64>(r) * cPitch, 128, static_cast<size_t>((dw + 1) / 2));
    }
  }
  ExtendChroma(V, cPitch, cw, ch, dw / 2, (dh + 1) / 2);
  ExtendChroma(U, cPitch, cw, ch, dw / 2, (dh + 1) / 2);
  std::memset(h->packed.pu8Plane[0], 0, static_cast<size_t>(h->packed.iPitch[0]) * N);
  QhdYuvToPacked24(Y, yPitch, V, U, cPitch, dw, dh, h->packed.pu8Plane[0], h->packed.iPitch[0]);
  return QHD_OK;
}

namespace {

// The network's value of each byte, v / 255 in double rounded to float, once
// for the 256 bytes rather than a double division for every sample.
struct ByteScale {
  float v[256];
  ByteScale() {
    for (i32 i = 0; i < 256; ++i) v[i] = static_cast<float>(i / 255.0);
  }
};
const ByteScale kByteScale;

}  // namespace

void QHD_BuildInput(QhdHandle* h, i32 angle) {
  const i32 N = h->netW;
  const i64 plane = static_cast<i64>(N) * N;
  float* dst = angle == 0 ? h->input : h->rotScratch;
  const u8* p = h->packed.pu8Plane[0];
  const i32 pitch = h->packed.iPitch[0];
  const float* scale = kByteScale.v;
  for (i32 r = 0; r < N; ++r) {
    const u8* row = p + static_cast<i64>(r) * pitch;
    for (i32 c = 0; c < N; ++c)
      for (i32 k = 0; k < 3; ++k) dst[k * plane + static_cast<i64>(r) * N + c] = scale[row[3 * c + k]];
  }
  if (angle == 0) return;
  for (i32 k = 0; k < 3; ++k) {
    const float* s = h->rotScratch + k * plane;
    float* d = h->input + k * plane;
    for (i32 r = 0; r < N; ++r)
      for (i32 c = 0; c < N; ++c) {
        float v;
        if (angle == 90)
          v = s[static_cast<i64>(N - 1 - c) * N + r];
        else if (angle == 180)
          v = s[static_cast<i64>(N - 1 - r) * N + (N - 1 - c)];
        else
          v = s[static_cast<i64>(c) * N + (N - 1 - r)];
        d[static_cast<i64>(r) * N + c] = v;
      }
  }
}

void QHD_CollectDetections(QhdHandle* h, i32 angle, u64 classMask) {
  // Predictions that pass the threshold and the class filter, in order.
  i32 passed = 0;
  for (i32 i = 0; i < h->total; ++i) {
    const i32 k = Vec_MaxIndex(h->probs[i], h->classes);
    if (k < 0) continue;
    const float p = h->probs[i][k];
    if (!(p > QHD_THRESHOLD) || QHD_ClassFlag(classMask, k) == 0) continue;
    h->pickScratch[passed++] = i;
  }
  // More than the arrays hold: the most probable ones, reported in order.
  if (passed > h->maxBoxes) {
    auto prob = [h](i32 i) { return h->probs[i][Vec_MaxIndex(h->probs[i], h->classes)]; };
    std::sort(h->pickScratch, h->pickScratch + passed, [&](i32 a, i32 b) {
      const float pa = prob(a), pb = prob(b);
      return pa != pb ? pa > pb : a < b;
    });
    passed = h->maxBoxes;
    std::sort(h->pickScratch, h->pickScratch + passed);
  }
  const QhdFit* fit = h->fit;
  const double W = fit->frame.iWidth, H = fit->frame.iHeight;
  h->count = 0;
  for (i32 n = 0; n < passed; ++n) {
    const i32 i = h->pickScratch[n];
    const i32 k = Vec_MaxIndex(h->probs[i], h->classes);
    const DetBox& b = h->boxes[i];
    float x, y, w, hh;
    switch (angle) {
      case 90:
        x = b.y / fit->fx;
        y = (1 - b.x) / fit->fy;
        w = b.h / fit->fx;
        hh = b.w / fit->fy;
        break;
      case 180:
        x = (1 - b.x) / fit->fx;
        y = (1 - b.y) / fit->fy;
        w = b.w / fit->fx;
        hh = b.h / fit->fy;
        break;
      case 270:
        x = (1 - b.y) / fit->fx;
        y = b.x / fit->fy;
        w = b.h / fit->fx;
        hh = b.w / fit->fy;
        break;
      default:
        x = b.x / fit->fx;
        y = b.y / fit->fy;
        w = b.w / fit->fx;
        hh = b.h / fit->fy;
        break;
    }
    i32 left = static_cast<i32>((x - w / 2.0) * W);
    i32 right = static_cast<i32>((x + w / 2.0) * W);
    i32 top = static_cast<i32>((y - hh / 2.0) * H);
    i32 bottom = static_cast<i32>((y + hh / 2.0) * H);
    if (left < 0) left = 0;
    if (right >= W) right = static_cast<i32>(W) - 1;
    if (top < 0) top = 0;
    if (bottom >= H) bottom = static_cast<i32>(H) - 1;
    h->rects[h->count] = IntRect{left, top, right, bottom};
    h->classFlags[h->count] = QHD_ClassFlag(classMask, k);
    h->scores[h->count] = h->probs[i][k];
    ++h->count;
  }
}

i32 QHD_Detect(QhdHandle* h, const ImageFrame* frame, i32 angle, i32, u64 classMask, const IntRect*,
               DetBoxList* out) {
  if (!h || !frame || !out) return QHD_ERR_ARG;
  h->frameW = frame->iWidth;
  h->frameH = frame->iHeight;
  h->frameFmt = frame->uPixFmt;
  h->angle = angle;
  h->classMask = classMask;
  if (frame->iWidth <= 0 || frame->iHeight <= 0) {
    std::printf("Wrong input image size!\n");
    EmptyResult(h, out);
    return QHD_ERR_ARG;
  }
  if (!SupportedFormat(frame->uPixFmt) || !SupportedAngle(angle) || !frame->pu8Plane[0] || !frame->pu8Plane[1] ||
      (frame->uPixFmt == PIXFMT_I420 && !frame->pu8Plane[2])) {
    EmptyResult(h, out);
    return QHD_ERR_ARG;
  }
  return RunDetection(h, frame, angle, classMask, out);
}

i32 QHD_DetectPlain(QhdHandle* h, const ImageFrame* frame, u64 classMask, DetBoxList* out) {
  if (!h || !frame || !out) return QHD_ERR_ARG;
  h->frameW = frame->iWidth;
  h->frameH = frame->iHeight;
  h->frameFmt = frame->uPixFmt;
  h->angle = 0;
  h->classMask = classMask;
  // The fit divides by the frame's sides: an empty frame finds nothing.
  if (frame->iWidth <= 0 || frame->iHeight <= 0 || !SupportedFormat(frame->uPixFmt) || !frame->pu8Plane[0] ||
      !frame->pu8Plane[1] || (frame->uPixFmt == PIXFMT_I420 && !frame->pu8Plane[2])) {
    EmptyResult(h, out);
    return QHD_ERR_ARG;
  }
  return RunDetection(h, frame, 0, classMask, out);
}

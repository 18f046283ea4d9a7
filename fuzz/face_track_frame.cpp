// Tracker frame call. Input: a format index, the frame's width and height,
// the scale and orientation settings, a table choice, then pixel bytes that
// fill every plane (repeated). A tracker is created for that geometry and
// fed a few frames made of the bytes, some of them unlike the creation
// frame. With the table choice's bit 0 the six cascades accept every
// window, so that hits, pairing, faces, templates and re-tracking all run.
#include <cstdint>
#include <cstring>
#include <vector>

#include "face/face_track.h"
#include "fuzz_input.h"

namespace {

const u32 kFormats[] = {PIXFMT_RGB565_BHI, PIXFMT_RGB565_RHI, PIXFMT_BGR24, PIXFMT_RGB24,      PIXFMT_BGRA32,
                        PIXFMT_YUYV,       PIXFMT_UYVY,       PIXFMT_I420,  PIXFMT_I422H,      PIXFMT_YV12,
                        PIXFMT_NV12,       PIXFMT_NV21,       PIXFMT_NV16,  FACE_PIXFMT_UYVY_INV, FACE_PIXFMT_UYVY_GREY};

void Put32(std::vector<uint8_t>* v, uint32_t w) {
  for (int b = 0; b < 4; ++b) v->push_back(static_cast<uint8_t>(w >> (8 * b)));
}

// A pixel-pair table of `stages` stages of one classifier each, every
// lookup +100 and threshold 0 (every window passes); the twin form keeps
// only the point codes.
std::vector<uint8_t> AcceptAll(int stages, bool twin) {
  std::vector<uint8_t> t;
  Put32(&t, 0);
  Put32(&t, static_cast<uint32_t>(stages));
  Put32(&t, 20);
  Put32(&t, 20);
  for (int j = 0; j < stages; ++j) {
    const uint32_t head[6] = {1, 0, 1, 0, 0, 0};
    for (uint32_t w : head) Put32(&t, w);
    const uint16_t codes[2] = {static_cast<uint16_t>(2 | (3 << 5) | (1 << 10)), static_cast<uint16_t>(9 | (8 << 5) | (2 << 10))};
    for (uint16_t c : codes) {
      t.push_back(static_cast<uint8_t>(c));
      t.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (twin) continue;
    Put32(&t, 0);        // bias
    Put32(&t, 1 << 14);  // bin scale
    for (int b = 0; b < 48; ++b) {
      t.push_back(100);
      t.push_back(0);
    }
  }
  return t;
}

int RowBytes(u32 f, int w) {
  switch (f) {
    case PIXFMT_RGB565_BHI: case PIXFMT_RGB565_RHI: return 2 * w;
    case PIXFMT_BGR24: case PIXFMT_RGB24: return 3 * w;
    case PIXFMT_BGRA32: return 4 * w;
    case PIXFMT_YUYV: case PIXFMT_UYVY: case FACE_PIXFMT_UYVY_INV: case FACE_PIXFMT_UYVY_GREY: return 4 * ((w + 1) / 2);
    default: return w;
  }
}

// Exact-size planes of a frame filled from the bytes.
struct Planes {
  std::vector<uint8_t> p[3];
  ImageFrame f{};
  Planes(u32 fmt, int w, int h, const uint8_t* bytes, size_t n) {
    f.uPixFmt = fmt;
    f.iWidth = w;
    f.iHeight = h;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    int pitch[3] = {RowBytes(fmt, w), 0, 0}, rows[3] = {h, 0, 0};
    switch (fmt) {
      case PIXFMT_I420: case PIXFMT_YV12: pitch[1] = pitch[2] = cw; rows[1] = rows[2] = ch; break;
      case PIXFMT_I422H: pitch[1] = pitch[2] = cw; rows[1] = rows[2] = h; break;
      case PIXFMT_NV12: case PIXFMT_NV21: pitch[1] = 2 * cw; rows[1] = ch; break;
      case PIXFMT_NV16: pitch[1] = 2 * cw; rows[1] = h; break;
      default: break;
    }
    for (int k = 0; k < 3; ++k) {
      if (!pitch[k]) continue;
      p[k].resize(static_cast<size_t>(pitch[k]) * rows[k]);
      for (size_t i = 0; i < p[k].size(); ++i) p[k][i] = n ? bytes[(i * 7 + k) % n] : static_cast<uint8_t>(i);
      f.pu8Plane[k] = p[k].data();
      f.iPitch[k] = pitch[k];
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfuzz::Cursor in(data, size);
  const u32 fmt = kFormats[in.Byte() % 15];
  const int w = 2 + in.U16() % 399, h = 2 + in.U16() % 399;
  const i32 scale = static_cast<i32>(in.Byte() % 24) - 2;
  const i32 orientMode = in.Byte() % 11;
  const uint8_t choice = in.Byte();
  const std::vector<uint8_t> pix = in.Take(in.Left());
  FaceTrackFrameDesc d{w, h, fmt, RowBytes(fmt, w)};
  FaceTrackResult out{};
  FaceTrackHandle hnd = nullptr;
  i32 st;
  // The cascades point into their tables: these live as long as the tracker.
  const std::vector<uint8_t> all = AcceptAll(4, false), twin = AcceptAll(4, true);
  if (choice & 1) {
    const FaceTableBlob t[FACE_TRACK_TAB_COUNT] = {
        {all.data(), static_cast<u32>(all.size())}, {all.data(), static_cast<u32>(all.size())},
        {all.data(), static_cast<u32>(all.size())}, {twin.data(), static_cast<u32>(twin.size())},
        {all.data(), static_cast<u32>(all.size())}, {twin.data(), static_cast<u32>(twin.size())}};
    st = FaceTrack_CreateWithTables(0, &d, &out, &hnd, orientMode, scale, 1 + (choice >> 1) % 5, t);
  } else {
    st = FaceTrack_Create(0, &d, &out, &hnd, orientMode, scale, 1 + (choice >> 1) % 5);
  }
  if (st != FACE_OK) return 0;
  FaceTrack_SetMode(hnd, (choice >> 4) & 3);
  FaceTrack_SetLevel(hnd, choice >> 5);
  const size_t half = pix.size() / 2;
  for (int k = 0; k < 6; ++k) {
    // Frames alternate between the two halves of the bytes; every fourth is
    // one pixel wider than the tracker was made for.
    const uint8_t* b = pix.data() + (k & 1 ? half : 0);
    const size_t n = k & 1 ? pix.size() - half : half;
    Planes p(fmt, w + (k % 4 == 3 ? 1 : 0), h, b, n);
    QFT_StillImageVisagon(0, hnd, &p.f, &out, 1 + k % 4, nullptr, nullptr, nullptr, nullptr);
  }
  FaceTrack_Uninit(0, &hnd, &out);
  return 0;
}

// Video frames from outside: a handle with a calibration runs a few frame
// pairs whose sizes, formats, pitches, planes and parameters come from the
// input, and tracks faces in some of the main frames; every plane is a heap
// block of exactly the bytes its pitch and rows need, so AddressSanitizer
// sees any access beyond a frame.
#include <cstdint>
#include <vector>

#include "calib/calib_blob.h"
#include "fuzz_input.h"
#include "vorlune.h"

namespace {

const uint32_t kFormats[] = {0x801, 0x802, 0x605, 0x701, 0x601, 0x201, 0};

struct Planes {
  std::vector<uint8_t> p[3];
  ImageFrame f{};
};

// A frame drawn from the cursor: size 1..80 a side (or the given one),
// format, pitch slack and planes (null on request).
void Draw(vlfuzz::Cursor& in, Planes& out, int w, int h) {
  const uint8_t shape = in.Byte();
  if (w == 0) {
    w = 1 + in.Byte() % 80;
    h = 1 + in.Byte() % 80;
  }
  const uint32_t fmt = kFormats[in.Byte() % (sizeof(kFormats) / sizeof(kFormats[0]))];
  out.f = ImageFrame{};
  out.f.uPixFmt = fmt;
  out.f.iWidth = w;
  out.f.iHeight = h;
  const int slack = shape & 7;
  const bool three = fmt == 0x605 || fmt == 0x601;
  const int planes = fmt == 0x701 ? 1 : three ? 3 : 2;
  for (int i = 0; i < planes; ++i) {
    const int pw = i == 0 ? w : three ? (w + 1) / 2 : 2 * ((w + 1) / 2);
    const int rows = i == 0 ? h : (h + 1) / 2;
    const int pitch = pw + slack;
    out.p[i].assign(static_cast<size_t>(pitch) * rows, static_cast<uint8_t>(in.Byte()));
    out.f.pu8Plane[i] = (shape & (8 << i)) ? nullptr : out.p[i].data();
    out.f.iPitch[i] = pitch;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfuzz::Cursor in(data, size);
  void* h = nullptr;
  if (QTX_VLVD_Init_W(&h) != VL_OK) return 0;
  // A plausible two-camera calibration (the 32 values of a container
  // entry), then the image information.
  double rec[32] = {1500, 1502, 2000, 1500, 0, 0.05, -0.1, 0.02, 400000, 300000,
                    1300, 1301, 1630, 1224, 0, 0.03, -0.05, 0.01, 326400, 244800,
                    0.01, -0.02, 0.005, 0, 0, 0, -12.5, 0.3, 0.1, 0, 0, 0};
  std::vector<uint8_t> blob(CALI_CONTAINER_SIZE, 0);
  CaliContainer_WriteOne(CALI_TYPE_C1, reinterpret_cast<const uint8_t*>(rec), sizeof rec, blob.data());
  DataBlob calib{blob.data(), static_cast<uint32_t>(blob.size())};
  QTX_VLVD_SetCaliData_W(h, &calib);
  const int32_t info[4] = {1 + in.Byte() % 80, 1 + in.Byte() % 80, 1 + in.Byte() % 80, 1 + in.Byte() % 80};
  QTX_VLVD_SetCameraImageInfo_W(h, info);
  QTX_VLVD_SetImageDegree_W(h, 90 * (in.Byte() % 4));
  QTX_VLVD_SetFilterMode_W(h, in.Byte() % 14);
  const int calls = 1 + in.Byte() % 4;
  Planes main, aux, out;
  for (int i = 0; i < calls && in.Left() > 0; ++i) {
    const uint8_t how = in.Byte();
    Draw(in, main, (how & 1) ? main.f.iWidth : 0, main.f.iHeight);
    Draw(in, aux, 0, 0);
    Draw(in, out, (how & 2) ? main.f.iWidth : 0, main.f.iHeight);
    if (how & 4) out.f.uPixFmt = main.f.uPixFmt;
    ImageFrame* o = (how & 8) ? &main.f : &out.f;  // in place
    IntRect faces[3] = {{0, 0, 10, 10}, {-5, -5, 500, 500}, {40, 40, 30, 30}};
    uint32_t values[3] = {0, 1, 2};
    VideoParam p{static_cast<int32_t>(in.U16()) - 100, static_cast<int32_t>(in.U16()) - 100, in.U32(),
                 static_cast<uint64_t>(in.Byte() % 3), faces, values, in.Byte() % 4};
    QTX_VLVD_Process_W(h, &main.f, (how & 16) ? nullptr : &aux.f, o, &p);
    if (how & 32) {
      // The tracker is made for the first frame tracked; later ones may differ.
      uint32_t n = 0;
      QTX_VLVD_FaceTrack_W(h, &main.f, &n);
      IntRect rects[6];
      uint32_t vals[6];
      VideoTrackedFaces got{rects, vals, static_cast<int32_t>(in.Byte() % 7)};
      QTX_VLVD_GetFaceTrackData_W(h, &got);
    }
  }
  QTX_VLVD_Uninit_W(&h);
  return 0;
}

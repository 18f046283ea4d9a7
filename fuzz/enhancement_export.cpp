// The enhancement export from outside: a frame list of bounded random shape
// (mostly frames of one shape, now and then another, null entries, counts
// from -1 to 14), an output frame, the ISO and camera, and a blob that is
// either absent, the input's bytes as they are, or a "PMPD" blob packed
// around them, with a blob size that may lie short.
//
// Input: a shape frame, the output choice, count, camera, iso, then per
// entry one byte, then the blob choice and the blob bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/disparity_blob.h"
#include "fuzz_frames.h"
#include "fuzz_input.h"
#include "vorlune.h"

namespace {

void* Handle() {
  static void* h = [] {
    void* p = nullptr;
    QTX_VLIM_Init_W(&p, 2);
    return p;
  }();
  return h;
}

// A frame of the shape of `like` with planes of its own.
vlfuzz::FuzzFrame CopyOf(const vlfuzz::FuzzFrame& like) {
  vlfuzz::FuzzFrame f;
  f.f = like.f;
  for (int p = 0; p < 3; ++p) {
    f.plane[p] = like.plane[p];
    if (like.f.pu8Plane[p]) f.f.pu8Plane[p] = f.plane[p].empty() ? nullptr : f.plane[p].data();
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  void* h = Handle();
  if (!h) return 0;
  vlfuzz::Cursor c(data, size);
  const vlfuzz::FuzzFrame shape = vlfuzz::DrawFrame(c, 160);
  vlfuzz::FuzzFrame out = (c.Byte() & 3) == 0 ? vlfuzz::DrawFrame(c, 160) : CopyOf(shape);
  const int count = static_cast<int>(c.Byte() % 16) - 1;
  QTX_VLIM_SetCameraID_W(h, c.Byte() % 3);
  EnhanceInfo info{};
  info.iso = static_cast<int32_t>(c.U16()) * ((c.Byte() & 1) ? 1 : -1);
  info.focusX = static_cast<int16_t>(c.U16());
  info.focusY = static_cast<int16_t>(c.U16());
  const int n = count > 0 ? count : 1;
  std::vector<vlfuzz::FuzzFrame> frames(static_cast<size_t>(n));
  std::vector<uint8_t> listBytes(sizeof(FrameList) + static_cast<size_t>(n - 1) * sizeof(ImageFrame*));
  FrameList* list = reinterpret_cast<FrameList*>(listBytes.data());
  list->count = count;
  for (int i = 0; i < n; ++i) {
    const uint8_t pick = c.Byte();
    frames[i] = (pick & 15) == 0 ? vlfuzz::DrawFrame(c, 160) : CopyOf(shape);
    list->frames[i] = (pick & 31) == 16 ? nullptr : &frames[i].f;
  }
  const uint8_t blobMode = c.Byte();
  std::vector<uint8_t> bytes = c.Take(c.Left());
  if ((blobMode & 3) == 0 || bytes.empty()) {
    QTX_VLIM_Enhancement_W(h, list, &out.f, nullptr, 0, &info);
    return 0;
  }
  if ((blobMode & 3) == 1) {
    const int32_t blobSize = DisparityBlob_SizeFor(static_cast<int32_t>(bytes.size()));
    std::vector<uint8_t> blob = vlfuzz::Exact(nullptr, 0, static_cast<size_t>(blobSize));
    if (DisparityBlob_Pack(bytes.data(), static_cast<int32_t>(bytes.size()), blob.data(),
                           static_cast<uint32_t>(blobSize)) == VL_OK) {
      const int32_t said = (blobMode & 4) ? blobSize - static_cast<int32_t>(blobMode >> 3) : blobSize;
      QTX_VLIM_Enhancement_W(h, list, &out.f, blob.data(), said, &info);
      return 0;
    }
  }
  std::vector<uint8_t> raw = vlfuzz::Exact(bytes.data(), bytes.size(), bytes.size());
  QTX_VLIM_Enhancement_W(h, list, &out.f, raw.data(), static_cast<int32_t>(raw.size()), &info);
  return 0;
}

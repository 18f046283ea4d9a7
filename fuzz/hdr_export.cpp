// The HDR export's intake from outside: a frame list of bounded random shape
// (counts from -1 to 7, mostly two-plane frames near the smallest size the
// pass takes, now and then any frame the shared drawer makes, null entries),
// an output frame, the parameters, a face list (absent, or up to 12 boxes and
// codes from the input, arrays sometimes missing) and a blob that is either
// the input's bytes as they are or a "PMPD" blob packed around them, with a
// blob size that may lie short or be 0.
//
// Input: the shape, the output choice, count, four parameter bytes, per entry
// one byte, the face choice and faces, then the blob choice and the blob bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/disparity_blob.h"
#include "refocus/disparity_record.h"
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

// A two-plane frame of 128 to 222 pixels a side (even or, now and then, odd),
// textured so that the pass finds keypoints, a level step apart per frame.
vlfuzz::FuzzFrame Exposure(vlfuzz::Cursor& c) {
  vlfuzz::FuzzFrame fr;
  const uint8_t a = c.Byte(), b = c.Byte(), look = c.Byte();
  const int w = 2 * (64 + a % 48) + ((look & 0x80) ? 1 : 0), h = 2 * (64 + b % 48);
  fr.f.uPixFmt = (look & 0x40) ? PIXFMT_NV12 : PIXFMT_NV21;
  fr.f.iWidth = w;
  fr.f.iHeight = h;
  const int cw = 2 * ((w + 1) / 2), ch = (h + 1) / 2;
  const int pitchY = (look & 0x30) == 0x30 ? w - 2 : w;
  fr.plane[0].resize(static_cast<size_t>(w) * h);
  fr.plane[1].resize(static_cast<size_t>(cw) * ch);
  const int level = 20 + (look & 15) * 12;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      fr.plane[0][static_cast<size_t>(y) * w + x] =
          static_cast<uint8_t>(level + ((((x / 9) ^ (y / 7)) * 37 + x * y / 11) & 63));
  for (size_t i = 0; i < fr.plane[1].size(); ++i) fr.plane[1][i] = static_cast<uint8_t>(112 + (i * 7 % 33));
  fr.f.pu8Plane[0] = fr.plane[0].data();
  fr.f.pu8Plane[1] = fr.plane[1].data();
  fr.f.iPitch[0] = pitchY;
  fr.f.iPitch[1] = cw;
  return fr;
}

// A valid blob around a small flat map, for inputs that go past the blob.
const std::vector<uint8_t>& FlatBlob() {
  static const std::vector<uint8_t> blob = [] {
    const uint32_t rows = 12, cols = 16;
    std::vector<uint8_t> r(28 + rows * cols, 100);
    const uint32_t fields[7] = {DISPARITY_RECORD_HEADER, cols, rows, cols, 0, cols / 2, rows / 2};
    for (int k = 0; k < 7; ++k)
      for (int b = 0; b < 4; ++b) r[4 * k + b] = static_cast<uint8_t>(fields[k] >> (8 * b));
    std::vector<uint8_t> out(static_cast<size_t>(DisparityBlob_SizeFor(static_cast<int32_t>(r.size()))));
    DisparityBlob_Pack(r.data(), static_cast<int32_t>(r.size()), out.data(), static_cast<uint32_t>(out.size()));
    return out;
  }();
  return blob;
}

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
  const vlfuzz::FuzzFrame shape = Exposure(c);
  vlfuzz::FuzzFrame out = (c.Byte() & 3) == 0 ? vlfuzz::DrawFrame(c, 224) : CopyOf(shape);
  const int count = static_cast<int>(c.Byte() % 9) - 1;
  HdrParam param;
  param.lToneLength = static_cast<int8_t>(c.Byte());
  param.lBrightness = static_cast<int8_t>(c.Byte());
  param.lToneSaturation = static_cast<int8_t>(c.Byte());
  param.lCurveHighlight = static_cast<int8_t>(c.Byte());
  const int n = count > 0 ? count : 1;
  std::vector<vlfuzz::FuzzFrame> frames(static_cast<size_t>(n));
  std::vector<uint8_t> listBytes(sizeof(FrameList) + static_cast<size_t>(n - 1) * sizeof(ImageFrame*));
  FrameList* list = reinterpret_cast<FrameList*>(listBytes.data());
  list->count = count;
  for (int i = 0; i < n; ++i) {
    const uint8_t pick = c.Byte();
    if ((pick & 15) == 0) {
      frames[i] = vlfuzz::DrawFrame(c, 224);
    } else if ((pick & 15) == 1) {
      frames[i] = Exposure(c);
    } else {
      frames[i] = CopyOf(shape);
      // The second exposure a few stops apart.
      if (i == 1)
        for (uint8_t& v : frames[i].plane[0]) v = static_cast<uint8_t>(v < 64 ? v * 4 : 255);
    }
    list->frames[i] = (pick >> 4) == 15 ? nullptr : &frames[i].f;
  }
  const uint8_t faceMode = c.Byte();
  const int faceCount = static_cast<int>(c.Byte() % 14) - 1;
  std::vector<IntRect> rects(faceCount > 0 ? static_cast<size_t>(faceCount) : 1);
  std::vector<int32_t> codes(rects.size());
  for (size_t i = 0; i < rects.size(); ++i) {
    rects[i].left = static_cast<int16_t>(c.U16());
    rects[i].top = static_cast<int16_t>(c.U16());
    rects[i].right = static_cast<int16_t>(c.U16());
    rects[i].bottom = static_cast<int16_t>(c.U16());
    codes[i] = static_cast<int8_t>(c.Byte());
  }
  HdrFaceInput faces{(faceMode & 4) ? nullptr : rects.data(), (faceMode & 8) ? nullptr : codes.data(), faceCount};
  const HdrFaceInput* facesArg = (faceMode & 3) == 0 ? nullptr : &faces;
  uint8_t result[16];
  const uint8_t blobMode = c.Byte();
  std::vector<uint8_t> bytes = c.Take(c.Left());
  if ((blobMode & 3) == 3) {
    std::vector<uint8_t> blob = FlatBlob();
    const int32_t said = (blobMode & 4) ? static_cast<int32_t>(blob.size()) - static_cast<int32_t>(blobMode >> 3)
                                        : static_cast<int32_t>(blob.size());
    QTX_VLIM_HDRProcess_W(h, list, blob.data(), said, &param, facesArg, &out.f, result);
    return 0;
  }
  if ((blobMode & 3) != 0 && !bytes.empty()) {
    const int32_t blobSize = DisparityBlob_SizeFor(static_cast<int32_t>(bytes.size()));
    std::vector<uint8_t> blob = vlfuzz::Exact(nullptr, 0, static_cast<size_t>(blobSize));
    if (DisparityBlob_Pack(bytes.data(), static_cast<int32_t>(bytes.size()), blob.data(),
                           static_cast<uint32_t>(blobSize)) == VL_OK) {
      const int32_t said = (blobMode & 4) ? blobSize - static_cast<int32_t>(blobMode >> 3) : blobSize;
      QTX_VLIM_HDRProcess_W(h, list, blob.data(), said, &param, facesArg, &out.f, result);
      return 0;
    }
  }
  std::vector<uint8_t> raw = vlfuzz::Exact(bytes.data(), bytes.size(), bytes.size());
  QTX_VLIM_HDRProcess_W(h, list, raw.empty() ? nullptr : raw.data(), static_cast<int32_t>(raw.size()), &param,
                        facesArg, &out.f, (blobMode & 0x80) ? nullptr : result);
  return 0;
}

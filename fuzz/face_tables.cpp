// Face cascade tables. Input: one byte choosing the reader (bit 0: pixel-pair
// rather than rectangle; bit 1: read as the mirror twin of the built-in
// partner), then the table bytes, handed over in an exact-size copy. A table
// the reader accepts is bound to working images and evaluated on one window
// in each orientation, so that every offset it yields is exercised.
#include <cstdint>
#include <vector>

#include "face/face_cascade.h"
#include "face/face_det.h"
#include "face/face_tables.h"
#include "fuzz_input.h"

namespace {

struct Img {
  std::vector<uint8_t> buf;
  FaceImage im{};
  Img(int w, int h, u32 depth, uint8_t fill) {
    im = FaceImage{32, w, h, depth, 1, FaceImg_Pitch(w, depth, 1), nullptr};
    buf.assign(static_cast<size_t>(im.pitch) * h, fill);
    im.data = buf.data();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfuzz::Cursor in(data, size);
  const uint8_t sel = in.Byte();
  std::vector<uint8_t> t = vlfuzz::Exact(in.Rest(), in.Left(), in.Left());
  const bool pair = sel & 1, twin = (sel & 2) != 0;
  const u32 n = static_cast<u32>(t.size());
  Img levels(64, 4 * 64, 8, 90), sum(52, 52, FACE_DEPTH_S32, 0), sq(51, 51, FACE_DEPTH_S32, 0),
      i16(512, 70, FACE_DEPTH_S16, 0), patch(50, 50, 8, 0);
  for (size_t i = 0; i < patch.buf.size(); ++i) patch.buf[i] = static_cast<uint8_t>(i * 37);
  for (size_t i = 0; i < levels.buf.size(); ++i) levels.buf[i] = static_cast<uint8_t>(i * 11);
  if (pair) {
    FacePairCascade* partner = nullptr;
    if (twin) {
      const FaceTableBlob b = FaceTables_Get(FACE_TAB_S2);
      partner = FaceCas_LoadPairTable(0, nullptr, b.data, b.bytes, 5);
    }
    FacePairCascade* c = FaceCas_LoadPairTable(0, partner, t.empty() ? nullptr : t.data(), n, 5);
    if (c) {
      FaceImage set[4];
      FaceImage* sets[4];
      for (int L = 0; L < 4; ++L) {
        set[L] = FaceImage{32, 64, 64, 8, 1, 64, levels.buf.data() + L * 64 * 64};
        sets[L] = &set[L];
      }
      FaceCas_BindPairCascade(c, &sum.im, &sq.im, &i16.im, sets);
      FaceCas_PairSetScale(c, 1.0);
      FaceCandidate w{(10u << 9) | 12u, 12345};
      for (i32 o = 1; o <= 4; ++o) {
        i32 score;
        FaceCas_PairEvalWindow(c, &w, o, &score, 0);
      }
      FaceCas_ReleasePair(c, 0);
    }
    FaceCas_ReleasePair(partner, 0);
  } else {
    FaceRectCascade* partner = nullptr;
    if (twin) {
      const FaceTableBlob b = FaceTables_Get(FACE_TAB_V3);
      partner = FaceCas_LoadRectTable(0, nullptr, b.data, b.bytes, 5);
    }
    FaceRectCascade* c = FaceCas_LoadRectTable(0, partner, t.empty() ? nullptr : t.data(), n, 5);
    if (c) {
      FaceImage view = sum.im;
      view.width = view.height = 51;
      view.data = sum.buf.data() + sum.im.pitch + 4;
      FaceCas_BindRectCascade(c, &view, &sq.im, &i16.im);
      FaceImg_Integral32(&patch.im, &view, &sq.im);
      static const double kScales[5] = {2.0736, 1.728, 1.44, 1.2, 1.0};
      static const i32 kSides[5] = {41, 35, 29, 24, 20};
      for (i32 k = 0; k < 5; ++k) {
        FaceCas_RectSetScale(c, kScales[k]);
        const u32 far = static_cast<u32>(49 - kSides[k]);
        for (u32 p : {0u, far})
          for (i32 o = 1; o <= 4; ++o) {
            i32 score;
            FaceCas_RectEvalWindow(c, p | (static_cast<u64>(p) << 32), o, k, &score);
          }
      }
      FaceCas_ReleaseRect(c, 0);
    }
    FaceCas_ReleaseRect(partner, 0);
  }
  return 0;
}

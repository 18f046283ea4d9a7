// Fuzz target of the tone stage: random views (layout, size, pitches,
// contents, out image or in place) and random parameter words, regions
// included, through the tone driver with full or thumbnail statistics. Planes are exact-size heap blocks, so
// nothing may read or write outside the rows a view describes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "night/tone/night_tone.h"

namespace {

struct Img {
  std::vector<std::vector<uint8_t>> planes;
  NightToneView view;
};

// Bytes of each row and row count of plane i of a layout.
void Shape(int64_t layout, int64_t w, int64_t h, int i, int64_t* row, int64_t* rows) {
  *row = 0;
  *rows = h;
  switch (layout) {
    case 1: *row = i == 0 ? 3 * w : 0; break;
    case 4: case 5: case 12: *row = i == 0 ? 2 * w : 0; break;
    case 6: *row = i == 0 ? w : 0; break;
    case 7: case 8: *row = i < 2 ? w : 0; *rows = i == 0 ? h : h / 2; break;
    case 9: *row = i < 2 ? w : 0; break;
    case 10: *row = i == 0 ? w : (w / 2); *rows = i == 0 ? h : h / 2; break;
    case 11: *row = i == 0 ? w : (w / 2); break;
    default: *row = i == 0 ? w : 0; break;
  }
}

Img Make(vlfuzz::Cursor& c, int64_t layout, int64_t w, int64_t h) {
  Img im;
  memset(&im.view, 0, sizeof(im.view));
  im.view.iWidth = w;
  im.view.iHeight = h;
  im.view.iLayout = layout;
  const bool planesLayout = layout >= 7 && layout <= 11;
  const uint8_t base = c.Byte(), mul = c.Byte();
  for (int i = 0; i < 3; ++i) {
    int64_t row, rows;
    Shape(layout, w, h, i, &row, &rows);
    if (row == 0) continue;
    const int64_t pitch = row + (c.Byte() % 4 == 0 ? c.Byte() % 9 : 0);
    std::vector<uint8_t> p(static_cast<size_t>(pitch * rows));
    for (size_t k = 0; k < p.size(); ++k) p[k] = static_cast<uint8_t>(base + ((k * mul) >> 3) + (k % 7) * (k % 13));
    im.planes.push_back(std::move(p));
    uint8_t* data = im.planes.back().empty() ? nullptr : im.planes.back().data();
    if (planesLayout) {
      im.view.aPitch[i] = pitch;
      im.view.apPlane[i] = data;
    } else {
      im.view.aPitch[0] = pitch;
      im.view.aPitch[1] = static_cast<int64_t>(reinterpret_cast<uintptr_t>(data));
    }
  }
  return im;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlfuzz::Cursor c(data, size);
  const int64_t layout = c.Byte() % 14;
  int64_t w = 1 + c.Byte() % 96, h = 1 + c.Byte() % 80;
  if (c.Byte() & 1) w &= ~1, h &= ~1;
  Img in = Make(c, layout, w, h);
  NightToneParams p;
  NightTone_ResetParams(&p);
  int64_t* words = reinterpret_cast<int64_t*>(&p);
  const int n = c.Byte() % 16;
  for (int k = 0; k < n; ++k) {
    const int idx = c.Byte() % 15;
    int64_t v = static_cast<int16_t>(c.U16());
    if (idx >= 9) v = static_cast<int64_t>(static_cast<uint64_t>(c.U32()) | (static_cast<uint64_t>(c.U32()) << 32));
    words[idx] = v;
  }
  const uint8_t mode = c.Byte();
  const NightToneParams* pp = (mode & 2) ? nullptr : &p;
  // Bit 2: thumbnail statistics (fullStats 0) through NightTone_Process.
  const int64_t fullStats = (mode & 4) ? 0 : 1;
  if (mode & 1) {
    Img out = Make(c, layout, w, h);
    NightTone_Process(0, nullptr, &in.view, pp, &out.view, fullStats, nullptr, 0);
  } else {
    NightTone_Process(0, nullptr, &in.view, pp, nullptr, fullStats, nullptr, 0);
  }
  return 0;
}

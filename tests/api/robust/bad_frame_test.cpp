// Frames that do not hold what their descriptor says, through every export
// that takes a frame: each is refused with VL_BAD_ARG before anything reads
// or writes it. The planes are exact-size heap blocks, so a read past them
// shows under AddressSanitizer; nothing is written to an output, the engine
// logs nothing and keeps no result. The valid frame each row starts from is
// taken (so the rows do not pass only because the fixture is refused).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "api/still_api.h"
#include "support/fixtures.h"
#include "support/still_calib.h"
#include "support/still_frames.h"

namespace {

// A frame whose planes are exact-size (guarded) blocks.
struct Frame {
  ImageFrame f{};
  std::vector<std::unique_ptr<vltest::GuardedPlane>> planes;
  // Bytes of every plane, to see that nothing was written.
  std::vector<std::vector<u8>> Snapshot() const {
    std::vector<std::vector<u8>> s;
    for (const auto& p : planes) s.emplace_back(p->data(), p->data() + p->size());
    return s;
  }
  bool GuardsIntact() const {
    for (const auto& p : planes)
      if (!p->GuardsIntact()) return false;
    return true;
  }
};

// A w x h frame of fmt whose planes have the given rows of w bytes each (the
// pitches their row bytes), filled with random bytes.
Frame Planes(u32 fmt, int w, int h, std::initializer_list<int> rows, u32 seed) {
  Frame fr;
  fr.f.uPixFmt = fmt;
  fr.f.iWidth = w;
  fr.f.iHeight = h;
  int p = 0;
  for (int r : rows) {
    fr.planes.push_back(std::make_unique<vltest::GuardedPlane>(w, r));
    fr.planes.back()->Randomize(seed + p);
    fr.f.pu8Plane[p] = fr.planes.back()->data();
    fr.f.iPitch[p] = w;
    ++p;
  }
  return fr;
}

Frame Nv21(int w, int h, u32 seed) { return Planes(PIXFMT_NV21, w, h, {h, h / 2}, seed); }
Frame Gray(int w, int h, u32 seed) { return Planes(PIXFMT_GRAY8, w, h, {h}, seed); }

// One way a descriptor lies about its planes (or describes none that could
// exist). Applied to the descriptor only: the planes stay as they were made.
struct Spoil {
  std::string name;
  std::function<void(ImageFrame&)> apply;
  bool forGrey;  // also meaningful for a one-plane grey frame
};

std::vector<Spoil> Spoils() {
  return {
      {"unknown format", [](ImageFrame& f) { f.uPixFmt = 0x999; }, true},
      {"format 0", [](ImageFrame& f) { f.uPixFmt = 0; }, true},
      // Two-plane frames labelled as packed 24-bit: the pitch cannot hold a row.
      {"BGR24 label on NV21 planes", [](ImageFrame& f) { f.uPixFmt = PIXFMT_BGR24; }, true},
      {"width 0", [](ImageFrame& f) { f.iWidth = 0; }, false},
      {"height 0", [](ImageFrame& f) { f.iHeight = 0; }, false},
      {"negative width", [](ImageFrame& f) { f.iWidth = -f.iWidth; }, false},
      {"odd width", [](ImageFrame& f) { f.iWidth -= 1; }, false},
      {"odd height", [](ImageFrame& f) { f.iHeight -= 1; }, false},
      // Pitches that would hold such rows: only the side's bound refuses it.
      {"width beyond the largest side",
       [](ImageFrame& f) {
         f.iWidth = 16386;
         f.iPitch[0] = f.iPitch[1] = 16386;
       },
       false},
      {"height beyond the largest side", [](ImageFrame& f) { f.iHeight = 16386; }, false},
      {"luma pitch below the row", [](ImageFrame& f) { f.iPitch[0] = f.iWidth - 1; }, true},
      {"chroma pitch below the row", [](ImageFrame& f) { f.iPitch[1] = f.iWidth - 2; }, false},
      {"negative luma pitch", [](ImageFrame& f) { f.iPitch[0] = -f.iPitch[0]; }, true},
      {"negative chroma pitch", [](ImageFrame& f) { f.iPitch[1] = -f.iPitch[1]; }, false},
      {"no luma plane", [](ImageFrame& f) { f.pu8Plane[0] = nullptr; }, true},
      {"no chroma plane", [](ImageFrame& f) { f.pu8Plane[1] = nullptr; }, false},
      // Rows that 32-bit offsets cannot reach.
      {"plane beyond 32 bits",
       [](ImageFrame& f) {
         f.iHeight = 4096;
         f.iPitch[0] = 1 << 20;
       },
       true},
  };
}

struct Handle {
  void* h = nullptr;
  explicit Handle(i32 mode) {
    EXPECT_EQ(QTX_VLIM_Init_W(&h, mode), VL_OK);
    // The engine's log goes to the transcript: a refused frame logs nothing.
    RefocusEngine_SetLogCallback(c()->job->engine, vltest::RefocusTranscript::Sink);
  }
  ~Handle() { QTX_VLIM_Uninit_W(&h); }
  StillApiCtx* c() const { return static_cast<StillApiCtx*>(h); }
  void Calibrate() {
    std::vector<u8> blob = vltest::RectifiedPairContainer();
    DataBlob d{blob.data(), static_cast<u32>(blob.size())};
    ASSERT_EQ(QTX_VLIM_SetCaliData_W(h, &d), VL_OK);
    const i32 info[4] = {320, 240, 320, 240};
    ASSERT_EQ(QTX_VLIM_SetCameraImageInfo_W(h, info), VL_OK);
  }
};

// A raw disparity record of a w x h map with two levels.
std::vector<u8> Record(int w, int h) {
  std::vector<u8> r(28 + static_cast<size_t>(w) * h, 0);
  const u32 head[7] = {0xFFFF0001u, static_cast<u32>(w), static_cast<u32>(h), static_cast<u32>(w), 0, 10, 20};
  std::memcpy(r.data(), head, sizeof(head));
  for (int i = 0; i < w * h; ++i) r[28 + i] = static_cast<u8>((i % w) < w / 2 ? 40 : 200);
  return r;
}

}  // namespace

TEST(BadFrames, DisparityExportRefusesBeforeReading) {
  for (int which = 0; which < 2; ++which) {
    for (const Spoil& s : Spoils()) {
      SCOPED_TRACE(std::string(which == 0 ? "main: " : "aux: ") + s.name);
      Handle a(1);
      a.Calibrate();
      Frame m = Nv21(128, 64, 1), x = Nv21(128, 64, 3);
      s.apply(which == 0 ? m.f : x.f);
      const auto mBefore = m.Snapshot(), xBefore = x.Snapshot();
      vltest::RefocusTranscript log;
      FaceRequest ask{0, 60.0f, nullptr, nullptr, 1};
      EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(a.h, &m.f, &x.f, &ask), VL_BAD_ARG);
      EXPECT_TRUE(vltest::RefocusTranscript::Lines().empty());
      EXPECT_EQ(a.c()->job->engine->disparityReady, 0u);
      EXPECT_EQ(a.c()->job->faces.count, 0);
      i32 size = -1;
      EXPECT_EQ(QTX_VLIM_GetDisparityDataSize_W(a.h, &size), VL_OK);
      EXPECT_EQ(size, 0);  // no map
      EXPECT_TRUE(m.Snapshot() == mBefore && x.Snapshot() == xBefore);
      EXPECT_TRUE(m.GuardsIntact() && x.GuardsIntact());
    }
  }
  // The frames the rows start from are taken.
  Handle a(1);
  a.Calibrate();
  Frame m = Nv21(128, 64, 1), x = Nv21(128, 64, 3);
  FaceRequest ask{0, 60.0f, nullptr, nullptr, 1};
  EXPECT_NE(QTX_VLIM_CalcDisparityData_W(a.h, &m.f, &x.f, &ask), VL_BAD_ARG);
  EXPECT_EQ(a.c()->job->engine->disparityReady, 1u);
}

TEST(BadFrames, RenderExportRefusesBeforeReadingOrWriting) {
  const std::vector<u8> rec = Record(16, 12);
  RenderParams p{30, 20, 60};
  for (int which = 0; which < 2; ++which) {
    for (const Spoil& s : Spoils()) {
      SCOPED_TRACE(std::string(which == 0 ? "input: " : "output: ") + s.name);
      Handle a(2);
      ASSERT_EQ(QTX_VLIM_SetFilterMode_W(a.h, 3), VL_OK);
      Frame in = Nv21(64, 48, 5), out = Nv21(64, 48, 7);
      s.apply(which == 0 ? in.f : out.f);
      const auto inBefore = in.Snapshot(), outBefore = out.Snapshot();
      vltest::RefocusTranscript log;
      EXPECT_EQ(QTX_VLIM_Process_W(a.h, rec.data(), static_cast<i32>(rec.size()), &in.f, &p, &out.f), VL_BAD_ARG);
      EXPECT_TRUE(vltest::RefocusTranscript::Lines().empty());
      EXPECT_TRUE(out.Snapshot() == outBefore) << "output written";
      EXPECT_TRUE(in.Snapshot() == inBefore);
      EXPECT_TRUE(in.GuardsIntact() && out.GuardsIntact());
      EXPECT_EQ(a.c()->job->engine->render, nullptr);
      EXPECT_EQ(a.c()->job->colorFilter, nullptr);
    }
  }
  // 24-bit frames allow odd sides, but the render's 4:2:0 copies do not.
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "odd BGR24 input" : "odd BGR24 output");
    Handle a(2);
    Frame odd;
    odd.f.uPixFmt = PIXFMT_BGR24;
    odd.f.iWidth = 63;
    odd.f.iHeight = 47;
    odd.planes.push_back(std::make_unique<vltest::GuardedPlane>(3 * 63, 47));
    odd.f.pu8Plane[0] = odd.planes.back()->data();
    odd.f.iPitch[0] = 3 * 63;
    Frame nv = Nv21(64, 48, 5);
    const auto before = odd.Snapshot();
    EXPECT_EQ(QTX_VLIM_Process_W(a.h, rec.data(), static_cast<i32>(rec.size()), which == 0 ? &odd.f : &nv.f, &p,
                                 which == 0 ? &nv.f : &odd.f),
              VL_BAD_ARG);
    EXPECT_TRUE(odd.Snapshot() == before && odd.GuardsIntact());
  }
  Handle a(2);
  Frame in = Nv21(64, 48, 5), out = Nv21(64, 48, 7);
  const auto outBefore = out.Snapshot();
  EXPECT_EQ(QTX_VLIM_Process_W(a.h, rec.data(), static_cast<i32>(rec.size()), &in.f, &p, &out.f), VL_OK);
  EXPECT_FALSE(out.Snapshot() == outBefore);
}

TEST(BadFrames, ArtMaskRefusedBeforeReading) {
  for (const Spoil& s : Spoils()) {
    if (!s.forGrey) continue;
    SCOPED_TRACE(s.name);
    Handle a(1);
    Frame m = Gray(142, 142, 9);
    s.apply(m.f);
    EXPECT_EQ(QTX_VLIM_SetArtBokehMask_W(a.h, &m.f), VL_BAD_ARG);
    EXPECT_EQ(a.c()->job->engine->artMask, nullptr);
  }
  Handle a(1);
  Frame m = Gray(142, 142, 9);
  EXPECT_EQ(QTX_VLIM_SetArtBokehMask_W(a.h, &m.f), VL_OK);
  EXPECT_NE(a.c()->job->engine->artMask, nullptr);
}

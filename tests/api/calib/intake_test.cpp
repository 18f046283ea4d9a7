// Calibration intake: the length and mode table, the accepted flag, and what
// reaches the engine for every accepted form (never a record the blob did not
// fill).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/still_api.h"
#include "calib/calib_blob.h"

namespace {

using Bytes = std::vector<u8>;

// 32 doubles of a plausible two-camera record (38-word order: fx, fy, cx,
// cy, skew, k1..k3, width, height per camera, then the pair's geometry).
std::vector<f64> Record32() {
  // Entries not set below stay 0: the two cameras take 0..9 and 10..19, the pair's geometry sets
  // 20..22 and 26..28, so 23..25 and 29..31 remain zero.
  std::vector<f64> r(32, 0.0);
  const f64 cam[2][10] = {{1500, 1502, 2000, 1500, 0, 0.05, -0.1, 0.02, 400000, 300000},
                          {1300, 1301, 1630, 1224, 0, 0.03, -0.05, 0.01, 326400, 244800}};
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 10; ++i) r[10 * c + i] = cam[c][i];
  r[20] = 0.01;
  r[21] = -0.02;
  r[22] = 0.005;
  r[26] = -12.5;
  r[27] = 0.3;
  r[28] = 0.1;
  return r;
}

// Wraps the record as bytes: 32 doubles of 8 bytes make the 256 that the writer is told.
Bytes Container() {
  const std::vector<f64> r = Record32();
  Bytes raw(256), out(CALI_CONTAINER_SIZE);
  std::memcpy(raw.data(), r.data(), 256);
  EXPECT_EQ(CaliContainer_WriteOne(CALI_TYPE_C1, raw.data(), 256, out.data()), VL_OK);
  return out;
}

// The raw body: floats in the 38-word order.
Bytes Raw(size_t length) {
  const std::vector<f64> r = Record32();
  // The fill loop ends at byte 4 + 4 * 31 + 4 = 132 in the shifted form, so the buffer holds at
  // least that much whatever length is asked for.
  Bytes b(length < 132 ? 132 : length, 0);
  // Only the 4112-byte form starts its floats at byte 4; the others start at 0.
  const size_t at = length == 4112 ? 4 : 0;
  for (int i = 0; i < 32; ++i) {
    const f32 v = static_cast<f32>(r[i]);
    std::memcpy(b.data() + at + 4 * i, &v, 4);
  }
  // Cuts a short request after the fill: length 120 keeps the first 30 of the 32 floats.
  b.resize(length);
  return b;
}

// The 512-byte module form of the converter (focal lengths at 12 and 40).
Bytes Module() {
  Bytes b(512, 0);
  const f32 fa = 1500.0f, fb = 1320.0f;
  std::memcpy(b.data() + 12, &fa, 4);
  std::memcpy(b.data() + 40, &fb, 4);
  const i16 pp[2] = {2000, 1500};
  std::memcpy(b.data() + 16, pp, 4);
  std::memcpy(b.data() + 44, pp, 4);
  return b;
}

// The engine's spread of 24 values over the 30-float layout.
CalibRecord30 Spread(const f32* v) {
  // Slots 11..13 and 19..21 have no source value and stay 0. The shifts are 0, 3 and 6: v[11]
  // lands in 14, v[16] in 22 and v[20] in 26, the last two being the focal lengths tested in
  // ExpectEngineHolds.
  CalibRecord30 r;
  for (f32& x : r.afVal) x = 0.0f;
  for (int i = 0; i <= 10; ++i) r.afVal[i] = v[i];
  for (int i = 11; i <= 15; ++i) r.afVal[i + 3] = v[i];
  for (int i = 16; i <= 23; ++i) r.afVal[i + 6] = v[i];
  return r;
}

struct Handle {
  void* h = nullptr;
  Handle() { EXPECT_EQ(QTX_VLIM_Init_W(&h, 1), VL_OK); }
  ~Handle() { QTX_VLIM_Uninit_W(&h); }
  StillApiCtx* c() const { return static_cast<StillApiCtx*>(h); }
};

void ExpectEngineHolds(const StillApiCtx* c, const CalibRecord30& want) {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_NE(c->job->engine->calib, nullptr);
  for (int i = 0; i < 30; ++i) EXPECT_FLOAT_EQ(c->job->engine->calib->afVal[i], want.afVal[i]) << i;
  for (int i = 0; i < 30; ++i) EXPECT_FLOAT_EQ(c->job->engine->adaptedCalib->afVal[i], want.afVal[i]) << i;
  // Focal lengths of both cameras are there: the engine never rectifies
  // from zeros.
  EXPECT_GT(c->job->engine->calib->afVal[22], 10.0f);
  EXPECT_GT(c->job->engine->calib->afVal[26], 10.0f);
}

}  // namespace

TEST(CalibIntake, LengthAndModeTable) {
  struct Case {
    i32 mode;
    u64 swap;
    size_t length;
    i32 want;
  };
  // Mode 0 takes 2048, 512 and 4112 bytes, mode 1 only 512, and swapping changes neither. 2047 and
  // 2049 show that the container's length must match exactly.
  const Case cases[] = {{0, 0, 2048, VL_OK}, {0, 1, 2048, VL_OK},   {0, 0, 512, VL_OK},   {0, 1, 512, VL_OK},
                        {0, 0, 4112, VL_OK}, {0, 1, 4112, VL_OK},   {1, 0, 512, VL_OK},   {1, 1, 512, VL_OK},
                        {0, 0, 2047, 3},     {0, 0, 2049, 3},       {0, 0, 120, 3},       {1, 0, 2048, 3},
                        {1, 0, 4112, 3},     {2, 0, 2048, 3},       {-1, 0, 512, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << k.mode << " swap " << k.swap << " length " << k.length);
    Bytes blob = k.length == 2048 ? Container() : (k.mode == 1 ? Module() : Raw(k.length));
    // Matters for mode 1 with 4112 bytes: Module() gives 512, and zeros fill the rest. It must
    // come before the DataBlob is made, since growing the vector can move its data.
    blob.resize(k.length);
    DataBlob d{blob.data(), static_cast<u32>(blob.size())};
    CalibRecord30 out{};
    f32 v24[24];
    i32 size = 0;
    // Starts at neither 0 nor 1, so the check below proves that the parser wrote the flag on
    // success and on refusal.
    u64 parsed = 7;
    EXPECT_EQ(CaliData_Parse(&d, &out, k.mode, k.swap, &parsed, v24, &size), k.want);
    EXPECT_EQ(parsed, k.want == VL_OK ? 1u : 0u);
    if (k.want == VL_OK) {
      // 120 bytes are 30 floats, expected only for the unswapped container in mode 0; every other
      // accepted form gives 24 floats, 96 bytes.
      EXPECT_EQ(size, k.mode == 0 && k.length == 2048 && !k.swap ? 120 : 96);
    }
  }
}

TEST(CalibIntake, NullArgumentsLeaveTheFlag) {
  Bytes blob = Container();
  // The length is a valid one, so only the null pointer can cause the refusal.
  DataBlob noData{nullptr, 2048};
  CalibRecord30 out{};
  // Preset to 1 and still 1 at the end: a null argument leaves the flag alone, whereas a wrong
  // length clears it.
  u64 parsed = 1;
  EXPECT_EQ(CaliData_Parse(&noData, &out, 0, 0, &parsed, nullptr, nullptr), VL_BAD_ARG);
  EXPECT_EQ(CaliData_Parse(nullptr, &out, 0, 0, &parsed, nullptr, nullptr), VL_BAD_ARG);
  DataBlob d{blob.data(), 2048};
  EXPECT_EQ(CaliData_Parse(&d, nullptr, 0, 0, &parsed, nullptr, nullptr), VL_BAD_ARG);
  EXPECT_EQ(parsed, 1u);
  Handle h;
  h.c()->calibParsed = 1;
  EXPECT_EQ(QTX_VLIM_SetCaliData_W(h.h, &noData), VL_BAD_ARG);
  EXPECT_EQ(h.c()->calibParsed, 1u);
  EXPECT_EQ(QTX_VLIM_SetCaliData_W(h.h, nullptr), VL_BAD_ARG);
}

TEST(CalibIntake, ContainerReachesTheEngineAsThirtyFloats) {
  Handle h;
  Bytes blob = Container();
  CalibRecord30 want{};
  ASSERT_EQ(CaliData_ParseTo30f(blob.data(), &want), VL_OK);
  DataBlob d{blob.data(), 2048};
  EXPECT_EQ(QTX_VLIM_SetCaliData_W(h.h, &d), VL_OK);
  EXPECT_EQ(h.c()->calibParsed, 1u);
  EXPECT_EQ(h.c()->calibApplied, 1u);
  ExpectEngineHolds(h.c(), want);
  // A refused blob afterwards clears the accepted flag and keeps the engine's record.
  Bytes shortBlob(2047, 0);
  DataBlob s{shortBlob.data(), 2047};
  EXPECT_EQ(QTX_VLIM_SetCaliData_W(h.h, &s), VL_UNSUPPORTED);
  EXPECT_EQ(h.c()->calibParsed, 0u);
  // This flag goes with the record the engine holds, not with the last blob offered, so it
  // outlives the refusal.
  EXPECT_EQ(h.c()->calibApplied, 1u);
  ExpectEngineHolds(h.c(), want);
}

// The raw, swapped and converted forms hand the engine the parser's 24
// values (through the 96-byte intake of the engine), not a zeroed record.
TEST(CalibIntake, OtherFormsReachTheEngineAsTheParserMadeThem) {
  struct Case {
    const char* what;
    i32 mode;
    u64 swap;
    size_t length;
  };
  const Case cases[] = {{"raw 512", 0, 0, 512},          {"raw 512 swapped", 0, 1, 512},
                        {"raw 4112", 0, 0, 4112},        {"container swapped", 0, 1, 2048},
                        {"module form", 1, 0, 512},      {"module form swapped", 1, 1, 512}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes blob = k.length == 2048 ? Container() : (k.mode == 1 ? Module() : Raw(k.length));
    f32 v[24];
    if (k.mode == 1) {
      Bytes container(CALI_CONTAINER_SIZE, 0);
      // The swap is applied during conversion, so the plain tagged parser reads the result in both
      // module cases.
      ASSERT_EQ(CaliData_Convert512(blob.data(), 512, k.swap ? 1 : 0, container.data(), 2048), VL_OK);
      f64 d[24];
      ASSERT_EQ(CaliData_ParseTagged(container.data(), 2048, d), VL_OK);
      for (int i = 0; i < 24; ++i) v[i] = static_cast<f32>(d[i]);
    } else if (k.length == 2048) {
      f64 d[24];
      ASSERT_EQ(CaliData_ParseTaggedSwapped(blob.data(), 2048, d), VL_OK);
      // The tagged parsers give doubles; the engine's record is compared as floats.
      for (int i = 0; i < 24; ++i) v[i] = static_cast<f32>(d[i]);
    } else {
      ASSERT_EQ((k.swap ? CaliData_ParseRawSwapped : CaliData_ParseRaw)(blob.data(), static_cast<i32>(k.length), v),
                VL_OK);
    }
    Handle h;
    // Mode and swap are fields of the handle, not arguments of the call, so they are set before
    // the blob is handed over.
    h.c()->calibMode = k.mode;
    h.c()->calibSwap = k.swap;
    DataBlob d{blob.data(), static_cast<u32>(blob.size())};
    EXPECT_EQ(QTX_VLIM_SetCaliData_W(h.h, &d), VL_OK);
    EXPECT_EQ(h.c()->calibSize, 96);
    ExpectEngineHolds(h.c(), Spread(v));
  }
}

TEST(CalibIntake, ImplausibleBlobIsRefused) {
  Handle h;
  // 512 bytes is an accepted length in modes 0 and 1, so the refusal has to come from the
  // contents.
  Bytes blob(512, 0);  // no focal lengths at all
  DataBlob d{blob.data(), 512};
  EXPECT_NE(QTX_VLIM_SetCaliData_W(h.h, &d), VL_OK);
  EXPECT_EQ(h.c()->calibParsed, 0u);
  // Nothing was accepted earlier on this handle, so there is no record to keep and the pointer
  // stays null.
  EXPECT_EQ(h.c()->job->engine->calib, nullptr);
  EXPECT_EQ(h.c()->calibApplied, 0u);
}

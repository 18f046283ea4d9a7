// Opening and closing a still-image handle (every failure unwinding), the
// fixed exports and the setters' checks and effects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/still_api.h"
#include "face/face_types.h"
#include "platform/mmem.h"
#include "support/fixtures.h"

namespace {

// Reads the context behind the opaque handle, so that a test can check what a setter really stored
// and not just the code it answered. The cast checks nothing: the handle must come from a
// successful QTX_VLIM_Init_W and must not be read after its closing.
StillApiCtx* Ctx(void* h) { return static_cast<StillApiCtx*>(h); }

// Opens a handle for one test and closes it at scope end. A constructor cannot use ASSERT, so
// after a failed opening the test goes on with whatever h holds. Do not copy a Handle: both
// destructors would close the same context.
struct Handle {
  void* h = nullptr;
  explicit Handle(i32 mode = 1) { EXPECT_EQ(QTX_VLIM_Init_W(&h, mode), VL_OK); }
  ~Handle() { QTX_VLIM_Uninit_W(&h); }
};

}  // namespace

TEST(StillHandle, OpensWithItsDefaults) {
  Handle a;
  ASSERT_NE(a.h, nullptr);
  const StillApiCtx* c = Ctx(a.h);
  EXPECT_NE(c->job->engine, nullptr);
  EXPECT_EQ(c->calibFloatCount, 38);
  EXPECT_FLOAT_EQ(c->scale, 1.4f);
  // The default is expected twice, in the context and in the engine, so changing it in one place
  // alone fails here.
  EXPECT_FLOAT_EQ(c->job->engine->scale, 1.4f);
  EXPECT_EQ(c->shine1, 3);
  EXPECT_EQ(c->shine2, 35);
  EXPECT_FLOAT_EQ(c->filterIntensity, 1.0f);
  EXPECT_EQ(c->job->engine->netId, 12);
  EXPECT_NE(c->job->faces.rects, nullptr);
  EXPECT_NE(c->job->faces.codes, nullptr);
  EXPECT_NE(c->night, nullptr);
  ASSERT_NE(c->nightParams, nullptr);
  EXPECT_EQ(c->nightParams->iRefIndex, -10);
  ASSERT_NE(c->job->subject, nullptr);
  EXPECT_NE(c->job->subject->ctx, nullptr);
  EXPECT_EQ(c->job->subject->result.count, 0);
  EXPECT_NE(c->job->headDet, nullptr);
  EXPECT_EQ(c->job->headBoxes.count, 0);
  EXPECT_EQ(c->job->engine->mode, 1);
  // Opened while the first handle is still alive, so two handles have to coexist.
  Handle b(2);
  EXPECT_EQ(Ctx(b.h)->job->engine->mode, 2);
}

TEST(StillHandle, BadModesAndNullPointers) {
  for (i32 mode : {0, 3, -1}) {
    // A non-null start value that is never dereferenced: only a refusal that writes the out
    // pointer can turn it into null.
    void* h = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(QTX_VLIM_Init_W(&h, mode), VL_BAD_ARG) << mode;
    EXPECT_EQ(h, nullptr);
  }
  EXPECT_EQ(QTX_VLIM_Init_W(nullptr, 1), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_Uninit_W(nullptr), VL_OK);
  void* none = nullptr;
  EXPECT_EQ(QTX_VLIM_Uninit_W(&none), VL_OK);
  void* h = nullptr;
  ASSERT_EQ(QTX_VLIM_Init_W(&h, 1), VL_OK);
  EXPECT_EQ(QTX_VLIM_Uninit_W(&h), VL_OK);
  EXPECT_EQ(h, nullptr);
  // The first closing has nulled the caller's pointer, so the second one meets the same case as
  // &none above.
  EXPECT_EQ(QTX_VLIM_Uninit_W(&h), VL_OK);
}

// Every allocation of the opening failing in turn: the answer is the failing
// creation's own code, VL_NO_MEMORY, QHD_ERR_MEMORY from the head detector,
// SUBJECT_NET_REFUSED from a subject network the CNN engine could not build
// or, for memory the face detector's tables could not get, FACE_ERR_TABLE
// (or the opening succeeds without the tolerated night engine),
// the handle is null after a failure, and nothing stays allocated (the leak
// checker of the sanitizer build sees every block).
TEST(StillHandle, EveryFailedAllocationUnwinds) {
  long total = 0;
  {
    void* h = nullptr;
    // With 0 no allocation fails and the guard only counts. The count is read before the closing,
    // so it covers the opening alone.
    vltest::AllocFailure count(0);
    ASSERT_EQ(QTX_VLIM_Init_W(&h, 1), VL_OK);
    total = count.Count();
    QTX_VLIM_Uninit_W(&h);
  }
  // The subject detector is the last creation: the opening's last
  // allocations are its own.
  long subject = 0;
  {
    SubjectDetCtx* s = nullptr;
    vltest::AllocFailure count(0);
    ASSERT_EQ(SubjectDet_Create(0, &s), VL_OK);
    // Measured, like the total, so the ranges below follow when the number of allocations changes.
    subject = count.Count();
    SubjectDet_Destroy(0, &s);
  }
  ASSERT_GT(subject, 0);
  ASSERT_GT(total, subject);
  int failures = 0, tableFailures = 0, headFailures = 0, subjectFailures = 0;
  // Allocations are numbered from 1. The round past total lets the loop reach an opening in which
  // nothing fails.
  for (long nth = 1; nth <= total + 1; ++nth) {
    void* h = reinterpret_cast<void*>(0x1);
    i32 rc;
    {
      // The guard covers this one call, so the checks and the closing below run with normal
      // allocation.
      vltest::AllocFailure fail(nth);
      rc = QTX_VLIM_Init_W(&h, 1);
    }
    if (rc == VL_OK) {
      ASSERT_NE(h, nullptr);
      // The night engine and its parameter block may be missing; nothing else.
      EXPECT_NE(Ctx(h)->job->engine, nullptr);
      EXPECT_NE(Ctx(h)->job->subject, nullptr);
      EXPECT_NE(Ctx(h)->job->headDet, nullptr);
      // The EXPECT above does not stop the test, so the pointer is tested again before it is
      // followed.
      if (Ctx(h)->job->subject) {
        EXPECT_NE(Ctx(h)->job->subject->ctx, nullptr);
      }
      // Must be read before the closing, which ends the context's life. It tells the two kinds of
      // success apart: a tolerated night failure moves on to the next allocation, a complete
      // handle ends the loop.
      const bool nightPartial = Ctx(h)->night == nullptr || Ctx(h)->nightParams == nullptr;
      QTX_VLIM_Uninit_W(&h);
      if (!nightPartial) break;  // the nth allocation lies past the opening
      continue;
    }
    ++failures;
    if (rc == FACE_ERR_TABLE) ++tableFailures;
    if (rc == QHD_ERR_MEMORY) ++headFailures;
    // With a total of 20 and 5 of them the subject detector's, rounds 16 to 20 land here. They are
    // held to a narrower set of codes than the other rounds.
    if (nth > total - subject) {
      ++subjectFailures;
      EXPECT_TRUE(rc == VL_NO_MEMORY || rc == SUBJECT_NET_REFUSED) << nth << ": " << rc;
    }
    EXPECT_TRUE(rc == VL_NO_MEMORY || rc == FACE_ERR_TABLE || rc == QHD_ERR_MEMORY || rc == SUBJECT_NET_REFUSED)
        << nth << ": " << rc;
    EXPECT_EQ(h, nullptr) << nth;
  }
  // A lower bound, so that a loop ending early cannot pass unnoticed while added allocations do no
  // harm.
  EXPECT_GE(failures, 8);
  // The face detector is made by the opening: its table memory fails too.
  EXPECT_GE(tableFailures, 1);
  // So is the head detector, with its own code.
  EXPECT_GE(headFailures, 1);
  // None of the subject detector's failures may be tolerated: one that still gave an open handle
  // would leave this sum short.
  EXPECT_EQ(subjectFailures, subject);
}

TEST(StillHandle, FixedExports) {
  const VersionInfo* v = QTX_VLIM_GetVersion_W();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->iMajor, 1);
  EXPECT_EQ(v->iMinor, 2);
  EXPECT_EQ(v->iBuild, 12523);
  EXPECT_EQ(v->iRevision, 178);
  EXPECT_STREQ(v->pszVersion, "Qentrix_Vorlune_1.3.125235020.178_#21083-11-B2854");
  EXPECT_STREQ(v->pszBuildDate, "10/18/2019");
  EXPECT_EQ(QTX_BuildDeviceKernelBin(), VL_UNSUPPORTED);
  Handle a;
  EXPECT_EQ(QTX_VLIM_GetDefaultParam_W(a.h, nullptr), VL_OK);
  u8 bytes[4] = {1, 2, 3, 4};
  DataBlob k{bytes, 4};
  // A well-formed blob gets past the argument checks and is answered with VL_NO_ENGINE, while the
  // malformed calls below get VL_BAD_ARG.
  EXPECT_EQ(QTX_VLIM_SetOCLKernel_W(a.h, &k), VL_NO_ENGINE);
  EXPECT_EQ(QTX_VLIM_SetOCLKernel_W(nullptr, &k), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetOCLKernel_W(a.h, nullptr), VL_BAD_ARG);
  // Each blob breaks one condition only, so the length and the pointer both have to be checked.
  DataBlob empty{bytes, 0}, noData{nullptr, 4};
  EXPECT_EQ(QTX_VLIM_SetOCLKernel_W(a.h, &empty), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetOCLKernel_W(a.h, &noData), VL_BAD_ARG);
}

// The OpenMP switch is set for the runtime, but a value the host chose stays.
TEST(StillHandle, LeavesTheHostsOpenMpSettingAlone) {
  // The last argument makes setenv overwrite, so the test does not depend on the environment it
  // was started in.
  setenv("KMP_DUPLICATE_LIB_OK", "FALSE", 1);
  { Handle a; }
  EXPECT_STREQ(getenv("KMP_DUPLICATE_LIB_OK"), "FALSE");
  unsetenv("KMP_DUPLICATE_LIB_OK");
  { Handle a; }
  // The environment belongs to the process, so the value is still there after the handle has been
  // closed.
  EXPECT_STREQ(getenv("KMP_DUPLICATE_LIB_OK"), "TRUE");
}

TEST(StillSetters, StoreAndCheck) {
  Handle a;
  StillApiCtx* c = Ctx(a.h);
  // The order is main width, main height, aux width, aux height. Checking the first and the last
  // entry catches a shifted or swapped store.
  const i32 info[4] = {4000, 3000, 3264, 2448};
  EXPECT_EQ(QTX_VLIM_SetCameraImageInfo_W(a.h, info), VL_OK);
  EXPECT_EQ(c->refMainWidth, 4000);
  EXPECT_EQ(c->refAuxHeight, 2448);
  EXPECT_EQ(QTX_VLIM_SetCameraImageInfo_W(a.h, nullptr), VL_BAD_ARG);

  // Code 3 is stored as 270. Code 4 is answered with VL_OK as well, and the field still reads 270,
  // so the return code alone does not show that a roll was taken over.
  EXPECT_EQ(QTX_VLIM_SetCameraRoll_W(a.h, 3), VL_OK);
  EXPECT_EQ(c->cameraRoll, 270);
  EXPECT_EQ(QTX_VLIM_SetCameraRoll_W(a.h, 4), VL_OK);
  EXPECT_EQ(c->cameraRoll, 270);

  // The value is a percentage stored as a factor: 70 gives 0.7. It is not capped at 100, as 250
  // gives 2.5.
  EXPECT_EQ(QTX_VLIM_SetFilterIntensity_W(a.h, 70), VL_OK);
  EXPECT_FLOAT_EQ(c->filterIntensity, 0.7f);
  EXPECT_EQ(QTX_VLIM_SetFilterIntensity_W(a.h, 250), VL_OK);
  EXPECT_FLOAT_EQ(c->filterIntensity, 2.5f);

  EXPECT_EQ(QTX_VLIM_SetFullWeakBlur_W(a.h, 4), VL_OK);
  EXPECT_EQ(c->blurMode, 4);
  // 4 is still accepted and 5 is refused, which pins the upper end of the range.
  EXPECT_EQ(QTX_VLIM_SetFullWeakBlur_W(a.h, 5), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetFilterMode_W(a.h, 12), VL_OK);
  EXPECT_EQ(QTX_VLIM_SetFilterMode_W(a.h, 13), VL_BAD_ARG);
  // Read after the refused 13: the check has to come before the store, so the earlier 12 survives.
  EXPECT_EQ(c->filterMode, 12);

  // The export's numbers are not the engine's: 1 becomes 4 and 0 stays 0. An unknown mode is
  // VL_UNSUPPORTED here, not VL_BAD_ARG as with the blur and filter modes.
  EXPECT_EQ(QTX_VLIM_SetRefocusEffectMode_W(a.h, 1), VL_OK);
  EXPECT_EQ(c->job->engine->effectMode, 4);
  EXPECT_EQ(QTX_VLIM_SetRefocusEffectMode_W(a.h, 0), VL_OK);
  EXPECT_EQ(c->job->engine->effectMode, 0);
  EXPECT_EQ(QTX_VLIM_SetRefocusEffectMode_W(a.h, 2), VL_UNSUPPORTED);

  EXPECT_EQ(QTX_VLIM_SetArtBokehDegree_W(a.h, 3), VL_OK);
  EXPECT_EQ(c->job->engine->artDegree, 3);
  EXPECT_EQ(QTX_VLIM_SetArtBokehDegree_W(a.h, 4), VL_BAD_ARG);

  EXPECT_EQ(QTX_VLIM_SetShineParam_W(a.h, 9, 300), VL_OK);
  EXPECT_EQ(c->shine1, 9);  // clamped only when the render hands them over
  EXPECT_EQ(QTX_VLIM_SetNoiseOnOff_W(a.h, 1), VL_OK);
  EXPECT_EQ(QTX_VLIM_SetNoiseLevel_W(a.h, 3), VL_OK);
  EXPECT_EQ(QTX_VLIM_SetCameraID_W(a.h, 1), VL_OK);
  EXPECT_EQ(QTX_VLIM_SetCurrentISO_W(a.h, 1600), VL_OK);
  EXPECT_EQ(c->noiseOn, 1);
  EXPECT_EQ(c->noiseLevel, 3);
  EXPECT_EQ(c->cameraId, 1);
  EXPECT_EQ(c->currentIso, 1600);

  // The two tables differ in sign and size, at index 3 for instance 0.3 against -0.6, so storing
  // the main table as the aux one would be noticed.
  f32 km[11], ka[11];
  for (int i = 0; i < 11; ++i) {
    km[i] = 0.1f * i;
    ka[i] = -0.2f * i;
  }
  EXPECT_EQ(QTX_VLIM_SetDistortionCoef_W(a.h, km, ka), VL_OK);
  EXPECT_EQ(c->job->engine->distortionSet, 1u);
  // 44 bytes are the 11 coefficients at 4 bytes each, expected bit for bit.
  EXPECT_EQ(0, std::memcmp(c->job->engine->distortionAux->afPct, ka, 44));
  EXPECT_EQ(QTX_VLIM_SetDistortionCoef_W(a.h, km, nullptr), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_Reset_W(a.h), VL_OK);
  // A reset of a handle that has just been reset must succeed too.
  EXPECT_EQ(QTX_VLIM_Reset_W(a.h), VL_OK);
}

TEST(StillSetters, ArtMaskOnlyAtFullSize) {
  Handle a;
  // The buffer has the full size from the start, so only the announced width and height differ
  // between the two calls.
  std::vector<u8> plane(142 * 142, 200);
  ImageFrame m{};
  m.uPixFmt = PIXFMT_GRAY8;
  m.iWidth = m.iHeight = 71;
  m.iPitch[0] = 142;
  m.pu8Plane[0] = plane.data();
  // The engine itself would take 71 x 71; the export takes only 142 x 142.
  EXPECT_EQ(QTX_VLIM_SetArtBokehMask_W(a.h, &m), VL_BAD_ARG);
  m.iWidth = m.iHeight = 142;
  EXPECT_EQ(QTX_VLIM_SetArtBokehMask_W(a.h, &m), VL_OK);
  ASSERT_NE(Ctx(a.h)->job->engine->artMask, nullptr);
  // The engine keeps the mask at half the size handed in: 142 becomes 71.
  EXPECT_EQ(Ctx(a.h)->job->engine->artMask->iWidth, 71);
  EXPECT_EQ(QTX_VLIM_SetArtBokehMask_W(a.h, nullptr), VL_BAD_ARG);
}

// A handle whose engine is gone: setters that need it answer their codes,
// the storing ones still work.
TEST(StillSetters, WithoutAnEngine) {
  Handle a;
  StillApiCtx* c = Ctx(a.h);
  // Kept so that it can be put back before the handle closes. The checks in between have to stay
  // EXPECT, because a failing ASSERT would return and skip the restoring line.
  RefocusEngineCtx* keep = c->job->engine;
  c->job->engine = nullptr;
  const i32 info[4] = {1, 1, 1, 1};
  EXPECT_EQ(QTX_VLIM_SetCameraImageInfo_W(a.h, info), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetShineParam_W(a.h, 1, 1), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetRefocusEffectMode_W(a.h, 1), VL_NO_ENGINE);
  EXPECT_EQ(QTX_VLIM_SetArtBokehDegree_W(a.h, 1), VL_NO_ENGINE);
  // There is no common code for a missing engine: these two answer VL_UNSUPPORTED, the effect mode
  // and the art degree VL_NO_ENGINE, and the camera information, shine and reset VL_BAD_ARG.
  EXPECT_EQ(QTX_VLIM_SetCameraRoll_W(a.h, 1), VL_UNSUPPORTED);
  EXPECT_EQ(QTX_VLIM_SetFullWeakBlur_W(a.h, 1), VL_UNSUPPORTED);
  EXPECT_EQ(QTX_VLIM_Reset_W(a.h), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetNoiseOnOff_W(a.h, 1), VL_OK);
  EXPECT_EQ(QTX_VLIM_SetFilterMode_W(a.h, 2), VL_OK);
  EXPECT_EQ(QTX_VLIM_SetCurrentISO_W(a.h, 10), VL_OK);
  u8 b[4] = {0};
  DataBlob k{b, 4};
  // Without an engine this is VL_BAD_ARG; the same kind of blob gets VL_NO_ENGINE when the engine
  // is there.
  EXPECT_EQ(QTX_VLIM_SetOCLKernel_W(a.h, &k), VL_BAD_ARG);
  c->job->engine = keep;
}

TEST(StillSetters, NullHandleEverywhere) {
  // Non-null arrays, so that a refusal of the calls taking them does not stem from a missing
  // array.
  const i32 info[4] = {1, 1, 1, 1};
  f32 k[11] = {0};
  EXPECT_EQ(QTX_VLIM_SetCameraImageInfo_W(nullptr, info), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetDistortionCoef_W(nullptr, k, k), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_Reset_W(nullptr), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetShineParam_W(nullptr, 1, 1), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetRefocusEffectMode_W(nullptr, 0), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetArtBokehMask_W(nullptr, nullptr), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetArtBokehDegree_W(nullptr, 0), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetNoiseOnOff_W(nullptr, 0), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetNoiseLevel_W(nullptr, 0), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetCameraRoll_W(nullptr, 0), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetFullWeakBlur_W(nullptr, 0), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetFilterMode_W(nullptr, 0), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetFilterIntensity_W(nullptr, 0), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetCameraID_W(nullptr, 0), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetCurrentISO_W(nullptr, 0), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_SetCaliData_W(nullptr, nullptr), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_CalcDisparityData_W(nullptr, nullptr, nullptr, nullptr), VL_BAD_ARG);
  i32 size = 0;
  EXPECT_EQ(QTX_VLIM_GetDisparityDataSize_W(nullptr, &size), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_GetDisparityData_W(nullptr, nullptr), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_Process_W(nullptr, nullptr, 0, nullptr, nullptr, nullptr), VL_BAD_ARG);
}

// The still family's HDR pass: the handle's HDR wrapper (the engine, the
// working memory it runs in, the face list it is handed) and the steps of
// QTX_VLIM_HDRProcess_W behind the export.
#ifndef VORLUNE_API_HDR_EXPORT_H
#define VORLUNE_API_HDR_EXPORT_H

#include "api/still_api.h"
#include "hdrpipe/hdr_engine.h"

// The engine's working memory: one heap block with a manager over it. Its
// pages are touched only as the pass hands them out.
#define HDR_SESSION_BLOCK_BYTES 524288000u
#define HDR_SESSION_MAX_FACES 10
// The export copies at most this many frame descriptors for the engine.
#define HDR_SESSION_MAX_FRAMES 6

// Defaults of the caller's HDR parameters.
#define HDR_DEFAULT_TONE_LENGTH 20
#define HDR_DEFAULT_BRIGHTNESS (-10)
#define HDR_DEFAULT_TONE_SATURATION 0
#define HDR_DEFAULT_CURVE_HIGHLIGHT 30
// Ghost threshold offset handed to the engine in every run.
#define HDR_SESSION_PERFORMANCE 6

typedef struct HdrSession {
  void* block;           // HDR_SESSION_BLOCK_BYTES from the process heap
  MemHandle mem;         // the manager over block
  HdrContext* engine;
  u64 words[2];          // handed to the engine at every run (0)
  HdrFaceList faces;     // arrays of HDR_SESSION_MAX_FACES, overwritten by every run
  i64 mode;              // 0 or 0x100
} HdrSession;

// Makes a wrapper with its block, manager, face arrays and engine; the mode
// word is `mode` when it is 0 or 0x100, else 0. VL_OK with *out set;
// VL_BAD_ARG for a null out; VL_NO_MEMORY when the wrapper, the block, the
// manager or the arrays cannot be made; the engine creation's code. On a
// failure nothing is left and *out is untouched.
i32 HdrSession_Create(HdrSession** out, i64 mode);
// Releases the engine, the arrays, the manager, the block and the wrapper and
// clears *session. The engine destroy's answer; VL_NO_ENGINE when the wrapper
// held no engine; VL_OK for a null or empty pointer.
i32 HdrSession_Destroy(HdrSession** session);
// The engine's handle check (HDR_ERR_MAGIC for a wrapper without a sound
// engine).
i32 HdrSession_Check(const HdrSession* s);
// Copies the faces of src into dst's arrays (HDR_SESSION_MAX_FACES of them):
// at most that many; none when src has no face, an array is missing, or any
// face used has a negative coordinate, right not above left, bottom not above
// top or a negative code. Answers the count stored in dst.
i32 HdrFaceList_Copy(HdrFaceList* dst, const HdrFaceList* src);
// One run: the parameters of the caller's record and the session, the faces
// (null: none), then the engine's process on `count` descriptors.
i32 HdrSession_Run(HdrSession* s, ImageFrame* frames, u32 count, ImageFrame* output, const HdrParam* param,
                   const HdrFaceList* faces);
// The run's engine parameters from the caller's record and the session.
HdrProcParam HdrSession_ProcParam(const HdrSession* s, const HdrParam* param);

#endif

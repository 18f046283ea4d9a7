// The HDR engine's entry layer: version, create and destroy of the context,
// caller-supplied faces, the handle check and the process entry that hands
// two exposures to the two-frame process; the context's working state; the
// constant sRGB curve tables; one mask operation several stages share.
//
// Calling order of the export layer: HdrEngine_GetVersion, HdrEngine_Create;
// per call HdrEngine_CheckHandle, HdrEngine_SetFaces, HdrEngine_Process;
// finally HdrEngine_Destroy. Each process call allocates and releases its own
// work buffers; only the face list is carried from one call to the next.
#ifndef VORLUNE_HDRPIPE_HDR_ENGINE_H
#define VORLUNE_HDRPIPE_HDR_ENGINE_H

#include "hdrpipe/hdr_thread.h"
#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HDR_CONTEXT_MAGIC 2333u

// Status codes of the engine beyond the image operations' 0, 2, 3, 4.
enum HdrEngineStatus {
  HDR_OK = 0,
  HDR_ERR_ARG = 2,
  HDR_ERR_FORMAT = 3,
  HDR_ERR_NOMEM = 4,
  HDR_ERR_MAGIC = 21,          // the context's magic is not HDR_CONTEXT_MAGIC
  HDR_ERR_INPUT_FORMAT = 22,   // frame 0 is neither NV12 nor NV21
  HDR_ERR_THREAD = 8193        // a thread or an event could not be created
};

// Mode words HdrEngine_Process accepts in lGhostLevel.
enum HdrModeWord {
  HDR_MODE_0 = 0,
  HDR_MODE_100 = 0x100,
  HDR_MODE_200 = 0x200,
  HDR_MODE_400 = 0x400,
  HDR_MODE_600 = 0x600
};

// Caller-owned parameters, nine i64 slots copied whole into the context.
typedef struct HdrProcParam {
  i64 lToneLength;       // local tone-mapping strength (default 20)
  i64 lBrightness;       // gamma setting of the low-resolution tone pass (default -10)
  i64 lToneSaturation;   // colour saturation in percent (default 0): the saturation curve
  i64 lCurveContrast;    // not read by the two-frame process
  i64 lCurveShadow;      // not read by the two-frame process
  i64 lCurveMid;         // not read by the two-frame process
  i64 lCurveHighlight;   // contrast setting of the low-resolution tone pass (default 30)
  i64 lPerformance;      // ghost threshold offset of the fusion mask pass (6)
  i64 lGhostLevel;       // mode word: 0, 0x100, 0x200, 0x400 or 0x600
} HdrProcParam;

// Caller-owned faces; the context keeps a copy of the three words, not of the
// arrays. Orientation codes: 1 upright, 2 and 3 a quarter turn, 4 upside down.
typedef struct HdrFaceList {
  i64 count;           // an i32 held in a 64-bit slot
  IntRect* rects;      // face boxes in input-frame pixels (right, bottom exclusive)
  i32* orientations;   // one code per face
} HdrFaceList;

// The face thread's result (small-scale coordinates).
typedef struct HdrFaceInfo {
  i32 count;
  i32 orientation;     // of the first face (1 .. 4 when set)
  IntRect box;         // of the first face
} HdrFaceInfo;

// A cell grid over the input frame: cells of cellW x cellH pixels (shift when
// the size is a power of two), cols x rows cells, padded by one on every side.
typedef struct HdrGridSize {
  i32 cellW;
  i32 cellH;
  i32 shift;
  i32 cols;
  i32 rows;
  i32 paddedCols;
  i32 paddedRows;
} HdrGridSize;

struct HdrFeatureSet;
struct HdrWarpJob;
struct HdrFaceJob;
struct HdrChromaJob;

// One context per engine instance, zero-filled by HdrEngine_Create. Index i of
// the per-frame fields is the caller's frame i; brightIndex (R) names the
// reference frame, darkIndex (K) the other one.
typedef struct HdrContext {
  u32 magic;                      // HDR_CONTEXT_MAGIC in a live context
  ImageFrame* frames;             // the caller's input frames of the current call
  i32 frameCount;
  ImageFrame* refFrame;           // the reference frame of the current call
  HdrProcParam param;
  u64 callerWord;                 // stored, not used by the two-frame process
  HdrFaceList faces;              // set by HdrEngine_SetFaces
  const u16* srgbDecode8;         // the constant curve tables below
  const u16* srgbDecode10;
  const u8* srgbEncode12;

  // Working state of the two-frame process, set afresh by every call.
  i32 scaleFactor;                // 8
  i32 scaleShift;                 // 3
  HdrGridSize gridSize;           // 32-pixel cells
  HdrGridSize warpGridSize;       // 256-pixel cells
  ImageFrame* refOutput;          // the caller's output, or frame 0 when sizes differ
  i32 brightIndex;
  i32 darkIndex;

  ImageFrame* workImage[2];       // S(i): 0x604, frame i reduced by 8
  ImageFrame* matchedImage[2];    // W(i): W(K) the matched, registered dark image
  u32* lumaHist[2];               // H(i): 256 bins
  f64 meanLevel[2];               // M(i): mean linear luma
  i16* cellGrid[2];               // G(i): (gw + 2) x (gh + 2) storage, gw x gh filled
  f32* pointX[2];                 // P(i): 128 each
  f32* pointY[2];
  u64* pointFlag[2];              // T(i): 128
  i32* warpGridX[2];              // DX(i), DY(i): (cw + 2) x (ch + 2)
  i32* warpGridY[2];
  ImageFrame* baseWeight[2];      // A(i): 0x701
  ImageFrame* fusionWeight[2];    // B(i): 0x701
  ImageFrame* diffImage[2];       // D(i): 0x604, differences offset by 128
  u64 regFailed[2];               // RF(i)
  IntRect validRect[2];           // V(i)

  i32 pointCount;                 // n
  u8* matchCurve;                 // Lf (dark to reference), 256; one 512-byte block
  u8* matchCurveInv;              // Li (reference to dark), 256, inside the same block
  ImageFrame* toneOutput;         // F: 0x604
  ImageFrame* fusedLuma;          // 0xC01
  i16* coefA;                     // CA, ws x hs
  i16* coefB;                     // CB, ws x hs
  ImageFrame* faceMaskA;          // 0x701, zero-filled at the start
  ImageFrame* faceMaskB;
  HdrFaceInfo faceInfo;
  ImageFrame* darkPreferMask;     // 0x701 each
  ImageFrame* brightPreferMask;
  ImageFrame* darkPreferSoft;
  ImageFrame* brightPreferSoft;
  ImageFrame* ghostDiff;
  u8* saturationCurve;            // 4096: 12-bit chroma to 8 bits
  u16 refCurve[256];              // entry i = i
  u16 gainCurve[256];             // entry i = (3 i) >> 1
  i32 darkHighLevel;
  ImageFrame* warpedDark;         // registered full-resolution dark frame
  struct HdrFeatureSet* featureSet;

  u64 warpThread;
  struct HdrWarpJob* warpJob;
  u64 faceThread;
  SyncEvent* faceThreadEvent;
  struct HdrFaceJob* faceThreadRecord;
  void* faceThreadBlock;
  MemHandle faceThreadMem;
  u64 chromaThread;
  struct HdrChromaJob* chromaJob;
  void* chromaThreadBlock;
  MemHandle chromaThreadMem;

  // Results of the fusion mask pass that the later fusion passes read.
  ImageFrame* cnnMask;            // 0x701 at the working size, zero when no face was found
  i32 highlightGhostFlag;         // 1: a ghost region with clipped bright cells was kept for the bright frame
} HdrContext;

// Constant sRGB curves (entries rounded to nearest):
//   srgbDecode8[i]  = 4095 decode(i / 255)    8-bit to 12-bit linear
//   srgbDecode10[i] = 4095 decode(i / 1023)   10-bit to 12-bit linear
//   srgbEncode12[i] = 255 encode(i / 4095)    12-bit linear to 8-bit
extern const u16 srgbDecode8[256];
extern const u16 srgbDecode10[1024];
extern const u8 srgbEncode12[4096];

// Fills the static version record on every call and returns it.
const VersionInfo* HdrEngine_GetVersion(void);
// HDR_OK with *out the new context; HDR_ERR_NOMEM (*out untouched).
i64 HdrEngine_Create(MemHandle mem, HdrContext** out);
// HDR_ERR_MAGIC (nothing freed) or HDR_OK; frees only the context itself.
i64 HdrEngine_Destroy(MemHandle mem, HdrContext* ctx);
// Copies the list's three words; a null list keeps the stored one.
i64 HdrEngine_SetFaces(HdrContext* ctx, const HdrFaceList* faces);
i64 HdrEngine_CheckHandle(const HdrContext* ctx);
// HDR_ERR_MAGIC; HDR_ERR_ARG for a mode word other than the five accepted
// (checked first) or a frame count other than 2; else the two-frame process's
// status. The first caller word is stored, the second dropped.
i64 HdrEngine_Process(MemHandle mem, HdrContext* ctx, ImageFrame* frames, u32 count, ImageFrame* output,
                      const HdrProcParam* param, u64 callerWord, u64 unusedWord);
// The two-frame process behind HdrEngine_Process.
i64 HdrEngine_Run2Frames(MemHandle mem, HdrContext* ctx, ImageFrame* frames, u32 count, ImageFrame* output,
                         const HdrProcParam* param, u64 callerWord);

// mask = 255 where mask and other are both non-zero, else 0, over width x
// height; nothing for height < 1 or width < 1. Returns 0.
i32 HdrMask_And(u8* mask, i32 width, i32 height, i32 pitch, const u8* other, i32 otherPitch);

#ifdef __cplusplus
}
#endif

#endif

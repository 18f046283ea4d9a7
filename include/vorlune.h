/*
 * Vorlune camera-effects library: public C interface.
 *
 * A still-image handle is opened with QTX_VLIM_Init_W, configured through the
 * setters, given the module's calibration blob, fed one main/auxiliary frame
 * pair by QTX_VLIM_CalcDisparityData_W, asked for the disparity blob
 * ("PMPD") with QTX_VLIM_GetDisparityDataSize_W / QTX_VLIM_GetDisparityData_W,
 * and renders refocused frames from a frame and that blob with
 * QTX_VLIM_Process_W. QTX_VLIM_Uninit_W closes it.
 *
 * Every function returns a status code (VL_OK on success) unless its comment
 * says otherwise. No exception leaves a function: memory the library could
 * not get answers VL_NO_MEMORY, any other internal failure VL_BAD_ARG.
 *
 * Threads: a handle belongs to one caller thread at a time. Functions that
 * take a handle ("one thread per handle" below) must not run on the same
 * handle from two threads at once; different handles may be used from
 * different threads. The functions that take none (QTX_VLIM_Init_W,
 * QTX_VLIM_GetVersion_W, QTX_BuildDeviceKernelBin) may run on any thread.
 *
 * Frames: every frame an export receives is checked before anything reads
 * or writes it, and VL_BAD_ARG answers a frame that fails: a pixel format of
 * PixelFormat below, width and height from 1 to 16384 (even where the
 * format's chroma or mosaic spans two pixels or rows), every plane of the
 * format present, every pitch at least the plane's row bytes (a negative
 * pitch never is), and every plane's rows within 2^31 - 1 bytes. The planes
 * must hold what the descriptor says; that cannot be checked.
 */
#ifndef VORLUNE_H
#define VORLUNE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORLUNE_API __attribute__((visibility("default")))

/* Image descriptor. Row r of plane p starts r * iPitch[p] bytes after
 * pu8Plane[p]; chroma planes of 4:2:0 layouts have half the rows. */
typedef struct ImageFrame {
  uint32_t uPixFmt;
  int32_t iWidth;
  int32_t iHeight;
  uint8_t* pu8Plane[4];
  int32_t iPitch[4];
} ImageFrame;

/* Pixel-format codes: high byte the family, low byte the variant. */
enum PixelFormat {
  PIXFMT_RGB565_BHI = 0x101,  /* 16-bit word, B in bits 15..11 */
  PIXFMT_RGB565_RHI = 0x105,  /* 16-bit word, R in bits 15..11 */
  PIXFMT_BGR24 = 0x201,       /* B, G, R */
  PIXFMT_RGB24 = 0x204,       /* R, G, B */
  PIXFMT_BGRA32 = 0x302,      /* B, G, R, A */
  PIXFMT_ARGB32 = 0x304,      /* A, R, G, B */
  PIXFMT_RGBA32 = 0x305,      /* R, G, B, A */
  PIXFMT_YUV444_PACKED = 0x401,
  PIXFMT_YUYV = 0x501,  /* Y0 U Y1 V */
  PIXFMT_YVYU = 0x502,  /* Y0 V Y1 U */
  PIXFMT_UYVY = 0x503,  /* U Y0 V Y1 */
  PIXFMT_VYUY = 0x504,  /* V Y0 U Y1 */
  PIXFMT_I420 = 0x601,  /* three planes 4:2:0, U in plane 1 */
  PIXFMT_I422V = 0x602, /* chroma full width, half height */
  PIXFMT_I422H = 0x603, /* chroma half width, full height */
  PIXFMT_I444 = 0x604,
  PIXFMT_YV12 = 0x605,  /* as 0x601, V in plane 1 */
  PIXFMT_YV24 = 0x608,  /* as 0x604, V in plane 1 */
  PIXFMT_GRAY8 = 0x701,
  PIXFMT_NV12 = 0x801,  /* luma, then U,V pairs */
  PIXFMT_NV21 = 0x802,  /* luma, then V,U pairs */
  PIXFMT_NV16 = 0x803,
  PIXFMT_NV21_QUARTER = 0x805,
  PIXFMT_GRAY16 = 0xC01,
  PIXFMT_GRAY16B = 0xC02,
  PIXFMT_BAYER16_1 = 0xD01,
  PIXFMT_BAYER16_2 = 0xD02,
  PIXFMT_BAYER16_3 = 0xD03,
  PIXFMT_BAYER16_4 = 0xD04
};

/* Status codes of the exports. */
enum StatusCode {
  VL_OK = 0,
  VL_NO_ENGINE = 1,      /* no engine created yet, or nothing to do */
  VL_BAD_ARG = 2,        /* bad argument or null handle */
  VL_UNSUPPORTED = 3,    /* unsupported value, size or mode */
  VL_NO_MEMORY = 4,      /* out of memory */
  VL_MISSING_INPUT = 5,  /* a required earlier result is missing */
  VL_TIME_BUDGET = 6     /* processing time budget exceeded */
};

typedef struct IntRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} IntRect;

/* Version record returned by QTX_VLIM_GetVersion_W. */
typedef struct VersionInfo {
  int64_t iMajor;
  int64_t iMinor;
  int64_t iBuild;
  int64_t iRevision;
  const char* pszVersion;
  const char* pszBuildDate;
  const char* pszCopyright;
} VersionInfo;

/* A caller's byte buffer (calibration blob, device kernel blob). */
typedef struct DataBlob {
  uint8_t* data;
  uint32_t size;
} DataBlob;

/* Fourth argument of QTX_VLIM_CalcDisparityData_W. */
typedef struct FaceRequest {
  int32_t cameraAngle;  /* degrees: 0, 90, 180 or 270 */
  float csdValue;       /* the camera's field of view in degrees, at least 1 and below 180 */
  IntRect* faces;       /* not read */
  int32_t* orientations;/* not read */
  int32_t faceCount;    /* 1 or more: the library runs its own face detection */
} FaceRequest;

/* Render request of QTX_VLIM_Process_W. */
typedef struct RenderParams {
  int32_t focusX;    /* focus point in input-frame pixels (clamped into the frame) */
  int32_t focusY;
  int32_t blurLevel; /* blur strength */
} RenderParams;

/* --- still-image family: handle ----------------------------------------- */

/* Opens a handle; mode 1 computes disparity and renders from its own map,
 * mode 2 renders from the disparity data handed to every Process call.
 * *handleOut is the handle, or null after a failure (everything released).
 * VL_BAD_ARG for a null handleOut or another mode, VL_NO_MEMORY, or the
 * failing engine's own code. */
VORLUNE_API int32_t QTX_VLIM_Init_W(void** handleOut, int32_t mode); /* any thread */
/* Closes *handle and sets it to null; always VL_OK (also for null). One
 * thread per handle, and no other call on it may be running. */
VORLUNE_API int32_t QTX_VLIM_Uninit_W(void** handle);
/* The library's version record (static). Any thread. */
VORLUNE_API const VersionInfo* QTX_VLIM_GetVersion_W(void);
/* The still family has no default parameter record: VL_OK, nothing touched.
 * One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_GetDefaultParam_W(void* handle, void* param);
/* Device kernel binaries are not taken: VL_BAD_ARG for a null handle, record
 * or data, a zero size or no engine; otherwise VL_NO_ENGINE (nothing stored).
 * One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_SetOCLKernel_W(void* handle, const DataBlob* kernel);
/* Drops what the last picture left in the engine (the disparity map among
 * it); configuration stays. One thread per handle. Call it between pictures:
 * the render keeps the depth levels and render settings of the first picture
 * it renders after create or reset, so a later picture rendered without a
 * reset is blurred by the earlier picture's levels. */
VORLUNE_API int32_t QTX_VLIM_Reset_W(void* handle);

/* --- still-image family: settings --------------------------------------- */

/* info: main width, main height, auxiliary width, auxiliary height of the
 * images the calibration refers to. One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_SetCameraImageInfo_W(void* handle, const int32_t info[4]);
/* Lens distortion coefficients of the two cameras, 11 each: the distortion
 * in percent of the radius at radii 0.0, 0.1, ..., 1.0. VL_BAD_ARG (nothing
 * stored) when any of the 22 is not finite or beyond 100 either way. One
 * thread per handle. */
VORLUNE_API int32_t QTX_VLIM_SetDistortionCoef_W(void* handle, const float main[11], const float aux[11]);
/* The calibration blob: 2048-byte tagged container, 512- or 4112-byte raw
 * body. VL_UNSUPPORTED for another length; a parser's own code when the blob
 * is refused.
 *
 * The 2048-byte container is stored byte-reversed: build an image W of 2048
 * bytes and reverse it (W[i] goes to byte 2047 - i). W holds the record at
 * offset 0; its directory entry at 2024: four big-endian u16 (type 0xFFC1,
 * offset 0, length in bytes, checksum = the low 16 bits of the sum of the
 * record's bytes); zero bytes at 2032..2036; at 2037 a flag (0: the record's
 * doubles are little-endian, 1: big-endian); the big-endian u16 entry count
 * (1) at 2038; eight bytes 0xFF at 2040..2047.
 * The record is 32 doubles: per camera (main at 0, auxiliary at 10) fx, fy,
 * cx, cy in pixels, skew, radial k1, k2, k3, then width x 100 and height x
 * 100 of the calibration images (plus the tangential p1 and p2, |p| < 50);
 * at 20..22 the rotation vector of the auxiliary camera against the main
 * one (Rodrigues, radians; the R of x_aux = R x_main + T), 23..25 the same
 * rotation as Euler angles in degrees (0: not given), 26..28 the
 * translation T; 29..31 zero. One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_SetCaliData_W(void* handle, const DataBlob* blob);
/* Shine values of the render (clamped to 0..5 and 0..255 when used). One
 * thread per handle. */
VORLUNE_API int32_t QTX_VLIM_SetShineParam_W(void* handle, int32_t shine1, int32_t shine2);
/* 0 disc blur, 1 the second effect. One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_SetRefocusEffectMode_W(void* handle, uint32_t mode);
/* Art-bokeh aperture: a 142 x 142 grey mask (plane 0 read; the frame is
 * checked as every frame is). One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_SetArtBokehMask_W(void* handle, const ImageFrame* mask);
/* Art-bokeh degree 0..3. One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_SetArtBokehDegree_W(void* handle, uint32_t degree);
/* Grain noise on (not 0) or off, and its level. One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_SetNoiseOnOff_W(void* handle, int32_t on);
VORLUNE_API int32_t QTX_VLIM_SetNoiseLevel_W(void* handle, int32_t level);
/* roll 0..3 quarter turns; a larger value is ignored (VL_OK). One thread per
 * handle. */
VORLUNE_API int32_t QTX_VLIM_SetCameraRoll_W(void* handle, uint32_t roll);
/* Full/weak blur 0..4. One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_SetFullWeakBlur_W(void* handle, uint32_t mode);
/* Colour filter 0..12 (0: none) and its intensity in percent. One thread
 * per handle. */
VORLUNE_API int32_t QTX_VLIM_SetFilterMode_W(void* handle, uint32_t mode);
VORLUNE_API int32_t QTX_VLIM_SetFilterIntensity_W(void* handle, int32_t percent);
/* Camera identifier and the scene's ISO. One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_SetCameraID_W(void* handle, int32_t id);
VORLUNE_API int32_t QTX_VLIM_SetCurrentISO_W(void* handle, int32_t iso);

/* --- still-image family: disparity and render --------------------------- */

/* Disparity map of a main/auxiliary NV12 or NV21 pair of one format.
 * VL_MISSING_INPUT until a calibration blob was accepted; VL_BAD_ARG for a
 * frame that fails the frame checks (nothing read, nothing kept), another
 * format, a camera angle other than 0, 90, 180, 270 or a field of view
 * outside [1, 180) degrees. One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_CalcDisparityData_W(void* handle, const ImageFrame* mainFrame,
                                                 const ImageFrame* auxFrame, const FaceRequest* request);
/* Bytes of the disparity blob the next QTX_VLIM_GetDisparityData_W writes;
 * 0 while the handle holds no disparity map. One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_GetDisparityDataSize_W(void* handle, int32_t* size);
/* Writes the disparity blob into a buffer of the size the last
 * QTX_VLIM_GetDisparityDataSize_W reported. VL_BAD_ARG when the engine's data
 * has grown since that query (the buffer would be too small).
 *
 * Reading the map from the blob (little-endian u32 fields): n at offset 16
 * and D at offset 20; record byte i lies at D + 1152 (i / 1024) + i % 1024
 * for i < 51200 and at D + 57600 + (i - 51200) beyond. The record: u32
 * 0xFFFF0001, width, height, bytes per row, region count r; r regions of 20
 * bytes; two u32 of the focus pair; then the map, one byte per pixel, its
 * rows stored bottom row first. Map values: 0 no value, 1..255 depth with
 * 255 the far end. */
VORLUNE_API int32_t QTX_VLIM_GetDisparityData_W(void* handle, uint8_t* blob);
/* Renders the refocused frame of `input` into `output` from a disparity blob
 * (or a raw disparity record) of `size` bytes, then applies the colour filter
 * (to NV21 and NV12 outputs; others keep the render's picture).
 * VL_BAD_ARG for an input or output frame that fails the frame checks or
 * has an odd side (the render works on 4:2:0 copies of other layouts);
 * nothing is read or written then. One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_Process_W(void* handle, const uint8_t* data, int32_t size, const ImageFrame* input,
                                       const RenderParams* params, ImageFrame* output);

/* --- still-image family: enhancement ------------------------------------ */

/* A burst of frames: count, then count frame pointers. A caller allocating it
 * for n frames takes sizeof(FrameList) + (n - 1) * sizeof(ImageFrame*) bytes. */
typedef struct FrameList {
  int64_t count;
  ImageFrame* frames[1];
} FrameList;

/* Scene information of QTX_VLIM_Enhancement_W. */
typedef struct EnhanceInfo {
  int32_t focusX;      /* focus point for the guide mask, in frame pixels */
  int32_t focusY;
  int32_t reserved[3]; /* not read */
  int32_t iso;         /* selects the tuning band */
} EnhanceInfo;

/* Fuses a night burst of 2 to 12 usable frames (NV12, NV21 or I420, one
 * format and size; null entries and entries without pixels are skipped;
 * frames narrower or lower than 100 pixels are not fused: the first usable
 * one, of 1 to 12, is copied)
 * into `output` (the same format and size, not one of the frames), tuned by
 * info->iso and the camera id, optionally guided by the mask a "PMPD"
 * disparity blob gives (blob null or blobSize below 1: none). The frames
 * are altered (filtered, warped, used as scratch). VL_BAD_ARG for a null
 * handle, list, output or info, a count below 1, too few or more than 12
 * usable frames, a blob that is not a valid "PMPD" blob of at most
 * blobSize bytes, frames the engine refuses, or a handle without night
 * engine; VL_UNSUPPORTED when the output is one of the frames; VL_NO_MEMORY.
 * One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_Enhancement_W(void* handle, const FrameList* frames, ImageFrame* output,
                                           const uint8_t* blob, int32_t blobSize, const EnhanceInfo* info);

/* --- still-image family: HDR -------------------------------------------- */

/* Tuning of the HDR pass; QTX_VLIM_GetDefaultParam_HDR_W gives 20, -10, 0, 30. */
typedef struct HdrParam {
  int32_t lToneLength;     /* local tone-mapping strength */
  int32_t lBrightness;     /* gamma setting of the global tone pass */
  int32_t lToneSaturation; /* colour saturation in percent (0: unchanged) */
  int32_t lCurveHighlight; /* contrast setting of the global tone pass */
} HdrParam;

/* Faces the caller found in the frames: boxes in frame pixels (right and
 * bottom exclusive) and one orientation code per face (1 upright, 2 and 3 a
 * quarter turn, 4 upside down). At most 10 are used; when any of them has a
 * negative coordinate, an empty box or a negative code, none is used. */
typedef struct HdrFaceInput {
  IntRect* rects;
  int32_t* orientations;
  int32_t count;
} HdrFaceInput;

/* Copies the HDR defaults into *out. The first HDR call of a handle (this
 * one or QTX_VLIM_HDRProcess_W) makes the handle's HDR engine with its 500 MB
 * of working memory; QTX_VLIM_Uninit_W releases it. VL_BAD_ARG for a null
 * handle or out, or when the engine cannot be made. One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_GetDefaultParam_HDR_W(void* handle, HdrParam* out);

/* Fuses two exposures of one scene (NV12 or NV21, one format and size, even
 * sides of at least 144 pixels) into `output` (the same format and size):
 * the brighter frame is the reference, the darker one is registered to it
 * and supplies the highlights. When registration fails the output is a copy
 * of the reference. `blob` must be a valid "PMPD" disparity blob of at most
 * blobSize bytes (it is checked and unpacked; the pass does not use the
 * map). `faces` may be null (no faces). A non-null `result` has its 16
 * bytes zeroed after a successful run.
 * VL_BAD_ARG for a null handle, list, blob, param or output, blobSize 0, a
 * blob that is not valid, a list of fewer than 0 or more than 6 entries, a
 * null entry, a frame that fails the frame checks, a handle without engine
 * or an HDR engine that cannot be made; VL_NO_ENGINE when the HDR engine is
 * not sound; VL_NO_MEMORY; otherwise the pass's answer: VL_BAD_ARG for a
 * count other than 2 or frames of different format or size, VL_UNSUPPORTED
 * for sides below 144 or odd, 22 for formats other than NV12 and NV21, 8193
 * when a thread cannot be started. One thread per handle. */
VORLUNE_API int32_t QTX_VLIM_HDRProcess_W(void* handle, const FrameList* frames, const uint8_t* blob,
                                          int32_t blobSize, const HdrParam* param, const HdrFaceInput* faces,
                                          ImageFrame* output, uint8_t* result);

/* Device kernel binaries are not built by this library: always
 * VL_UNSUPPORTED. Any thread. */
VORLUNE_API int32_t QTX_BuildDeviceKernelBin(void);

/* --- video family -------------------------------------------------------- */

/* Per-frame request of QTX_VLVD_Process_W. */
typedef struct VideoParam {
  int32_t focusX;       /* focus point in main-frame pixels; -1: none */
  int32_t focusY;
  uint32_t level;       /* blur strength 0..100 (larger values count as 100) */
  uint64_t modeFlag;    /* 1: keep the depth map updating; 0: hold the last one */
  IntRect* faces;       /* faces of the frame (at most 16 are used) */
  uint32_t* faceValues; /* one value per face */
  int32_t faceCount;
} VideoParam;

/* Destination of QTX_VLVD_GetFaceTrackData_W: caller-owned arrays of `count`
 * entries. */
typedef struct VideoTrackedFaces {
  IntRect* rects;     /* frame pixels, right and bottom inclusive */
  uint32_t* values;   /* the faces' orientation code (1..4) */
  int32_t count;      /* must equal the count the last tracking gave */
} VideoTrackedFaces;

/* The library's version record (the same as QTX_VLIM_GetVersion_W's). */
VORLUNE_API const VersionInfo* QTX_VLVD_GetVersion_W(void);
/* Opens a video handle. VL_NO_MEMORY (the handle is then null). */
VORLUNE_API int32_t QTX_VLVD_Init_W(void** handleOut);
/* Closes it (waits for a depth job still running) and clears *handle. */
VORLUNE_API int32_t QTX_VLVD_Uninit_W(void** handle);
/* As QTX_VLIM_SetCaliData_W; every accepted blob form reaches the engine. */
VORLUNE_API int32_t QTX_VLVD_SetCaliData_W(void* handle, const DataBlob* blob);
/* Rotation of the frames: 90, 180, 270; any other value counts as 0. Taken
 * when the first frame pair makes the depth engine. */
VORLUNE_API int32_t QTX_VLVD_SetImageDegree_W(void* handle, int32_t degree);
/* info: main width, main height, auxiliary width, auxiliary height of the
 * images the calibration refers to; all four must be positive before
 * QTX_VLVD_Process_W runs. */
VORLUNE_API int32_t QTX_VLVD_SetCameraImageInfo_W(void* handle, const int32_t info[4]);
/* focusX, focusY, level, modeFlag = -1, -1, 100, 1. */
VORLUNE_API int32_t QTX_VLVD_GetDefaultParam_W(VideoParam* out);
/* One frame pair: the output (main's size and format; it may be the main
 * frame itself) receives the previous call's main frame refocused with the
 * newest depth map (the first call: its own frame). Formats: main 0x801,
 * 0x802, 0x605; aux those or 0x701. VL_MISSING_INPUT without an accepted
 * calibration or camera image information; VL_NO_ENGINE while no aux frame
 * came with the first frames. Failures of the refocus are reported from the
 * 13th consecutive failing frame on (0x10005: the views disagree, the output
 * then holds the current main frame unprocessed), success again from the
 * 13th consecutive good frame on. */
VORLUNE_API int32_t QTX_VLVD_Process_W(void* handle, const ImageFrame* mainFrame, const ImageFrame* auxFrame,
                                       ImageFrame* output, const VideoParam* param);
/* Colour filter 0..12 (0: none) over two-plane outputs, and its intensity in
 * percent. */
VORLUNE_API int32_t QTX_VLVD_SetFilterMode_W(void* handle, uint32_t mode);
VORLUNE_API int32_t QTX_VLVD_SetFilterIntensity_W(void* handle, int32_t percent);
/* Tracks faces in a main frame (any later frame must keep the first one's
 * size and format): *faceCount receives the count, at most 5. VL_BAD_ARG for
 * a null argument, a handle without engine, or a frame the tracker refuses
 * (the count is then 0); VL_NO_MEMORY when the tracker could not be made
 * (it is tried again on the next call). One thread per handle. */
VORLUNE_API int32_t QTX_VLVD_FaceTrack_W(void* handle, const ImageFrame* frame, uint32_t* faceCount);
/* Copies the last tracked faces into out's arrays. VL_BAD_ARG for a null
 * argument or array, no tracker yet, or an out count of 0 or other than the
 * tracked count. */
VORLUNE_API int32_t QTX_VLVD_GetFaceTrackData_W(void* handle, VideoTrackedFaces* out);

#ifdef __cplusplus
}
#endif

#endif

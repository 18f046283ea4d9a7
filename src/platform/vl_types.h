// Types shared by every engine of the library: image descriptor, pixel-format
// codes, status codes, memory handles, version records and rectangles.
#ifndef VORLUNE_PLATFORM_VL_TYPES_H
#define VORLUNE_PLATFORM_VL_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t u8;
typedef int8_t i8;
typedef uint16_t u16;
typedef int16_t i16;
typedef uint32_t u32;
typedef int32_t i32;
typedef uint64_t u64;
typedef int64_t i64;
typedef float f32;
typedef double f64;

// Handle of the platform memory manager; 0 is the process heap.
typedef uintptr_t MemHandle;

// Image descriptor passed between engines. Row r of plane p starts
// r * iPitch[p] bytes after pu8Plane[p].
typedef struct ImageFrame {
  u32 uPixFmt;
  i32 iWidth;
  i32 iHeight;
  u8* pu8Plane[4];
  i32 iPitch[4];
} ImageFrame;

// Pixel-format codes: high byte the family, low byte the variant.
enum PixelFormat {
  PIXFMT_RGB565_BHI = 0x101,  // 16-bit word, B in bits 15..11
  PIXFMT_RGB565_RHI = 0x105,  // 16-bit word, R in bits 15..11
  PIXFMT_BGR24 = 0x201,       // B, G, R
  PIXFMT_RGB24 = 0x204,       // R, G, B
  PIXFMT_BGRA32 = 0x302,      // B, G, R, A
  PIXFMT_ARGB32 = 0x304,      // A, R, G, B
  PIXFMT_RGBA32 = 0x305,      // R, G, B, A
  PIXFMT_YUV444_PACKED = 0x401,
  PIXFMT_YUYV = 0x501,  // Y0 U Y1 V
  PIXFMT_YVYU = 0x502,  // Y0 V Y1 U
  PIXFMT_UYVY = 0x503,  // U Y0 V Y1
  PIXFMT_VYUY = 0x504,  // V Y0 U Y1
  PIXFMT_I420 = 0x601,  // three planes 4:2:0, U in plane 1
  PIXFMT_I422V = 0x602, // chroma full width, half height
  PIXFMT_I422H = 0x603, // chroma half width, full height
  PIXFMT_I444 = 0x604,
  PIXFMT_YV12 = 0x605,  // as 0x601, V in plane 1
  PIXFMT_YV24 = 0x608,  // as 0x604, V in plane 1
  PIXFMT_GRAY8 = 0x701,
  PIXFMT_NV12 = 0x801,
  PIXFMT_NV21 = 0x802,
  PIXFMT_NV16 = 0x803,
  PIXFMT_NV21_QUARTER = 0x805,
  PIXFMT_GRAY16 = 0xC01,
  PIXFMT_GRAY16B = 0xC02,
  PIXFMT_BAYER16_1 = 0xD01,
  PIXFMT_BAYER16_2 = 0xD02,
  PIXFMT_BAYER16_3 = 0xD03,
  PIXFMT_BAYER16_4 = 0xD04
};

// Status codes of the exported interface and the refocus engine.
enum StatusCode {
  VL_OK = 0,
  VL_NO_ENGINE = 1,      // no engine created yet, or nothing to do
  VL_BAD_ARG = 2,        // bad argument or null handle
  VL_UNSUPPORTED = 3,    // unsupported value, size or mode
  VL_NO_MEMORY = 4,      // out of memory
  VL_MISSING_INPUT = 5,  // a required earlier result is missing
  VL_TIME_BUDGET = 6     // processing time budget exceeded
};

// Codes of the image primitives.
enum ImgPrimStatus {
  IMGPRIM_OK = 0,
  IMGPRIM_ERR_NULL = -1,
  IMGPRIM_ERR_UNSUPPORTED = -2,
  IMGPRIM_ERR_NOMEM = -5,
  IMGPRIM_ERR_POOL = -6
};

typedef struct IntRect {
  i32 left;
  i32 top;
  i32 right;
  i32 bottom;
} IntRect;

// Library version record (returned by the GetVersion exports).
typedef struct VersionInfo {
  i64 iMajor;
  i64 iMinor;
  i64 iBuild;
  i64 iRevision;
  const char* pszVersion;
  const char* pszBuildDate;
  const char* pszCopyright;
} VersionInfo;

// Engine version record: the same shape with 32-bit integers.
typedef struct VersionInfo32 {
  i32 iMajor;
  i32 iMinor;
  i32 iBuild;
  i32 iRevision;
  const char* pszVersion;
  const char* pszBuildDate;
  const char* pszCopyright;
} VersionInfo32;

#ifdef __cplusplus
}
#endif

#endif

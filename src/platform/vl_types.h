// Types shared by every engine of the library: fixed-size integers, memory
// handles, the image primitives' codes and the engines' version record, on
// top of the public types of vorlune.h.
#ifndef VORLUNE_PLATFORM_VL_TYPES_H
#define VORLUNE_PLATFORM_VL_TYPES_H

#include <stddef.h>
#include <stdint.h>

// ImageFrame, PixelFormat, StatusCode, IntRect and VersionInfo are part of
// the public interface.
#include "vorlune.h"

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

// Pixel-format codes some engines take beyond the public PixelFormat list,
// named here once so every layer spells a code the same way.
enum VlPixFmtInternal {
  VL_PIXFMT_PACKED32 = 0x306,       // a further 4-byte packed order, handled as plain 4-byte pixels
  VL_PIXFMT_ELEM32 = 0x710,         // one plane of 4-byte elements, pitch in bytes
  VL_PIXFMT_NV61 = 0x804,           // as PIXFMT_NV16 with V,U pairs
  VL_PIXFMT_BAYER16_LAST = 0xD0C,   // the Bayer family runs from PIXFMT_BAYER16_1 to here
  VL_PIXFMT_S16X3 = 0xE01,          // three signed 16-bit channels per pixel
  VL_PIXFMT_E16 = 0xE81             // the same family's one-plane variant, 2 bytes per pixel
};

// Handle of the platform memory manager; 0 is the process heap.
typedef uintptr_t MemHandle;

// Codes of the image primitives.
enum ImgPrimStatus {
  IMGPRIM_OK = 0,
  IMGPRIM_ERR_NULL = -1,
  IMGPRIM_ERR_UNSUPPORTED = -2,
  IMGPRIM_ERR_NOMEM = -5,
  IMGPRIM_ERR_POOL = -6
};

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

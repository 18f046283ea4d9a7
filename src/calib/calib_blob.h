// Calibration records, the calibration blob forms and their parsers, and the
// writer that turns the 512-byte module form into the 2048-byte tagged
// container.
//
// The container is stored byte-reversed: readers reverse a copy into a working
// image W and work on that, the writer builds W and reverses it last. Layout
// of W (16-bit fields big-endian): record data from offset 0; directory entry
// k at 2024 - 8k (type, offset, length, checksum); zero bytes 2032..2036; the
// flag byte at 2037 (bit 0: values inside the records are big-endian); the
// entry count at 2038; eight 0xFF marker bytes at 2040..2047.
//
// No parser ever reads outside the blob it is given (its stated length) nor
// modifies it.
#ifndef VORLUNE_CALIB_CALIB_BLOB_H
#define VORLUNE_CALIB_CALIB_BLOB_H

#include "platform/vl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CALI_CONTAINER_SIZE 2048
#define CALI_CONTAINER_MAX_ENTRIES 200

// Status codes of the parsers, the container and the writer.
enum CaliStatus {
  CALI_OK = VL_OK,
  CALI_BAD_ARG = VL_BAD_ARG,      // bad length or pointer, not a container, no usable record
  CALI_NO_MEMORY = VL_NO_MEMORY,  // out of memory while opening a container
  CALI_TOO_LARGE = 9,             // writer: the records do not fit into 2048 bytes
  CALI_NO_ENTRY = 32768,          // no entry at the requested index
  CALI_ENTRY_LONG = 32769         // entry longer than the reader's buffer
};

// Entry types of the container.
enum CaliEntryType {
  CALI_TYPE_B1 = 0xFFB1,
  CALI_TYPE_B2 = 0xFFB2,
  CALI_TYPE_C1 = 0xFFC1,
  CALI_TYPE_C2 = 0xFFC2,
  CALI_TYPE_C3 = 0xFFC3,
  CALI_TYPE_D1 = 0xFFD1,
  CALI_TYPE_E1 = 0xFFE1
};

// 30 floats (120 bytes): the record both calibration setters hand to their
// engines. 0..2 rotation vector, 3..5 translation, 6, 7 camera 1 k1, k2,
// 8, 9 camera 1 width, height (x100 encoding), 10 camera 1 k3, 11..13 camera 1
// k4..k6, 14, 15 camera 2 k1, k2, 16, 17 camera 2 sizes, 18 camera 2 k3,
// 19..21 camera 2 k4..k6, 22..25 camera 1 fx, fy, cx, cy, 26..29 camera 2.
typedef struct CalibRecord30 {
  f32 afVal[30];
} CalibRecord30;

// 38 floats (152 bytes), read by the calibrated rectification. 0..3 camera 1
// fx, fy, cx, cy; 4 skew; 5..7 k1, k2, k3; 8, 9 width, height (x100
// encoding); 10..19 camera 2 likewise; 20..22 rotation vector; 23..25 Euler
// angles in degrees; 26..28 translation; 29, 30 zero; 31 one; 32..34 camera 1
// k4..k6; 35..37 camera 2 k4..k6.
typedef struct CalibRecord {
  f32 afVal[38];
} CalibRecord;

// Values of an opened container's directory entry.
typedef struct CaliContainerEntry {
  u16 uType;
  u16 uOffset;
  u16 uLength;
  u16 uChecksum;
} CaliContainerEntry;

// An opened container: the working image, the flag and the entries in
// directory order.
typedef struct CaliContainer {
  u8 au8Work[CALI_CONTAINER_SIZE];
  i32 iFlag;
  i32 iCount;
  i32 iCapacity;
  CaliContainerEntry* pstEntries;
} CaliContainer;

// --- parsers the calibration intake calls --------------------------------
// out: CalibRecord24 of doubles (24 values). Length 2048 only. CALI_OK or
// CALI_BAD_ARG.
// A record is accepted when the focal lengths of both cameras exceed 10.0 and
// every value written is a number; out is written either way.
i32 CaliData_ParseTagged(const u8* blob, i32 length, f64* out);
i32 CaliData_ParseTaggedSwapped(const u8* blob, i32 length, f64* out);
// out: CalibRecord24 of floats. Lengths 200, 388, 512, 2048 and 4112.
i32 CaliData_ParseRaw(const u8* blob, i32 length, f32* out);
i32 CaliData_ParseRawSwapped(const u8* blob, i32 length, f32* out);
// blob of 2048 bytes; the caller zero-fills out first. Refused (CALI_BAD_ARG,
// out written) as the other parsers refuse.
// CALI_OK, CALI_BAD_ARG, CALI_NO_MEMORY, CALI_NO_ENTRY or CALI_ENTRY_LONG.
i32 CaliData_ParseTo30f(const u8* blob, CalibRecord30* out);
// 512-byte module form -> 2048-byte container (all of out is written).
// CALI_OK, CALI_BAD_ARG (bad arguments) or CALI_TOO_LARGE.
i32 CaliData_Convert512(const u8* blob, i32 length, i32 swap, u8* out, i32 capacity);

// --- container -----------------------------------------------------------
// CALI_OK with the handle; CALI_BAD_ARG (null argument, not a container, bad
// entry) or CALI_NO_MEMORY with a null handle.
i32 CaliContainer_Open(const u8* blob, CaliContainer** out);
void CaliContainer_Close(CaliContainer* handle);
i32 CaliContainer_GetByteOrderFlag(const CaliContainer* handle, i32* flag);
i32 CaliContainer_GetEntryCount(const CaliContainer* handle, i32* count);
i32 CaliContainer_GetEntryInfo(const CaliContainer* handle, i32 index, i32* type, i32* length);
// Copies min(length, capacity) bytes of the entry.
i32 CaliContainer_ReadEntry(const CaliContainer* handle, i32 index, u8* out, i32 capacity);
// Copies min(L, capacity, 2048) bytes from W[0], L the big-endian u16 at
// W[2028].
i32 CaliContainer_ReadUnframed(const u8* blob, u8* out, i32 capacity);
// CALI_OK; CALI_BAD_ARG when count is not 1..200 or a record is null or
// empty; CALI_TOO_LARGE when the
// lengths + 8 * count + 16 exceed 2048.
i32 CaliContainer_Write(const i32* types, const u8* const* data, const i32* lengths, i32 count, u8* out);
i32 CaliContainer_WriteOne(i32 type, const u8* data, i32 length, u8* out);
u16 CaliContainer_Checksum(const u8* bytes, u32 n);
void CaliContainer_Reverse(u8* buffer);
i32 CaliContainer_HostIsBigEndian(void);

// --- record helpers ------------------------------------------------------
void CaliData_SwapBytes8(u8* buffer, u32 n);
// The first entry of type B1, C1, C3 or D1 (or the unframed data), n >= 32
// doubles into out (zero-filled by the caller); type is the effective type.
i32 CaliData_ReadFirstRecord(const u8* blob, f64* out, i32 n, i32* type, i32* flag);
// Entry `index` into out (n doubles); count gets length / 8.
i32 CaliData_ReadEntry(const u8* blob, f64* out, i32 n, i32* count, i32 index);
// Camera swap of a 32-value record in place.
void CaliData_SwapCameras(f64* rec);
void CaliData_SwapCamerasF(f32* rec);
// Fills out from a record of n doubles; fields whose values lie beyond n keep
// what the caller set.
void CaliData_To30f(const f64* rec, i32 n, CalibRecord30* out);
// CALI_OK and the 24 values of CalibRecord24 when type is B1 (C1);
// CALI_BAD_ARG otherwise.
i32 CaliData_UnpackTypeB1(i32 type, const f64* rec, f64* out24);
i32 CaliData_UnpackTypeC1(i32 type, const f64* rec, f64* out24);

#ifdef __cplusplus
}
#endif

#endif

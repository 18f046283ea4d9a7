// What the device back end needs beyond core OpenCL 1.2: image pitches after
// creation (some drivers answer a pitch query before it), an image's memory
// seen as a buffer, and pinning the thread that brings the device up.
//
// Here the pitches come from the created image, the buffer view is a copy in
// either direction between the image and a buffer of the same pitches, and
// pinning is a setting that is off unless a caller enables it (it changes the
// calling thread's affinity for good).
#ifndef VORLUNE_PLATFORM_OCL_EXT_H
#define VORLUNE_PLATFORM_OCL_EXT_H

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Row and slice pitch in bytes of a created image (slice pitch 0 for images
// without slices). Returns the OpenCL status.
cl_int VlOclExt_ImagePitches(cl_mem image, size_t* rowPitch, size_t* slicePitch);

// Copies the whole image into `buffer` (tightly at the image's own pitches)
// or back; enqueued on `queue`, no events. Returns the OpenCL status.
cl_int VlOclExt_ImageToBuffer(cl_command_queue queue, cl_mem image, cl_mem buffer);
cl_int VlOclExt_BufferToImage(cl_command_queue queue, cl_mem buffer, cl_mem image);

// Pinning of the initialising thread: off by default.
void VlOclExt_SetPinInitThread(int enabled);
int VlOclExt_PinInitThread(void);
// Pins the calling thread to the first processor of `cpus` (count entries)
// that accepts it; returns that processor or -1. Does nothing (-1) while the
// setting is off.
int VlOclExt_PinCurrentThread(const int* cpus, int count);

#ifdef __cplusplus
}
#endif

#endif

#include "detect/detect_data.h"

// The blobs are linked in as they are stored (little-endian float32 words),
// 16-byte aligned, each with a symbol at its start and one past its end.
#define VL_DETECT_BLOB(sym, file)                                   \
  __asm__(".section .rodata\n"                                      \
          ".balign 16\n"                                            \
          ".globl " #sym "\n"                                       \
          ".hidden " #sym "\n" #sym ":\n"                           \
          ".incbin \"" VL_DETECT_DATA_DIR "/" file "\"\n"           \
          ".globl " #sym "_end\n"                                   \
          ".hidden " #sym "_end\n" #sym "_end:\n"                   \
          ".byte 0\n"                                               \
          ".previous\n")

VL_DETECT_BLOB(vl_detect_head_weights, "head_weights.bin");

extern "C" {
extern const unsigned char vl_detect_head_weights[];
extern const unsigned char vl_detect_head_weights_end[];
}

const float* DetectData_HeadWeights(i64* count) {
  *count = static_cast<i64>(vl_detect_head_weights_end - vl_detect_head_weights) / 4;
  return reinterpret_cast<const float*>(vl_detect_head_weights);
}

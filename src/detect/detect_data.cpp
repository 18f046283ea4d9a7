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

// The subject networks are generated at build time into VL_DETECT_GEN_DIR.
#define VL_DETECT_GEN_BLOB(sym, file)                               \
  __asm__(".section .rodata\n"                                      \
          ".balign 16\n"                                            \
          ".globl " #sym "\n"                                       \
          ".hidden " #sym "\n" #sym ":\n"                           \
          ".incbin \"" VL_DETECT_GEN_DIR "/" file "\"\n"           \
          ".globl " #sym "_end\n"                                   \
          ".hidden " #sym "_end\n" #sym "_end:\n"                   \
          ".byte 0\n"                                               \
          ".previous\n")

VL_DETECT_GEN_BLOB(vl_detect_subject256_proto, "subject256_proto.bin");
VL_DETECT_GEN_BLOB(vl_detect_subject256_weights, "subject256_weights.bin");
VL_DETECT_GEN_BLOB(vl_detect_subject192_proto, "subject192_proto.bin");
VL_DETECT_GEN_BLOB(vl_detect_subject192_weights, "subject192_weights.bin");

extern "C" {
extern const unsigned char vl_detect_head_weights[];
extern const unsigned char vl_detect_head_weights_end[];
extern const unsigned char vl_detect_subject256_proto[];
extern const unsigned char vl_detect_subject256_proto_end[];
extern const unsigned char vl_detect_subject256_weights[];
extern const unsigned char vl_detect_subject256_weights_end[];
extern const unsigned char vl_detect_subject192_proto[];
extern const unsigned char vl_detect_subject192_proto_end[];
extern const unsigned char vl_detect_subject192_weights[];
extern const unsigned char vl_detect_subject192_weights_end[];
}

const float* DetectData_HeadWeights(i64* count) {
  *count = static_cast<i64>(vl_detect_head_weights_end - vl_detect_head_weights) / 4;
  return reinterpret_cast<const float*>(vl_detect_head_weights);
}

const float* DetectData_SubjectProto(i32 side, u32* words) {
  const unsigned char *b = nullptr, *e = nullptr;
  if (side == 256) {
    b = vl_detect_subject256_proto;
    e = vl_detect_subject256_proto_end;
  } else if (side == 192) {
    b = vl_detect_subject192_proto;
    e = vl_detect_subject192_proto_end;
  }
  *words = static_cast<u32>((e - b) / 4);
  return reinterpret_cast<const float*>(b);
}

const u8* DetectData_SubjectWeights(i32 side, u64* bytes) {
  const unsigned char *b = nullptr, *e = nullptr;
  if (side == 256) {
    b = vl_detect_subject256_weights;
    e = vl_detect_subject256_weights_end;
  } else if (side == 192) {
    b = vl_detect_subject192_weights;
    e = vl_detect_subject192_weights_end;
  }
  *bytes = static_cast<u64>(e - b);
  return b;
}

/*
 * Converts name entries between the structure blob's float words and 20-byte character arrays;
 * spaces and zero codes both read back as NUL, so the writer's padding disappears again.
 */
#include "cnn/core/mcnn_blob.h"

void McnnReadNameEntry(McnnProtoReader* r, u32* idWord, char name[MCNN_NAME_LEN]) {
  std::memset(name, 0, MCNN_NAME_LEN);
  *idWord = r->Uint();
  for (int i = 0; i < 10; ++i) {
    const i32 v = r->Int();
    if (v == 0) continue;
    const u8 c0 = static_cast<u8>(v & 0xFF);
    const u8 c1 = static_cast<u8>((v >> 8) & 0xFF);
    if (c0 != 0x20) name[2 * i] = static_cast<char>(c0);
    if (c1 != 0x20) name[2 * i + 1] = static_cast<char>(c1);
  }
}

void McnnWriteNameEntry(u32 idWord, const char* name, float out[MCNN_NAME_ENTRY_WORDS]) {
  out[0] = static_cast<float>(idWord);
  char padded[MCNN_NAME_LEN];
  std::memset(padded, ' ', sizeof padded);
  for (int i = 0; i < MCNN_NAME_LEN && name[i]; ++i) padded[i] = name[i];
  for (int i = 0; i < 10; ++i) {
    const u8 c0 = static_cast<u8>(padded[2 * i]), c1 = static_cast<u8>(padded[2 * i + 1]);
    // The pair "ab" becomes 97 + 256 x 98 = 25185, which a float holds exactly.
    out[1 + i] = static_cast<float>(c0 + 256 * c1);
  }
}

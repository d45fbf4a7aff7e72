// The filter's read buffer, which it sizes from the host's option 112: a value of four
// 32-bit words, the first the size in KB. Setting the option takes the program's own
// copy of the utility library (tvkut), which the filter module shares with it.
#pragma once

#include <cstdint>

#include "platform/tvkut.h"

namespace iwphost {

inline constexpr uint32_t bufferSizeOptionId = 112;
inline constexpr uint32_t bufferOptionBytes = 16;

// Sets the read buffer of every conversion from now on to `kb` KB.
inline void setReadBufferKb(uint32_t kb) {
    const uint32_t words[bufferOptionBytes / 4] = {kb, 0, 0, 0};
    UTSetGlobalOption(bufferSizeOptionId, words, sizeof words);
}

}  // namespace iwphost

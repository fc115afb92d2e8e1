#pragma once

#include <cstdint>
#include <vector>

#include "platform/stream.h"

namespace velmora {

// The first frame of an animated WebP file, found by walking the RIFF chunks
// up to it: nothing after that frame is read, so the cost follows the canvas
// and the first frame, not the whole animation.
struct WebPFirstFrame {
    int32_t canvasWidth = 0;
    int32_t canvasHeight = 0;
    int32_t x = 0;  // the frame's offset on the canvas
    int32_t y = 0;
    // The frame's picture chunks as libwebp's still decoder takes them: an
    // optional "ALPH" chunk and the "VP8 " chunk after it, or a "VP8L" chunk.
    std::vector<uint8_t> picture;
};

// True when the file at the stream's position is a WebP file whose extended
// header announces an animation; the position is kept.
bool IsAnimatedWebP(Stream& stream);

// Reads the canvas and the first frame; raises ImageError "Corrupted WebP
// animation" for a chunk that runs past its container, a missing or misplaced
// header chunk, or a frame without a picture.
WebPFirstFrame ReadFirstWebPFrame(Stream& stream);

}  // namespace velmora

#include "image/bitmap.h"
#include "platform/errors.h"

namespace velmora {

// Placeholder so that the commands link until resampling lands.
std::unique_ptr<Bitmap> Bitmap::Resample(int32_t, int32_t, ResampleKind, bool) const {
    throw Error("Resampling missing");
}

}  // namespace velmora

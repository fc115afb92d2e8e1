/*
 * Icon and cursor readers sharing one base, whose Probe accepts no stream and whose DecodeBitmap
 * throws ImageError.
 */
#pragma once

#include "image/bitmap_reader.h"

namespace velmora {

class IcoOrCurReader : public BitmapReader {
public:
    bool Probe(Stream& stream) override;

protected:
    void DecodeBitmap(Stream& stream, Bitmap& bitmap) override;
};

class IcoReader final : public IcoOrCurReader {};
class CurReader final : public IcoOrCurReader {};

}  // namespace velmora

/*
 * No index is kept per pixel here: SetPaletteIndex stores the entry's colour and GetPaletteIndex
 * searches for it, so with equal entries 2 and 5, writing 5 can read back 2.
 */
#include "platform/image.h"

namespace velmora {

int Palette::IndexOf(const Color16& color) const {
    for (size_t i = 0; i < colors_.size(); ++i)
        if (colors_[i] == color) return int(i);
    return -1;
}

void Image::SetPaletteIndex(int32_t x, int32_t y, int index) {
    if (index < 0 || index >= palette_.Count()) return;
    SetColor(x, y, palette_[index]);
}

int Image::GetPaletteIndex(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
    int index = palette_.IndexOf(GetColor(x, y));
    return index < 0 ? 0 : index;
}

}  // namespace velmora

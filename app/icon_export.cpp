#include "app/icon_export.h"

#include <array>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "codecs/icon/icon_cursor.h"
#include "image/bitmap.h"
#include "image/resample.h"

namespace velmora {

void ExportIco(const std::string& source, const std::string& destination) {
    // Built on each call, smallest first; the container orders them largest first.
    const std::array<std::pair<int32_t, int32_t>, 4> iconSizes{
        {{32, 32}, {64, 64}, {128, 128}, {256, 256}}};
    // Resampling weighs colours by alpha, so the colours of invisible pixels only reach an
    // entry that copies source pixels unweighted: they are cleared there rather than in the
    // whole source.
    Bitmap sourceBitmap;
    sourceBitmap.LoadFromFile(source,
                              LoadOptions{.KeepInvisibleColors = true, .BmpAutoOpaque = true});
    RequireImage(sourceBitmap);
    const bool singlePixel = sourceBitmap.Width() == 1 && sourceBitmap.Height() == 1;
    const std::vector<std::unique_ptr<Bitmap>> resized = ResampleFineSizes(sourceBitmap, iconSizes);
    IconCursor icon;
    for (const std::unique_ptr<Bitmap>& entry : resized) {
        const bool sameSize =
            entry->Width() == sourceBitmap.Width() && entry->Height() == sourceBitmap.Height();
        if (sameSize || singlePixel) entry->ZeroInvisiblePixels();
        // A copy of an icon source would carry its hidden colours as an XOR mask, which makes
        // them opaque in the entry: every entry is what the source shows.
        entry->DiscardXorMask();
        icon.Add(*entry, 32, false);
    }
    icon.SetFileType(ifIco);
    icon.SaveToFile(destination);
}

}  // namespace velmora

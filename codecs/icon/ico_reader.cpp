/*
 * Picks one image out of an icon or cursor file and decodes it into a bitmap. DecodeBitmap loads
 * the file into an icon object made by the subclass, lets ChooseImage select the entry nearest the
 * preferred size, and makes that entry current before TransferCurrentImage reads it. The transfer
 * then settles transparency from the AND mask where the image has no usable alpha, and copies
 * hidden coloured pixels to the XOR mask. Probe looks at the header alone and leaves the stream
 * where it was.
 */
#include "codecs/icon/ico_reader.h"

#include <algorithm>
#include <cstdlib>

#include "codecs/icon/icon_image.h"
#include "platform/endian.h"
#include "platform/errors.h"

namespace velmora {

namespace {

// Stands in for an unset side; among sides below it a larger one lies nearer, so the nearest image
// is the largest.
constexpr int64_t kNoPreference = 65536;

// Ranks rise with depth, and a depth not listed ranks above 32 bits.
int FormatRank(int32_t bitDepth) {
    switch (bitDepth) {
        case 1:
            return 1;
        case 4:
            return 2;
        case 8:
            return 3;
        case 15:
            return 4;
        case 16:
            return 5;
        case 24:
            return 6;
        case 32:
            return 7;
        default:
            return 8;
    }
}

struct Candidate {
    int index = -1;
    int64_t width = 0;
    int64_t height = 0;
    int rank = 0;
    int64_t distance = 0;
};

int ChooseImage(const CustomIconImage& icon, int64_t wantedWidth, int64_t wantedHeight) {
    Candidate best;
    for (int i = 0; i < icon.Count(); ++i) {
        Candidate c{i, icon.ImageWidth(i), icon.ImageHeight(i), FormatRank(icon.ImageBitDepth(i)),
                    0};
        c.distance = std::llabs(c.height - wantedHeight) + std::llabs(c.width - wantedWidth);
        // On equal distance the earlier entry stays, unless the later one has the same size and a
        // higher rank. With 40x40 wanted, 32x32 and 48x48 both lie 16 away, so the one listed
        // first wins.
        const bool sameSizeDeeper =
            c.width == best.width && c.height == best.height && c.rank > best.rank;
        if (best.index < 0 || c.distance < best.distance || sameSizeDeeper) best = c;
    }
    if (best.index < 0 || best.width == 0 || best.height == 0)
        throw ImageError("No adequate icon found");
    return best.index;
}

bool IsZeroPixel(BgraPixel p) {
    return p == TransparentPixel;
}

// Pixels hidden by alpha 0 that still carry colour go to the XOR mask.
void CollectXorMask(Bitmap& bitmap) {
    bitmap.DiscardXorMask();
    Bitmap* xorMask = nullptr;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const BgraPixel* row = bitmap.ScanLine(y);
        for (int32_t x = 0; x < bitmap.Width(); ++x) {
            if (row[x].alpha != 0 || IsZeroPixel(row[x])) continue;
            // Created on the first such pixel, so a bitmap without any ends up with no XOR mask.
            if (!xorMask) xorMask = &bitmap.CreateXorMask();
            *xorMask->PixelAddress(x, y) = row[x];
        }
    }
}

// Decoded straight into the bitmap, so an entry costs no second copy of its
// pixels; the bitmap takes the pixels alone, not the entry's resolution or palette.
void TransferCurrentImage(const CustomIconImage& icon, Bitmap& bitmap) {
    const enum ResolutionUnit unit = bitmap.ResolutionUnit();
    const float resolutionX = bitmap.ResolutionX(), resolutionY = bitmap.ResolutionY();
    const bool usedPalette = bitmap.UsesPalette();
    const Palette palette = bitmap.GetPalette();
    std::vector<uint8_t> mask;
    const bool hasAlpha = icon.ReadCurrentImage(bitmap, mask);
    bitmap.SetResolutionUnit(ResolutionUnit::None);
    bitmap.SetResolutionUnit(unit);
    bitmap.SetResolution(resolutionX, resolutionY);
    bitmap.SetUsesPalette(usedPalette);
    bitmap.GetPalette() = palette;

    // Without usable alpha the AND mask says what is transparent; an image
    // whose alpha is its mask (no mask given) stays as it is.
    if (!mask.empty() && (!hasAlpha || bitmap.IsFullyTransparent())) {
        // The mask holds one byte per pixel in the bitmap's row order, and nonzero means hidden;
        // alpha becomes either 0 or 255.
        for (int32_t y = 0; y < bitmap.Height(); ++y) {
            BgraPixel* row = bitmap.ScanLine(y);
            const uint8_t* maskRow = mask.data() + size_t(y) * size_t(bitmap.Width());
            for (int32_t x = 0; x < bitmap.Width(); ++x) row[x].alpha = maskRow[x] ? 0 : 255;
        }
    }
    bitmap.SetHotSpot(icon.CurrentHotSpot());
    // Runs after the alpha is settled, because it picks pixels by alpha 0.
    CollectXorMask(bitmap);
    bitmap.MarkModified();
}

}  // namespace

bool IcoOrCurReader::Probe(Stream& stream) {
    const int64_t start = stream.Position();
    uint8_t header[6];
    const size_t got = stream.Read(header);
    // Rewinds before the length check, so a stream too short for the header is also left where it
    // was.
    stream.Seek(start);
    if (got != sizeof header) return false;
    const std::vector<uint16_t> accepted = AcceptedTypes();
    const bool typeAccepted =
        std::find(accepted.begin(), accepted.end(), uint16_t(header[2])) != accepted.end();
    return header[0] == 0 && header[1] == 0 && typeAccepted && header[3] == 0 &&
           LoadLE16(header + 4) > 0;
}

void IcoOrCurReader::DecodeBitmap(Stream& stream, Bitmap& bitmap) {
    const int64_t wantedWidth = preferredWidth_ >= 1 ? preferredWidth_ : kNoPreference;
    const int64_t wantedHeight = preferredHeight_ >= 1 ? preferredHeight_ : kNoPreference;
    std::unique_ptr<CustomIconImage> icon = CreateIconImage();
    icon->LoadFromStream(stream);
    // The entry's own reader checks its size before it allocates for it.
    icon->SetCurrent(ChooseImage(*icon, wantedWidth, wantedHeight));
    TransferCurrentImage(*icon, bitmap);
}

std::unique_ptr<CustomIconImage> IcoReader::CreateIconImage() const {
    return std::make_unique<IconImage>();
}

std::unique_ptr<CustomIconImage> CurReader::CreateIconImage() const {
    return std::make_unique<CursorImage>();
}

}  // namespace velmora

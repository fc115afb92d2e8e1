/*
 * Builds an icon with one square 32-bit entry per requested size from a single source. An SVG,
 * where support is built in, is drawn anew for each size; any other source is loaded once as a
 * bitmap, padded if asked, and resampled to all sizes. Both paths fill the same IconCursor, and
 * the output is opened only when every entry is ready, so a source that fails to load leaves the
 * destination alone. The cancel flag is checked between these steps and handed to the output for
 * the save.
 */
#include "convert/icon_export.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "codecs/icon/icon_cursor.h"
#include "convert/commands.h"
#include "image/bitmap.h"
#include "image/resample.h"
#include "platform/cancel_flag.h"
#include "platform/errors.h"
#include "platform/stream.h"
#ifdef VELMORA_WITH_SVG
#include "codecs/svg/svg_document.h"
#include "codecs/svg/svg_reader.h"
#include "image/image_format.h"
#endif

namespace velmora {

namespace {

constexpr int32_t kLargestIconSide = 256;

using SizeList = std::vector<std::pair<int32_t, int32_t>>;

// Smallest first, as the window has always added them; the container orders them largest first.
SizeList SquaresSmallestFirst(std::vector<int32_t> sides) {
    // The list is taken by value, so sorting leaves the caller's options as they were.
    std::sort(sides.begin(), sides.end());
    SizeList squares;
    for (int32_t side : sides) squares.emplace_back(side, side);
    return squares;
}

std::unique_ptr<Bitmap> CentredOnSquare(const Bitmap& source) {
    const int32_t side = std::max(source.Width(), source.Height());
    auto square = Bitmap::CreateBlank(side, side);
    // A 100 x 61 source gets side 100 and top 19, leaving 19 blank rows before the picture and 20
    // after it.
    const int32_t left = (side - source.Width()) / 2;
    const int32_t top = (side - source.Height()) / 2;
    for (int32_t y = 0; y < source.Height(); ++y)
        std::copy_n(source.ScanLine(y), source.Width(), square->ScanLine(top + y) + left);
    return square;
}

void AddResampled(IconCursor& icon, const std::string& source, const SizeList& sizes, IconFit fit,
                  const CancelFlag& cancel) {
    // Resampling weighs colours by alpha, so the colours of invisible pixels only reach an
    // entry that copies source pixels unweighted: they are cleared there rather than in the
    // whole source.
    auto sourceBitmap = std::make_unique<Bitmap>();
    sourceBitmap->LoadFromFile(source,
                               LoadOptions{.KeepInvisibleColors = true, .BmpAutoOpaque = true});
    // Must precede the padding and resampling, which need a picture with real sides.
    RequireImage(*sourceBitmap);
    cancel.ThrowIfRequested();
    // Padding comes before resampling, so every entry keeps the aspect ratio and the same relative
    // margins.
    if (fit == IconFit::Pad && sourceBitmap->Width() != sourceBitmap->Height())
        sourceBitmap = CentredOnSquare(*sourceBitmap);
    const bool singlePixel = sourceBitmap->Width() == 1 && sourceBitmap->Height() == 1;
    // The flag is not passed in, so a cancel during the resampling takes effect at the first entry
    // below.
    const std::vector<std::unique_ptr<Bitmap>> resized = ResampleFineSizes(*sourceBitmap, sizes);
    for (const std::unique_ptr<Bitmap>& entry : resized) {
        cancel.ThrowIfRequested();
        // Compared with the padded source: a 64 x 40 picture padded to 64 x 64 matches the 64
        // entry.
        const bool sameSize =
            entry->Width() == sourceBitmap->Width() && entry->Height() == sourceBitmap->Height();
        if (sameSize || singlePixel) entry->ZeroInvisiblePixels();
        // A copy of an icon source would carry its hidden colours as an XOR mask, which makes
        // them opaque in the entry: every entry is what the source shows.
        entry->DiscardXorMask();
        icon.Add(*entry, 32, false);
    }
}

#ifdef VELMORA_WITH_SVG
// Null means the source is not an SVG, and the caller then takes the bitmap path. The stream
// closes on return, while the document lives on.
std::unique_ptr<SvgDocument> OpenIfSvg(const std::string& source) {
    const auto stream = FileStream::OpenRead(source);
    if (DetectImageFormat(stream.get(), FileExtension(source)) != ifSvg) return nullptr;
    return SvgReader::OpenDocument(*stream);
}

// Each size drawn from the vectors, so small entries are as sharp as the drawing allows.
void AddRendered(IconCursor& icon, const SvgDocument& document, const SizeList& sizes, IconFit fit,
                 const CancelFlag& cancel) {
    for (const auto& size : sizes) {
        cancel.ThrowIfRequested();
        // The pairs come from SquaresSmallestFirst, so both numbers are the same side.
        const int32_t side = size.first;
        const std::unique_ptr<Bitmap> entry =
            fit == IconFit::Pad ? document.RenderCentred(side) : document.Render(side, side);
        icon.Add(*entry, 32, false);
    }
}
#endif

}  // namespace

std::vector<int32_t> ParseIconSizes(std::string_view list) {
    std::vector<int32_t> sizes;
    size_t start = 0;
    while (true) {
        // The last item has no comma, so its end is clamped to the list's size, which also ends
        // the loop. In "16," the second item is empty and is refused.
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view item = list.substr(start, comma - start);
        int32_t side = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), side);
        // from_chars stops at the first character that is no digit, so "32px" would pass as 32
        // without the check of the end. A number too large for int32_t is reported here as
        // invalid, while "-5" parses and fails the range check.
        if (item.empty() || error != std::errc() || end != item.data() + item.size())
            throw Error("invalid icon size '" + std::string(item) + "'");
        if (side < 1 || side > kLargestIconSide)
            throw Error("icon size " + std::string(item) + " is outside 1 to 256");
        if (std::find(sizes.begin(), sizes.end(), side) != sizes.end())
            throw Error("icon size " + std::string(item) + " is given twice");
        sizes.push_back(side);
        if (comma == list.size()) return sizes;
        start = comma + 1;
    }
}

IconFit ParseIconFit(std::string_view text) {
    if (text == "stretch") return IconFit::Stretch;
    if (text == "pad") return IconFit::Pad;
    throw Error("invalid fit '" + std::string(text) + "' (stretch or pad)");
}

void ExportIco(const std::string& source, const std::string& destination) {
    ExportIcoWithOptions(source, destination, IconExportOptions{});
}

void ExportIcoWithOptions(const std::string& source, const std::string& destination,
                          const IconExportOptions& options) {
    ExportIcoWithOptions(source, destination, options, CancelFlag());
}

void ExportIcoWithOptions(const std::string& source, const std::string& destination,
                          const IconExportOptions& options, const CancelFlag& cancel) {
    // The sizes are used as given; the range and repeat checks are made in ParseIconSizes, so
    // options filled in by other code must already keep to those rules.
    const SizeList sizes = SquaresSmallestFirst(options.sizes);
    IconCursor icon;
#ifdef VELMORA_WITH_SVG
    if (const std::unique_ptr<SvgDocument> document = OpenIfSvg(source))
        AddRendered(icon, *document, sizes, options.fit, cancel);
    else
#endif
        AddResampled(icon, source, sizes, options.fit, cancel);
    icon.SetFileType(ifIco);
    cancel.ThrowIfRequested();
    AtomicFileOutput output(destination, &cancel);
    icon.SaveToStream(output.GetStream());
    // Reached only when the whole icon has been written; an exception or a cancel during the save
    // leaves before the commit.
    output.Commit();
}

}  // namespace velmora

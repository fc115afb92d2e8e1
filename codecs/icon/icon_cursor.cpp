/*
 * Keeps the images of an ICO or CUR file as still-encoded entries and reads and writes the file
 * around them. Loading takes the 6-byte header, then the directory, then passes each image's bytes
 * to AddStream, which derives size and depth from the image's own headers and turns a complete BMP
 * file into a DIB with a mask. Saving builds the whole directory from the entries first and then
 * writes their bytes in the same order. The file type must be known by then, either set by the
 * caller or adopted from a loaded file. Exchange with CustomIconImage runs through the same layout
 * in memory.
 */
#include "codecs/icon/icon_cursor.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "codecs/bmp/bmp_reader.h"
#include "codecs/icon/icon_image.h"
#include "codecs/png/png_reader.h"
#include "image/codec_registry.h"
#include "codecs/bmp/bmp_layout.h"
#include "platform/endian.h"
#include "platform/errors.h"

namespace velmora {

namespace {

// Limits DIB and BMP images; PNG images are not held to it.
constexpr int32_t kMaxDibSide = 256;
constexpr size_t kHeaderSize = 6;
constexpr size_t kDirectoryEntrySize = 16;

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    return AsciiLower(a) == AsciiLower(b);
}

// Sums in 64 bits, because offset and size are each 32-bit values whose sum could wrap: 0xFFFFFFF0
// + 0x20 would come out as 0x10 and look valid. An image that ends exactly at the end of the
// stream passes.
bool PassesTheEnd(const Stream& stream, int64_t start, const detail::IconDirectoryEntry& entry) {
    return start + int64_t(entry.imageOffset) + int64_t(entry.bytesInRes) > stream.Size();
}

// Also throws for ifUnknown, which LoadFromStream relies on to refuse a header whose type is
// neither 1 nor 2.
uint16_t TypeCode(ImageFormat type) {
    switch (type) {
        case ifIco:
            return 1;
        case ifCur:
            return 2;
        default:
            throw Error("Invalid icon/cursor type");
    }
}

// Alpha counts only from 24 colour bits up: 24 with 8 alpha bits gives 32, while 32 colour bits
// without alpha give 24. Lower depths are returned as they are.
int32_t BitDepthOf(const ImageHeaderInfo& info) {
    if (info.ColorDepth >= 24) return info.AlphaDepth >= 8 ? 32 : 24;
    return info.ColorDepth;
}

bool InDibRange(int32_t side) {
    return side >= 1 && side <= kMaxDibSide;
}

// One bit per pixel, with rows padded to whole 32-bit words: a width of 32 needs 4 bytes, a width
// of 33 or 48 needs 8.
int64_t MaskStride(int64_t width) {
    return (width + 31) / 32 * 4;
}

// Formats without a registered codec still deserve a name in the message.
std::string ExtensionFor(ImageFormat format) {
    std::string extension = SuggestedExtension(format);
    if (!extension.empty()) return extension;
    static constexpr std::pair<ImageFormat, const char*> kFallback[] = {{ifBmpMioMap, "bmp"},
                                                                        {ifPcx, "pcx"},
                                                                        {ifPaintDotNet, "pdn"},
                                                                        {ifOpenRaster, "ora"},
                                                                        {ifPhoxo, "oxo"},
                                                                        {ifPsd, "psd"},
                                                                        {ifTarga, "tga"},
                                                                        {ifTiff, "tif"},
                                                                        {ifXwd, "xwd"},
                                                                        {ifXPixMap, "xpm"},
                                                                        {ifPortableAnyMap, "pnm"},
                                                                        {ifSvg, "svg"},
                                                                        {ifWebP, "webp"},
                                                                        {ifAvif, "avif"},
                                                                        {ifIco, "ico"},
                                                                        {ifCur, "cur"},
                                                                        {ifJpeg, "jpg"},
                                                                        {ifGif, "gif"}};
    for (const auto& [known, name] : kFallback)
        if (known == format) return name;
    return "unknown";
}

// A MemoryStream is adopted without copying its bytes; any other stream is copied from its start
// and then destroyed. An adopted stream keeps its position, so callers seek before reading.
std::unique_ptr<MemoryStream> ToMemoryStream(std::unique_ptr<Stream> stream) {
    if (auto* memory = dynamic_cast<MemoryStream*>(stream.get())) {
        stream.release();
        return std::unique_ptr<MemoryStream>(memory);
    }
    auto copy = std::make_unique<MemoryStream>();
    stream->Seek(0);
    stream->CopyTo(*copy);
    return copy;
}

// A field that would pass the end is left unwritten, so a truncated header cannot cause a write
// outside the buffer. PatchLE32 follows the same rule, and ReadLE32At returns 0 in that case.
void PatchLE16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    if (offset + 2 <= bytes.size()) StoreLE16(bytes.data() + offset, value);
}

void PatchLE32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    if (offset + 4 <= bytes.size()) StoreLE32(bytes.data() + offset, value);
}

uint32_t ReadLE32At(const std::vector<uint8_t>& bytes, size_t offset) {
    return offset + 4 <= bytes.size() ? LoadLE32(bytes.data() + offset) : 0;
}

// A bit set where the pixel is invisible; bottom row first, leftmost pixel in the top bit.
std::vector<uint8_t> AndMaskOf(const Bitmap& bitmap) {
    const int64_t stride = MaskStride(bitmap.Width());
    std::vector<uint8_t> mask(size_t(stride * bitmap.Height()), 0);
    for (int32_t y = bitmap.Height() - 1, row = 0; y >= 0; --y, ++row) {
        const BgraPixel* pixels = bitmap.ScanLine(y);
        uint8_t* out = mask.data() + row * stride;
        // Pixel 10 lands in byte 1 as 0x80 >> 2 = 0x20. Partly transparent pixels count as
        // visible, since only alpha 0 sets a bit.
        for (int32_t x = 0; x < bitmap.Width(); ++x)
            if (pixels[x].alpha == 0) out[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    return mask;
}

// A complete BMP file becomes the DIB an icon holds: no file header, doubled
// height, and the AND mask after the colour rows.
std::unique_ptr<MemoryStream> BmpFileToDib(MemoryStream& bmp, const ImageHeaderInfo& info) {
    // The pixels are decoded just to derive the AND mask and its row length; the colour data of
    // the DIB stays the file's own bytes.
    Bitmap decoded;
    BmpReader reader;
    bmp.Seek(0);
    decoded.LoadFromStream(bmp, reader);

    const std::vector<uint8_t>& file = bmp.Bytes();
    // The min keeps the start of the range inside a file shorter than the BMP file header.
    std::vector<uint8_t> dib(file.begin() + int64_t(std::min(file.size(), kBmpFileHeaderSize)),
                             file.end());
    const uint32_t headerSize = ReadLE32At(dib, 0);
    const int64_t maskStride = MaskStride(decoded.Width());
    // A 12-byte header stores its height as 16 bits at offset 6; the longer ones store 32 bits at
    // offset 8.
    if (headerSize == 12) {
        PatchLE16(dib, 6, uint16_t(2 * info.Height));
    } else {
        PatchLE32(dib, 8, uint32_t(2 * info.Height));
        // The stored image size has to cover the mask as well: a 32x32 image at 24 bits goes from
        // 3072 to 3072 + 32 * 4 = 3200. A stored 0 is left at 0, and the length check makes sure
        // that the field at offset 20 belongs to the header.
        const uint32_t imageSize = ReadLE32At(dib, 20);
        if (headerSize >= 24 && imageSize != 0)
            PatchLE32(dib, 20, uint32_t(imageSize + info.Height * maskStride));
    }
    const std::vector<uint8_t> mask = AndMaskOf(decoded);
    dib.insert(dib.end(), mask.begin(), mask.end());
    return std::make_unique<MemoryStream>(std::move(dib));
}

}  // namespace

// ---- entries ----

int64_t MultiFileEntry::CopyTo(Stream&) const {
    return 0;
}

IconCursorEntry::IconCursorEntry(MultiFileContainer* container,
                                 std::unique_ptr<MemoryStream> content, std::string extension,
                                 int32_t width, int32_t height, int32_t bitDepth)
    : MultiFileEntry(container),
      content_(std::move(content)),
      extension_(std::move(extension)),
      width_(width),
      height_(height),
      bitDepth_(bitDepth) {}

// Together with the extension this is the entry's identity: AddStream finds duplicates by it, and
// CreateEntry checks the requested name against it.
std::string IconCursorEntry::Name() const {
    return std::to_string(width_) + "x" + std::to_string(height_) + "x" + std::to_string(bitDepth_);
}

void IconCursorEntry::SetName(const std::string&) {
    throw Error("Name cannot be changed");
}

// Writes from the byte buffer rather than by reading the stream, so the content's position neither
// matters nor changes.
int64_t IconCursorEntry::CopyTo(Stream& destination) const {
    const std::vector<uint8_t>& bytes = content_->Bytes();
    if (bytes.empty()) return 0;
    destination.Write(bytes);
    return int64_t(bytes.size());
}

IconImageSummary SummarizeIconImage(Stream& content) {
    content.Seek(0);
    IconImageSummary summary;
    summary.format = DetectImageFormat(&content, "");
    content.Seek(0);
    ImageHeaderInfo info;
    // A headerless DIB has no file signature to detect, so an unknown result is tried as one, and
    // ifLzp is handled the same way. Anything else besides BMP and PNG is refused by name.
    switch (summary.format) {
        case ifUnknown:
        case ifLzp:
            summary.format = ifUnknown;
            info = BmpReader().ReadHeaderInfo(content);
            // A 32x32 icon image stores a height of 64. Halving comes before the range check, so a
            // stored height of 512 still passes as 256. A complete BMP file below has no mask, and
            // its height is taken as it stands.
            info.Height /= 2;  // the colour image and the AND mask share the height
            if (!InDibRange(info.Width) || !InDibRange(info.Height))
                throw Error("Invalid image size");
            summary.extension = "dib";
            break;
        case ifBmp:
            info = BmpReader().ReadHeaderInfo(content);
            if (!InDibRange(info.Width) || !InDibRange(info.Height))
                throw Error("Invalid image size");
            summary.extension = "dib";
            break;
        case ifPng:
            info = PngReader().ReadHeaderInfo(content);
            summary.extension = "png";
            break;
        default:
            throw Error(ExtensionFor(summary.format) + " format is not handled");
    }
    // Reading the headers moved the position, so the caller gets the stream back at its start.
    content.Seek(0);
    summary.width = info.Width;
    summary.height = info.Height;
    summary.bitDepth = BitDepthOf(info);
    return summary;
}

namespace {

// The entry that a stream of PNG, BMP or headerless DIB bytes makes; the stream
// is taken in every outcome.
std::unique_ptr<IconCursorEntry> MakeIconCursorEntry(std::unique_ptr<Stream> stream,
                                                     MultiFileContainer* container) {
    std::unique_ptr<MemoryStream> content = ToMemoryStream(std::move(stream));
    const IconImageSummary summary = SummarizeIconImage(*content);
    // The summary already says "dib" for a BMP file, so the content is converted here to match it.
    // Size and depth still come from the BMP's own header.
    if (summary.format == ifBmp) {
        ImageHeaderInfo info{summary.width, summary.height, 0, 0};
        content = BmpFileToDib(*content, info);
    }
    content->Seek(0);
    return std::make_unique<IconCursorEntry>(container, std::move(content), summary.extension,
                                             summary.width, summary.height, summary.bitDepth);
}

}  // namespace

// ---- the general container ----

MultiFileEntry& MultiFileContainer::Entry(int index) const {
    if (index < 0 || index >= Count()) throw RangeError("Index out of bounds");
    return *entries_[size_t(index)];
}

void MultiFileContainer::LoadFromFile(const std::string& fileName) {
    auto stream = FileStream::OpenRead(fileName);
    LoadFromStream(*stream);
}

void MultiFileContainer::SaveToFile(const std::string& fileName) {
    AtomicFileOutput output(fileName);
    SaveToStream(output.GetStream());
    // Reached only when SaveToStream returned normally; an exception leaves the output
    // uncommitted.
    output.Commit();
}

// Finds the entry by address, not by name, so an equal entry of another container is not found.
// The entry is destroyed, and the caller's reference must not be used afterwards.
void MultiFileContainer::Remove(const MultiFileEntry& entry) {
    for (int i = 0; i < Count(); ++i) {
        if (entries_[size_t(i)].get() == &entry) return Delete(i);
    }
    throw Error("Entry not found");
}

void MultiFileContainer::Delete(int index) {
    if (index < 0 || index >= Count()) throw RangeError("Index out of bounds");
    entries_.erase(entries_.begin() + index);
}

int MultiFileContainer::IndexOf(const std::string& name, const std::string& extension,
                                bool caseSensitive) const {
    for (int i = 0; i < Count(); ++i) {
        const MultiFileEntry& entry = *entries_[size_t(i)];
        const bool sameName =
            caseSensitive ? entry.Name() == name : EqualIgnoringCase(entry.Name(), name);
        if (sameName && EqualIgnoringCase(entry.Extension(), extension)) return i;
    }
    return -1;
}

void MultiFileContainer::Assign(const MultiFileContainer& source) {
    // Without this, Clear would destroy the very entries that are about to be copied.
    if (&source == this) return;
    Clear();
    for (int i = 0; i < source.Count(); ++i) {
        const MultiFileEntry& from = source.Entry(i);
        auto content = std::make_unique<MemoryStream>();
        from.CopyTo(*content);
        // The content is parsed again here, so a source entry whose name or extension disagrees
        // with its bytes stops the copy. The old entries are gone by then, and those copied so far
        // stay.
        auto entry = CreateEntry(from.Name(), from.Extension(), std::move(content));
        if (!entry) throw Error("Unable to create entry");
        // Appending keeps the source's order; the sorting done by AddStream is bypassed.
        InsertEntry(std::move(entry), -1);
    }
}

int MultiFileContainer::InsertEntry(std::unique_ptr<MultiFileEntry> entry, int index) {
    if (index < 0 || index >= Count()) index = Count();
    entries_.insert(entries_.begin() + index, std::move(entry));
    return index;
}

// The previous entry is destroyed, so references to it end here. Unlike InsertEntry, an index out
// of range throws instead of appending.
void MultiFileContainer::ReplaceEntry(int index, std::unique_ptr<MultiFileEntry> entry) {
    entries_.at(size_t(index)) = std::move(entry);
}

// ---- the icon container ----

void IconCursor::SetFileType(ImageFormat type) {
    if (type == fileType_) return;
    if (type != ifUnknown && type != ifIco && type != ifCur)
        throw Error("Allowed formats: ICO, CUR or unknown");
    // The entries stay untouched, but the type decides whether saving writes hot spots or planes
    // and bit depth into the directory.
    fileType_ = type;
}

IconCursorEntry& IconCursor::IconEntry(int index) const {
    // The cast holds because AddStream and CreateEntry, the sources of this container's entries,
    // both make IconCursorEntry objects. A new way of adding entries must do the same.
    return static_cast<IconCursorEntry&>(Entry(index));
}

int IconCursor::AddStream(std::unique_ptr<Stream> stream, bool overwrite) {
    std::unique_ptr<IconCursorEntry> entry = MakeIconCursorEntry(std::move(stream), this);
    // A PNG and a DIB of the same size and depth can stand side by side, because the extension is
    // compared too.
    const int match = IndexOf(entry->Name(), entry->Extension(), true);
    if (match >= 0) {
        if (!overwrite) throw Error("Duplicate entry");
        // The replacement takes over the old position, which still fits the order because size and
        // depth are the same.
        ReplaceEntry(match, std::move(entry));
        return match;
    }
    // While loading, entries are appended so that they keep the order of the file's directory.
    const int index = loading_ ? -1 : InsertionIndex(*entry);
    return InsertEntry(std::move(entry), index);
}

int IconCursor::AddStream(Stream& stream, bool overwrite) {
    auto copy = std::make_unique<MemoryStream>();
    stream.Seek(0);
    stream.CopyTo(*copy);
    return AddStream(std::move(copy), overwrite);
}

// Finds the first entry that the new one should precede: one smaller on both sides, or one of
// equal size with a lower depth. Adding 32x32x32 to 256x256x32, 48x48x32, 16x16x32 gives 2, in
// front of the 16x16 image. If there is none, -1 makes InsertEntry append. A 64x16 entry does not
// count as smaller than 32x32, because its width is greater.
int IconCursor::InsertionIndex(const IconCursorEntry& entry) const {
    for (int i = 0; i < Count(); ++i) {
        const IconCursorEntry& other = IconEntry(i);
        const bool smaller = other.Width() < entry.Width() && other.Height() < entry.Height();
        const bool shallower = other.Width() == entry.Width() && other.Height() == entry.Height() &&
                               other.BitDepth() < entry.BitDepth();
        if (smaller || shallower) return i;
    }
    return -1;
}

std::unique_ptr<MultiFileEntry> IconCursor::CreateEntry(const std::string& name,
                                                        const std::string& extension,
                                                        std::unique_ptr<Stream> content) {
    const std::string wanted = AsciiLower(extension);
    if (wanted != "png" && wanted != "dib")
        throw Error("The only supported extensions are PNG and DIB");
    // The entry names this container as its owner but is not in the list until someone inserts it.
    // A complete BMP file has to be requested as "dib", since it has been converted by the time
    // the extension is compared.
    std::unique_ptr<IconCursorEntry> entry = MakeIconCursorEntry(std::move(content), this);
    if (entry->Extension() != wanted)
        throw Error(extension + " file extension expected but " + entry->Extension() + " found");
    if (entry->Name() != name)
        throw Error("\"" + name + "\" dimension expected but \"" + entry->Name() + "\" found");
    return entry;
}

void IconCursor::LoadFromStream(Stream& stream) {
    // The destructor clears the flag on exceptions too; a flag left set would make later additions
    // append instead of sort.
    struct LoadingScope {
        bool& flag;
        explicit LoadingScope(bool& f) : flag(f) { flag = true; }
        ~LoadingScope() { flag = false; }
    } scope(loading_);

    // Image offsets count from the header, not from the start of the stream, so an icon embedded
    // further in loads correctly.
    const int64_t start = stream.Position();
    uint16_t count = 0;
    detail::IconDirectory directory = detail::ReadIconHeader(stream, count);
    if (directory.reserved != 0) throw Error("Invalid file format");
    // An unset type is adopted from the file, whereas a type already set must match: with ifCur
    // set, a file of type 1 is refused below.
    if (fileType_ == ifUnknown) {
        if (directory.type == 1) fileType_ = ifIco;
        if (directory.type == 2) fileType_ = ifCur;
    }
    if (TypeCode(fileType_) != directory.type) throw Error("Invalid resource type");

    // The old entries are dropped only after the header has passed its checks. A failure from here
    // on leaves the container with the entries loaded so far.
    Clear();
    detail::ReadIconDirectoryEntries(stream, count, directory);
    // Images never overlap in a sound file, so together they fit in it: bounding what is held
    // keeps a directory that lists the same bytes over and over from costing unbounded copies.
    const uint64_t available = uint64_t(std::max<int64_t>(stream.Size() - start, 0));
    uint64_t held = 0;
    for (const detail::IconDirectoryEntry& listed : directory.entries) {
        if (PassesTheEnd(stream, start, listed)) throw StreamReadError();
        // In a 1000-byte file whose directory lists the same 600 bytes twice, the second listing
        // brings the sum to 1200 and fails before those bytes are read again.
        held += listed.bytesInRes;
        if (held > available) throw Error("Invalid file format");
        // Overwriting is off, so a file with two images of the same size, depth and encoding fails
        // to load as a duplicate.
        const int index = AddStream(detail::ReadIconImageBytes(stream, start, listed), false);
        IconCursorEntry& entry = IconEntry(index);
        // A side is one byte in the directory, and 0 stands for 256 or more; any other value must
        // equal the side found in the image itself.
        auto fits = [](uint8_t listedSide, int32_t side) {
            return listedSide == 0 ? side >= 256 : side == listedSide;
        };
        if (!fits(listed.width, entry.Width()) || !fits(listed.height, entry.Height()))
            throw Error("Inconsistent image size");
        // For a cursor these two fields hold the hot spot. For an icon they are ignored, because
        // the depth comes from the image.
        if (fileType_ == ifCur) entry.SetHotSpot({listed.planes, listed.bitCount});
    }
}

void IconCursor::CheckSavable() const {
    if (Count() == 0) throw Error("File cannot be empty");
    if (fileType_ == ifUnknown) throw Error("You need to specify the file type");
}

void IconCursor::SaveToStream(Stream& stream) {
    CheckSavable();
    const uint16_t type = TypeCode(fileType_);
    // The header stores the count in 16 bits.
    if (Count() > 0xFFFF) throw Error("Unable to write data in stream");

    std::vector<uint8_t> head(kHeaderSize + kDirectoryEntrySize * size_t(Count()), 0);
    StoreLE16(head.data() + 2, type);
    StoreLE16(head.data() + 4, uint16_t(Count()));
    // The first image follows the directory directly: with two entries it starts at 6 + 2 * 16 =
    // 38.
    uint64_t offset = head.size();
    for (int i = 0; i < Count(); ++i) {
        const IconCursorEntry& entry = IconEntry(i);
        uint8_t* d = head.data() + kHeaderSize + kDirectoryEntrySize * size_t(i);
        auto side = [](int32_t value) { return uint8_t(value >= 256 || value < 0 ? 0 : value); };
        d[0] = side(entry.Width());
        d[1] = side(entry.Height());
        // The number of colours, for example 16 at 4 bits; from 8 bits up it is 0, because 256
        // does not fit in the byte.
        d[2] = entry.BitDepth() >= 0 && entry.BitDepth() < 8 ? uint8_t(1u << entry.BitDepth()) : 0;
        d[3] = 0;
        const bool cursor = type == 2;
        StoreLE16(d + 4, cursor ? uint16_t(entry.HotSpot().x) : 1);
        StoreLE16(d + 6, cursor ? uint16_t(entry.HotSpot().y) : uint16_t(entry.BitDepth()));
        StoreLE32(d + 8, uint32_t(entry.FileSize()));
        // The directory has 32-bit offsets; refuse rather than write a file that lies.
        if (offset > std::numeric_limits<uint32_t>::max())
            throw Error("Unable to write data in stream");
        StoreLE32(d + 12, uint32_t(offset));
        offset += uint64_t(entry.FileSize());
    }
    // All offsets are known by now, so the stream is written front to back without seeking, and
    // the refusals above happen before a single byte is written.
    stream.Write(head);
    for (int i = 0; i < Count(); ++i) {
        const IconCursorEntry& entry = IconEntry(i);
        // The directory already promises FileSize bytes, so a different count would shift every
        // later image away from its offset.
        if (entry.CopyTo(stream) != entry.FileSize()) throw Error("Unable to write data in stream");
    }
}

// The type rule of LoadFromStream applies here too: a type already set must match the one that the
// source writes.
void IconCursor::AssignFrom(const CustomIconImage& source) {
    MemoryStream file;
    source.SaveToStream(file);
    file.Seek(0);
    LoadFromStream(file);
}

void IconCursor::AssignTo(CustomIconImage& target) {
    MemoryStream file;
    // Fails like any other save when there are no entries or the file type is unknown; the target
    // has not been touched at that point.
    SaveToStream(file);
    file.Seek(0);
    target.LoadFromStream(file);
}

void IconCursor::SaveToFile(const std::string& fileName) {
    // SaveToStream repeats this check, but by then the base class has already set up its output.
    CheckSavable();
    MultiFileContainer::SaveToFile(fileName);
}

// ---- the file layout ----

namespace detail {

// Passes the fields on unchecked; LoadFromStream judges them before it reads any entries.
IconDirectory ReadIconHeader(Stream& stream, uint16_t& count) {
    uint8_t header[kHeaderSize];
    stream.ReadExact(header);
    IconDirectory directory;
    directory.reserved = LoadLE16(header);
    directory.type = LoadLE16(header + 2);
    count = LoadLE16(header + 4);
    return directory;
}

void ReadIconDirectoryEntries(Stream& stream, uint16_t count, IconDirectory& directory) {
    // The 16-bit count bounds this buffer to 65535 * 16 bytes, just under 1 MiB. With a count of 0
    // nothing is read.
    std::vector<uint8_t> bytes(kDirectoryEntrySize * count);
    if (!bytes.empty()) stream.ReadExact(bytes);
    directory.entries.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* d = bytes.data() + kDirectoryEntrySize * i;
        IconDirectoryEntry& entry = directory.entries[i];
        entry.width = d[0];
        entry.height = d[1];
        // Bytes 2 and 3 of the entry, the colour count and a reserved byte, are skipped.
        entry.planes = LoadLE16(d + 4);
        entry.bitCount = LoadLE16(d + 6);
        entry.bytesInRes = LoadLE32(d + 8);
        entry.imageOffset = LoadLE32(d + 12);
    }
}

std::unique_ptr<MemoryStream> ReadIconImageBytes(Stream& stream, int64_t start,
                                                 const IconDirectoryEntry& entry) {
    // Checked before allocating, so a directory that lies costs nothing.
    if (PassesTheEnd(stream, start, entry)) throw StreamReadError();
    std::vector<uint8_t> bytes(entry.bytesInRes);
    // Seeking for each image allows them to lie in any order in the file, with gaps between them.
    stream.Seek(start + int64_t(entry.imageOffset));
    if (!bytes.empty()) stream.ReadExact(bytes);
    return std::make_unique<MemoryStream>(std::move(bytes));
}

}  // namespace detail

}  // namespace velmora

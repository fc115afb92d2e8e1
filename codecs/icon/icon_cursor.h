#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/image_format.h"
#include "platform/stream.h"

namespace velmora {

class CustomIconImage;
class MultiFileContainer;

// One named file inside a container.
class MultiFileEntry {
public:
    explicit MultiFileEntry(MultiFileContainer* container) : container_(container) {}
    virtual ~MultiFileEntry() = default;
    MultiFileEntry(const MultiFileEntry&) = delete;
    MultiFileEntry& operator=(const MultiFileEntry&) = delete;

    MultiFileContainer* Container() const { return container_; }

    virtual std::string Name() const = 0;
    virtual void SetName(const std::string& name) = 0;
    virtual int64_t FileSize() const { return 0; }
    virtual std::string Extension() const { return {}; }
    // Copies the whole content to the destination's position; returns the bytes copied.
    virtual int64_t CopyTo(Stream& destination) const;
    virtual const MemoryStream* ContentStream() const { return nullptr; }

private:
    MultiFileContainer* container_;
};

// An ordered list of owned entries that loads and saves as one file.
class MultiFileContainer {
public:
    MultiFileContainer() = default;
    virtual ~MultiFileContainer() = default;
    MultiFileContainer(const MultiFileContainer&) = delete;
    MultiFileContainer& operator=(const MultiFileContainer&) = delete;

    int Count() const { return int(entries_.size()); }
    // "Index out of bounds" outside 0..Count-1.
    MultiFileEntry& Entry(int index) const;

    // Takes the content in every outcome; the entry is returned, not added.
    virtual std::unique_ptr<MultiFileEntry> CreateEntry(const std::string& name,
                                                        const std::string& extension,
                                                        std::unique_ptr<Stream> content) = 0;
    virtual void Clear() { entries_.clear(); }
    virtual void LoadFromStream(Stream& stream) = 0;
    virtual void LoadFromFile(const std::string& fileName);
    virtual void SaveToStream(Stream& stream) = 0;
    virtual void SaveToFile(const std::string& fileName);
    virtual void Remove(const MultiFileEntry& entry);
    virtual void Delete(int index);
    // The first entry with that name and extension (extension compared without case), or -1.
    virtual int IndexOf(const std::string& name, const std::string& extension,
                        bool caseSensitive = false) const;

    // Replaces the entries by copies of the source's entries, in the source's order.
    virtual void Assign(const MultiFileContainer& source);

protected:
    // Inserts at `index`; an index outside 0..Count-1 appends. Returns where it went.
    int InsertEntry(std::unique_ptr<MultiFileEntry> entry, int index);
    void ReplaceEntry(int index, std::unique_ptr<MultiFileEntry> entry);

private:
    std::vector<std::unique_ptr<MultiFileEntry>> entries_;
};

// One image of an icon or cursor file: its encoded bytes, PNG or headerless DIB.
class IconCursorEntry final : public MultiFileEntry {
public:
    IconCursorEntry(MultiFileContainer* container, std::unique_ptr<MemoryStream> content,
                    std::string extension, int32_t width, int32_t height, int32_t bitDepth);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t BitDepth() const { return bitDepth_; }
    HotSpotPoint HotSpot() const { return hotSpot_; }
    void SetHotSpot(HotSpotPoint spot) { hotSpot_ = spot; }
    const MemoryStream& Content() const { return *content_; }

    // Width x height x depth, e.g. "256x256x32".
    std::string Name() const override;
    // Always fails: the name follows from the content.
    void SetName(const std::string& name) override;
    int64_t FileSize() const override { return content_->Size(); }
    std::string Extension() const override { return extension_; }
    int64_t CopyTo(Stream& destination) const override;
    const MemoryStream* ContentStream() const override { return content_.get(); }

private:
    std::unique_ptr<MemoryStream> content_;
    std::string extension_;
    int32_t width_;
    int32_t height_;
    int32_t bitDepth_;
    HotSpotPoint hotSpot_;
};

// The images of one Windows icon (ICO) or cursor (CUR) file, largest first.
class IconCursor final : public MultiFileContainer {
public:
    IconCursor() = default;

    ImageFormat FileType() const { return fileType_; }
    // ifUnknown, ifIco or ifCur; anything else fails.
    void SetFileType(ImageFormat type);
    bool Loading() const { return loading_; }

    IconCursorEntry& IconEntry(int index) const;
    int32_t Width(int index) const { return IconEntry(index).Width(); }
    int32_t Height(int index) const { return IconEntry(index).Height(); }
    int32_t BitDepth(int index) const { return IconEntry(index).BitDepth(); }
    HotSpotPoint HotSpot(int index) const { return IconEntry(index).HotSpot(); }

    // Encodes the bitmap at the bit depth (PNG for large images, DIB otherwise) and
    // adds it. The bitmap is left as it was and stays the caller's.
    int Add(Bitmap& bitmap, int bitDepth, bool overwrite = false);
    // Takes the stream: it belongs to the container whatever happens.
    int AddStream(std::unique_ptr<Stream> stream, bool overwrite);
    // Copies the stream from its start; it stays the caller's.
    int AddStream(Stream& stream, bool overwrite);

    std::unique_ptr<MultiFileEntry> CreateEntry(const std::string& name,
                                                const std::string& extension,
                                                std::unique_ptr<Stream> content) override;
    void LoadFromStream(Stream& stream) override;
    void SaveToStream(Stream& stream) override;
    // Copies through the ICO/CUR file layout, from and to the icon image decoder.
    void AssignFrom(const CustomIconImage& source);
    void AssignTo(CustomIconImage& target);
    // A refused save creates no file; a failed one leaves any existing file as it was.
    void SaveToFile(const std::string& fileName) override;

private:
    int InsertionIndex(const IconCursorEntry& entry) const;
    void CheckSavable() const;

    ImageFormat fileType_ = ifUnknown;
    bool loading_ = false;
};

// What an entry made from the stream would be, read from the headers alone:
// format ifPng, ifBmp (a complete BMP file) or ifUnknown (a headerless DIB).
// Fails as making the entry fails. The icon image decoder uses it too.
struct IconImageSummary {
    ImageFormat format = ifUnknown;
    std::string extension;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitDepth = 0;
};
IconImageSummary SummarizeIconImage(Stream& content);

namespace detail {

// The fixed part of an ICO or CUR file.
struct IconDirectoryEntry {
    uint8_t width = 0;
    uint8_t height = 0;
    uint16_t planes = 0;    // a cursor's hot spot x
    uint16_t bitCount = 0;  // a cursor's hot spot y
    uint32_t bytesInRes = 0;
    uint32_t imageOffset = 0;
};

struct IconDirectory {
    uint16_t reserved = 0;
    uint16_t type = 0;
    std::vector<IconDirectoryEntry> entries;
};

// Reads the 6-byte header; the count is returned, the entries are not read.
IconDirectory ReadIconHeader(Stream& stream, uint16_t& count);
// Reads `count` 16-byte directory entries into the directory.
void ReadIconDirectoryEntries(Stream& stream, uint16_t count, IconDirectory& directory);
// The bytes of one image; "Stream read error" when they pass the end of the stream.
std::unique_ptr<MemoryStream> ReadIconImageBytes(Stream& stream, int64_t start,
                                                 const IconDirectoryEntry& entry);

}  // namespace detail

}  // namespace velmora

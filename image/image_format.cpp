/*
 * Works out an image's format from its file name, its first bytes, or both. DetectImageFormat
 * gives one point for a known extension, and ScoreContent adds one point for a weak content match
 * or two for a strong one; the highest total wins. Strong content therefore overrules a wrong
 * extension, while the extension can tip the balance between weak matches. Some tests seek further
 * into the stream, so the starting position is restored after scoring.
 */
#include "image/image_format.h"

#include <array>
#include <cstring>
#include <utility>

#include "image/codec_registry.h"
#include "platform/endian.h"

namespace velmora {

namespace {

// The colon counts as a separator so that a drive prefix is cut off: "C:photo.png" gives
// "photo.png".
bool IsPathSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// The result is a view into the caller's text and lives no longer than it. A path ending in a
// separator gives an empty view.
std::string_view LastComponent(std::string_view path) {
    size_t i = path.size();
    while (i > 0 && !IsPathSeparator(path[i - 1])) --i;
    return path.substr(i);
}

// Built by appending: GCC 12 at -O3 misreads `"." + string` as an overlapping copy.
std::string Dotted(std::string_view text) {
    std::string dotted;
    dotted.reserve(text.size() + 1);
    dotted += '.';
    dotted += text;
    return dotted;
}

// Changes only A to Z, independent of the locale; other bytes, including those of UTF-8 sequences,
// pass through.
std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

// Names are lower case with a leading dot, the form FormatFromExtension compares against; an entry
// written otherwise would never match.
constexpr std::pair<const char*, ImageFormat> kExtensionTable[] = {
    {".jpg", ifJpeg},   {".jpeg", ifJpeg},       {".png", ifPng},   {".apng", ifPng},
    {".gif", ifGif},    {".pcx", ifPcx},         {".bmp", ifBmp},   {".ico", ifIco},
    {".cur", ifCur},    {".pdn", ifPaintDotNet}, {".lzp", ifLzp},   {".ora", ifOpenRaster},
    {".psd", ifPsd},    {".pdd", ifPsd},         {".tga", ifTarga}, {".tif", ifTiff},
    {".tiff", ifTiff},  {".xwd", ifXwd},         {".xpm", ifXPixMap}, {".oxo", ifPhoxo},
    {".svg", ifSvg},    {".pbm", ifPortableAnyMap}, {".pgm", ifPortableAnyMap},
    {".ppm", ifPortableAnyMap}, {".webp", ifWebP}, {".avif", ifAvif},
};

using Scores = std::array<int, kImageFormatCount>;

// Signatures the detection table gives as bytes.
constexpr std::array<uint8_t, 2> kJpegStartOfImage = {0xFF, 0xD8};
constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<uint8_t, 8> kLayeredImageSignature = {0x4C, 0x61, 0x7A, 0x50,
                                                           0x61, 0x69, 0x6E, 0x74};
// OpenRaster files are ZIP archives.
constexpr std::array<uint8_t, 4> kZipSignature = {0x50, 0x4B, 0x03, 0x04};

// Reads N bytes from m without a length check. The callers pass the 8-byte header, so a signature
// may have at most 8 bytes.
template <size_t N>
bool StartsWith(const uint8_t* m, const std::array<uint8_t, N>& signature) {
    return std::memcmp(m, signature.data(), N) == 0;
}

// Reads exactly `count` bytes at `offset` from `start`; false when they do not arrive.
bool ReadAt(Stream& stream, int64_t offset, uint8_t* out, size_t count) {
    // The offset is an absolute stream position: callers add start themselves. The stream is left
    // moved, and DetectImageFormat seeks back once at the end.
    stream.Seek(offset);
    return stream.Read(std::span(out, count)) == count;
}

// Checks ten little-endian words from byte 8 on: words 0 and 6 must be zero, and words 1, 5 and 9
// must not exceed the bytes that remain. A stream with fewer than 48 bytes fails at the read.
bool LayeredTestA(Stream& stream, int64_t start, int64_t remaining) {
    uint8_t h[40];
    if (!ReadAt(stream, start + 8, h, sizeof h)) return false;
    auto value = [&](int i) { return int64_t(LoadLE32(h + 4 * i)); };
    return value(0) == 0 && value(6) == 0 && value(1) <= remaining && value(5) <= remaining &&
           value(9) <= remaining;
}

// Recognises a layout without a signature by its plausibility. Bytes 0 to 3 and 4 to 7 must each
// hold a little-endian number from 1 to 65535, taken as w and h. A length n follows at byte 8, and
// after n more bytes come six words that must fit within w and h. With n = 10 those words start at
// byte 22, and more than 22 bytes must remain.
bool LayeredTestB(Stream& stream, const uint8_t* m, int64_t start, int64_t remaining) {
    if ((m[0] == 0 && m[1] == 0) || m[2] != 0 || m[3] != 0) return false;
    if ((m[4] == 0 && m[5] == 0) || m[6] != 0 || m[7] != 0) return false;
    const uint32_t w = m[0] + 256u * m[1];
    const uint32_t h = m[4] + 256u * m[5];
    uint8_t nBytes[4];
    if (!ReadAt(stream, start + 8, nBytes, 4)) return false;
    const int64_t n = LoadLE32(nBytes);
    if (!(n > 0 && n < 65536 && n + 12 < remaining)) return false;
    uint8_t r[24];
    if (!ReadAt(stream, start + 12 + n, r, sizeof r)) return false;
    auto value = [&](int i) { return LoadLE32(r + 4 * i); };
    // For w = 100 and h = 50, words 0, 0, 100, 50, 1, 1 pass, while a third word of 101 fails.
    return value(0) <= value(2) && value(2) <= w && value(1) <= value(3) && value(3) <= h &&
           value(4) <= 1 && value(5) > 0;
}

// Targa has no signature at its start, so the header fields are checked for plausible values
// instead. All of them must hold, because a match scores the full two points.
bool TargaTest(Stream& stream, const uint8_t* m, int64_t start, int64_t remaining) {
    if (m[1] >= 2) return false;
    if (!(m[2] < 4 || m[2] == 9 || m[2] == 10 || m[2] == 11)) return false;
    if (remaining < 18) return false;
    const int mapLength = m[5] + 256 * m[6];
    const int entrySize = m[7];
    // Length and entry size may both be zero; otherwise the entry size must be 16, 24 or 32, even
    // if the length is zero.
    if (!(mapLength == 0 && entrySize == 0) &&
        !(entrySize == 16 || entrySize == 24 || entrySize == 32))
        return false;
    uint8_t b[2];
    if (!ReadAt(stream, start + 16, b, 2)) return false;
    if (!(b[0] == 8 || b[0] == 16 || b[0] == 24 || b[0] == 32)) return false;
    // The low four bits reach at most 15, so this can fail only when b[0] is 8: a low part of 7
    // passes and 8 fails.
    return (b[1] & 15) < b[0];
}

// Each accepted text must have at least four characters, as four bytes are always compared. A
// short read counts as no match.
bool FourBytesAt(Stream& stream, int64_t offset, std::initializer_list<const char*> accepted) {
    uint8_t tag[4];
    if (!ReadAt(stream, offset, tag, 4)) return false;
    for (const char* text : accepted)
        if (std::memcmp(tag, text, 4) == 0) return true;
    return false;
}

// Needs m to hold the 8 bytes at start. Points are added to the score rather than assigned, so the
// extension's point survives, and one stream may score for several formats.
void ScoreContent(Stream& stream, const uint8_t* m, int64_t start, int64_t remaining,
                  Scores& score) {
    auto text = [&](const char* prefix) { return std::memcmp(m, prefix, std::strlen(prefix)) == 0; };

    if (StartsWith(m, kJpegStartOfImage)) score[ifJpeg] += (m[2] == 0xFF && m[3] >= 0xC0) ? 2 : 1;
    if (StartsWith(m, kPngSignature)) score[ifPng] += 2;
    if (text("GIF87a") || text("GIF89a")) score[ifGif] += 2;
    if (m[0] == 0x0A && (m[1] == 0 || (m[1] >= 2 && m[1] <= 5)) && m[2] < 2 &&
        (m[3] == 1 || m[3] == 2 || m[3] == 4 || m[3] == 8))
        score[ifPcx] += 2;
    if (text("BM")) {
        // Two points only if the size stored at byte 2 equals what is left of the stream; with
        // trailing or missing data the match stays weak.
        score[ifBmp] += (int64_t(LoadLE32(m + 2)) == remaining) ? 2 : 1;
    } else if (text("RL")) {
        score[ifBmpMioMap] += (m[2] < 2 && m[3] == 0) ? 2 : 1;
    }
    // Icons and cursors share this layout and differ only in byte 2. The count in bytes 4 and 5
    // must not be zero.
    if (m[0] == 0 && m[1] == 0 && m[3] == 0 && (m[4] + 256 * m[5]) > 0) {
        if (m[2] == 1) score[ifIco] += 1;
        if (m[2] == 2) score[ifCur] += 1;
    }
    // Bytes 4 to 6 form a 24-bit little-endian length that must fit after the first 8 bytes: 10 02
    // 00 is 528, so at least 536 bytes must remain.
    if (text("PDN3") && int64_t(m[4] + 256 * m[5] + 65536 * m[6]) + 8 <= remaining)
        score[ifPaintDotNet] += (m[7] == 0x3C) ? 2 : 1;
    if (text("oXo ")) score[ifPhoxo] += (m[4] == 1 && m[5] == 0 && m[6] == 0 && m[7] == 0) ? 2 : 1;
    // The structural guess is tried only without the signature, so a file that has the signature
    // but fails LayeredTestA gets no points here.
    if (StartsWith(m, kLayeredImageSignature)) {
        if (LayeredTestA(stream, start, remaining)) score[ifLzp] += 2;
    } else if (LayeredTestB(stream, m, start, remaining)) {
        score[ifLzp] += 1;
    }
    // No OpenRaster reader is registered, so a ZIP signature alone scores 1.
    if (StartsWith(m, kZipSignature)) score[ifOpenRaster] += 1;
    if (text("8BPS") && m[4] == 0 && m[5] == 1) score[ifPsd] += 2;
    if (TargaTest(stream, m, start, remaining)) score[ifTarga] += 2;
    if ((text("II") && m[2] == 0x2A && m[3] == 0) || (text("MM") && m[2] == 0 && m[3] == 0x2A))
        score[ifTiff] += 1;
    if (text("/* XPM *") || text("! XPM2")) score[ifXPixMap] += 1;
    if (text("<?xml ") || text("<svg ")) score[ifSvg] += 1;
    if (m[0] == 'P' && m[1] >= '1' && m[1] <= '6' && m[2] == 0x0A) score[ifPortableAnyMap] += 1;
    // RIFF is a container for other formats too, so the tag at byte 8 decides. The extra read
    // happens only when the first four bytes match.
    if (text("RIFF") && FourBytesAt(stream, start + 8, {"WEBP"})) score[ifWebP] += 2;
    if (std::memcmp(m + 4, "ftyp", 4) == 0 &&
        FourBytesAt(stream, start + 8, {"avif", "avis", "mif1"}))
        score[ifAvif] += 2;
}

}  // namespace

std::string FileExtension(std::string_view fileName) {
    std::string_view component = LastComponent(fileName);
    size_t dot = component.rfind('.');
    // A leading dot alone is not an extension: ".profile" gives an empty string, while "a.tar.gz"
    // gives ".gz". Letter case is kept.
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(component.substr(dot));
}

// Accepts a path, a dotted extension or a bare one: "dir/a.PNG", ".png" and "png" all give ifPng.
// A file name without a dot is thus itself read as an extension.
ImageFormat FormatFromExtension(std::string_view text) {
    std::string_view component = LastComponent(text);
    size_t dot = component.rfind('.');
    std::string extension =
        dot == std::string_view::npos ? Dotted(component) : std::string(component.substr(dot));
    extension = AsciiLower(extension);
    for (const auto& [name, format] : kExtensionTable)
        if (extension == name) return format;
    return ifUnknown;
}

ImageFormat DetectImageFormat(Stream* stream, std::string_view extension) {
    Scores score{};
    if (!extension.empty()) {
        std::string dotted =
            extension.front() == '.' ? std::string(extension) : Dotted(extension);
        ImageFormat byName = FormatFromExtension(dotted);
        // One point is enough when the content says nothing, but loses to a strong match: PNG data
        // named a.jpg scores 1 for JPEG and 2 for PNG.
        if (byName != ifUnknown) score[byName] += 1;
    }
    if (stream) {
        const int64_t start = stream->Position();
        const int64_t remaining = stream->Size() - start;
        // With fewer than 8 bytes the content is not examined and the extension alone decides.
        if (remaining >= 8) {
            uint8_t m[8];
            // A read that falls short of the promised size gives ifUnknown, even if the extension
            // was known.
            if (stream->Read(m) < 8) return ifUnknown;
            ScoreContent(*stream, m, start, remaining, score);
            stream->Seek(start);
        }
    }
    ImageFormat best = ifUnknown;
    int bestScore = 0;
    for (int format = 0; format < kImageFormatCount; ++format) {
        // The strict comparison gives a tie to the format with the lower enum value, and leaves
        // ifUnknown when nothing scored.
        if (score[format] > bestScore) {
            best = ImageFormat(format);
            bestScore = score[format];
        }
    }
    return best;
}

}  // namespace velmora

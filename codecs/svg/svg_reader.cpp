/*
 * Recognises markup from a stream's first bytes and passes the rest of the stream to an
 * SvgDocument, either kept by the caller or drawn once.
 */
#include "codecs/svg/svg_reader.h"

#include <array>

#include "codecs/svg/svg_document.h"
#include "platform/errors.h"

namespace velmora {

namespace {

bool IsXmlSpace(uint8_t byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

}  // namespace

bool SvgReader::Probe(Stream& stream) {
    const int64_t start = stream.Position();
    std::array<uint8_t, 256> head{};
    const size_t got = stream.Read(head);
    // ReadSource starts at the current position, so the probed bytes must be given back.
    stream.Seek(start);
    size_t at = 0;
    if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) at = 3;
    while (at < got && IsXmlSpace(head[at])) ++at;
    // An empty stream, or 256 bytes of white space alone, ends with at == got and is refused.
    return at < got && head[at] == '<';
}

std::unique_ptr<SvgDocument> SvgReader::OpenDocument(Stream& stream) {
    if (!SvgReader().Probe(stream)) throw ImageError("Wrong image format");
    return std::make_unique<SvgDocument>(SvgDocument::ReadSource(stream));
}

void SvgReader::DecodeBitmap(Stream& stream, Bitmap& bitmap) {
    SvgDocument(SvgDocument::ReadSource(stream)).RenderNatural(bitmap);
}

}  // namespace velmora

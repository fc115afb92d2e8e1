#pragma once

#include <cstddef>
#include <cstdint>

// What the SVG codec and its renderer child say to each other over their channel.
// Both ends are built together and run on one machine: the records go in the
// machine's own layout.
namespace velmora::svg_protocol {

// The program beside the executable that does every librsvg call.
inline constexpr const char* kHelperName = "velmora-svg-helper";

// Parent to child: the document's length, then its bytes; then render requests
// until the channel closes.
struct DocumentHeader {
    uint64_t length;
};

// The drawing's user space moved by (x, y) and scaled onto a width x height surface.
struct RenderRequest {
    double x, y, scaleX, scaleY;
    int32_t width, height;
};

enum class Status : uint32_t { Ok = 0, Failed = 1, OutOfMemory = 2 };

// Child to parent, after the document and after each request. A failure is
// followed by `length` bytes of message; a parsed document by a NaturalSize; a
// rendering by the premultiplied ARGB32 rows, top row first.
struct Reply {
    Status status;
    uint32_t length;
};
inline constexpr size_t kMaxMessage = 4096;

struct NaturalSize {
    double width, height;
};

}  // namespace velmora::svg_protocol

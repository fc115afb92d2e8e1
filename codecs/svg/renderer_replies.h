#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "codecs/svg/svg_protocol.h"
#include "platform/errors.h"

// The renderer child's side of svg_protocol.h, shared by the librsvg and QtSvg
// children. The child ends quietly when its parent has gone.
namespace velmora::renderer_replies {

// False when the parent closed the channel.
bool ReadAll(void* data, size_t size);
void WriteAll(const void* data, size_t size);

// A failure reply with its message on one line.
void SendFailure(svg_protocol::Status status, const std::string& message);

// A parsed document's reply: its size.
void SendNaturalSize(const svg_protocol::NaturalSize& size);

// A rendering's reply, then its rows; each piece goes back to the system once sent,
// so the pixels are held about once between the two processes.
void SendPixels(uint8_t* pixels, size_t size);

// Runs one step; its failure goes to the parent as a reply, and false comes back.
template <typename Step>
bool Replying(Step&& step) {
    using svg_protocol::Status;
    try {
        step();
        return true;
    } catch (const OutOfMemoryError& error) {
        SendFailure(Status::OutOfMemory, error.what());
    } catch (const std::bad_alloc&) {
        SendFailure(Status::OutOfMemory, "Out of memory");
    } catch (const std::exception& error) {
        SendFailure(Status::Failed, error.what());
    }
    return false;
}

}  // namespace velmora::renderer_replies

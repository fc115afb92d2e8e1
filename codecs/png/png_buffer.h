#pragma once

#include "platform/memory.h"

// Large byte blocks of the PNG reader, filled front to back once.
namespace velmora::detail {

using velmora::AdviseHugePages;
using velmora::AllocateBytes;
using velmora::ByteBuffer;

}  // namespace velmora::detail

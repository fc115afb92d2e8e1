/*
 * Expands the codes of a GIF image into palette indices, in whatever amounts the caller asks for.
 * Decode queues each code's string in a pending buffer, adds a string to the table and widens the
 * codes when needed. Pending indices are copied out before another code is read, so a string cut
 * off by a full output span continues in the next call.
 */
#include "codecs/gif/gif_lzw.h"

#include <algorithm>

namespace velmora::detail {

GifLzwDecoder::GifLzwDecoder(int minimumCodeSize, std::span<const uint8_t> data) : data_(data) {
    if (minimumCodeSize < 0 || minimumCodeSize > kMaxMinimumCodeSize) {
        stopped_ = true;
        return;
    }
    minimumCodeSize_ = minimumCodeSize;
    clearCode_ = 1 << minimumCodeSize;
    endCode_ = clearCode_ + 1;
    for (int code = 0; code < clearCode_; ++code) {
        suffix_[size_t(code)] = uint16_t(code);
        first_[size_t(code)] = uint16_t(code);
        length_[size_t(code)] = 1;
    }
    ResetTable();
}

void GifLzwDecoder::ResetTable() {
    // The single-index strings are never overwritten, so moving nextFree_ back is enough to drop
    // the longer ones. Size 8 gives 9-bit codes, clear 256, end 257 and first new string 258.
    codeBits_ = minimumCodeSize_ + 1;
    nextFree_ = clearCode_ + 2;
    previous_ = -1;
}

int GifLzwDecoder::NextCode() {
    while (bitCount_ < codeBits_) {
        if (dataPosition_ == data_.size()) return -1;
        // New bytes go above the bits still held. At most 11 are held here, so 19 fit easily.
        bitBuffer_ |= uint32_t(data_[dataPosition_++]) << bitCount_;
        bitCount_ += 8;
    }
    const int code = int(bitBuffer_ & ((1u << codeBits_) - 1));
    bitBuffer_ >>= codeBits_;
    bitCount_ -= codeBits_;
    return code;
}

// A full table takes no more strings; codes keep their meaning until a clear.
void GifLzwDecoder::AddString(int prefix, uint16_t index) {
    if (nextFree_ >= kTableSize) return;
    const auto entry = size_t(nextFree_++);
    prefix_[entry] = uint16_t(prefix);
    suffix_[entry] = index;
    first_[entry] = first_[size_t(prefix)];
    length_[entry] = uint16_t(length_[size_t(prefix)] + 1);
}

// The encoder widens its codes once the next string's code no longer fits; it
// is one string ahead of the decoder.
void GifLzwDecoder::GrowCodeWidth() {
    if (nextFree_ >= (1 << codeBits_) && codeBits_ < kMaxCodeBits) ++codeBits_;
}

void GifLzwDecoder::QueueString(int code) {
    size_t length = length_[size_t(code)];
    pendingStart_ = 0;
    pendingEnd_ = length;
    // The prefix chain runs from the last index to the first, so the buffer is filled from the
    // back.
    for (auto entry = size_t(code); length-- > 0; entry = prefix_[entry])
        pending_[length] = suffix_[entry];
}

size_t GifLzwDecoder::Decode(std::span<uint16_t> indices) {
    size_t produced = 0;
    while (produced < indices.size()) {
        if (pendingStart_ < pendingEnd_) {
            const size_t count = std::min(pendingEnd_ - pendingStart_, indices.size() - produced);
            std::copy_n(pending_.begin() + ptrdiff_t(pendingStart_), count,
                        indices.begin() + ptrdiff_t(produced));
            pendingStart_ += count;
            produced += count;
            continue;
        }
        if (stopped_) break;
        const int code = NextCode();
        if (code == clearCode_) {
            ResetTable();
            continue;
        }
        // The first code after a clear must be a single index, as there is no previous string to
        // extend.
        const bool known = previous_ < 0 ? code >= 0 && code < clearCode_
                                         : code >= 0 && code != endCode_ && code <= nextFree_;
        if (!known) {
            stopped_ = true;
            break;
        }
        if (previous_ < 0) {
            QueueString(code);
        } else if (code < nextFree_) {
            QueueString(code);
            AddString(previous_, first_[size_t(code)]);
        } else {
            // The code names the string being added now, so it must enter the table before it is
            // queued: after 7, code 258 means 7 7.
            AddString(previous_, first_[size_t(previous_)]);
            QueueString(code);
        }
        previous_ = code;
        GrowCodeWidth();
    }
    return produced;
}

}  // namespace velmora::detail

#include "codecs/png/deflate_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/endian.h"

namespace velmora::detail {

namespace {

// A table entry: the bits it takes in bits 0-4 (its code and any extra bits), bit 5
// clear, kind in bits 6-8, code length (for a subtable, its index bits) in bits 9-13,
// value in bits 16-31. Taking code and extra bits in one shift keeps the chain of
// shifts on the bit buffer, the decoder's critical path, short; with bit 5 clear the
// low six bits are that shift, which the processor takes from the entry as it is.
enum Kind : uint32_t { kLiteral = 0, kMatch = 1, kEnd = 2, kSub = 3, kInvalid = 4 };

// A symbol's entry before its code length is known: extra bits in bits 0-4.
constexpr uint32_t Payload(Kind kind, uint32_t extra, uint32_t value) {
    return extra | (uint32_t(kind) << 6) | (value << 16);
}
constexpr uint32_t WithCodeLength(uint32_t payload, unsigned length) {
    return (payload + length) | (length << 9);
}
constexpr uint32_t SubtableEntry(uint32_t start, unsigned indexBits) {
    return Payload(kSub, 0, start) | (indexBits << 9);
}
constexpr unsigned BitsOf(uint32_t e) {
    return e & 31;
}
// The shift of the bit buffer an entry takes: its bit count, without masking it out.
constexpr unsigned ShiftOf(uint32_t e) {
    return e & 63;
}
constexpr unsigned KindOf(uint32_t e) {
    return (e >> 6) & 7;
}
constexpr unsigned CodeBitsOf(uint32_t e) {
    return (e >> 9) & 31;
}
constexpr unsigned ValueOf(uint32_t e) {
    return e >> 16;
}
constexpr uint64_t LowBits(unsigned n) {
    return (uint64_t(1) << n) - 1;
}
// The value of a match entry with its extra bits added.
inline size_t ValueWithExtra(uint32_t e, uint64_t bits) {
    return ValueOf(e) + size_t((bits & LowBits(BitsOf(e))) >> CodeBitsOf(e));
}

constexpr std::array<uint32_t, 288> MakeLitlenPayloads() {
    constexpr std::array<uint16_t, 29> base = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                               15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                               67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr std::array<uint8_t, 29> extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<uint32_t, 288> p{};
    for (uint32_t s = 0; s < 256; ++s) p[s] = Payload(kLiteral, 0, s);
    p[256] = Payload(kEnd, 0, 0);
    for (size_t i = 0; i < base.size(); ++i) p[257 + i] = Payload(kMatch, extra[i], base[i]);
    p[286] = p[287] = Payload(kInvalid, 0, 0);
    return p;
}

constexpr std::array<uint32_t, 32> MakeDistancePayloads() {
    std::array<uint32_t, 32> p{};
    uint32_t base = 1;
    for (uint32_t s = 0; s < 30; ++s) {
        const uint32_t extra = s < 4 ? 0 : s / 2 - 1;
        p[s] = Payload(kMatch, extra, base);
        base += uint32_t(1) << extra;
    }
    p[30] = p[31] = Payload(kInvalid, 0, 0);
    return p;
}

constexpr std::array<uint32_t, 19> MakeLengthCodePayloads() {
    std::array<uint32_t, 19> p{};
    for (uint32_t s = 0; s < 19; ++s) p[s] = Payload(kLiteral, 0, s);
    return p;
}

constexpr auto kLitlenPayloads = MakeLitlenPayloads();
constexpr auto kDistancePayloads = MakeDistancePayloads();
constexpr auto kLengthCodePayloads = MakeLengthCodePayloads();
constexpr std::array<uint8_t, 19> kLengthCodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

uint32_t Reversed(uint32_t code, unsigned length) {
    uint32_t r = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

// Fills the lookup table of the canonical code given by `lengths`. False where zlib
// refuses the code: over-subscribed, or incomplete unless it is one one-bit code
// (never, for the code-length code). Codes longer than `primaryBits` go through
// subtables after the primary table.
bool BuildTable(std::span<const uint8_t> lengths, const uint32_t* payloads, unsigned primaryBits,
                std::span<uint32_t> table, bool mustBeComplete) {
    std::array<unsigned, 16> counts{};
    for (const uint8_t length : lengths) ++counts[length];
    counts[0] = 0;
    unsigned longest = 15;
    while (longest > 0 && counts[longest] == 0) --longest;
    const size_t primarySize = size_t(1) << primaryBits;
    std::fill_n(table.begin(), primarySize, Payload(kInvalid, 0, 0));
    if (longest == 0) return !mustBeComplete;
    int left = 1;
    for (unsigned length = 1; length <= 15; ++length) {
        left = 2 * left - int(counts[length]);
        if (left < 0) return false;
    }
    if (left > 0 && (mustBeComplete || longest != 1)) return false;

    std::array<uint32_t, 16> next{};
    uint32_t code = 0;
    for (unsigned length = 1; length <= 15; ++length) {
        code = (code + counts[length - 1]) << 1;
        next[length] = code;
    }
    const unsigned subBits = longest > primaryBits ? longest - primaryBits : 0;
    size_t nextSub = primarySize;
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        const unsigned length = lengths[symbol];
        if (length == 0) continue;
        const uint32_t reversed = Reversed(next[length]++, length);
        const uint32_t entry = WithCodeLength(payloads[symbol], length);
        if (length <= primaryBits) {
            for (size_t r = reversed; r < primarySize; r += size_t(1) << length) table[r] = entry;
            continue;
        }
        uint32_t& head = table[reversed & (primarySize - 1)];
        if (KindOf(head) != kSub) {
            if (nextSub + (size_t(1) << subBits) > table.size()) return false;
            head = SubtableEntry(uint32_t(nextSub), subBits);
            nextSub += size_t(1) << subBits;
        }
        uint32_t* sub = table.data() + ValueOf(head);
        for (size_t r = reversed >> primaryBits; r < (size_t(1) << subBits);
             r += size_t(1) << (length - primaryBits))
            sub[r] = entry;
    }
    return true;
}

// Loads whole bytes of a word read at `in + inPos` into `bits` above its `count` valid
// bits, leaving 56 to 63; eight bytes at `in + inPos` must be readable. Branch-free: the
// bytes only partly taken are loaded again next time, the same bits.
inline void RefillWord(const uint8_t* in, size_t& inPos, uint64_t& bits, unsigned& count) {
    bits |= LoadLE64(in + inPos) << count;
    inPos += (63 - count) >> 3;
    count |= 56;
}

// The same a byte at a time, reading zeros past the end: whoever consumes them fails
// on the position.
inline void RefillBytes(std::span<const uint8_t> input, size_t& inPos, uint64_t& bits,
                        unsigned& count) {
    for (; count < 56; count += 8, ++inPos)
        bits |= uint64_t(inPos < input.size() ? input[inPos] : 0) << count;
}

// Copies a match of `length` elements from `distance` back, writing up to 16 bytes
// past its end: only where the caller has that room.
template <class T>
void CopyMatchWithOverrun(T* op, size_t distance, size_t length) {
    const T* src = op - distance;
    const size_t bytesBack = distance * sizeof(T);
    if (bytesBack >= 16) {
        for (size_t i = 0; i < length; i += 16 / sizeof(T)) std::memcpy(op + i, src + i, 16);
    } else if (bytesBack >= 8) {
        for (size_t i = 0; i < length; i += 8 / sizeof(T)) std::memcpy(op + i, src + i, 8);
    } else if constexpr (sizeof(T) == 1) {
        // A short repeating pattern: its first eight bytes one by one, then whole
        // periods that fit in a word, a word at a time.
        for (size_t i = 0; i < 8; ++i) op[i] = src[i];
        const size_t step = 8 / distance * distance;
        for (size_t done = step; done < length; done += step) {
            uint64_t word;
            std::memcpy(&word, op + done - step, 8);
            std::memcpy(op + done, &word, 8);
        }
    } else {
        for (size_t i = 0; i < length; ++i) op[i] = src[i];
    }
}

}  // namespace

DeflateDecoder::DeflateDecoder(std::span<const uint8_t> input, BitOffset start) : input_(input) {
    Seek(start);
}

void DeflateDecoder::Seek(BitOffset bit) {
    inPos_ = size_t(bit / 8);
    bits_ = 0;
    count_ = 0;
    TakeBits(unsigned(bit % 8));
}

void DeflateDecoder::RefillSlow() {
    if (input_.size() >= 8 && inPos_ <= input_.size() - 8)
        RefillWord(input_.data(), inPos_, bits_, count_);
    else
        RefillBytes(input_, inPos_, bits_, count_);
}

uint32_t DeflateDecoder::TakeBits(unsigned n) {
    if (count_ < n) RefillSlow();
    const auto value = uint32_t(bits_ & LowBits(n));
    bits_ >>= n;
    count_ -= n;
    return value;
}

bool DeflateDecoder::UseFixedCodes() {
    std::array<uint8_t, 288> lengths{};
    std::fill_n(lengths.begin(), 144, 8);
    std::fill_n(lengths.begin() + 144, 112, 9);
    std::fill_n(lengths.begin() + 256, 24, 7);
    std::fill_n(lengths.begin() + 280, 8, 8);
    const std::array<uint8_t, 32> distances = [] {
        std::array<uint8_t, 32> d{};
        d.fill(5);
        return d;
    }();
    return BuildTable(lengths, kLitlenPayloads.data(), kLitBits, litlen_, false) &&
           BuildTable(distances, kDistancePayloads.data(), kDistBits, dist_, false);
}

bool DeflateDecoder::ReadCodes() {
    const uint32_t litlenCount = TakeBits(5) + 257;
    const uint32_t distanceCount = TakeBits(5) + 1;
    const uint32_t lengthCodeCount = TakeBits(4) + 4;
    if (litlenCount > 286 || distanceCount > 30) return false;
    std::array<uint8_t, 19> codeLengths{};
    for (uint32_t i = 0; i < lengthCodeCount; ++i)
        codeLengths[kLengthCodeOrder[i]] = uint8_t(TakeBits(3));
    std::array<uint32_t, 128> lengthTable{};
    if (!BuildTable(codeLengths, kLengthCodePayloads.data(), 7, lengthTable, true)) return false;

    std::array<uint8_t, 286 + 30> lengths{};
    const uint32_t total = litlenCount + distanceCount;
    uint32_t have = 0;
    while (have < total) {
        if (count_ < 16) RefillSlow();
        const uint32_t e = lengthTable[bits_ & 127];
        bits_ >>= BitsOf(e);
        count_ -= BitsOf(e);
        const uint32_t symbol = ValueOf(e);
        if (symbol < 16) {
            lengths[have++] = uint8_t(symbol);
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat;
        if (symbol == 16) {
            if (have == 0) return false;
            value = lengths[have - 1];
            repeat = 3 + TakeBits(2);
        } else if (symbol == 17) {
            repeat = 3 + TakeBits(3);
        } else {
            repeat = 11 + TakeBits(7);
        }
        if (repeat > total - have) return false;
        std::fill_n(lengths.begin() + have, repeat, value);
        have += repeat;
    }
    if (lengths[256] == 0) return false;
    return BuildTable(std::span(lengths).first(litlenCount), kLitlenPayloads.data(), kLitBits,
                      litlen_, false) &&
           BuildTable(std::span(lengths).subspan(litlenCount, distanceCount),
                      kDistancePayloads.data(), kDistBits, dist_, false);
}

template <class T>
bool DeflateDecoder::CopyStored(T* out, size_t& position, size_t capacity) {
    // The bytes still loaded go back: a stored block starts on a byte.
    count_ -= count_ & 7;
    inPos_ -= count_ / 8;
    bits_ = 0;
    count_ = 0;
    const size_t size = input_.size();
    if (inPos_ > size || size - inPos_ < 4) return false;
    const uint16_t length = LoadLE16(input_.data() + inPos_);
    if (length != uint16_t(~LoadLE16(input_.data() + inPos_ + 2))) return false;
    inPos_ += 4;
    if (size - inPos_ < length || capacity - position < length) return false;
    std::copy_n(input_.data() + inPos_, length, out + position);
    inPos_ += length;
    position += length;
    return true;
}

template <class T>
bool DeflateDecoder::DecodeSymbols(T* out, size_t& position, size_t capacity) {
    const uint8_t* const in = input_.data();
    const size_t inSize = input_.size();
    const uint32_t* const litlen = litlen_.data();
    const uint32_t* const dist = dist_.data();
    size_t inPos = inPos_;
    uint64_t bits = bits_;
    unsigned count = count_;
    T* op = out + position;
    T* const end = out + capacity;

    const auto lookLitlen = [&] {
        const uint32_t e = litlen[bits & LowBits(kLitBits)];
        if (KindOf(e) != kSub) return e;
        return litlen[ValueOf(e) + ((bits >> kLitBits) & LowBits(CodeBitsOf(e)))];
    };
    const auto consume = [&](uint32_t e) {
        bits >>= ShiftOf(e);
        count -= BitsOf(e);
    };
    // After it at least 56 bits: a length, a distance and their extra bits take 48.
    const auto refillFast = [&] { RefillWord(in, inPos, bits, count); };
    // A match with everything checked but the room it takes; false on a bad one.
    const auto decodeMatch = [&](uint32_t e, size_t& length, size_t& distance) {
        length = ValueWithExtra(e, bits);
        consume(e);
        uint32_t d = dist[bits & LowBits(kDistBits)];
        if (KindOf(d) == kSub)
            d = dist[ValueOf(d) + ((bits >> kDistBits) & LowBits(CodeBitsOf(d)))];
        if (KindOf(d) != kMatch) return false;
        distance = ValueWithExtra(d, bits);
        consume(d);
        return distance <= size_t(op - out);
    };

    bool ended = false;
    bool failed = false;
    // Far from either end: two refills of input a turn, and room for the longest
    // match, its copy's overrun and two literals before it.
    constexpr ptrdiff_t kRoom = 258 + 32 + 2;
    if (inSize >= 16 && capacity >= size_t(kRoom)) {
        const size_t inLimit = inSize - 16;
        T* const opLimit = end - kRoom;
        while (inPos <= inLimit && op <= opLimit) {
            refillFast();
            uint32_t e = lookLitlen();
            if (KindOf(e) == kLiteral) {
                // Up to three literals on one refill: 45 of its 56 bits at most.
                consume(e);
                *op++ = T(ValueOf(e));
                e = lookLitlen();
                if (KindOf(e) != kLiteral) {
                    refillFast();
                } else {
                    consume(e);
                    *op++ = T(ValueOf(e));
                    e = lookLitlen();
                    if (KindOf(e) == kLiteral) {
                        consume(e);
                        *op++ = T(ValueOf(e));
                        continue;
                    }
                    refillFast();
                }
            }
            if (KindOf(e) != kMatch) {
                consume(e);
                ended = KindOf(e) == kEnd;
                failed = !ended;
                break;
            }
            size_t length, distance;
            if (!decodeMatch(e, length, distance)) {
                failed = true;
                break;
            }
            CopyMatchWithOverrun(op, distance, length);
            op += length;
        }
    }
    // Near either end: one symbol at a time, every byte loaded and stored checked.
    while (!ended && !failed) {
        if (inPos * 8 - count > inSize * 8) break;  // decoded from past the end
        RefillBytes(input_, inPos, bits, count);
        const uint32_t e = lookLitlen();
        if (KindOf(e) != kMatch) {
            consume(e);
            if (KindOf(e) != kLiteral) {
                ended = KindOf(e) == kEnd;
                break;
            }
            if (op == end) break;
            *op++ = T(ValueOf(e));
            continue;
        }
        size_t length, distance;
        if (!decodeMatch(e, length, distance) || length > size_t(end - op)) break;
        const T* from = op - distance;
        for (size_t i = 0; i < length; ++i) op[i] = from[i];
        op += length;
    }
    inPos_ = inPos;
    bits_ = bits;
    count_ = count;
    position = size_t(op - out);
    return ended;
}

template <class T>
DeflateDecoder::Status DeflateDecoder::DecodeBlock(T* out, size_t& position, size_t capacity) {
    const uint32_t last = TakeBits(1);
    bool ok = false;
    switch (TakeBits(2)) {
        case 0:
            ok = CopyStored(out, position, capacity);
            break;
        case 1:
            ok = UseFixedCodes() && DecodeSymbols(out, position, capacity);
            break;
        case 2:
            ok = ReadCodes() && DecodeSymbols(out, position, capacity);
            break;
        default:
            break;
    }
    if (!ok || Position() > BitOffset(input_.size()) * 8) return Status::Error;
    return last ? Status::StreamDone : Status::BlockDone;
}

template DeflateDecoder::Status DeflateDecoder::DecodeBlock(uint8_t*, size_t&, size_t);
template DeflateDecoder::Status DeflateDecoder::DecodeBlock(uint16_t*, size_t&, size_t);

std::optional<BitOffset> DeflateDecoder::FindBlockCandidate(std::span<const uint8_t> input,
                                                            BitOffset from, BitOffset to) {
    const uint8_t* in = input.data();
    // A header with its code-length code takes at most 74 bits; 16 bytes cover it.
    const BitOffset last = input.size() < 16 ? 0 : BitOffset(input.size() - 16) * 8;
    for (BitOffset bit = from; bit < to && bit <= last; ++bit) {
        const uint64_t head = LoadLE64(in + bit / 8) >> (bit % 8);
        // Not final, codes of its own, and symbol counts zlib accepts.
        if ((head & 7) != 4 || ((head >> 3) & 31) > 29 || ((head >> 8) & 31) > 29) continue;
        const unsigned lengthCodeCount = unsigned((head >> 13) & 15) + 4;
        // The code-length code must be complete: its lengths fill 128 units.
        unsigned units = 0;
        for (unsigned i = 0; i < lengthCodeCount; ++i) {
            const BitOffset at = bit + 17 + 3 * i;
            const unsigned length = (LoadLE32(in + at / 8) >> (at % 8)) & 7;
            if (length != 0) units += 128u >> length;
        }
        if (units == 128) return bit;
    }
    return std::nullopt;
}

}  // namespace velmora::detail

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codecs/png/deflate_decoder.h"
#include "codecs/png/split_inflate.h"
#include "platform/helper_thread.h"

namespace velmora::detail {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Compress(const Bytes& data, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Image-like rows: a slow gradient with a little noise, as photos filter to.
Bytes SmoothRows(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = uint8_t((i / 4 % 4000) / 16 + random() % 7);
    return data;
}

Bytes Noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    for (auto& b : data) b = uint8_t(random());
    return data;
}

// A short pattern over and over: matches reach back the whole window everywhere.
Bytes Repeats(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = uint8_t("velmora"[i % 7] + i / 100000);
    return data;
}

std::optional<Bytes> DecodeWhole(const Bytes& zlibStream, size_t capacity) {
    auto decoder = std::make_unique<DeflateDecoder>(std::span(zlibStream).subspan(2), 0);
    Bytes out(capacity);
    size_t position = 0;
    while (true) {
        switch (decoder->DecodeBlock(out.data(), position, out.size())) {
            case DeflateDecoder::Status::BlockDone:
                continue;
            case DeflateDecoder::Status::StreamDone:
                out.resize(position);
                return out;
            case DeflateDecoder::Status::Error:
                return std::nullopt;
        }
    }
}

Bytes Joined(const InflatedData& data) {
    Bytes out(data.first.get(), data.first.get() + data.firstSize);
    if (data.secondSize)
        out.insert(out.end(), data.second.get(), data.second.get() + data.secondSize);
    return out;
}

// zlib's first `size` bytes, as the row-by-row reader takes them; empty on an error.
Bytes ZlibPrefix(const Bytes& zlibStream, size_t size) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    Bytes out(size);
    z.next_in = const_cast<Bytef*>(zlibStream.data());
    z.avail_in = uInt(zlibStream.size());
    z.next_out = out.data();
    z.avail_out = uInt(size);
    int result = Z_OK;
    while (z.avail_out > 0 && result == Z_OK) result = inflate(&z, Z_NO_FLUSH);
    if (z.avail_out != 0 || (result != Z_OK && result != Z_STREAM_END)) out.clear();
    inflateEnd(&z);
    return out;
}

struct StreamCase {
    std::string name;
    Bytes data;
    int level, strategy;
};

std::vector<StreamCase> StreamCases() {
    const Bytes rows = SmoothRows(3 << 20, 1);
    return {{"dynamic, default level", rows, 6, Z_DEFAULT_STRATEGY},
            {"dynamic, fastest", rows, 1, Z_DEFAULT_STRATEGY},
            {"dynamic, best", rows, 9, Z_DEFAULT_STRATEGY},
            {"fixed codes", rows, 6, Z_FIXED},
            {"Huffman only", rows, 6, Z_HUFFMAN_ONLY},
            {"runs only", rows, 6, Z_RLE},
            {"stored", rows, 0, Z_DEFAULT_STRATEGY},
            {"incompressible", Noise(3 << 20, 2), 6, Z_DEFAULT_STRATEGY},
            {"long repeats", Repeats(3 << 20), 6, Z_DEFAULT_STRATEGY},
            {"tiny", Bytes{'a'}, 6, Z_DEFAULT_STRATEGY}};
}

TEST(DeflateDecoder, DecodesWhatZlibWritesWithEveryKindOfBlock) {
    for (const StreamCase& c : StreamCases()) {
        SCOPED_TRACE(c.name);
        const Bytes z = Compress(c.data, c.level, c.strategy);
        const auto decoded = DecodeWhole(z, c.data.size());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == c.data);
        // One byte less room than the data needs is an error, not a short result.
        if (!c.data.empty()) {
            EXPECT_FALSE(DecodeWhole(z, c.data.size() - 1).has_value());
        }
    }
}

TEST(InflateInTwo, GivesZlibsBytesWhetherOrNotItSplits) {
    for (const StreamCase& c : StreamCases()) {
        SCOPED_TRACE(c.name);
        const Bytes z = Compress(c.data, c.level, c.strategy);
        const auto halves = InflateInTwo(z, c.data.size(), {}, 0);
        ASSERT_TRUE(halves.has_value());
        EXPECT_TRUE(Joined(*halves) == c.data);
        // Photo-like data has blocks of codes of their own to start the second half
        // at. Whether this thread passes the middle before the helper has found one
        // is a race, lost only on a busy machine: a few tries.
        const bool splits = c.strategy == Z_DEFAULT_STRATEGY && c.level != 0 && c.data.size() > 1 &&
                            c.name != "incompressible" && c.name != "long repeats";
        if (!splits || !HelperThread::Available()) continue;
        bool split = halves->secondSize > 0;
        for (int tries = 0; tries < 5 && !split; ++tries)
            split = InflateInTwo(z, c.data.size(), {}, 0)->secondSize > 0;
        EXPECT_TRUE(split);
    }
}

TEST(InflateInTwo, RefusesWhatDoesNotInflateToExactlyTheSize) {
    const Bytes data = SmoothRows(3 << 20, 3);
    const Bytes z = Compress(data, 6, Z_DEFAULT_STRATEGY);
    EXPECT_FALSE(InflateInTwo(z, data.size() - 1, {}, 0).has_value());
    EXPECT_FALSE(InflateInTwo(z, data.size() + 1, {}, 0).has_value());
    // zlib fails on a wrong checksum after the last byte, not on one cut off.
    Bytes wrongChecksum = z;
    wrongChecksum.back() ^= 1;
    EXPECT_FALSE(InflateInTwo(wrongChecksum, data.size(), {}, 0).has_value());
    for (const size_t cut : {1, 4}) {
        const Bytes shortened(z.begin(), z.end() - cut);
        const auto halves = InflateInTwo(shortened, data.size(), {}, 0);
        ASSERT_TRUE(halves.has_value());
        EXPECT_TRUE(Joined(*halves) == data);
    }
    Bytes dictionaryFlag = z;
    dictionaryFlag[1] = 0xBB;  // FDICT set, still a valid check value
    EXPECT_FALSE(InflateInTwo(dictionaryFlag, data.size(), {}, 0).has_value());
}

// The work while waiting may change the first piece: the second still copies from,
// and the checksum still covers, the bytes as inflated.
TEST(InflateInTwo, WorkWhileWaitingChangesOnlyTheFirstPiece) {
    if (!HelperThread::Available()) GTEST_SKIP() << "one core";
    const Bytes data = SmoothRows(3 << 20, 6);
    const Bytes z = Compress(data, 6, Z_DEFAULT_STRATEGY);
    const WorkWhileWaiting scribble = [](std::span<uint8_t> first, const std::atomic<bool>&) {
        for (uint8_t& b : first) b = uint8_t(~b);
        return size_t(7);
    };
    for (int tries = 0; tries < 5; ++tries) {
        const auto halves = InflateInTwo(z, data.size(), scribble, 0);
        ASSERT_TRUE(halves.has_value());
        if (halves->secondSize == 0) continue;  // lost the race to the middle
        EXPECT_EQ(halves->doneAhead, 7u);
        Bytes joined = Joined(*halves);
        for (size_t i = 0; i < halves->firstSize; ++i) joined[i] = uint8_t(~joined[i]);
        EXPECT_TRUE(joined == data);
        return;
    }
    ADD_FAILURE() << "never split";
}

// A bit flipped anywhere, or the end cut off: nothing, or exactly zlib's bytes.
TEST(InflateInTwo, DamagedStreamsNeverGiveOtherBytesThanZlib) {
    const Bytes data = SmoothRows(1 << 20, 4);
    const Bytes z = Compress(data, 6, Z_DEFAULT_STRATEGY);
    std::mt19937 random(5);
    int accepted = 0;
    for (int round = 0; round < 60; ++round) {
        Bytes damaged = z;
        if (round % 6 == 5) {
            damaged.resize(2 + random() % (z.size() - 2));
        } else {
            const size_t bit = 16 + random() % ((z.size() - 2) * 8);
            damaged[bit / 8] ^= uint8_t(1u << (bit % 8));
        }
        const auto halves = InflateInTwo(damaged, data.size(), {}, 0);
        if (!halves) continue;
        ++accepted;
        EXPECT_TRUE(Joined(*halves) == ZlibPrefix(damaged, data.size())) << "round " << round;
    }
    EXPECT_LT(accepted, 60);
}

TEST(DeflateDecoder, FindsNoBlockInDataTooShortToHoldOne) {
    const Bytes shortData(15, 0x04);
    EXPECT_FALSE(DeflateDecoder::FindBlockCandidate(shortData, 0, 8 * 15).has_value());
}

}  // namespace
}  // namespace velmora::detail

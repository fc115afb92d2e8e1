#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "codecs/jpeg/jpeg_reader.h"
#include "image/bitmap.h"
#include "platform/endian.h"
#include "platform/errors.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;  // top row first
};

Pixels PixelsOf(const Bitmap& bitmap) {
    return {bitmap.Width(), bitmap.Height(), test::TopDownBgra(bitmap)};
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Reads a binary PGM or PPM as written by djpeg into BGRA pixels.
std::optional<Pixels> ParsePnm(const std::vector<uint8_t>& bytes) {
    std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    std::istringstream in(head);
    std::string magic;
    int maxValue = 0;
    Pixels pixels;
    if (!(in >> magic >> pixels.width >> pixels.height >> maxValue) || maxValue != 255)
        return std::nullopt;
    const int channels = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
    const size_t start = size_t(in.tellg()) + 1;
    const size_t count = size_t(pixels.width) * size_t(pixels.height);
    if (channels == 0 || bytes.size() < start + count * size_t(channels)) return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = &bytes[start + i * size_t(channels)];
        if (channels == 1)
            pixels.bgra.insert(pixels.bgra.end(), {s[0], s[0], s[0], 255});
        else
            pixels.bgra.insert(pixels.bgra.end(), {s[2], s[1], s[0], 255});
    }
    return pixels;
}

// What libjpeg's own djpeg delivers with the given switches.
std::optional<Pixels> DecodeWithDjpeg(const std::string& file, const std::string& options = "") {
    test::TempDir dir;
    const std::string out = (dir / "out.pnm").string();
    const std::string command =
        "djpeg -pnm " + options + " " + Quote(file) + " > " + Quote(out) + " 2>/dev/null";
    // djpeg exits with 2 after warnings about corrupt data, having written the image.
    const std::optional<test::CliResult> result = test::RunShell(command);
    if (!result || (result->exitCode != 0 && result->exitCode != 2)) return std::nullopt;
    return ParsePnm(test::ReadFileBytes(out));
}

// djpeg always smooths the blocks of progressive files whose scans are
// incomplete, which the reader leaves off. jpegtran rewrites such a file as a
// sequential one holding the same coefficients, and djpeg decodes that without
// smoothing.
std::optional<Pixels> DecodeWithoutSmoothing(const std::string& file,
                                             const std::string& options = "") {
    test::TempDir dir;
    const std::string sequential = (dir / "sequential.jpg").string();
    const std::string command =
        "jpegtran -copy none " + Quote(file) + " > " + Quote(sequential) + " 2>/dev/null";
    const std::optional<test::CliResult> result = test::RunShell(command);
    if (!result || (result->exitCode != 0 && result->exitCode != 2)) return std::nullopt;
    return DecodeWithDjpeg(sequential, options);
}

void Decode(const std::vector<uint8_t>& bytes, JpegReader& reader, Bitmap& bitmap,
            LoadOptions options = {}) {
    MemoryStream stream(bytes);
    options.KeepInvisibleColors = true;
    bitmap.LoadFromStream(stream, reader, options);
}

Pixels Decode(const std::vector<uint8_t>& bytes, JpegReader& reader, LoadOptions options = {}) {
    Bitmap bitmap;
    Decode(bytes, reader, bitmap, options);
    return PixelsOf(bitmap);
}

Pixels DecodeFile(const std::string& file) {
    JpegReader reader;
    return Decode(test::ReadFileBytes(file), reader);
}

void ExpectSamePixels(const Pixels& actual, const Pixels& expected) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    const auto mismatch =
        std::mismatch(actual.bgra.begin(), actual.bgra.end(), expected.bgra.begin());
    EXPECT_TRUE(mismatch.first == actual.bgra.end())
        << "first difference at byte " << (mismatch.first - actual.bgra.begin());
}

// libjpeg itself over a whole file, its header read; for files it accepts.
struct LibjpegFile {
    explicit LibjpegFile(const std::string& file) : bytes(test::ReadFileBytes(file)) {
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
    }
    ~LibjpegFile() { jpeg_destroy_decompress(&info); }
    LibjpegFile(const LibjpegFile&) = delete;
    LibjpegFile& operator=(const LibjpegFile&) = delete;

    std::vector<uint8_t> bytes;
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
};

bool IsFourColourFile(const std::string& file) {
    const LibjpegFile jpeg(file);
    return jpeg.info.jpeg_color_space == JCS_CMYK || jpeg.info.jpeg_color_space == JCS_YCCK;
}

// Every JPEG of the test corpus, except four-colour files (their colours are
// the reader's own, see below) and files that are not JPEG at all.
std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    if (!test::HaveTestData()) return files;
    for (const auto& entry : fs::recursive_directory_iterator(test::TestData("jpeg"))) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".jpg" || extension == ".jpeg") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string TestNameOf(const testing::TestParamInfo<std::string>& info) {
    const fs::path path(info.param);
    return test::TestNameOf(path.parent_path().filename().string() + "_" + path.stem().string());
}

class JpegCorpus : public testing::TestWithParam<std::string> {};

// libjpeg's own decoder with the same parameters is the reference: both decode
// the same pixels, or both fail (the reader with "JPEG error", or with the
// bitmap's "Image too big" before libjpeg is asked for the image). Files with
// several scans are compared with block smoothing on, as djpeg decodes them;
// the reader's own setting, off, is checked against jpegtran's rewrite below.
TEST_P(JpegCorpus, DecodesExactlyAsLibjpeg) {
    const std::string& file = GetParam();
    const std::vector<uint8_t> bytes = test::ReadFileBytes(file);
    MemoryStream probe(bytes);
    JpegReader reader;
    if (!reader.Probe(probe)) GTEST_SKIP() << "not a JPEG stream";
    if (!test::HaveShell()) GTEST_SKIP() << "djpeg runs through a POSIX shell";
    std::optional<Pixels> actual;
    std::string error;
    try {
        actual = Decode(bytes, reader);
        if (reader.ProgressiveEncoding()) {
            reader.SetSmoothing(true);
            actual = Decode(bytes, reader);
        }
    } catch (const Error& e) {
        error = e.what();
    }
    if (error == "Image too big") return;
    if (actual && IsFourColourFile(file)) GTEST_SKIP() << "four-colour file";

    const std::optional<Pixels> expected = DecodeWithDjpeg(file);
    if (!expected) {
        EXPECT_EQ(error, "JPEG error") << "libjpeg rejects the file, the reader must too";
        return;
    }
    ASSERT_TRUE(actual) << "libjpeg decodes the file, the reader failed with " << error;
    ExpectSamePixels(*actual, *expected);
}

INSTANTIATE_TEST_SUITE_P(Files, JpegCorpus, testing::ValuesIn(CorpusFiles()), TestNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(JpegCorpus);

// Where each scan's marker segment starts, and where the last scan's data
// ends: the marker walk of the file, without looking at the data.
std::vector<size_t> ScanOffsets(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> scans;
    size_t at = 2;
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xD9) break;
        const size_t segmentEnd = at + 2 + LoadBE16(&bytes[at + 2]);
        if (marker != 0xDA) {
            at = segmentEnd;
            continue;
        }
        scans.push_back(at);
        // Entropy-coded data runs to the next marker other than a stuffed zero
        // or a restart marker.
        for (at = segmentEnd; at + 1 < bytes.size(); ++at) {
            const uint8_t next = bytes[at + 1];
            if (bytes[at] == 0xFF && next != 0 && (next < 0xD0 || next > 0xD7)) break;
        }
    }
    scans.push_back(at);
    return scans;
}

// A progressive file cut before its third scan, ended with an end-of-image
// marker: the blocks miss their AC coefficients, where block smoothing shows.
std::string CutBeforeThirdScan(const std::string& file, const test::TempDir& dir) {
    std::vector<uint8_t> bytes = test::ReadFileBytes(file);
    bytes.resize(ScanOffsets(bytes).at(2));
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    const std::string cutFile = (dir / "cut.jpg").string();
    test::WriteFileBytes(cutFile, bytes);
    return cutFile;
}

TEST(JpegReader, ProgressiveFilesDecodeWithoutBlockSmoothing) {
    if (!test::HaveTestData()) GTEST_SKIP();
    if (!test::HaveShell()) GTEST_SKIP() << "djpeg runs through a POSIX shell";
    test::TempDir dir;
    const std::string cut = CutBeforeThirdScan(test::TestData("jpeg/samples/cat.jpg"), dir);
    for (const std::string& file :
         {test::TestData("jpeg/samples/cat.jpg"), test::TestData("jpeg/reftest/progressive3.jpg"),
          test::TestData("jpeg/reftest/non-interleaved-mcu.jpg"),
          test::TestData("jpeg/reftest/partial_progressive.jpg"),
          test::TestData("jpeg/reftest/progressive-missing-dc.jpg"),
          test::TestData("jpeg/corrupt/truncated_jpeg.jpg"), cut}) {
        SCOPED_TRACE(file);
        const std::optional<Pixels> expected = DecodeWithoutSmoothing(file);
        ASSERT_TRUE(expected);
        ExpectSamePixels(DecodeFile(file), *expected);
    }
}

// Reader settings against djpeg's equivalent switches; each must change the
// pixels of its file, or the case proves nothing.
TEST(JpegReader, SettingsMatchLibjpegParameters) {
    if (!test::HaveTestData()) GTEST_SKIP();
    if (!test::HaveShell()) GTEST_SKIP() << "djpeg runs through a POSIX shell";
    test::TempDir dir;
    const std::string flower = test::TestData("jpeg/samples/flower.jpg");
    struct Case {
        std::string file;
        void (*configure)(JpegReader&);
        const char* djpegOptions;
    } cases[] = {
        {flower, [](JpegReader& r) { r.SetPerformance(jpBestSpeed); }, "-dct fast"},
        {flower, [](JpegReader& r) { r.SetScale(jsQuarter); }, "-scale 1/4"},
        {CutBeforeThirdScan(test::TestData("jpeg/samples/cat.jpg"), dir),
         [](JpegReader& r) { r.SetSmoothing(true); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        JpegReader reader;
        c.configure(reader);
        const Pixels actual = Decode(test::ReadFileBytes(c.file), reader);
        const std::optional<Pixels> expected = DecodeWithDjpeg(c.file, c.djpegOptions);
        ASSERT_TRUE(expected);
        ExpectSamePixels(actual, *expected);
        const Pixels plain = DecodeFile(c.file);
        EXPECT_FALSE(plain.width == actual.width && plain.bgra == actual.bgra);
    }
}

TEST(JpegReader, FastDecodeOptionLastsOneLoad) {
    if (!test::HaveTestData()) GTEST_SKIP();
    if (!test::HaveShell()) GTEST_SKIP() << "djpeg runs through a POSIX shell";
    const std::string file = test::TestData("jpeg/samples/flower.jpg");
    const std::vector<uint8_t> bytes = test::ReadFileBytes(file);
    JpegReader reader;
    EXPECT_EQ(reader.Performance(), jpBestQuality);

    const Pixels fast = Decode(bytes, reader, {.JpegFastDecode = true});
    EXPECT_EQ(reader.Performance(), jpBestQuality);
    ExpectSamePixels(fast, *DecodeWithDjpeg(file, "-dct fast"));
    const Pixels progressiveFast =
        Decode(test::ReadFileBytes(test::TestData("jpeg/samples/cat.jpg")), reader,
               {.JpegFastDecode = true});
    ExpectSamePixels(progressiveFast,
                     *DecodeWithoutSmoothing(test::TestData("jpeg/samples/cat.jpg"), "-dct fast"));

    const Pixels accurate = Decode(bytes, reader);
    ExpectSamePixels(accurate, *DecodeWithDjpeg(file));
}

// libjpeg's four samples c, m, y, k of a CMYK or YCCK file.
std::vector<uint8_t> CmykSamples(const std::string& file, int& width, int& height) {
    LibjpegFile jpeg(file);
    jpeg_decompress_struct& info = jpeg.info;
    info.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&info);
    width = int(info.output_width);
    height = int(info.output_height);
    std::vector<uint8_t> samples(size_t(width) * size_t(height) * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = samples.data() + size_t(info.output_scanline) * size_t(width) * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return samples;
}

TEST(JpegReader, FourColourFilesTakeCommonInkAsBlack) {
    if (!test::HaveTestData()) GTEST_SKIP();
    for (const char* name : {"jpeg/mozilla/jpg-cmyk-1.jpg", "jpeg/mozilla/jpg-cmyk-2.jpg",
                             "jpeg/samples/pil_sample_cmyk.jpg"}) {
        SCOPED_TRACE(name);
        const std::string file = test::TestData(name);
        Pixels expected;
        const std::vector<uint8_t> cmyk = CmykSamples(file, expected.width, expected.height);
        for (size_t i = 0; i < cmyk.size(); i += 4) {
            const int c = cmyk[i], m = cmyk[i + 1], y = cmyk[i + 2], k = cmyk[i + 3];
            const int n = std::min(std::min({c, m, y}), 255 - k);
            expected.bgra.insert(expected.bgra.end(),
                                 {uint8_t(y - n), uint8_t(m - n), uint8_t(c - n), 255});
        }
        ExpectSamePixels(DecodeFile(file), expected);
    }
}

TEST(JpegReader, JfifDensityBecomesResolution) {
    if (!test::HaveTestData()) GTEST_SKIP();
    struct Case {
        const char* file;
        ResolutionUnit unit;
        float x, y;
    } cases[] = {
        {"jpeg/samples/hopper.jpg", ResolutionUnit::PerInch, 96, 96},
        {"jpeg/reftest/non-interleaved-mcu.jpg", ResolutionUnit::PerInch, 300, 300},
        {"jpeg/samples/jfif_unit_cm.jpg", ResolutionUnit::PerCentimetre, 1, 2},
        {"jpeg/samples/testorig.jpg", ResolutionUnit::None, 1, 1},
        // No JFIF header at all: libjpeg's defaults.
        {"jpeg/samples/photoshop-200dpi.jpg", ResolutionUnit::None, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Bitmap bitmap;
        bitmap.SetResolutionUnit(ResolutionUnit::PerInch);
        bitmap.SetResolution(7, 7);
        bitmap.LoadFromFile(test::TestData(c.file));
        EXPECT_EQ(bitmap.ResolutionUnit(), c.unit);
        EXPECT_EQ(bitmap.ResolutionX(), c.x);
        EXPECT_EQ(bitmap.ResolutionY(), c.y);
    }
}

TEST(JpegReader, ReportsGrayscaleAndSeveralScans) {
    if (!test::HaveTestData()) GTEST_SKIP();
    struct Case {
        const char* file;
        bool gray, progressive;
    } cases[] = {
        {"jpeg/samples/hopper.jpg", false, false},
        {"jpeg/samples/hopper_gray.jpg", true, false},
        {"jpeg/samples/cat.jpg", false, true},
        {"jpeg/reftest/progressive-missing-ac.jpg", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        JpegReader reader;
        Bitmap bitmap;
        Decode(test::ReadFileBytes(test::TestData(c.file)), reader, bitmap);
        EXPECT_EQ(reader.GrayScale(), c.gray);
        EXPECT_EQ(reader.ProgressiveEncoding(), c.progressive);
        EXPECT_FALSE(bitmap.HasTransparency());
    }
}

TEST(JpegReader, ProbeWantsStartOfImageAndAMarker) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {{0xFF, 0xD8, 0xFF, 0xC0}, true},  {{0xFF, 0xD8, 0xFF, 0xE0, 1}, true},
        {{0xFF, 0xD8, 0xFF, 0xBF}, false}, {{0xFF, 0xD8, 0xFF}, false},
        {{0xFF, 0xD9, 0xFF, 0xE0}, false}, {{}, false},
    };
    JpegReader reader;
    for (const auto& c : cases) {
        MemoryStream stream(c.bytes);
        stream.Seek(0);
        EXPECT_EQ(reader.Probe(stream), c.accepted);
        EXPECT_EQ(stream.Position(), 0);
    }
}

TEST(JpegReader, StartOfImageWithLowMarkerIsWrongFormat) {
    test::TempDir dir;
    test::WriteFileBytes(dir / "x.jpg", {0xFF, 0xD8, 0xFF, 0x10, 0, 0, 0, 0, 0, 0});
    Bitmap bitmap;
    try {
        bitmap.LoadFromFile((dir / "x.jpg").string());
        FAIL() << "loaded";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Wrong image format");
    }
}

TEST(JpegReader, DecodesFromTheStreamPosition) {
    if (!test::HaveTestData()) GTEST_SKIP();
    if (!test::HaveShell()) GTEST_SKIP() << "djpeg runs through a POSIX shell";
    const std::string file = test::TestData("jpeg/samples/hopper.jpg");
    std::vector<uint8_t> bytes(10, 0x55);
    const std::vector<uint8_t> jpeg = test::ReadFileBytes(file);
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());

    test::TempDir dir;
    test::WriteFileBytes(dir / "padded.bin", bytes);
    auto fileStream = FileStream::OpenRead((dir / "padded.bin").string());
    MemoryStream memoryStream(bytes);
    const Pixels expected = *DecodeWithDjpeg(file);
    for (Stream* stream :
         {static_cast<Stream*>(fileStream.get()), static_cast<Stream*>(&memoryStream)}) {
        stream->Seek(10);
        JpegReader reader;
        Bitmap bitmap;
        bitmap.LoadFromStream(*stream, reader);
        ExpectSamePixels(PixelsOf(bitmap), expected);
        EXPECT_EQ(bitmap.ResolutionX(), 96);
    }
}

TEST(JpegReader, EmptyDataLeavesTheBitmapAlone) {
    JpegReader reader;
    MemoryStream empty;
    Bitmap bitmap(2, 3);
    bitmap.SetPixel(1, 1, {1, 2, 3, 4});
    reader.Decode(empty, bitmap);
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.PixelAddress(1, 1)->alpha, 4);
}

// A file can repeat a scan without end, each repetition a pass over the whole
// image; past a few hundred scans the reader gives up instead of grinding on.
TEST(JpegReader, EndlessScansFail) {
    if (!test::HaveTestData()) GTEST_SKIP();
    const std::vector<uint8_t> original =
        test::ReadFileBytes(test::TestData("jpeg/samples/cat.jpg"));
    const std::vector<size_t> scans = ScanOffsets(original);
    ASSERT_GT(scans.size(), 3u);
    // The last scan refines the lowest bit of some coefficients; repeating it is
    // a warning for libjpeg, not an error.
    const auto last = original.begin() + ptrdiff_t(scans[scans.size() - 2]);
    const auto end = original.begin() + ptrdiff_t(scans.back());
    for (const auto& [copies, fails] : {std::pair{100, false}, std::pair{600, true}}) {
        std::vector<uint8_t> bytes(original.begin(), end);
        for (int i = 0; i < copies; ++i) bytes.insert(bytes.end(), last, end);
        bytes.insert(bytes.end(), end, original.end());
        JpegReader reader;
        std::string error;
        try {
            Decode(bytes, reader);
        } catch (const Error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, fails ? "JPEG error" : "") << copies;
    }
}

// The command line converts JPEG sources like any other, and reports the
// reader's errors.
TEST(JpegReader, CommandLineConvertsJpegSources) {
    if (!test::HaveTestData()) GTEST_SKIP();
    test::TempDir dir;
    for (const char* name : {"jpeg/samples/hopper.jpg", "jpeg/samples/hopper_gray.jpg"}) {
        SCOPED_TRACE(name);
        const std::string source = test::TestData(name);
        const std::string bmp = (dir / "out.bmp").string();
        const std::string ico = (dir / "out.ico").string();
        EXPECT_EQ(test::RunCli({"bmp", source, "-o", bmp}).exitCode, 0);
        EXPECT_EQ(test::RunCli({"ico", source, "-o", ico}).exitCode, 0);
        Bitmap converted;
        converted.LoadFromFile(bmp);
        ExpectSamePixels(PixelsOf(converted), DecodeFile(source));
        EXPECT_EQ(test::ReadFileBytes(bmp).at(28), 24);  // opaque: 24 bits per pixel
        EXPECT_EQ(test::ReadFileBytes(ico).at(4), 4);    // four icon images
    }

    const std::string broken = (dir / "broken.jpg").string();
    test::WriteFileBytes(broken, {0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0xFF, 0xD9});
    const test::CliResult result = test::RunCli({"bmp", broken, "-o", (dir / "out.bmp").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "velmora-cli: " + broken + ": JPEG error\n");
}

// Damaged copies of real files either fail with "JPEG error" or decode; none
// may crash or hang. Damage goes into the entropy-coded data (the headers'
// damage is the corrupt files' business) or cuts the file anywhere.
TEST(JpegReader, SurvivesDamagedData) {
    if (!test::HaveTestData()) GTEST_SKIP();
    for (const char* name : {"jpeg/samples/hopper.jpg", "jpeg/samples/cat.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> original = test::ReadFileBytes(test::TestData(name));
        const size_t scanStart = ScanOffsets(original).front() + 2;
        ASSERT_LT(scanStart, original.size());
        std::mt19937 random(7);
        for (int round = 0; round < 200; ++round) {
            std::vector<uint8_t> bytes = original;
            if (round % 4 == 0) {
                bytes.resize(4 + random() % (bytes.size() - 4));
            } else {
                for (int i = 0; i < 1 + round % 16; ++i)
                    bytes[scanStart + random() % (bytes.size() - scanStart)] = uint8_t(random());
            }
            JpegReader reader;
            try {
                Decode(bytes, reader);
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "JPEG error");
            }
        }
    }
}

}  // namespace
}  // namespace velmora

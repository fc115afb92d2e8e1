/*
 * Checks bitmap resampling against results worked out by hand, against a slow independent model,
 * and against itself where two routes must agree. Tests build a source with MakeBitmap, resample
 * it through Resample or the FineResample functions, and read the result back with PixelsOf or
 * Blues, all in top-row-first order. Many vary only the blue channel to keep the arithmetic
 * visible. The rounding rule differs by direction, halves going up when enlarging and to even when
 * reducing, and several expected values depend on that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "image/resample.h"
#include "platform/errors.h"

namespace velmora {
namespace {

// Blue comes first, as in BgraPixel, and the other colours default to 0 so that one number
// describes a pixel.
constexpr BgraPixel Opaque(uint8_t blue, uint8_t green = 0, uint8_t red = 0) {
    return {blue, green, red, 255};
}

// Pixels given top row first.
std::unique_ptr<Bitmap> MakeBitmap(int32_t width, int32_t height,
                                   const std::vector<BgraPixel>& pixels) {
    auto bitmap = Bitmap::CreateBlank(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) *bitmap->PixelAddress(x, y) = pixels[y * width + x];
    return bitmap;
}

std::vector<BgraPixel> PixelsOf(const Bitmap& bitmap) {
    std::vector<BgraPixel> pixels;
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        for (int32_t x = 0; x < bitmap.Width(); ++x) pixels.push_back(*bitmap.PixelAddress(x, y));
    return pixels;
}

std::vector<uint8_t> Blues(const Bitmap& bitmap) {
    std::vector<uint8_t> blues;
    for (const BgraPixel& p : PixelsOf(bitmap)) blues.push_back(p.blue);
    return blues;
}

// Turns a thrown Error into its text so that messages can be compared directly. A call that
// returns normally gives "no error", and exceptions of other types pass through to the test
// framework.
template <typename Call>
std::string MessageOf(Call call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

std::unique_ptr<Bitmap> Resampled(const Bitmap& source, int32_t width, int32_t height,
                                  ResampleFilter filter) {
    // The filter is a setting of the bitmap itself, so it is set on a copy. Tests can then loop
    // over filters with one unchanged source.
    auto copy = source.Duplicate();
    copy->SetResampleFilter(filter);
    return copy->Resample(width, height, rkFine, false);
}

// ---- Enlarging ----

TEST(ResampleEnlarge, TwoByTwoToThreeByThreeAveragesHalfUp) {
    const BgraPixel a{10, 0, 100, 255}, b{21, 1, 50, 255}, c{30, 3, 0, 255}, d{41, 4, 255, 255};
    auto source = MakeBitmap(2, 2, {a, b, c, d});
    auto result = source->Resample(3, 3, rkFine, false);
    // Corners keep their source pixels, edges average two and the centre all four. The centre blue
    // is 102 / 4 = 25.5, giving 26. Green between b and d is 2.5 and gives 3, where rounding to
    // even would give 2.
    const std::vector<BgraPixel> expected = {a,
                                             {16, 1, 75, 255},
                                             b,  // top
                                             {20, 2, 50, 255},
                                             {26, 2, 101, 255},
                                             {31, 3, 153, 255},
                                             c,
                                             {36, 4, 128, 255},
                                             d};  // bottom
    EXPECT_EQ(PixelsOf(*result), expected);
}

// 2x1 to 5x1 lands on the fractions 0.25 and 0.75; the far pixel's weight shows the easing.
TEST(ResampleEnlarge, FilterEasesTheFraction) {
    struct Case {
        ResampleFilter filter;
        std::vector<uint8_t> blues;
    };
    // Linear gives 0.25 * 255 = 63.75, so 64. The cosine value 32 corresponds to a weight of about
    // 1/8, and half cosine lies midway between them at about 3/16, giving 48. The box filter does
    // not blend, and at exactly one half it still takes the nearer-to-start pixel.
    const Case cases[] = {{rfBox, {0, 0, 0, 255, 255}},
                          {rfLinear, {0, 64, 128, 191, 255}},
                          {rfHalfCosine, {0, 48, 128, 207, 255}},
                          {rfCosine, {0, 32, 128, 223, 255}}};
    auto source = MakeBitmap(2, 1, {Opaque(0), Opaque(255)});
    for (const Case& c : cases)
        EXPECT_EQ(Blues(*Resampled(*source, 5, 1, c.filter)), c.blues) << "filter " << c.filter;
}

TEST(ResampleEnlarge, OnePixelWideColumnGivesOneColourPerRow) {
    auto source = MakeBitmap(1, 3, {Opaque(0, 9), Opaque(100, 9), Opaque(201, 9)});
    auto result = source->Resample(4, 5, rkFine, false);
    ASSERT_EQ(result->Width(), 4);
    // Three rows stretched to five advance by half a source row each. The fourth falls between 100
    // and 201, and 150.5 rounds up to 151.
    const uint8_t rowBlues[] = {0, 50, 100, 151, 201};
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(*result->PixelAddress(x, y), Opaque(rowBlues[y], 9)) << x << "," << y;
}

TEST(ResampleEnlarge, OnePixelHighRowGivesOneColourPerColumn) {
    auto source = MakeBitmap(3, 1, {Opaque(0), Opaque(100), Opaque(201)});
    auto result = source->Resample(5, 2, rkFine, false);
    // The same numbers as in the column test, now along x, and both result rows must repeat them.
    const std::vector<uint8_t> row = {0, 50, 100, 151, 201};
    std::vector<uint8_t> expected = row;
    expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(Blues(*result), expected);
}

TEST(ResampleEnlarge, SinglePixelFillsTheResult) {
    // The alpha is partial on purpose: with no neighbour to blend with, colour and alpha must both
    // come through unchanged.
    const BgraPixel pixel{1, 2, 3, 128};
    auto source = MakeBitmap(1, 1, {pixel});
    auto result = source->Resample(256, 256, rkFine, false);
    ASSERT_EQ(result->Width(), 256);
    ASSERT_EQ(result->Height(), 256);
    EXPECT_EQ(PixelsOf(*result), std::vector<BgraPixel>(256 * 256, pixel));
}

// ---- Reducing ----

TEST(ResampleReduce, ThreeToTwoUsesExactAreaWeights) {
    // 10 + 40/2 over 1.5 and 40/2 + 70 over 1.5.
    auto opaque = MakeBitmap(3, 1, {Opaque(10), Opaque(40), Opaque(70)});
    EXPECT_EQ(PixelsOf(*opaque->Resample(2, 1, rkFine, false)),
              (std::vector<BgraPixel>{Opaque(20), Opaque(60)}));

    // The invisible middle pixel lowers alpha (255 / 1.5) but lends no colour.
    auto holed = MakeBitmap(3, 1, {Opaque(10), {200, 200, 200, 0}, Opaque(70)});
    // Colours are weighted by alpha and divided by the alpha sum, so 10 stays 10. Alpha alone is
    // divided by the whole covered area of 1.5.
    EXPECT_EQ(PixelsOf(*holed->Resample(2, 1, rkFine, false)),
              (std::vector<BgraPixel>{{10, 0, 0, 170}, {70, 0, 0, 170}}));
}

TEST(ResampleReduce, ThreeByThreeToTwoByTwoWeighsPartialPixels) {
    std::vector<BgraPixel> pixels(9, Opaque(255));
    // The index is row * 3 + column, so these four assignments fill the lower right 2x2 block and
    // leave the rest at 255.
    pixels[1 * 3 + 1] = Opaque(100);
    pixels[1 * 3 + 2] = Opaque(40);
    pixels[2 * 3 + 1] = Opaque(40);
    pixels[2 * 3 + 2] = Opaque(10);
    auto result = MakeBitmap(3, 3, pixels)->Resample(2, 2, rkFine, false);
    // (1,1): (100 * 0.25 + 40 * 0.5 + 40 * 0.5 + 10) / 2.25 = 33.3.
    EXPECT_EQ(*result->PixelAddress(1, 1), Opaque(33));
    // (0,0): (255 + 255 * 0.5 + 255 * 0.5 + 100 * 0.25) / 2.25 = 237.8.
    EXPECT_EQ(*result->PixelAddress(0, 0), Opaque(238));
}

TEST(ResampleReduce, RoundsHalvesToEven) {
    auto colours =
        MakeBitmap(4, 1, {{1, 7, 0, 255}, {2, 7, 1, 255}, {2, 7, 4, 255}, {3, 7, 5, 255}});
    // Blue averages 1.5 and 2.5 both give 2, and red averages 0.5 and 4.5 give 0 and 4. Rounding
    // halves up would change three of these four values.
    EXPECT_EQ(PixelsOf(*colours->Resample(2, 1, rkFine, false)),
              (std::vector<BgraPixel>{{2, 7, 0, 255}, {2, 7, 4, 255}}));

    auto alphas =
        MakeBitmap(4, 1, {{80, 0, 0, 254}, {80, 0, 0, 255}, {80, 0, 0, 252}, {80, 0, 0, 253}});
    // Alpha averages 254.5 and 252.5 go down to the even value. Blue stays at 80 although the two
    // pixels in each block have slightly different weights.
    EXPECT_EQ(PixelsOf(*alphas->Resample(2, 1, rkFine, false)),
              (std::vector<BgraPixel>{{80, 0, 0, 254}, {80, 0, 0, 252}}));
}

TEST(ResampleReduce, InvisiblePixelInABlockLowersAlphaOnly) {
    auto source =
        MakeBitmap(2, 2, {{90, 30, 10, 255}, {0, 0, 255, 0}, {90, 30, 10, 255}, {90, 30, 10, 255}});
    // Alpha is 3 * 255 / 4 = 191.25, so 191. The strong red of the invisible pixel must not tint
    // the result.
    EXPECT_EQ(*source->Resample(1, 1, rkFine, false)->PixelAddress(0, 0),
              (BgraPixel{90, 30, 10, 191}));
}

// A third fully transparent, a third opaque, the rest partial.
std::unique_ptr<Bitmap> RandomBitmap(int32_t width, int32_t height, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<BgraPixel> pixels;
    for (int32_t i = 0; i < width * height; ++i) {
        const int kind = byte(random) % 3;
        const uint8_t alpha = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(byte(random));
        // Values in a braced list are evaluated left to right, so the order in which random
        // numbers are drawn is fixed. Written as function arguments, that order would be left to
        // the compiler.
        pixels.push_back(
            {uint8_t(byte(random)), uint8_t(byte(random)), uint8_t(byte(random)), alpha});
    }
    return MakeBitmap(width, height, pixels);
}

// Independent model: each destination pixel averages the source area it covers, with
// coverage computed as interval overlaps. Exact for the dyadic factors used here.
std::vector<BgraPixel> AreaAverage(const Bitmap& source, int32_t width, int32_t height) {
    // Source pixels per destination pixel on each axis. For 20 to 8 this is 2.5, so destination
    // pixel 1 covers 2.5 to 5 and takes half of source pixel 2 and all of 3 and 4.
    const double fx = double(source.Width()) / width, fy = double(source.Height()) / height;
    auto overlap = [](double lo, double hi, int32_t i) {
        return std::max(0.0, std::min(hi, i + 1.0) - std::max(lo, double(i)));
    };
    std::vector<BgraPixel> result;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            double sa = 0, sb = 0, sg = 0, sr = 0, sw = 0;
            for (int32_t sy = 0; sy < source.Height(); ++sy)
                for (int32_t sx = 0; sx < source.Width(); ++sx) {
                    const double w =
                        overlap(x * fx, (x + 1) * fx, sx) * overlap(y * fy, (y + 1) * fy, sy);
                    const BgraPixel p = *source.PixelAddress(sx, sy);
                    // Alpha is summed by area, the colours by area times alpha, so invisible
                    // pixels add area but no colour.
                    sa += p.alpha * w;
                    sb += p.blue * p.alpha * w;
                    sg += p.green * p.alpha * w;
                    sr += p.red * p.alpha * w;
                    sw += w;
                }
            // Without visible pixels the colour divisions below would be 0 / 0, so the result is
            // the transparent pixel.
            if (sa == 0) {
                result.push_back(TransparentPixel);
            } else {
                // In the default rounding mode nearbyint takes halves to even, the same rule the
                // reducer is held to, so the comparison can be exact.
                result.push_back(
                    {uint8_t(std::nearbyint(sb / sa)), uint8_t(std::nearbyint(sg / sa)),
                     uint8_t(std::nearbyint(sr / sa)), uint8_t(std::nearbyint(sa / sw))});
            }
        }
    return result;
}

TEST(ResampleReduce, MatchesAreaAverageOnRandomImages) {
    std::mt19937 random(7);
    struct Case {
        int32_t width, height, newWidth, newHeight;
    };
    // The scale factors, such as 2.5, 1.25, 3 and 128, are all exact in binary, so the model adds
    // no error of its own. Keep to such sizes when adding cases.
    const Case cases[] = {
        {20, 10, 8, 4}, {20, 10, 16, 8}, {12, 9, 4, 3}, {10, 8, 4, 8}, {7, 8, 7, 1},
        {40, 24, 16, 6}, {1024, 1024, 8, 4} /* large enough to be split between threads */};
    for (const Case& c : cases) {
        auto source = RandomBitmap(c.width, c.height, random);
        auto result = FineResampleSmaller(*source, c.newWidth, c.newHeight);
        EXPECT_EQ(PixelsOf(*result), AreaAverage(*source, c.newWidth, c.newHeight))
            << c.width << "x" << c.height << " -> " << c.newWidth << "x" << c.newHeight;
    }
}

// ---- Both directions ----

TEST(ResampleFine, FullyTransparentSourceGivesTransparentPixelsOnly) {
    auto source = MakeBitmap(3, 3, std::vector<BgraPixel>(9, {50, 60, 70, 0}));
    // Covers enlarging on both axes, reducing on both, and one of each in either order.
    for (const auto& [w, h] : {std::pair{5, 5}, {2, 2}, {1, 6}, {6, 1}}) {
        auto result = source->Resample(w, h, rkFine, false);
        // All bytes must be zero, so the hidden colour {50, 60, 70} is dropped as well.
        EXPECT_TRUE(result->IsAllZero()) << w << "x" << h;
    }
}

TEST(ResampleFine, MixedAxesReduceBeforeEnlarging) {
    // Reducing first gives rows 0.5 -> 0 and 1.5 -> 2 and a middle of 1; enlarging first
    // would give a middle of 2.
    auto source = MakeBitmap(2, 2, {Opaque(0), Opaque(1), Opaque(1), Opaque(2)});
    // Enlarging first would round the middle row to 1 and 2, and their mean of 1.5 would then
    // round to 2.
    EXPECT_EQ(Blues(*source->Resample(1, 3, rkFine, false)), (std::vector<uint8_t>{0, 1, 2}));
}

TEST(ResampleFine, SameSizeIsAnExactDuplicate) {
    // The first pixel is invisible but has a colour. Any averaging pass would clear it, so this
    // shows that equal sizes skip the averaging.
    auto source = MakeBitmap(2, 1, {{9, 8, 7, 0}, {1, 2, 3, 4}});
    for (ResampleKind kind : {rkStretch, rkFine})
        EXPECT_EQ(PixelsOf(*source->Resample(2, 1, kind, false)), PixelsOf(*source));
}

TEST(ResampleFine, ScalesResolutionAndCopiesSettingsOnRequest) {
    auto source = Bitmap::CreateBlank(10, 20);
    source->SetResolutionUnit(ResolutionUnit::PerInch);
    source->SetResolution(100, 50);
    source->SetResampleFilter(rfLinear);
    for (ResampleKind kind : {rkStretch, rkFine}) {
        auto plain = source->Resample(5, 40, kind, false);
        EXPECT_EQ(plain->ResolutionUnit(), ResolutionUnit::PerInch);
        // Resolution scales with the pixel count, so the physical size is kept: 100 * 5 / 10 = 50
        // across and 50 * 40 / 20 = 100 down.
        EXPECT_FLOAT_EQ(plain->ResolutionX(), 50);
        EXPECT_FLOAT_EQ(plain->ResolutionY(), 100);
        // Without the copy flag the result has rfHalfCosine, not the source's rfLinear, although
        // the resolution unit is carried over in both cases.
        EXPECT_EQ(plain->GetResampleFilter(), rfHalfCosine);
        EXPECT_EQ(source->Resample(5, 40, kind, true)->GetResampleFilter(), rfLinear);
    }
}

TEST(ResampleFine, SeveralSizesAtOnceMatchOneAtATime) {
    std::mt19937 random(11);
    auto source = RandomBitmap(500, 375, random);
    source->SetResolution(96, 72);
    using Sizes = std::vector<std::pair<int32_t, int32_t>>;
    const Sizes cases[] = {
        {{32, 32}, {64, 64}, {128, 128}, {256, 256}},              // each nests in the next larger
        {{256, 256}, {48, 48}, {100, 75}, {128, 64}},              // some nest, some do not
        {{500, 375}, {600, 300}, {0, 5}, {250, 375}, {125, 375}},  // not all reductions
    };
    for (const Sizes& sizes : cases) {
        const auto results = ResampleFineSizes(*source, sizes);
        ASSERT_EQ(results.size(), sizes.size());
        for (size_t i = 0; i < sizes.size(); ++i) {
            const auto [width, height] = sizes[i];
            const auto expected = source->Resample(width, height, rkFine, false);
            // Pixels must match exactly, so work shared between sizes must not add a rounding step
            // that shows in a result. Results come back in the order of the requested sizes.
            EXPECT_EQ(PixelsOf(*results[i]), PixelsOf(*expected)) << width << "x" << height;
            EXPECT_EQ(results[i]->ResolutionX(), expected->ResolutionX());
            EXPECT_EQ(results[i]->ResolutionY(), expected->ResolutionY());
            EXPECT_EQ(results[i]->GetResampleFilter(), expected->GetResampleFilter());
        }
    }
}

// ---- Stretch ----

TEST(ResampleStretch, RepeatsColumnsAndRowsUnchanged) {
    // The left pixel is invisible yet keeps its colour, since stretching copies whole pixels and
    // does not weigh them by alpha.
    const BgraPixel left{9, 8, 7, 0}, right{1, 2, 3, 4};
    auto result = MakeBitmap(2, 1, {left, right})->Resample(4, 2, rkStretch, false);
    EXPECT_EQ(PixelsOf(*result),
              (std::vector<BgraPixel>{left, left, right, right, left, left, right, right}));
}

// ---- Kernels ----

// 3x1 [0, 100, 200] enlarged to 5x1; the second pixel sits halfway between the first two.
TEST(ResampleKernel, FilterDecidesTheHalfwayPixel) {
    struct Case {
        ResampleFilter filter;
        BgraPixel halfway;
    };
    // For the spline, 100 * 0.5625 - 200 * 0.0625 = 43.75 gives 44. The rfLanczos3 weights add up
    // to slightly less than 1, which lowers the alpha to 254.
    const Case cases[] = {
        {rfBox, Opaque(0)},       {rfLinear, Opaque(50)},      {rfHalfCosine, Opaque(50)},
        {rfCosine, Opaque(50)},   {rfBicubic, Opaque(52)},     {rfMitchell, Opaque(47)},
        {rfSpline, Opaque(44)},   {rfLanczos2, Opaque(44)},    {rfLanczos3, {39, 0, 0, 254}},
        {rfLanczos4, Opaque(38)}, {rfBestQuality, Opaque(44)},
    };
    auto source = MakeBitmap(3, 1, {Opaque(0), Opaque(100), Opaque(200)});
    for (const Case& c : cases) {
        auto result = Resampled(*source, 5, 1, c.filter);
        EXPECT_EQ(*result->PixelAddress(1, 0), c.halfway) << "filter " << c.filter;
        // This pixel lies exactly on the source value 100. Bicubic and Mitchell still mix in the
        // neighbours there, and it stays at 100 only because 0 and 200 lie evenly around it.
        EXPECT_EQ(*result->PixelAddress(2, 0), Opaque(100)) << "filter " << c.filter;
    }
}

TEST(ResampleKernel, NegativeLobesClampColours) {
    auto source = MakeBitmap(3, 1, {Opaque(0), Opaque(0), Opaque(255)});
    auto result = Resampled(*source, 5, 1, rfSpline);
    // -0.0625 * 255 clamps to 0; (0.5625 - 0.0625) * 255 = 127.5 rounds to even.
    EXPECT_EQ(Blues(*result), (std::vector<uint8_t>{0, 0, 0, 128, 255}));
}

TEST(ResampleKernel, ReducingTakesSpreadWeightsAndSingleTargetsTakeTheMiddle) {
    auto peak = MakeBitmap(5, 1, {Opaque(0), Opaque(0), Opaque(90), Opaque(0), Opaque(0)});
    // Mitchell at 0 is 16/18, halved for the 2:1 reduction: 90 * 8/18 = 40.
    EXPECT_EQ(*Resampled(*peak, 3, 1, rfMitchell)->PixelAddress(1, 0), Opaque(40));

    // The expected 3 is the blue of pixel 2, just right of the centre. A plain mean of the row
    // would be 2.5.
    auto row = MakeBitmap(4, 1, {Opaque(1), Opaque(2), Opaque(3), Opaque(4)});
    EXPECT_EQ(Blues(*Resampled(*row, 1, 1, rfLanczos3)), (std::vector<uint8_t>{3}));

    auto single = MakeBitmap(1, 1, {{5, 6, 7, 128}});
    EXPECT_EQ(PixelsOf(*Resampled(*single, 3, 2, rfLanczos2)),
              std::vector<BgraPixel>(6, {5, 6, 7, 128}));
}

TEST(ResampleKernel, KernelValues) {
    const CubicKernel cubic;
    const MitchellKernel mitchell;
    const SplineKernel spline(0.5f);
    const LanczosKernel lanczos2(2), lanczos3(3);
    // Holds the kernels by reference to their base class, so the kernel objects above must outlive
    // the table.
    struct Case {
        const KernelFilter& kernel;
        float x;
        double expected;
    };
    // Negative positions check that the kernels are symmetric, and positions at or beyond the
    // radius must give zero. The spline at 0.5 is 1.5 * 0.125 - 2.5 * 0.25 + 1 = 0.5625.
    const Case cases[] = {
        {cubic, 0, 4.0 / 6}, {cubic, -1, 1.0 / 6},     {cubic, 2.5f, 0},
        {cubic, -2.5f, 0},   {mitchell, 0, 16.0 / 18}, {mitchell, 1.5f, -0.625 / 18},
        {mitchell, -2, 0},   {spline, 0.5f, 0.5625},   {spline, -1.5f, -0.0625},
        {spline, 1, 0},      {lanczos2, 0, 1},         {lanczos2, 0.5f, 0.5731591682507563},
        {lanczos2, 2, 0},    {lanczos2, -2.5f, 0},     {lanczos3, 1.5f, -0.13509491152311703},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.kernel.Evaluate(c.x), c.expected, 1e-7) << c.x;
    EXPECT_EQ(lanczos3.Radius(), 3);
    EXPECT_FALSE(cubic.NeedsClamping());
    // Lanczos weights go negative, so sums can leave the range 0 to 255. The cubic kernel's
    // weights are never below zero and need no clamping.
    EXPECT_TRUE(lanczos2.NeedsClamping());
}

// ---- Sizes and errors ----

TEST(ResampleErrors, Messages) {
    auto source = Bitmap::CreateBlank(3, 2);
    EXPECT_EQ(MessageOf([&] { source->Resample(4, 4, ResampleKind(2), false); }),
              "Unhandled resample mode");
    // Width shrinks while height grows, which neither direct function accepts. Resample splits
    // such a request into a reducing and an enlarging step.
    EXPECT_EQ(MessageOf([&] { FineResampleLarger(*source, 2, 5, rfHalfCosine); }),
              "FineResampleLarger: New dimensions must be greater or equal (3x2->2x5)");
    EXPECT_EQ(MessageOf([&] { FineResampleSmaller(*source, 4, 1); }),
              "FineResampleSmaller: New dimensions must be smaller or equal (3x2->4x1)");
    EXPECT_THROW(FineResampleSmaller(*source, 4, 1), RangeError);
}

TEST(ResampleErrors, OddSizesAreSafe) {
    auto source = MakeBitmap(2, 2, std::vector<BgraPixel>(4, Opaque(1)));
    Bitmap empty;
    for (ResampleKind kind : {rkStretch, rkFine}) {
        // A negative size counts as zero on its own axis, and the other axis keeps the requested
        // value.
        auto negative = source->Resample(-3, 2, kind, false);
        EXPECT_EQ(negative->Width(), 0);
        EXPECT_EQ(negative->Height(), 2);
        // 70000 * 70000 is 4.9 billion pixels, more than 32 bits can count, so the size has to be
        // refused before anything is allocated.
        EXPECT_EQ(MessageOf([&] { source->Resample(70000, 70000, kind, false); }), "Image too big");
        EXPECT_TRUE(empty.Resample(4, 3, kind, false)->IsAllZero());
    }
    // One blending filter and one kernel filter, so the size limits are checked for both kinds.
    for (ResampleFilter filter : {rfHalfCosine, rfLanczos3}) {
        EXPECT_EQ(MessageOf([&] { Resampled(*source, 70000, 70000, filter); }), "Image too big");
        EXPECT_TRUE(Resampled(empty, 4, 3, filter)->IsAllZero());
        // A result without columns has no pixel storage, so its data pointer is null.
        EXPECT_EQ(Resampled(*source, 0, 5, filter)->PixelData(), nullptr);
    }
}

}  // namespace
}  // namespace velmora

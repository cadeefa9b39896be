#include "foundation/fftw_dft.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

namespace quorvik {
namespace {

template <typename Real>
class FftwDftTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FftwDftTest, Precisions);

// Every buffer starts zeroed; each is transformed in place by the one plan, agrees with the
// defining sum, and the same input gives the same bits in either buffer.
TYPED_TEST(FftwDftTest, TransformsEachBufferInPlace) {
    using Real = TypeParam;
    constexpr size_t n = 48;
    FftwDft<Real> dft(n, 2);
    ASSERT_EQ(dft.size(), n);
    for (size_t b = 0; b < 2; ++b) {
        for (size_t k = 0; k < n; ++k) {
            EXPECT_EQ(dft.buffer(b)[k][0], Real{0});
            EXPECT_EQ(dft.buffer(b)[k][1], Real{0});
        }
    }
    std::vector<std::complex<double>> input(n);
    for (size_t m = 0; m < n; ++m)
        input[m] = {std::sin(0.3 * double(m)) + 0.1 * double(m), std::cos(1.7 * double(m))};
    for (size_t b = 0; b < 2; ++b) {
        for (size_t m = 0; m < n; ++m) {
            dft.buffer(b)[m][0] = static_cast<Real>(input[m].real());
            dft.buffer(b)[m][1] = static_cast<Real>(input[m].imag());
        }
        dft.execute(b);
    }
    const double tolerance = sizeof(Real) == 4 ? 1e-4 : 1e-10;
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        for (size_t m = 0; m < n; ++m) {
            sum += input[m] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * m) / n);
        }
        EXPECT_NEAR(dft.buffer(0)[k][0], sum.real(), tolerance * n) << k;
        EXPECT_NEAR(dft.buffer(0)[k][1], sum.imag(), tolerance * n) << k;
        EXPECT_EQ(dft.buffer(1)[k][0], dft.buffer(0)[k][0]) << k;
        EXPECT_EQ(dft.buffer(1)[k][1], dft.buffer(0)[k][1]) << k;
    }

    // A move hands over the buffers and the plan.
    const auto* first = dft.buffer(0);
    FftwDft<Real> moved(std::move(dft));
    EXPECT_EQ(moved.buffer(0), first);
    moved.execute(0);
}

// At the lengths the engine runs out of place, the out-of-place plan writes the in-place plan's
// bits into its own array.
TYPED_TEST(FftwDftTest, OutOfPlaceGivesTheInPlaceBits) {
    using Real = TypeParam;
    for (size_t n : {size_t{2048}, size_t{8192}}) {
        FftwBuffer<Real> in_place(n), in(n), out(n);
        const FftwPlan<Real> same(n, in_place.data());
        const FftwPlan<Real> apart(n, in.data(), out.data());
        EXPECT_EQ(same.placement(), FftPlacement::in_place);
        EXPECT_EQ(apart.placement(), FftPlacement::out_of_place);
        for (size_t m = 0; m < n; ++m) {
            const Real re = static_cast<Real>(std::sin(0.37 * double(m)) +
                                              0.01 * std::cos(0.005 * double(m) * double(m)));
            const Real im = static_cast<Real>(m % 3) * Real{0.25};
            in_place.data()[m][0] = in.data()[m][0] = re;
            in_place.data()[m][1] = in.data()[m][1] = im;
        }
        same.execute(in_place.data());
        apart.execute(in.data(), out.data());
        for (size_t k = 0; k < n; ++k) {
            ASSERT_EQ(out.data()[k][0], in_place.data()[k][0]) << n << " " << k;
            ASSERT_EQ(out.data()[k][1], in_place.data()[k][1]) << n << " " << k;
        }
    }
}

// Sizes FFTW cannot plan are refused before anything is allocated.
TYPED_TEST(FftwDftTest, RefusesSizesItCannotPlan) {
    using Real = TypeParam;
    EXPECT_THROW(FftwDft<Real>(0, 1), std::bad_alloc);
    EXPECT_THROW(FftwDft<Real>(size_t{INT_MAX} + 1, 1), std::bad_alloc);
    EXPECT_THROW(FftwDft<Real>(8, 0), std::bad_alloc);
}

}  // namespace
}  // namespace quorvik

#pragma once
// The owners of FFTW's aligned buffers and plans, single or double precision, for in-place
// forward complex DFTs of n points. FFTW signals a failed allocation or plan only by a null
// pointer and its users' constructors have no error path, so either failure throws
// std::bad_alloc and ends the program as a fault.

#include <fftw3.h>

#include <climits>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "foundation/fft_planner.h"

namespace quorvik {

// The FFTW calls of one precision.
template <typename Real>
struct FftwApi;

template <>
struct FftwApi<double> {
    using Complex = fftw_complex;
    using PlanState = std::remove_pointer_t<fftw_plan>;
    static Complex* allocate(size_t n) { return fftw_alloc_complex(n); }
    static void release(Complex* p) { fftw_free(p); }
    static PlanState* plan(int n, Complex* in, Complex* out) {
        return fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    static void destroy(PlanState* p) { fftw_destroy_plan(p); }
    static void execute(PlanState* p, Complex* in, Complex* out) { fftw_execute_dft(p, in, out); }
};

template <>
struct FftwApi<float> {
    using Complex = fftwf_complex;
    using PlanState = std::remove_pointer_t<fftwf_plan>;
    static Complex* allocate(size_t n) { return fftwf_alloc_complex(n); }
    static void release(Complex* p) { fftwf_free(p); }
    static PlanState* plan(int n, Complex* in, Complex* out) {
        return fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    static void destroy(PlanState* p) { fftwf_destroy_plan(p); }
    static void execute(PlanState* p, Complex* in, Complex* out) { fftwf_execute_dft(p, in, out); }
};

// A zeroed array of n complex values from FFTW's allocator, which aligns it as FFTW's plans
// expect. A failed allocation throws std::bad_alloc.
template <typename Real>
class FftwBuffer {
    using Api = FftwApi<Real>;

  public:
    using Complex = typename Api::Complex;

    explicit FftwBuffer(size_t n) : data_(Api::allocate(n)) {
        if (!data_) throw std::bad_alloc();
        for (size_t k = 0; k < n; ++k) data_.get()[k][0] = data_.get()[k][1] = Real{0};
    }

    Complex* data() const { return data_.get(); }

  private:
    struct Release {
        using pointer = Complex*;
        void operator()(Complex* p) const { Api::release(p); }
    };
    std::unique_ptr<Complex, Release> data_;
};

// Where a plan leaves the transform: over its input, or in an array of its own. FFTW plans the
// two differently. An in-place plan of some lengths copies through a scratch buffer, which FFTW
// takes from the heap on every execute once it exceeds 64 KiB (smaller ones go on the stack).
enum class FftPlacement { in_place, out_of_place };

// A plan of a forward DFT of n points (1 to the largest int), made on arrays from FFTW's
// allocator. It transforms any other arrays from that allocator the same way, and since FFTW's
// new-array execute functions only read the plan, several threads may run one plan at once,
// each on its own arrays. Only the constructor enters FFTW's planner; a plan FFTW does not make
// throws std::bad_alloc.
template <typename Real>
class FftwPlan {
    using Api = FftwApi<Real>;

  public:
    using Complex = typename Api::Complex;

    // In place, on `aligned`.
    FftwPlan(size_t n, Complex* aligned) : FftwPlan(n, aligned, aligned) {}
    // From `in` to `out`: in place when they are one array, else out of place (then the two
    // must not overlap).
    FftwPlan(size_t n, Complex* in, Complex* out)
        : n_(n), placement_(in == out ? FftPlacement::in_place : FftPlacement::out_of_place) {
        if (n == 0 || n > static_cast<size_t>(INT_MAX)) throw std::bad_alloc();
        ensure_fftw_thread_safe();
        plan_.reset(Api::plan(static_cast<int>(n), in, out));
        if (!plan_) throw std::bad_alloc();
    }

    size_t size() const { return n_; }
    FftPlacement placement() const { return placement_; }

    // An in-place plan's transform of `data`.
    void execute(Complex* data) const { Api::execute(plan_.get(), data, data); }
    // An out-of-place plan's transform of `in` into `out`.
    void execute(Complex* in, Complex* out) const { Api::execute(plan_.get(), in, out); }

  private:
    struct Destroy {
        void operator()(typename Api::PlanState* p) const { Api::destroy(p); }
    };

    size_t n_;
    FftPlacement placement_;
    std::unique_ptr<typename Api::PlanState, Destroy> plan_;
};

// A number of zeroed buffers of n points and one plan, made on the first of them.
template <typename Real>
class FftwDft {
    using Api = FftwApi<Real>;

  public:
    using Complex = typename Api::Complex;

    // `n` from 1 to the largest int points, `buffers` at least 1.
    FftwDft(size_t n, size_t buffers) : buffers_(make_buffers(n, buffers)), plan_(n, buffer(0)) {}

    size_t size() const { return plan_.size(); }
    Complex* buffer(size_t i) { return buffers_[i].data(); }
    const Complex* buffer(size_t i) const { return buffers_[i].data(); }

    // Transforms buffer i in place. All buffers come from FFTW's allocator, so they share
    // the alignment the plan was made for.
    void execute(size_t i) { plan_.execute(buffers_[i].data()); }

  private:
    static std::vector<FftwBuffer<Real>> make_buffers(size_t n, size_t count) {
        if (n == 0 || n > static_cast<size_t>(INT_MAX) || count == 0) throw std::bad_alloc();
        std::vector<FftwBuffer<Real>> buffers;
        buffers.reserve(count);
        for (size_t i = 0; i < count; ++i) buffers.emplace_back(n);
        return buffers;
    }

    std::vector<FftwBuffer<Real>> buffers_;
    FftwPlan<Real> plan_;
};

}  // namespace quorvik

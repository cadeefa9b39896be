#pragma once
// The one owner of FFTW's aligned buffers and plans, single or double precision: an in-place
// forward complex DFT of n points in a fixed number of zeroed buffers, planned on the first.
// FFTW signals a failed allocation or plan only by a null pointer and its users' constructors
// have no error path, so either failure throws std::bad_alloc and ends the program as a fault.

#include <fftw3.h>

#include <climits>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "fft_planner.h"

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
    static PlanState* plan(int n, Complex* data) {
        return fftw_plan_dft_1d(n, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    static void destroy(PlanState* p) { fftw_destroy_plan(p); }
    static void execute(PlanState* p, Complex* data) { fftw_execute_dft(p, data, data); }
};

template <>
struct FftwApi<float> {
    using Complex = fftwf_complex;
    using PlanState = std::remove_pointer_t<fftwf_plan>;
    static Complex* allocate(size_t n) { return fftwf_alloc_complex(n); }
    static void release(Complex* p) { fftwf_free(p); }
    static PlanState* plan(int n, Complex* data) {
        return fftwf_plan_dft_1d(n, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    static void destroy(PlanState* p) { fftwf_destroy_plan(p); }
    static void execute(PlanState* p, Complex* data) { fftwf_execute_dft(p, data, data); }
};

template <typename Real>
class FftwDft {
    using Api = FftwApi<Real>;

  public:
    using Complex = typename Api::Complex;

    // `n` from 1 to the largest int points, `buffers` at least 1.
    FftwDft(size_t n, size_t buffers) : n_(n) {
        if (n == 0 || n > static_cast<size_t>(INT_MAX) || buffers == 0) throw std::bad_alloc();
        buffers_.reserve(buffers);
        for (size_t i = 0; i < buffers; ++i) {
            Complex* data = Api::allocate(n);
            if (data == nullptr) throw std::bad_alloc();
            buffers_.emplace_back(data);
            for (size_t k = 0; k < n; ++k) data[k][0] = data[k][1] = Real{0};
        }
        ensure_fftw_thread_safe();
        plan_.reset(Api::plan(static_cast<int>(n), buffers_[0].get()));
        if (!plan_) throw std::bad_alloc();
    }

    size_t size() const { return n_; }
    Complex* buffer(size_t i) { return buffers_[i].get(); }
    const Complex* buffer(size_t i) const { return buffers_[i].get(); }

    // Transforms buffer i in place. All buffers come from FFTW's allocator, so they share
    // the alignment the plan was made for.
    void execute(size_t i) { Api::execute(plan_.get(), buffers_[i].get()); }

  private:
    struct Release {
        using pointer = Complex*;
        void operator()(Complex* p) const { Api::release(p); }
    };
    struct Destroy {
        void operator()(typename Api::PlanState* p) const { Api::destroy(p); }
    };

    size_t n_;
    std::vector<std::unique_ptr<Complex, Release>> buffers_;
    std::unique_ptr<typename Api::PlanState, Destroy> plan_;
};

}  // namespace quorvik

/*
 * Turns blocks of 32-bit coefficients into 16-bit samples written at a given pitch, for 4x4 and
 * 8x8 blocks. Templates in the unnamed namespace do the work and the oi_ functions bind them to a
 * size, so that they can be called through pointers of a common signature. A full transform loads
 * the block into wrapping integers, runs the slant kernel down the columns, along the rows or
 * both, and halves the result once, in its last pass, before cutting it to 16 bits. The DC
 * variants reach the same samples from the first coefficient alone. No state is kept between
 * calls.
 */
#include "assets/video/transforms.h"

#include <cstring>

namespace {

// The format's arithmetic is two's-complement 32-bit with arithmetic right
// shifts. Hostile coefficients can overflow it; the sums then wrap, as that
// arithmetic does, instead of being undefined.
struct Int {
    // Held unsigned because unsigned overflow wraps by definition, while signed overflow would be
    // undefined.
    std::uint32_t bits = 0;

    constexpr Int() = default;
    // Left implicit so that the kernels can mix plain literals with coefficients, as in 2 * x[3].
    constexpr Int(std::int32_t v) : bits(std::uint32_t(v)) {}
    static constexpr Int of_bits(std::uint32_t b) { Int r; r.bits = b; return r; }
    constexpr std::int32_t value() const { return std::int32_t(bits); }

    friend constexpr Int operator+(Int a, Int b) { return of_bits(a.bits + b.bits); }
    friend constexpr Int operator-(Int a, Int b) { return of_bits(a.bits - b.bits); }
    friend constexpr Int operator*(Int a, Int b) { return of_bits(a.bits * b.bits); }
    // Shifts the signed value so that the sign is kept: -5 >> 1 gives -3. Shifting the unsigned
    // bits would bring in zeros and give a large positive number.
    friend constexpr Int operator>>(Int a, int n) { return Int(a.value() >> n); }
};

// Keeps the low 16 bits and does not saturate: 32768 becomes -32768.
constexpr std::int16_t low16(Int v) { return std::int16_t(std::uint16_t(v.bits)); }
// Halves with ties rounded upward: 5 gives 3, and -5 gives -2.
constexpr Int compensate(Int y) { return (y + 1) >> 1; }

// Declared without a general body, as only sizes 4 and 8 have a kernel. The output is not yet
// halved.
template <int N> void slant(const Int* x, Int* y);

// The even inputs form the sums and differences shared by mirrored outputs, and the odd ones form
// p and q, added on one side and subtracted on the other. For {10, 4, 0, 0}, p = 4 + (6 >> 2) = 5
// and q = 10 >> 2 = 2, so y is {15, 12, 8, 5}.
template <> void slant<4>(const Int* x, Int* y) {
    const Int p = x[1] + ((x[1] + 2 * x[3] + 2) >> 2);
    const Int q = ((2 * x[1] - x[3] + 2) >> 2) - x[3];
    y[0] = x[0] + x[2] + p;
    y[1] = x[0] - x[2] + q;
    y[2] = x[0] - x[2] - q;
    y[3] = x[0] + x[2] - p;
}

// The order of the rounded shifts matters, since each one drops bits. With only s[1] = 8, a = 36
// >> 3 = 4 and b = 8 + (-4 >> 3) = 7, then g = j = 5 and h = k = 2, which gives the falling ramp
// 12, 9, 5, 2, -2, -5, -9, -12.
template <> void slant<8>(const Int* s, Int* y) {
    const Int a = s[3] + ((4 * s[1] - s[3] + 4) >> 3);
    const Int b = s[1] + ((Int(4) - s[1] - 4 * s[3]) >> 3);
    const Int p = s[0] + b, q = s[0] - b, m = s[4] + s[5], n = s[4] - s[5];
    const Int g = a + s[2] + ((a + s[2] + 2 * s[7] - 2 * s[6] + 2) >> 2);
    const Int h = ((2 * (a + s[2]) + s[6] - s[7] + 2) >> 2) + s[6] - s[7];
    const Int j = a + ((a + 2 * s[7] + 2 * s[6] - s[2] + 2) >> 2) - s[2];
    const Int k = ((2 * (a - s[2]) - s[7] - s[6] + 2) >> 2) - s[7] - s[6];
    y[0] = p + m + g;
    y[1] = p - m + h;
    y[2] = p - m - h;
    y[3] = p + m - g;
    y[4] = q + n + j;
    y[5] = q - n + k;
    y[6] = q - n - k;
    y[7] = q + n - j;
}

template <int N> void zero_row(std::int16_t* out) { std::memset(out, 0, N * sizeof(std::int16_t)); }

template <int N> bool all_zero(const Int* row) {
    for (int i = 0; i < N; ++i)
        if (row[i].bits != 0) return false;
    return true;
}

// A compensated kernel over one row of N values, written as 16-bit samples.
template <int N> void row_out(const Int* x, std::int16_t* out) {
    // A shortcut with the same result: the kernel maps zeros to zeros, and compensating 0 gives (0
    // + 1) >> 1 = 0.
    if (all_zero<N>(x)) return zero_row<N>(out);
    Int y[N];
    slant<N>(x, y);
    for (int i = 0; i < N; ++i) out[i] = low16(compensate(y[i]));
}

template <int N> void load(const std::int32_t* in, Int* x) {
    for (int i = 0; i < N * N; ++i) x[i] = in[i];
}

// Columns first, then rows. flags[c] tells whether column c holds coefficients; a column with flag
// 0 counts as zero whatever in contains, so a flag must be set for each column in use.
template <int N> void inverse_2d(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags) {
    Int coeffs[N * N], tmp[N * N];
    load<N>(in, coeffs);
    for (int c = 0; c < N; ++c) {
        Int x[N], y[N] = {};
        if (flags[c]) {
            for (int r = 0; r < N; ++r) x[r] = coeffs[r * N + c];
            // Not compensated here, because row_out halves once for both passes. A lone DC of 7
            // leaves 7 all down column 0, and the rows then give (7 + 1) >> 1 = 4 everywhere.
            slant<N>(x, y);
        }
        for (int r = 0; r < N; ++r) tmp[r * N + c] = y[r];
    }
    for (int r = 0; r < N; ++r) row_out<N>(&tmp[r * N], out + r * pitch);
}

// Needs no column flags: row_out finds the empty rows itself.
template <int N> void rows_only(const std::int32_t* in, std::int16_t* out, std::int32_t pitch) {
    Int coeffs[N * N];
    load<N>(in, coeffs);
    for (int r = 0; r < N; ++r) row_out<N>(&coeffs[r * N], out + r * pitch);
}

template <int N> void columns_only(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags) {
    Int coeffs[N * N];
    load<N>(in, coeffs);
    for (int c = 0; c < N; ++c) {
        Int x[N], y[N] = {};
        if (flags[c]) {
            for (int r = 0; r < N; ++r) x[r] = coeffs[r * N + c];
            slant<N>(x, y);
            // This is the only pass, so the halving that row_out does elsewhere happens here.
            for (int r = 0; r < N; ++r) y[r] = compensate(y[r]);
        }
        // Runs for unflagged columns too, whose zeros must overwrite what the output held before.
        for (int r = 0; r < N; ++r) out[r * pitch + c] = low16(y[r]);
    }
}

// No transform and no halving: coefficients are the samples, cut to 16 bits.
template <int N> void copy_block(const std::int32_t* in, std::int16_t* out, std::int32_t pitch) {
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) out[r * pitch + c] = low16(Int(in[r * N + c]));
}

template <int N> void dc_pixel(const std::int32_t* dc, std::int16_t* out, std::int32_t pitch) {
    // Clears the whole block, as copy_block would write zeros for the missing coefficients.
    for (int r = 0; r < N; ++r) zero_row<N>(out + r * pitch);
    out[0] = low16(Int(*dc));
}

// Writes a blk_size x blk_size block: value where on(r, c), else 0.
template <class On>
void fill(std::int16_t* out, std::int32_t pitch, std::int32_t blk_size, std::int16_t value, On on) {
    for (int r = 0; r < blk_size; ++r)
        for (int c = 0; c < blk_size; ++c) out[r * pitch + c] = on(r, c) ? value : 0;
}

// The kernel on a single vector, with results kept at 32 bits. The input is copied before anything
// is written, so in and out may be the same array.
template <int N> void slant_vector(const std::int32_t* in, std::int32_t* out, std::int32_t comp) {
    Int x[N], y[N];
    for (int i = 0; i < N; ++i) x[i] = in[i];
    slant<N>(x, y);
    for (int i = 0; i < N; ++i) out[i] = (comp ? compensate(y[i]) : y[i]).value();
}

}  // namespace

void oi_inverse_slant_8x8(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags) {
    inverse_2d<8>(in, out, pitch, flags);
}
void oi_inverse_slant_4x4(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags) {
    inverse_2d<4>(in, out, pitch, flags);
}
void oi_row_slant8(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t*) {
    rows_only<8>(in, out, pitch);
}
void oi_col_slant8(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags) {
    columns_only<8>(in, out, pitch, flags);
}
void oi_row_slant4(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t*) {
    rows_only<4>(in, out, pitch);
}
void oi_col_slant4(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags) {
    columns_only<4>(in, out, pitch, flags);
}
void oi_put_pixels_8x8(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t*) {
    copy_block<8>(in, out, pitch);
}
void oi_put_pixels_4x4(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t*) {
    copy_block<4>(in, out, pitch);
}

// The DC variants give what the full transform gives for a block whose only
// coefficient is in[0]: every pass passes the DC through unchanged except the
// last, compensated one.
void oi_dc_slant_2d(const std::int32_t* dc, std::int16_t* out, std::int32_t pitch, std::int32_t blk_size) {
    // The DC spreads down column 0 and then along each row, so it reaches every sample.
    fill(out, pitch, blk_size, low16(compensate(Int(*dc))), [](int, int) { return true; });
}
void oi_dc_row_slant(const std::int32_t* dc, std::int16_t* out, std::int32_t pitch, std::int32_t blk_size) {
    // With no column pass the DC stays in row 0: a DC of 7 gives a first row of 4s and zeros
    // below.
    fill(out, pitch, blk_size, low16(compensate(Int(*dc))), [](int r, int) { return r == 0; });
}
void oi_dc_col_slant(const std::int32_t* dc, std::int16_t* out, std::int32_t pitch, std::int32_t blk_size) {
    // With no row pass the DC stays in column 0.
    fill(out, pitch, blk_size, low16(compensate(Int(*dc))), [](int, int c) { return c == 0; });
}
void oi_put_dc_pixel_8x8(const std::int32_t* dc, std::int16_t* out, std::int32_t pitch, std::int32_t) {
    dc_pixel<8>(dc, out, pitch);
}
void oi_put_dc_pixel_4x4(const std::int32_t* dc, std::int16_t* out, std::int32_t pitch, std::int32_t) {
    dc_pixel<4>(dc, out, pitch);
}

void oi_inverse_haar_8x8(const std::int32_t*, std::int16_t*, std::int32_t, const std::uint8_t*) {}
void oi_inverse_haar_4x4(const std::int32_t*, std::int16_t*, std::int32_t, const std::uint8_t*) {}
void oi_row_haar8(const std::int32_t*, std::int16_t*, std::int32_t, const std::uint8_t*) {}
void oi_col_haar8(const std::int32_t*, std::int16_t*, std::int32_t, const std::uint8_t*) {}
void oi_row_haar4(const std::int32_t*, std::int16_t*, std::int32_t, const std::uint8_t*) {}
void oi_col_haar4(const std::int32_t*, std::int16_t*, std::int32_t, const std::uint8_t*) {}
void oi_dc_haar_2d(const std::int32_t*, std::int16_t*, std::int32_t, std::int32_t) {}

// A nonzero compensate asks for the halved output, 0 for the raw kernel values.
void slant8_fn(const std::int32_t* in, std::int32_t* out, std::int32_t compensate) {
    slant_vector<8>(in, out, compensate);
}
void slant4_fn(const std::int32_t* in, std::int32_t* out, std::int32_t compensate) {
    slant_vector<4>(in, out, compensate);
}

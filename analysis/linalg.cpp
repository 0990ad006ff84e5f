// Dense LU factorisation and solve with the BLAS pieces they need. The
// routines compute what the published LAPACK/BLAS routines of the same names
// compute; DGEMM has its own panelling and register blocking, DGEMV and DGER
// their own argument checks (see linalg.h).
#include "analysis/linalg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The BLAS-style routines take integers and scalars by address, so these constants exist to be
// pointed at, as a unit stride or as a factor of 1 or -1.
const int linalg_one_int = 1;
const int linalg_minus_one_int = -1;
const double linalg_one = 1.0;
const double linalg_minus_one = -1.0;

namespace {

// Column-major element (i, j), 0-based.
inline double &at(double *a, int lda, int i, int j) { return a[i + static_cast<long>(j) * lda]; }
// The column offset is widened to long before multiplying: with lda and j both 50000 the product
// 2.5e9 would overflow a 32-bit int.
inline double at(const double *a, int lda, int i, int j) { return a[i + static_cast<long>(j) * lda]; }

// Gives 0 for a null string, and changes only ASCII letters, independent of the locale. Since only
// the first character counts, "No transpose" and "n" name the same option to LSAME.
inline char upper_first(const char *s)
{
    if (!s) return 0;
    char c = s[0];
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// y := y + alpha x over n elements: the inner loop of DGER and DTRSM.
__attribute__((target_clones("fma", "default"))) void axpy(long n, double alpha, const double *x, double *y)
{
    // Four elements at a time, then the remainder singly: n = 10 takes two vector steps and two
    // scalar ones. The memcpy calls load and store without requiring alignment. n = 0 does
    // nothing, which the last step of a triangular solve in DTRSM relies on.
    long i = 0;
    typedef double v4 __attribute__((vector_size(32)));
    for (; i + 4 <= n; i += 4) {
        v4 a, b;
        memcpy(&a, x + i, sizeof a);
        memcpy(&b, y + i, sizeof b);
        b += alpha * a;
        memcpy(y + i, &b, sizeof b);
    }
    for (; i < n; i++) y[i] += alpha * x[i];
}

}  // namespace

// Prints and returns; it does not stop the program. Every caller must therefore return by itself
// after reporting a bad argument.
void xerbla(const char *name, int info) { fprintf(stderr, "xerbla: %s %d\n", name, info); }

// Two null strings would both map to 0 and compare equal, so the pointers are tested as well and a
// null never matches.
int LSAME(const char *a, const char *b) { return upper_first(a) == upper_first(b) && a && b ? 1 : 0; }

// The result is a 1-based position, and 0 means there was nothing to search. The strict comparison
// below keeps the first of equal magnitudes: -3, 3, 2 gives 1. DGETF2 depends on the 1-based
// result when it forms a pivot row.
int IDAMAX(const int *n_, const double *x, const int *incx_)
{
    const int n = *n_, incx = *incx_;
    if (n < 1 || incx <= 0) return 0;
    if (n == 1) return 1;
    int best = 0;
    double dmax = std::fabs(x[0]);
    for (int i = 1; i < n; i++) {
        double v = std::fabs(x[static_cast<long>(i) * incx]);
        if (v > dmax) {
            best = i;
            dmax = v;
        }
    }
    return best + 1;
}

void DSCAL(const int *n_, const double *alpha_, double *x, const int *incx_)
{
    const int n = *n_, incx = *incx_;
    if (n <= 0 || incx <= 0) return;
    const double alpha = *alpha_;
    for (int i = 0; i < n; i++) x[static_cast<long>(i) * incx] *= alpha;
}

void DSWAP(const int *n_, double *x, const int *incx_, double *y, const int *incy_)
{
    const int n = *n_, incx = *incx_, incy = *incy_;
    if (n <= 0) return;
    // With a negative stride the walk starts at the far end and comes back to element 0: n = 4 and
    // incx = -2 visits 6, 4, 2, 0.
    long ix = incx < 0 ? static_cast<long>(1 - n) * incx : 0;
    long iy = incy < 0 ? static_cast<long>(1 - n) * incy : 0;
    for (int i = 0; i < n; i++, ix += incx, iy += incy) std::swap(x[ix], y[iy]);
}

// Writes only the m rows of each column. Elements between m and ldc belong to the surrounding
// matrix and must stay untouched, since callers pass blocks of larger matrices.
void matrix_zero(int m, int n, double *c, int ldc)
{
    for (int j = 0; j < n; j++)
        for (int i = 0; i < m; i++) at(c, ldc, i, j) = 0.0;
}

void matrix_scale(int m, int n, double beta, double *c, int ldc)
{
    if (beta == 1.0) return;
    // Zeros are stored rather than multiplied in, so NaN, infinity or unset values already in c do
    // not survive a beta of 0.
    if (beta == 0.0) {
        matrix_zero(m, n, c, ldc);
        return;
    }
    for (int j = 0; j < n; j++)
        for (int i = 0; i < m; i++) at(c, ldc, i, j) *= beta;
}

void DGEMV(const char *trans, const int *m_, const int *n_, const double *alpha_, const double *a, const int *lda_,
           const double *x, const int *incx_, const double *beta_, double *y, const int *incy_)
{
    const int m = *m_, n = *n_, lda = *lda_, incx = *incx_, incy = *incy_;
    // The letter is compared as it stands, so lower case is rejected here, unlike in DTRSM, which
    // goes through LSAME. The info numbers are the positions of the arguments in the call.
    const char t = trans ? trans[0] : 0;
    int info = 0;
    if (t != 'N' && t != 'T' && t != 'C')
        info = 1;
    else if (m < 0)
        info = 2;
    else if (n < 0)
        info = 3;
    else if (lda < std::max(1, m))
        info = 6;
    else if (incx == 0)
        info = 8;
    else if (incy == 0)
        info = 11;
    if (info != 0) {
        fprintf(stderr, "ERORR: DGEMV %d\n", info);
        return;
    }
    const double alpha = *alpha_, beta = *beta_;
    if (m == 0 || n == 0 || (alpha == 0.0 && beta == 1.0)) return;
    const bool plain = t == 'N';
    // x and y swap lengths with the transpose: a plain product reads n elements of x and updates m
    // of y, a transposed one the reverse. The start offsets for negative strides need the right
    // length.
    const int lenx = plain ? n : m, leny = plain ? m : n;
    const long kx = incx > 0 ? 0 : static_cast<long>(1 - lenx) * incx;
    const long ky = incy > 0 ? 0 : static_cast<long>(1 - leny) * incy;
    if (beta != 1.0) {
        long iy = ky;
        // y is scaled once before any product is added, and a beta of 0 overwrites it without
        // reading, so y may be unset on entry in that case.
        for (int i = 0; i < leny; i++, iy += incy) y[iy] = beta == 0.0 ? 0.0 : beta * y[iy];
    }
    if (alpha == 0.0) return;
    if (plain) {
        // The plain product adds multiples of whole columns to y, and the transposed one below
        // forms a dot product per column. Both therefore run down the columns, which are
        // contiguous in memory.
        long jx = kx;
        for (int j = 0; j < n; j++, jx += incx) {
            const double temp = alpha * x[jx];
            const double *col = a + static_cast<long>(j) * lda;
            long iy = ky;
            for (int i = 0; i < m; i++, iy += incy) y[iy] += temp * col[i];
        }
    } else {
        long jy = ky;
        for (int j = 0; j < n; j++, jy += incy) {
            const double *col = a + static_cast<long>(j) * lda;
            double temp = 0.0;
            long ix = kx;
            for (int i = 0; i < m; i++, ix += incx) temp += col[i] * x[ix];
            y[jy] += alpha * temp;
        }
    }
}

// The stride of x is ignored: x must be contiguous, as axpy reads it element by element. y may
// have any non-zero stride, which lets DGETF2 pass a matrix row with stride lda.
void DGER(int m, int n, double alpha, const double *x, int /*incx*/, const double *y, int incy, double *a, int lda)
{
    int info = 0;
    if (m < 0)
        info = 1;
    else if (n < 0)
        info = 2;
    else if (incy == 0)
        info = 7;
    else if (lda < std::max(1, m))
        info = 9;
    if (info != 0) {
        fprintf(stderr, "ERORR: DGER %d\n", info);
        return;
    }
    if (m == 0 || n == 0 || alpha == 0.0) return;
    long jy = incy > 0 ? 0 : static_cast<long>(1 - n) * incy;
    for (int j = 0; j < n; j++, jy += incy) {
        // A zero in y contributes nothing to its column, so the whole column update is skipped.
        if (y[jy] == 0.0) continue;
        axpy(m, y[jy] * alpha, x, a + static_cast<long>(j) * lda);
    }
}

namespace {

// op(A)(i, p) = a[i * ai + p * ap]; op(B)(p, j) = b[p * bp + j * bj]. packed,
// when set, holds the rows from m0 on in blocks of four: element (m0 + 4 q + r, p)
// at packed[4 q w + 4 p + r].
struct gemm_operands {
    const double *a;
    long ai, ap;
    const double *b;
    long bp, bj;
    // Null means the operand is read in place through a, ai and ap. Those stay valid even when
    // packed is set, because the leading m0 rows are not in the buffer and are read through them.
    const double *packed;
};

typedef double v4d __attribute__((vector_size(32)));

// Unaligned vector load and add-store, written as macros so that no vector
// value crosses a function boundary between differently built code.
#define LOAD4(v, ptr) memcpy(&(v), (ptr), sizeof(v4d))
// ptr is expanded twice, so its argument must have no side effects. The do-while makes the macro
// behave as one statement after an if.
#define ADD4(ptr, v)                                                                                              \
    do {                                                                                                          \
        v4d t_;                                                                                                   \
        memcpy(&t_, (ptr), sizeof t_);                                                                            \
        t_ += (v);                                                                                                \
        memcpy((ptr), &t_, sizeof t_);                                                                            \
    } while (0)

// C(i..i+3, j..j+3) += alpha op(A)(i..i+3, :) op(B)(:, j..j+3) for every
// 4 x 4 block of rows m0..m-1 and columns n0..n-1, in strips of rows. Built
// for the running processor (AVX2 and FMA where present).
__attribute__((target_clones("fma", "default"))) void gemm_blocks(const gemm_operands &o, int m0, int m, int n0,
                                                                  int n, int w, double alpha, double *c, int ldc,
                                                                  int strip)
{
    const long bp = o.bp;
    // The rows m - m0 and columns n - n0 must both be multiples of 4, since the loops step by
    // whole blocks without a remainder. gemm_panel sees to this by handling the odd rows and
    // columns first.
    for (int i0 = m0; i0 < m;) {
        int rows = std::min(strip, m - i0);
        // A tail of fewer than 20 rows joins the current strip instead of forming a tiny one. With
        // strip 256, 272 rows go in one strip, as 16 would be left, while 280 are split into 256
        // and 24.
        if (m - i0 - rows < 20) rows = m - i0;
        for (int j = n0; j < n; j += 4) {
            const double *b0 = o.b + j * o.bj, *b1 = b0 + o.bj, *b2 = b1 + o.bj, *b3 = b2 + o.bj;
            for (int i = i0; i < i0 + rows; i += 4) {
                // Each accumulator holds four rows of one column of the block, so c0 to c3
                // together are the 4 x 4 result. C is touched only once at the end of the sum over
                // p.
                v4d c0 = {0, 0, 0, 0}, c1 = c0, c2 = c0, c3 = c0;
                if (o.packed) {
                    // Two interleaved sets of accumulators keep twice as many
                    // independent sums in flight.
                    const double *ap = o.packed + static_cast<long>((i - m0) / 4) * 4 * w;
                    v4d e0 = c0, e1 = c0, e2 = c0, e3 = c0;
                    long p = 0;
                    for (; p + 2 <= w; p += 2) {
                        v4d a, a2;
                        LOAD4(a, ap + 4 * p);
                        LOAD4(a2, ap + 4 * p + 4);
                        c0 += a * b0[p * bp];
                        c1 += a * b1[p * bp];
                        c2 += a * b2[p * bp];
                        c3 += a * b3[p * bp];
                        e0 += a2 * b0[(p + 1) * bp];
                        e1 += a2 * b1[(p + 1) * bp];
                        e2 += a2 * b2[(p + 1) * bp];
                        e3 += a2 * b3[(p + 1) * bp];
                    }
                    // Takes the last element when the panel width is odd; for an even width the
                    // loop does not run. The two sets of sums are merged afterwards, before C is
                    // updated.
                    for (; p < w; p++) {
                        v4d a;
                        LOAD4(a, ap + 4 * p);
                        c0 += a * b0[p * bp];
                        c1 += a * b1[p * bp];
                        c2 += a * b2[p * bp];
                        c3 += a * b3[p * bp];
                    }
                    c0 += e0;
                    c1 += e1;
                    c2 += e2;
                    c3 += e3;
                } else if (o.ai == 1) {
                    // op(A) is stored by columns here, so the four rows of a block are adjacent
                    // and one unaligned load fetches them.
                    const double *ap = o.a + i;
                    for (long p = 0; p < w; p++) {
                        v4d a;
                        LOAD4(a, ap + p * o.ap);
                        c0 += a * b0[p * bp];
                        c1 += a * b1[p * bp];
                        c2 += a * b2[p * bp];
                        c3 += a * b3[p * bp];
                    }
                } else {
                    // op(A) is a transposed matrix here: its four rows lie ai elements apart and
                    // have to be gathered one by one into the vector.
                    const double *ap = o.a + i * o.ai;
                    for (long p = 0; p < w; p++) {
                        const double *q = ap + p * o.ap;
                        const v4d a = {q[0], q[o.ai], q[2 * o.ai], q[3 * o.ai]};
                        c0 += a * b0[p * bp];
                        c1 += a * b1[p * bp];
                        c2 += a * b2[p * bp];
                        c3 += a * b3[p * bp];
                    }
                }
                // alpha is applied to the finished sums, four multiplications per vector, instead
                // of inside the loop over p. The result is added because DGEMM has already scaled
                // C by beta.
                double *d = c + i + static_cast<long>(j) * ldc;
                ADD4(d, alpha * c0);
                ADD4(d + ldc, alpha * c1);
                ADD4(d + 2 * static_cast<long>(ldc), alpha * c2);
                ADD4(d + 3 * static_cast<long>(ldc), alpha * c3);
            }
        }
        i0 += rows;
    }
}

// One panel of width w: C += alpha op(A)(:, panel) op(B)(panel, :).
void gemm_panel(const gemm_operands &o, int m, int n, int w, double alpha, double *c, int ldc)
{
    // A panel of width one is a plain outer product. It reads o.a directly, which is why DGEMM
    // does not pack such a panel.
    if (w == 1) {
        for (int j = 0; j < n; j++) {
            const double bj = alpha * o.b[j * o.bj];
            double *cj = c + static_cast<long>(j) * ldc;
            for (int i = 0; i < m; i++) cj[i] += o.a[i * o.ai] * bj;
        }
        return;
    }
    // The odd rows and columns are taken from the front so that the rest divides into 4 x 4
    // blocks. For m = 10 and n = 7, three full columns come first, then rows 0 and 1 of the other
    // four columns, and the remaining 8 x 4 part makes two blocks.
    const int m0 = m % 4, n0 = n % 4;
    const double one = 1.0;
    // The first n mod 4 columns and then the first m mod 4 rows as products
    // with a vector. op(A) restricted to the panel is seen as a matrix with
    // unit stride along one of its two indices.
    for (int j = 0; j < n0; j++) {
        const double *x = o.b + j * o.bj;
        const int incx = static_cast<int>(o.bp);
        double *y = c + static_cast<long>(j) * ldc;
        if (o.ai == 1) {  // op(A)(i, p) = a[i + p * ap]: plain
            const int lda = static_cast<int>(o.ap);
            DGEMV("N", &m, &w, &alpha, o.a, &lda, x, &incx, &one, y, &linalg_one_int);
        } else {  // op(A)(i, p) = a[p + i * ai]: transposed
            const int lda = static_cast<int>(o.ai);
            DGEMV("T", &w, &m, &alpha, o.a, &lda, x, &incx, &one, y, &linalg_one_int);
        }
    }
    const int nr = n - n0;
    if (nr > 0) {
        for (int i = 0; i < m0; i++) {
            // Here y is a row of C, so its stride is ldc, and the row of op(A) acts as the vector
            // x. It starts at column n0 because the columns before were completed above, and
            // adding them again would count them twice.
            const double *x = o.a + i * o.ai;
            const int incx = static_cast<int>(o.ap);
            double *y = c + i + static_cast<long>(n0) * ldc;
            const double *bm = o.b + n0 * o.bj;
            if (o.bp == 1) {  // op(B)(p, j) = b[p + j * bj]: y_j = sum_p B(p, j) x_p
                const int ldb = static_cast<int>(o.bj);
                DGEMV("T", &w, &nr, &alpha, bm, &ldb, x, &incx, &one, y, &ldc);
            } else {  // op(B)(p, j) = b[j + p * bp]
                const int ldb = static_cast<int>(o.bp);
                DGEMV("N", &nr, &w, &alpha, bm, &ldb, x, &incx, &one, y, &ldc);
            }
        }
    }
    if (m - m0 <= 0 || nr <= 0) return;
    // Limits a strip so that it reads about DGEMM_COPY_LIMIT elements of op(A) before moving to
    // the next columns of C. The quotient is rounded down to a multiple of 4, so 70 becomes 68,
    // and never falls below one block.
    int strip = static_cast<int>(std::min<long>(256, (DGEMM_COPY_LIMIT / w) / 4 * 4));
    if (strip < 4) strip = 4;
    gemm_blocks(o, m0, m, n0, n, w, alpha, c, ldc, strip);
}

}  // namespace

void DGEMM(const char *transa, const char *transb, const int *m_, const int *n_, const int *k_,
           const double *alpha_, const double *a, const int *lda_, const double *b, const int *ldb_,
           const double *beta_, double *c, const int *ldc_)
{
    const char ta = transa ? transa[0] : 0, tb = transb ? transb[0] : 0;
    if ((ta != 'N' && ta != 'T') || (tb != 'N' && tb != 'T')) return;
    const int m = *m_, n = *n_, k = *k_, lda = *lda_, ldb = *ldb_, ldc = *ldc_;
    if (m <= 0 || n <= 0 || k < 0) return;
    // A null alpha or beta stands for 1. Apart from that the arguments must be valid pointers, and
    // a transpose letter other than upper-case N or T makes the call return with C unchanged.
    const double alpha = alpha_ ? *alpha_ : 1.0;
    const double beta = beta_ ? *beta_ : 1.0;
    // beta is applied here, once, before the panel loop, as every panel adds to C. It also comes
    // before the test for k = 0, where the product is empty and C must still become beta times C.
    matrix_scale(m, n, beta, c, ldc);
    if (alpha == 0.0 || k == 0) return;

    const bool a_plain = ta == 'N', b_plain = tb == 'N';
    // A small product is done as a single panel of width k. Otherwise k is cut into pieces of
    // DGEMM_PANEL, the last one narrower when k is not a multiple.
    const int w = (k <= DGEMM_PANEL || static_cast<long>(m + n) * k <= DGEMM_COPY_LIMIT) ? k : DGEMM_PANEL;
    for (int p0 = 0; p0 < k; p0 += w) {
        const int wp = std::min(w, k - p0);
        gemm_operands o;
        // op(A)(i, p) for the panel starting at column p0 of op(A).
        if (a_plain) {
            o.a = a + static_cast<long>(p0) * lda;
            o.ai = 1;
            o.ap = lda;
        } else {
            // For a transposed operand the panel index p runs down a stored column, so a panel
            // starts p0 elements down instead of p0 columns across, and the two strides change
            // places.
            o.a = a + p0;
            o.ai = lda;
            o.ap = 1;
        }
        if (b_plain) {
            o.b = b + p0;
            o.bp = 1;
            o.bj = ldb;
        } else {
            o.b = b + static_cast<long>(p0) * ldb;
            o.bp = ldb;
            o.bj = 1;
        }
        o.packed = nullptr;
        double *buffer = nullptr;
        const int m0 = m % 4;
        if (wp > 1 && static_cast<long>(m) * wp > DGEMM_COPY_LIMIT) {
            // Large panels are copied into one contiguous buffer, in the order
            // the 4 x 4 blocks read them; without the buffer the panel is used
            // in place (slower, same result).
            buffer = static_cast<double *>(malloc(sizeof(double) * static_cast<size_t>(m) * wp));
            if (buffer) {
                // Starts at m0, so the remaining row count is a multiple of 4 and i + r stays
                // below m. Block (i - m0) / 4 occupies 4 * wp doubles, the same offset gemm_blocks
                // uses to find it.
                for (int i = m0; i < m; i += 4) {
                    double *blk = buffer + static_cast<long>((i - m0) / 4) * 4 * wp;
                    for (int p = 0; p < wp; p++)
                        for (int r = 0; r < 4; r++) blk[4 * p + r] = o.a[(i + r) * o.ai + p * o.ap];
                }
                o.packed = buffer;
            }
        }
        gemm_panel(o, m, n, wp, alpha, c, ldc);
        free(buffer);
    }
}

// Solves op(A) X = alpha B, or X op(A) = alpha B for side R, and leaves X in b. Only the named
// triangle of A is read, and with a unit diagonal the stored diagonal is not read either. This
// lets L and U share one array, as DGETRF leaves them. A zero on a non-unit diagonal is not tested
// for, so the caller must exclude it.
void DTRSM(const char *side, const char *uplo, const char *transa, const char *diag, const int *m_, const int *n_,
           const double *alpha_, const double *a, const int *lda_, double *b, const int *ldb_)
{
    const int m = *m_, n = *n_, lda = *lda_, ldb = *ldb_;
    const bool left = LSAME(side, "L");
    // The order of the triangular matrix is m when it stands on the left of B and n on the right;
    // the check of lda below depends on it.
    const int nrowa = left ? m : n;
    const bool nounit = LSAME(diag, "N");
    const bool upper = LSAME(uplo, "U");
    int info = 0;
    if (!left && !LSAME(side, "R"))
        info = 1;
    else if (!upper && !LSAME(uplo, "L"))
        info = 2;
    else if (!LSAME(transa, "N") && !LSAME(transa, "T") && !LSAME(transa, "C"))
        info = 3;
    else if (!LSAME(diag, "U") && !LSAME(diag, "N"))
        info = 4;
    else if (m < 0)
        info = 5;
    else if (n < 0)
        info = 6;
    else if (lda < std::max(1, nrowa))
        info = 9;
    else if (ldb < std::max(1, m))
        info = 11;
    if (info != 0) {
        xerbla("DTRSM ", info);
        return;
    }
    if (m == 0 || n == 0) return;
    const double alpha = *alpha_;
    if (alpha == 0.0) {
        matrix_zero(m, n, b, ldb);
        return;
    }
    const bool notrans = LSAME(transa, "N");
    if (left) {
        if (notrans) {  // B := alpha inv(A) B
            for (int j = 0; j < n; j++) {
                double *bj = b + static_cast<long>(j) * ldb;
                if (alpha != 1.0)
                    for (int i = 0; i < m; i++) bj[i] *= alpha;
                if (upper) {
                    // Back substitution: once element k is solved, its multiple of column k is
                    // taken from the elements above. For A = [2 1; 0 4] and b = (4, 8), k = 1
                    // gives 8 / 4 = 2 and leaves 4 - 2 = 2 above, then k = 0 gives 2 / 2 = 1.
                    for (int k = m - 1; k >= 0; k--) {
                        if (bj[k] == 0.0) continue;
                        if (nounit) bj[k] /= at(a, lda, k, k);
                        axpy(k, -bj[k], a + static_cast<long>(k) * lda, bj);
                    }
                } else {
                    // Forward substitution, from the first row down, since each solved element
                    // affects only the ones below it in a lower triangle.
                    for (int k = 0; k < m; k++) {
                        if (bj[k] == 0.0) continue;
                        if (nounit) bj[k] /= at(a, lda, k, k);
                        axpy(m - k - 1, -bj[k], a + static_cast<long>(k) * lda + k + 1, bj + k + 1);
                    }
                }
            }
        } else {  // B := alpha inv(A^T) B
            for (int j = 0; j < n; j++) {
                double *bj = b + static_cast<long>(j) * ldb;
                if (upper) {
                    // The transpose of an upper triangle is lower, so the order is forward. Row i
                    // of the transpose is column i of A, which makes the inner sum a contiguous
                    // dot product with elements already solved.
                    for (int i = 0; i < m; i++) {
                        const double *ai = a + static_cast<long>(i) * lda;
                        double t = alpha * bj[i];
                        for (int k = 0; k < i; k++) t -= ai[k] * bj[k];
                        if (nounit) t /= ai[i];
                        bj[i] = t;
                    }
                } else {
                    for (int i = m - 1; i >= 0; i--) {
                        const double *ai = a + static_cast<long>(i) * lda;
                        double t = alpha * bj[i];
                        for (int k = i + 1; k < m; k++) t -= ai[k] * bj[k];
                        if (nounit) t /= ai[i];
                        bj[i] = t;
                    }
                }
            }
        }
        return;
    }
    auto col = [&](int j) { return b + static_cast<long>(j) * ldb; };
    if (notrans) {  // B := alpha B inv(A)
        if (upper) {
            // Column j of X needs the columns before it, already solved, so the order is left to
            // right. For the lower triangle further down the dependence is reversed and the loop
            // runs from the last column.
            for (int j = 0; j < n; j++) {
                double *bj = col(j);
                if (alpha != 1.0)
                    for (int i = 0; i < m; i++) bj[i] *= alpha;
                for (int k = 0; k < j; k++) {
                    const double akj = at(a, lda, k, j);
                    if (akj == 0.0) continue;
                    axpy(m, -akj, col(k), bj);
                }
                if (nounit) {
                    // One division gives the reciprocal, which then multiplies all m elements, as
                    // they share the same diagonal entry.
                    const double t = 1.0 / at(a, lda, j, j);
                    for (int i = 0; i < m; i++) bj[i] *= t;
                }
            }
        } else {
            for (int j = n - 1; j >= 0; j--) {
                double *bj = col(j);
                if (alpha != 1.0)
                    for (int i = 0; i < m; i++) bj[i] *= alpha;
                for (int k = j + 1; k < n; k++) {
                    const double akj = at(a, lda, k, j);
                    if (akj == 0.0) continue;
                    axpy(m, -akj, col(k), bj);
                }
                if (nounit) {
                    const double t = 1.0 / at(a, lda, j, j);
                    for (int i = 0; i < m; i++) bj[i] *= t;
                }
            }
        }
    } else {  // B := alpha B inv(A^T)
        if (upper) {
            // Finishes column k first and then removes its share from the columns still to come.
            // The updates must use column k before alpha is applied, since those columns are
            // unscaled too; alpha therefore comes last.
            for (int k = n - 1; k >= 0; k--) {
                double *bk = col(k);
                if (nounit) {
                    const double t = 1.0 / at(a, lda, k, k);
                    for (int i = 0; i < m; i++) bk[i] *= t;
                }
                for (int j = 0; j < k; j++) {
                    const double ajk = at(a, lda, j, k);
                    if (ajk == 0.0) continue;
                    axpy(m, -ajk, bk, col(j));
                }
                if (alpha != 1.0)
                    for (int i = 0; i < m; i++) bk[i] *= alpha;
            }
        } else {
            for (int k = 0; k < n; k++) {
                double *bk = col(k);
                if (nounit) {
                    const double t = 1.0 / at(a, lda, k, k);
                    for (int i = 0; i < m; i++) bk[i] *= t;
                }
                for (int j = k + 1; j < n; j++) {
                    const double ajk = at(a, lda, j, k);
                    if (ajk == 0.0) continue;
                    axpy(m, -ajk, bk, col(j));
                }
                if (alpha != 1.0)
                    for (int i = 0; i < m; i++) bk[i] *= alpha;
            }
        }
    }
}

void DLASWP(const int *n_, double *a, const int *lda_, const int *k1_, const int *k2_, const int *ipiv,
            const int *incx_)
{
    const int n = *n_, lda = *lda_, k1 = *k1_, k2 = *k2_, incx = *incx_;
    int ix0, i1, i2, inc;
    if (incx > 0) {
        ix0 = k1;
        i1 = k1;
        i2 = k2;
        inc = 1;
    } else if (incx < 0) {
        // A negative incx undoes a set of swaps by running them from last to first. For k1 = 1, k2
        // = 3 and incx = -1 the start is 1 + (-2)(-1) = 3, so ipiv entries 3, 2, 1 are read for
        // rows 3, 2, 1.
        ix0 = k1 + (k1 - k2) * incx;
        i1 = k2;
        i2 = k1;
        inc = -1;
    } else {
        return;
    }
    if (n <= 0) return;
    // Applies the complete swap sequence to a range of columns. The swaps must stay in order, as a
    // later one may move a row placed by an earlier one, but column groups are independent, so the
    // work can be split by columns.
    auto swap_rows = [&](int c0, int c1) {  // columns c0..c1-1, 0-based
        int ix = ix0;
        for (int i = i1; inc > 0 ? i <= i2 : i >= i2; i += inc) {
            const int ip = ipiv[ix - 1];
            if (ip != i)
                for (int k = c0; k < c1; k++) std::swap(at(a, lda, i - 1, k), at(a, lda, ip - 1, k));
            ix += incx;
        }
    };
    const int n32 = (n / DLASWP_GROUP) * DLASWP_GROUP;
    for (int j = 0; j < n32; j += DLASWP_GROUP) swap_rows(j, j + DLASWP_GROUP);
    if (n32 != n) swap_rows(n32, n);
}

namespace {

// The LU factorisations' argument checks: info and the error report for the
// first bad argument, as LAPACK numbers them (m 1, n 2, lda 4).
bool factor_shape_ok(const char *routine, int m, int n, int lda, int *info)
{
    *info = 0;
    if (m < 0)
        *info = -1;
    else if (n < 0)
        *info = -2;
    else if (lda < std::max(1, m))
        *info = -4;
    if (*info == 0) return true;
    xerbla(routine, -*info);
    return false;
}

}  // namespace

// Factors in place: U goes on and above the diagonal, and the multipliers of L below it, with its
// unit diagonal implied. For [1 2; 3 4] the pivot is 3, the rows are swapped, the multiplier is
// 1/3 and the last element becomes 2 - 4/3 = 2/3; ipiv is 2, 2.
void DGETF2(const int *m_, const int *n_, double *a, const int *lda_, int *ipiv, int *info)
{
    const int m = *m_, n = *n_, lda = *lda_;
    if (!factor_shape_ok("DGETF2", m, n, lda, info)) return;
    if (m == 0 || n == 0) return;
    const int mn = std::min(m, n);
    for (int j = 0; j < mn; j++) {
        const int len = m - j;
        // IDAMAX counts from 1, so adding the 0-based j yields a 1-based row. With j = 2 and the
        // largest element on the diagonal it returns 1, jp is 3, and jp - 1 == j means no swap.
        const int jp = j + IDAMAX(&len, &at(a, lda, j, j), &linalg_one_int);  // 1-based
        ipiv[j] = jp;
        // A zero pivot means the column has nothing to divide by. The first such column is
        // reported in info as a 1-based index, and the factorisation goes on, so info must be
        // checked before the factors are used to solve.
        if (at(a, lda, jp - 1, j) != 0.0) {
            if (jp - 1 != j) DSWAP(&n, &at(a, lda, j, 0), &lda, &at(a, lda, jp - 1, 0), &lda);
            if (j < m - 1) {
                const int below = m - j - 1;
                const double r = 1.0 / at(a, lda, j, j);
                DSCAL(&below, &r, &at(a, lda, j + 1, j), &linalg_one_int);
            }
        } else if (*info == 0) {
            *info = j + 1;
        }
        // Subtracts the product of the multipliers and the pivot row from the block below and to
        // the right. The multipliers must already be scaled, and the last step has no further
        // pivot to prepare for.
        if (j < mn - 1)
            DGER(m - j - 1, n - j - 1, -1.0, &at(a, lda, j + 1, j), 1, &at(a, lda, j, j + 1), lda,
                 &at(a, lda, j + 1, j + 1), lda);
    }
}

void DGETRF(const int *m_, const int *n_, double *a, const int *lda_, int *ipiv, int *info)
{
    const int m = *m_, n = *n_, lda = *lda_;
    if (!factor_shape_ok("DGETRF", m, n, lda, info)) return;
    if (m == 0 || n == 0) return;
    const int mn = std::min(m, n);
    if (mn <= DGETRF_BLOCK) {
        DGETF2(&m, &n, a, lda_, ipiv, info);
        return;
    }
    for (int j = 1; j <= mn; j += DGETRF_BLOCK) {  // 1-based column of the panel
        const int jb = std::min(mn - j + 1, DGETRF_BLOCK);
        const int rows = m - j + 1;
        int iinfo = 0;
        // Factors the panel over all rows from the diagonal down. Its pivots and its info count
        // from the top of the panel, so both are shifted by j - 1 below: in a panel starting at j
        // = 33, a local pivot of 4 becomes row 36.
        DGETF2(&rows, &jb, &at(a, lda, j - 1, j - 1), &lda, ipiv + (j - 1), &iinfo);
        if (*info == 0 && iinfo > 0) *info = iinfo + j - 1;
        for (int i = j; i <= std::min(m, j + jb - 1); i++) ipiv[i - 1] += j - 1;
        const int left_cols = j - 1, last = j + jb - 1;
        // DGETF2 swapped rows only inside the panel. The same swaps are carried to the columns on
        // the left here and to those on the right below, after ipiv has been shifted to
        // whole-matrix rows. For the first panel there are no left columns and the call does
        // nothing.
        DLASWP(&left_cols, a, &lda, &j, &last, ipiv, &linalg_one_int);
        if (j + jb <= n) {
            const int right_cols = n - j - jb + 1;
            DLASWP(&right_cols, &at(a, lda, 0, j + jb - 1), &lda, &j, &last, ipiv, &linalg_one_int);
            // Turns the block to the right of the panel into its part of U by solving with the
            // panel's unit lower triangle. It needs the row swaps done before it, and its result
            // feeds the DGEMM update of the remaining matrix.
            DTRSM("Left", "Lower", "No transpose", "Unit", &jb, &right_cols, &linalg_one,
                  &at(a, lda, j - 1, j - 1), &lda, &at(a, lda, j - 1, j + jb - 1), &lda);
            if (j + jb <= m) {
                const int below = m - j - jb + 1;
                DGEMM("No transpose", "No transpose", &below, &right_cols, &jb, &linalg_minus_one,
                      &at(a, lda, j + jb - 1, j - 1), &lda, &at(a, lda, j - 1, j + jb - 1), &lda, &linalg_one,
                      &at(a, lda, j + jb - 1, j + jb - 1), &lda);
            }
        }
    }
}

void DGETRS(const char *trans, const int *n_, const int *nrhs_, const double *a, const int *lda_, const int *ipiv,
            double *b, const int *ldb_, int *info)
{
    const int n = *n_, nrhs = *nrhs_, lda = *lda_, ldb = *ldb_;
    const bool notran = LSAME(trans, "N");
    *info = 0;
    if (!notran && !LSAME(trans, "T") && !LSAME(trans, "C"))
        *info = -1;
    else if (n < 0)
        *info = -2;
    else if (nrhs < 0)
        *info = -3;
    else if (lda < std::max(1, n))
        *info = -5;
    else if (ldb < std::max(1, n))
        *info = -8;
    if (*info != 0) {
        xerbla("DGETRS", -*info);
        return;
    }
    if (n == 0 || nrhs == 0) return;
    if (notran) {
        // The right-hand sides get the row swaps of the factorisation first, then the solves with
        // L and U follow. b is overwritten step by step, so the order cannot change.
        DLASWP(&nrhs, b, &ldb, &linalg_one_int, &n, ipiv, &linalg_one_int);
        DTRSM("Left", "Lower", "No transpose", "Unit", &n, &nrhs, &linalg_one, a, &lda, b, &ldb);
        DTRSM("Left", "Upper", "No transpose", "Non-unit", &n, &nrhs, &linalg_one, a, &lda, b, &ldb);
    } else {
        // For the transposed system the factors are applied in the opposite order, U before L, and
        // the swaps come last and in reverse, which the stride of -1 tells DLASWP.
        DTRSM("Left", "Upper", "Transpose", "Non-unit", &n, &nrhs, &linalg_one, a, &lda, b, &ldb);
        DTRSM("Left", "Lower", "Transpose", "Unit", &n, &nrhs, &linalg_one, a, &lda, b, &ldb);
        DLASWP(&nrhs, b, &ldb, &linalg_one_int, &n, ipiv, &linalg_minus_one_int);
    }
}

void DGESV(const int *n_, const int *nrhs_, double *a, const int *lda_, int *ipiv, double *b, const int *ldb_,
           int *info)
{
    const int n = *n_, nrhs = *nrhs_, lda = *lda_, ldb = *ldb_;
    *info = 0;
    if (n < 0)
        *info = -1;
    else if (nrhs < 0)
        *info = -2;
    else if (lda < std::max(1, n))
        *info = -4;
    else if (ldb < std::max(1, n))
        *info = -7;
    if (*info != 0) {
        xerbla("DGESV ", -*info);
        return;
    }
    // On return a holds the factors instead of the matrix. A positive info names a zero pivot; the
    // solve is then skipped, which leaves b as it was and avoids dividing by that zero.
    DGETRF(n_, n_, a, lda_, ipiv, info);
    if (*info == 0) DGETRS("No transpose", n_, nrhs_, a, lda_, ipiv, b, ldb_, info);
}

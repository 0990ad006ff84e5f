// Small dense linear-algebra kit in the LAPACK/BLAS calling convention:
// column-major double matrices with a leading dimension, every argument by
// address (DGER excepted), option letters as strings of which only the first
// character counts, 1-based pivot indices and an info result (0 done, -i bad
// argument i, +i zero pivot U(i, i)). Errors are printed, never fatal.
//
// DGESV is the one entry point the rest of the system uses (the thin-plate
// spline of the box background).
#pragma once

// Shared constants passed by address where the published routines pass literals.
extern const int linalg_one_int;
extern const int linalg_minus_one_int;
extern const double linalg_one;
extern const double linalg_minus_one;

// Block size of DGETRF and column group of DLASWP.
constexpr int DGETRF_BLOCK = 64;
constexpr int DLASWP_GROUP = 32;
// DGEMM: panels of the inner dimension and the size beyond which a panel of
// op(A) is copied into a contiguous buffer.
constexpr int DGEMM_PANEL = 88;
constexpr long DGEMM_COPY_LIMIT = 32768;

// Solves A X = B: A = P L U by DGETRF, then DGETRS("No transpose") when info is 0.
void DGESV(const int *n, const int *nrhs, double *a, const int *lda, int *ipiv, double *b, const int *ldb,
           int *info);
// Blocked right-looking LU with partial pivoting, block DGETRF_BLOCK.
void DGETRF(const int *m, const int *n, double *a, const int *lda, int *ipiv, int *info);
// Unblocked LU.
void DGETF2(const int *m, const int *n, double *a, const int *lda, int *ipiv, int *info);
// Solves with the factors of DGETRF: trans "N", or "T"/"C".
void DGETRS(const char *trans, const int *n, const int *nrhs, const double *a, const int *lda, const int *ipiv,
            double *b, const int *ldb, int *info);
// Row interchanges k1..k2 of ipiv (forwards for incx > 0, backwards for < 0).
void DLASWP(const int *n, double *a, const int *lda, const int *k1, const int *k2, const int *ipiv,
            const int *incx);
// Triangular solve with several right-hand sides: B := alpha op(A)^-1 B or B op(A)^-1.
void DTRSM(const char *side, const char *uplo, const char *transa, const char *diag, const int *m, const int *n,
           const double *alpha, const double *a, const int *lda, double *b, const int *ldb);
// C := alpha op(A) op(B) + beta C, op "N" or "T" (upper case). Invalid sizes or
// options return silently; a null alpha or beta counts as 1.
void DGEMM(const char *transa, const char *transb, const int *m, const int *n, const int *k, const double *alpha,
           const double *a, const int *lda, const double *b, const int *ldb, const double *beta, double *c,
           const int *ldc);
// y := alpha op(A) x + beta y; trans exactly "N", "T" or "C".
void DGEMV(const char *trans, const int *m, const int *n, const double *alpha, const double *a, const int *lda,
           const double *x, const int *incx, const double *beta, double *y, const int *incy);
// A := alpha x y^T + A; scalars by value; x is read with increment 1.
void DGER(int m, int n, double alpha, const double *x, int incx, const double *y, int incy, double *a, int lda);
void DSCAL(const int *n, const double *alpha, double *x, const int *incx);
void DSWAP(const int *n, double *x, const int *incx, double *y, const int *incy);
// 1-based index of the first largest |x_i|; 0 when n < 1 or incx <= 0.
int IDAMAX(const int *n, const double *x, const int *incx);
// Case-insensitive comparison of the first characters: 1 or 0.
int LSAME(const char *a, const char *b);
// Reports an invalid argument: "xerbla: NAME INFO" on standard error; returns.
void xerbla(const char *name, int info);

// C := 0 and C := beta C (beta 1 leaves C, beta 0 zeroes it), m x n with ldc.
void matrix_zero(int m, int n, double *c, int ldc);
void matrix_scale(int m, int n, double beta, double *c, int ldc);

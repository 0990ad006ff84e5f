// The dense linear-algebra kit against scipy.linalg (LAPACK dgetrf/dgetrs,
// BLAS dtrsm) and numpy (matrix products), on shapes around the block sizes,
// plus its argument handling.
#include "analysis/linalg.h"
#include "linalg_oracle_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace test_linalg {

namespace {

using loadtest::scratch_dir;

// Fills in column-major order with no padding, so the leading dimension passed later equals rows.
// Each test seeds one generator and every call advances it, so adding or reordering cases changes
// the matrices drawn after them. Zero rows or columns give an empty vector, which the product with
// k = 0 relies on.
std::vector<double> random_matrix(int rows, int cols, std::mt19937 &rng)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> a(static_cast<size_t>(rows) * cols);
    for (double &v : a) v = u(rng);
    return a;
}

// Walks the length of a only, so b must be at least as long; callers assert equal sizes first. Two
// empty vectors give 0.
double max_abs_diff(const std::vector<double> &a, const std::vector<double> &b)
{
    double d = 0;
    for (size_t i = 0; i < a.size(); i++) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

struct getrf_case {
    int m, n;
    int zero_column;  // 1-based column set to 0 (singular), 0 for none
};

}  // namespace

// Runs in two passes: all inputs are written and the oracle is started once for the whole batch,
// then each case is factorised here and compared with the files it left. The sizes sit just below,
// on and above 64 and 128, with tall and wide shapes as well.
TEST(Linalg, FactorisationMatchesLapackAroundTheBlockSize)
{
    if (!oracle::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
    scratch_dir dir;
    std::mt19937 rng(101);
    const getrf_case CASES[] = {
        {1, 1, 0},     {5, 5, 0},     {63, 63, 0},    {64, 64, 0},   {65, 65, 0},     {128, 128, 0},
        {129, 129, 0}, {200, 200, 0}, {150, 100, 0},  {100, 150, 0}, {70, 64, 0},     {64, 200, 0},
        {300, 300, 0}, {40, 40, 10},  {100, 100, 70}, {130, 130, 1}, {140, 140, 140},
    };
    std::string cases;
    std::vector<std::vector<double>> inputs;
    int id = 0;
    for (const getrf_case &c : CASES) {
        std::vector<double> a = random_matrix(c.m, c.n, rng);
        // Column-major offset: column 10 of the 40 x 40 case covers elements 360 to 399.
        // Elimination only subtracts multiples of zero from such a column, so its pivot stays
        // exactly 0.
        if (c.zero_column)
            for (int i = 0; i < c.m; i++) a[i + static_cast<size_t>(c.zero_column - 1) * c.m] = 0.0;
        std::string p = dir.file("f" + std::to_string(id++));
        loadtest::write_values(p + ".a", a);
        cases += "getrf " + p + " " + std::to_string(c.m) + " " + std::to_string(c.n) + "\n";
        // Pushed in the order of CASES, so index k below matches both the case and the file number
        // from id.
        inputs.push_back(a);
    }
    ASSERT_TRUE(oracle::run(dir, cases));
    for (size_t k = 0; k < inputs.size(); k++) {
        const getrf_case &c = CASES[k];
        std::string p = dir.file("f" + std::to_string(k));
        // A copy, because DGETRF overwrites the matrix with its factors.
        std::vector<double> a = inputs[k];
        // There is one pivot per eliminated column, hence the smaller dimension. The fill of -7 is
        // no valid row number, so an entry left unwritten shows up in the comparison.
        std::vector<int> ipiv(std::min(c.m, c.n), -7);
        int info = -99;
        DGETRF(&c.m, &c.n, a.data(), &c.m, ipiv.data(), &info);
        std::vector<double> lu = oracle::read<double>(p + ".lu");
        std::vector<int> piv = oracle::read<int>(p + ".piv");
        // Differs from the -99 given to info, so a missing result file and a call that leaves info
        // untouched cannot agree by accident.
        int want_info = -1;
        std::ifstream(p + ".info") >> want_info;
        std::string what =
            std::to_string(c.m) + "x" + std::to_string(c.n) + " zero column " + std::to_string(c.zero_column);
        ASSERT_EQ(lu.size(), a.size()) << what;
        EXPECT_EQ(info, want_info) << what;
        // Matching the oracle is not enough for a singular input: both sides reporting 0 would
        // pass the check above.
        if (c.zero_column) {
            EXPECT_GT(info, 0) << what;
        }
        // Pivots are compared exactly, since another row order would give other factors; only the
        // factors get a tolerance for rounding.
        EXPECT_EQ(ipiv, piv) << what;
        EXPECT_LT(max_abs_diff(a, lu), 1e-9) << what;
    }
}

TEST(Linalg, SolvesMatchLapackAndTriangularSolvesMatchBlas)
{
    if (!oracle::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
    scratch_dir dir;
    std::mt19937 rng(202);
    std::string cases;

    struct solve {
        int n, nrhs, trans;
        std::vector<double> a, b;
    };
    std::vector<solve> solves;
    // Plain solves get three right-hand sides and transposed ones two, so the count varies along
    // with the order n.
    for (int n : {3, 64, 65, 130})
        for (int trans = 0; trans < 2; trans++) {
            solve s{n, trans ? 2 : 3, trans, random_matrix(n, n, rng), {}};
            s.b = random_matrix(n, s.nrhs, rng);
            // The size before the push is this case's index, which the checking loop uses to find
            // the file again.
            std::string p = dir.file("s" + std::to_string(solves.size()));
            loadtest::write_values(p + ".a", s.a);
            loadtest::write_values(p + ".b", s.b);
            cases += "getrs " + p + " " + std::to_string(n) + " " + std::to_string(s.nrhs) + " " +
                     std::to_string(trans) + "\n";
            solves.push_back(s);
        }

    struct tri {
        int m, n, side, lower, trans, diag;
        double alpha;
        std::vector<double> a, b;
    };
    std::vector<tri> tris;
    // Covers all 16 combinations of the four flags.
    for (int side = 0; side < 2; side++)
        for (int lower = 0; lower < 2; lower++)
            for (int trans = 0; trans < 2; trans++)
                for (int diag = 0; diag < 2; diag++) {
                    // The triangle has order 70 on either side: B is 70 x 6 for a left solve and 6
                    // x 70 for a right one.
                    tri t{side ? 6 : 70, side ? 70 : 6, side, lower, trans, diag, (diag ? 0.5 : 1.0), {}, {}};
                    // One combination uses alpha 0, for which BLAS defines the result as a zero
                    // matrix whatever B held.
                    if (side == 1 && lower == 1 && trans == 1 && diag == 1) t.alpha = 0.0;
                    const int na = side ? t.n : t.m;
                    // The whole square is filled, not just the triangle named by lower, so a solve
                    // that reads the other half gives a wrong answer.
                    t.a = random_matrix(na, na, rng);
                    for (int i = 0; i < na; i++) t.a[i + static_cast<size_t>(i) * na] += 4.0;  // well conditioned
                    t.b = random_matrix(t.m, t.n, rng);
                    std::string p = dir.file("t" + std::to_string(tris.size()));
                    loadtest::write_values(p + ".a", t.a);
                    loadtest::write_values(p + ".b", t.b);
                    char line[256];
                    // Seventeen significant digits bring a double back unchanged, so the oracle
                    // uses the same alpha.
                    snprintf(line, sizeof line, "trsm %s %d %d %d %d %d %d %.17g\n", p.c_str(), t.m, t.n, side,
                             lower, trans, diag, t.alpha);
                    cases += line;
                    tris.push_back(t);
                }
    ASSERT_TRUE(oracle::run(dir, cases));

    for (size_t k = 0; k < solves.size(); k++) {
        solve &s = solves[k];
        std::vector<int> ipiv(s.n);
        int info = -1;
        // Factorises in place; DGETRS then needs these factors together with the same ipiv.
        DGETRF(&s.n, &s.n, s.a.data(), &s.n, ipiv.data(), &info);
        ASSERT_EQ(info, 0);
        DGETRS(s.trans ? "Transpose" : "No transpose", &s.n, &s.nrhs, s.a.data(), &s.n, ipiv.data(), s.b.data(),
               &s.n, &info);
        EXPECT_EQ(info, 0);
        std::vector<double> x = oracle::read<double>(dir.file("s" + std::to_string(k)) + ".x");
        ASSERT_EQ(x.size(), s.b.size());
        EXPECT_LT(max_abs_diff(s.b, x), 1e-8) << "n " << s.n << " trans " << s.trans;
    }
    // Indexed by the 0/1 flags, so the order of each pair must agree with what the oracle takes 0
    // and 1 to mean.
    const char *SIDE[] = {"Left", "Right"}, *UPLO[] = {"Upper", "Lower"}, *TRANS[] = {"No transpose", "Transpose"},
               *DIAG[] = {"Non-unit", "Unit"};
    for (size_t k = 0; k < tris.size(); k++) {
        tri &t = tris[k];
        // A is square with the order of the side it acts on, while B keeps m as its leading
        // dimension.
        const int lda = t.side ? t.n : t.m;
        DTRSM(SIDE[t.side], UPLO[t.lower], TRANS[t.trans], DIAG[t.diag], &t.m, &t.n, &t.alpha, t.a.data(), &lda,
              t.b.data(), &t.m);
        std::vector<double> x = oracle::read<double>(dir.file("t" + std::to_string(k)) + ".x");
        ASSERT_EQ(x.size(), t.b.size());
        EXPECT_LT(max_abs_diff(t.b, x), 1e-10) << SIDE[t.side] << " " << UPLO[t.lower] << " " << TRANS[t.trans]
                                               << " " << DIAG[t.diag] << " alpha " << t.alpha;
    }
}

// By the bounds noted below, 9 x 6 with k = 89 stays in one panel (15 * 89 = 1335), while 400 x
// 300 needs two (700 * 89 = 62300) and copies the first, as 400 * 88 = 35200.
TEST(Linalg, MatrixProductsMatchNumpyAcrossPanelsAndBlocks)
{
    if (!oracle::python_available()) GTEST_SKIP() << "no /usr/bin/python3";
    scratch_dir dir;
    std::mt19937 rng(303);
    struct prod {
        int m, n, k, ta, tb;
        double alpha, beta;
        std::vector<double> a, b, c;
    };
    // k = 89 with (m + n) 89 <= 32768: one panel; with a larger product panels
    // of 88 and 1; m w > 32768 copies the panel; sizes not multiples of 4
    // exercise the edge columns and rows.
    const prod SHAPES[] = {
        {5, 7, 1, 0, 0, 2.0, 0.5, {}, {}, {}},       {9, 6, 89, 0, 0, -1.0, 1.0, {}, {}, {}},
        {400, 300, 89, 0, 0, -1.0, 1.0, {}, {}, {}}, {130, 131, 200, 0, 0, 1.5, 0.0, {}, {}, {}},
        {130, 131, 200, 1, 0, 1.0, 1.0, {}, {}, {}}, {67, 45, 100, 0, 1, 1.0, -2.0, {}, {}, {}},
        {600, 33, 180, 1, 1, 0.75, 1.0, {}, {}, {}}, {8, 8, 8, 0, 0, 0.0, 3.0, {}, {}, {}},
        {3, 2, 0, 0, 0, 1.0, 2.0, {}, {}, {}},
    };
    std::vector<prod> prods;
    std::string cases;
    for (const prod &shape : SHAPES) {
        prod p = shape;
        // A transposed operand is stored with its sides swapped, so that op(A) is m x k and op(B)
        // is k x n in every case.
        p.a = p.ta ? random_matrix(p.k, p.m, rng) : random_matrix(p.m, p.k, rng);
        p.b = p.tb ? random_matrix(p.n, p.k, rng) : random_matrix(p.k, p.n, rng);
        p.c = random_matrix(p.m, p.n, rng);
        std::string f = dir.file("g" + std::to_string(prods.size()));
        loadtest::write_values(f + ".a", p.a);
        loadtest::write_values(f + ".b", p.b);
        loadtest::write_values(f + ".c", p.c);
        char line[256];
        snprintf(line, sizeof line, "gemm %s %d %d %d %d %d %.17g %.17g\n", f.c_str(), p.m, p.n, p.k, p.ta, p.tb,
                 p.alpha, p.beta);
        cases += line;
        prods.push_back(p);
    }
    ASSERT_TRUE(oracle::run(dir, cases));
    for (size_t i = 0; i < prods.size(); i++) {
        prod &p = prods[i];
        // With k = 0 the stored row count of B is 0, but BLAS requires a leading dimension of at
        // least 1.
        const int lda = std::max(1, p.ta ? p.k : p.m), ldb = std::max(1, p.tb ? p.n : p.k);
        DGEMM(p.ta ? "T" : "N", p.tb ? "T" : "N", &p.m, &p.n, &p.k, &p.alpha, p.a.data(), &lda, p.b.data(), &ldb,
              &p.beta, p.c.data(), &p.m);
        std::vector<double> x = oracle::read<double>(dir.file("g" + std::to_string(i)) + ".x");
        ASSERT_EQ(x.size(), p.c.size());
        // Each entry sums k products, so the allowance grows with k: 2e-9 for k = 200. The floor
        // of 1 matters for k = 0, where a bound of 0 would fail even an exact result under the
        // strict comparison.
        EXPECT_LT(max_abs_diff(p.c, x), 1e-11 * std::max(1, p.k)) << p.m << "x" << p.n << "x" << p.k;
    }
}

TEST(Linalg, SingularSystemReportsTheFirstZeroPivotAndLeavesTheRightHandSide)
{
    // Column 3 of 4 is zero: U(3, 3) is exactly 0.
    const int n = 4, nrhs = 1;
    // Stored by columns: (2,1,0,1), (1,3,1,0), (0,0,0,0), (1,1,1,4).
    std::vector<double> a = {2, 1, 0, 1, 1, 3, 1, 0, 0, 0, 0, 0, 1, 1, 1, 4};
    std::vector<double> b = {1, 2, 3, 4}, b0 = b;
    std::vector<int> ipiv(n);
    int info = 0;
    DGESV(&n, &nrhs, a.data(), &n, ipiv.data(), b.data(), &n, &info);
    EXPECT_EQ(info, 3);
    // Exact equality also rules out row interchanges applied to b before the singularity is
    // reported.
    EXPECT_EQ(b, b0);

    // A regular system is solved.
    std::vector<double> r = {4, 1, 1, 3};  // column-major [[4,1],[1,3]]
    std::vector<double> rb = {1, 2};
    const int two = 2;
    DGESV(&two, &nrhs, r.data(), &two, ipiv.data(), rb.data(), &two, &info);
    EXPECT_EQ(info, 0);
    // The determinant is 4 * 3 - 1 * 1 = 11, so x = ((3 - 2) / 11, (8 - 1) / 11).
    EXPECT_NEAR(rb[0], 1.0 / 11.0, 1e-15);
    EXPECT_NEAR(rb[1], 7.0 / 11.0, 1e-15);
}

// In every shape the smaller dimension is at most 64, and there DGETRF must give the very bits of
// DGETF2. Hence the exact comparison of factors: a different order of operations could round
// differently.
TEST(Linalg, SmallFactorisationIsExactlyTheUnblockedOne)
{
    std::mt19937 rng(404);
    for (auto mn : {std::pair<int, int>{64, 64}, {64, 200}, {200, 64}, {10, 3}}) {
        const int m = mn.first, n = mn.second;
        std::vector<double> a = random_matrix(m, n, rng), b = a;
        std::vector<int> pa(std::min(m, n)), pb(std::min(m, n));
        int ia = -1, ib = -1;
        DGETRF(&m, &n, a.data(), &m, pa.data(), &ia);
        DGETF2(&m, &n, b.data(), &m, pb.data(), &ib);
        EXPECT_EQ(a, b) << m << "x" << n;
        EXPECT_EQ(pa, pb);
        EXPECT_EQ(ia, ib);
    }
}

TEST(Linalg, ArgumentErrorsArePrintedAndNeverFatal)
{
    std::vector<double> a(16, 1.0), y(4, 5.0), x(4, 1.0), c(16, 7.0);
    const int four = 4, minus = -1, zero = 0;
    int info = 0;
    std::vector<int> ipiv(4);
    const double one = 1.0;

    testing::internal::CaptureStderr();
    // A negative info names the position of the bad argument: m is the first here, and the zero
    // lda of DGESV below is the fourth.
    DGETRF(&minus, &four, a.data(), &four, ipiv.data(), &info);
    EXPECT_EQ(info, -1);
    DGETRS("X", &four, &four, a.data(), &four, ipiv.data(), c.data(), &four, &info);
    EXPECT_EQ(info, -1);
    DGESV(&four, &four, a.data(), &zero, ipiv.data(), c.data(), &four, &info);
    EXPECT_EQ(info, -4);
    // DTRSM, DGEMV and DGER have no info argument, so the printed position is the only report: ldb
    // is 11th in DTRSM and the second increment 7th in DGER.
    DTRSM("Left", "Lower", "N", "Unit", &four, &four, &one, a.data(), &four, c.data(), &zero);
    DGEMV("n", &four, &four, &one, a.data(), &four, x.data(), &linalg_one_int, &one, y.data(), &linalg_one_int);
    DGER(4, 4, 1.0, x.data(), 1, x.data(), 0, a.data(), 4);
    std::string err = testing::internal::GetCapturedStderr();
    // Compared character by character, so the wording, the padding of DGESV and DTRSM to six
    // characters and the order of the calls all count.
    EXPECT_EQ(err, "xerbla: DGETRF 1\nxerbla: DGETRS 1\nxerbla: DGESV  4\nxerbla: DTRSM  11\n"
                   "ERORR: DGEMV 1\nERORR: DGER 7\n");
    // Rejected calls must return before writing. The values also matter further down, where a and
    // c are used again.
    EXPECT_EQ(y, std::vector<double>(4, 5.0));
    EXPECT_EQ(a, std::vector<double>(16, 1.0));
    EXPECT_EQ(c, std::vector<double>(16, 7.0));

    // DGEMM: a lower-case option letter or an empty size leaves C silently; a
    // null alpha and beta count as 1.
    testing::internal::CaptureStderr();
    DGEMM("n", "N", &four, &four, &four, &one, a.data(), &four, a.data(), &four, &one, c.data(), &four);
    DGEMM("N", "N", &zero, &four, &four, &one, a.data(), &four, a.data(), &four, &one, c.data(), &four);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(c, std::vector<double>(16, 7.0));
    // Every entry becomes 1 * (four products of 1 * 1) + 1 * 7 = 11.
    DGEMM("N", "N", &four, &four, &four, nullptr, a.data(), &four, a.data(), &four, nullptr, c.data(), &four);
    EXPECT_EQ(c, std::vector<double>(16, 11.0));

    // Positions count from 1 in BLAS, so 0 means that there was no element to pick.
    EXPECT_EQ(IDAMAX(&zero, x.data(), &linalg_one_int), 0);
    // Only the first letter counts, and its case is ignored.
    EXPECT_EQ(LSAME("lower", "L"), 1);
    EXPECT_EQ(LSAME("Upper", "L"), 0);
}

}  // namespace test_linalg

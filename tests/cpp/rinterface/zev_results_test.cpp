// The result getters and result lists, inside an embedded R: a model built by
// direct calls is read back through its handle and compared with R objects
// written out by hand.
#include "zev_results.h"

#include <string>

#include "support/embedded_r.h"
#include "support/support.h"
#include "support/zv_listing_fixture.h"
#include "zev_entries.h"
#include "zvEdge.h"
#include "zvModel.h"

namespace {

using zt::RValue;

// Returns the matrix of the given type on the edge from parent p to child c, or NULL when there is
// no such edge.
zv_matrix* slot(const zv_model* m, int p, int c, int type) {
  zv_edge* ed = zv_edge_find(m, p, c);
  return ed ? ed->matrices[type] : NULL;
}

// A handle as the package makes it, owning nothing: the test frees the model.
SEXP handle_of(zv_model* m) { return R_MakeExternalPtr(m, Rf_install("extptr_zv"), R_NilValue); }

template <class F>
std::string printed(F f) {
  zt::StdoutCapture out;
  f();
  return out.take();
}

// Joins a value's names with commas; a value without names gives an empty string.
std::string names_of(SEXP x) {
  SEXP n = Rf_getAttrib(x, R_NamesSymbol);
  std::string s;
  for (int k = 0; k < Rf_length(n); ++k) s += std::string(k ? "," : "") + CHAR(STRING_ELT(n, k));
  return s;
}

}  // namespace

// The result is an unnamed list of two lists, covariance matrices first and all other matrices
// second, each entry being a named list describing one matrix.
TEST(ZevResults, MatricesComeBackAsTwoListsOfMatrixLists) {
  zv_model* m = zt::listing_model();
  ASSERT_NE(m, nullptr);
  slot(m, 0, 0, zvxTHETA)->pattern->vals[3] = 2;  // any nonzero flag is free
  RValue h(handle_of(m));
  SEXP res = R_NilValue;
  const std::string out = printed([&] { res = CR_zevGetMatrices(h); });
  RValue r(res);
  // The first 31 characters are the 24-character count line "count cov: 4, others: 4" with its
  // newline, followed by the 7 characters "Name: S".
  EXPECT_EQ(out.substr(0, 31), "count cov: 4, others: 4\nName: S");
  // L has no free cells, and its pattern prints as nothing after the label.
  EXPECT_NE(out.find("Name: L\nType: Full\nPattern: \n"), std::string::npos);
  ASSERT_EQ(TYPEOF(r), VECSXP);
  ASSERT_EQ(Rf_length(r), 2);
  EXPECT_EQ(Rf_getAttrib(r, R_NamesSymbol), R_NilValue);
  SEXP cov = VECTOR_ELT(r, 0), others = VECTOR_ELT(r, 1);
  ASSERT_EQ(Rf_length(cov), 4);
  ASSERT_EQ(Rf_length(others), 4);
  // S is symmetric, so e_mr labels both off-diagonal cells, and the values are listed
  // column-major.
  EXPECT_TRUE(zt::r_identical(VECTOR_ELT(cov, 0), RValue(R"(list(type = "Symm", name = "S", nrow = 2L, ncol = 2L,
      values = c(2, 0.5, 0.5, 1), free = c(TRUE, TRUE, TRUE, TRUE), labels = c("e.math", "e_mr", "e_mr", "e.read"),
      rownames = c("math", "read"), colnames = c("math", "read")))")));
  EXPECT_TRUE(zt::r_identical(VECTOR_ELT(cov, 1), RValue(R"(list(type = "Symm", name = "B", nrow = 2L, ncol = 1L,
      values = c(0.1, 0), free = c(TRUE, FALSE), labels = c("B_1_1", "B_2_1"), rownames = c("math", "read"),
      colnames = "sy"))")));
  EXPECT_TRUE(zt::r_identical(VECTOR_ELT(others, 0), RValue(R"(list(type = "Full", name = "N", nrow = 2L,
      ncol = 1L, values = c(50, 80), free = c(TRUE, TRUE), labels = c("N_1_1", "N_2_1"), rownames = c("math", "read"),
      colnames = "Mean or Intercept"))")));
  EXPECT_TRUE(zt::r_identical(VECTOR_ELT(others, 2), RValue(R"(list(type = "Full", name = "L", nrow = 2L,
      ncol = 1L, values = c(1, 0), free = c(FALSE, FALSE), labels = c("l1", "student_ses"),
      rownames = c("math", "read"), colnames = "u"))")));
  zv_model_free(m);
}

// The result is eight unnamed lists, one per table, each with the same 18 named columns.
TEST(ZevResults, EstimatesComeBackOneListPerTable) {
  zv_model* m = zt::listing_model();
  ASSERT_NE(m, nullptr);
  zv_matrix* B = slot(m, 1, 0, zvxTHETA);
  B->estimate->d[0] = 0.25, B->lci->d[0] = 0.125, B->uci->d[0] = 0.5;
  RValue h(handle_of(m));
  SEXP res = R_NilValue;
  EXPECT_EQ(printed([&] { res = CR_zevGetEstimates(h); }), "");
  RValue r(res);
  ASSERT_EQ(TYPEOF(r), VECSXP);
  ASSERT_EQ(Rf_length(r), 8);
  EXPECT_EQ(Rf_getAttrib(r, R_NamesSymbol), R_NilValue);
  EXPECT_EQ(names_of(VECTOR_ELT(r, 0)),
            "type,name,parent,child,nrows,ncols,length,pnum,cnum,i,j,to,from,pattern,labels,estimate,low,high");
  // The symmetric 2 x 2 S gives 3 rows, (1,1), (1,2) and (2,2), so only one triangle is listed. i
  // and j count from 1, while pnum and cnum count from 0.
  EXPECT_TRUE(zt::r_identical(VECTOR_ELT(r, 0), RValue(R"(list(type = rep("theta", 3), name = rep("S", 3),
      parent = rep("student", 3), child = rep("student", 3), nrows = 2L, ncols = 2L, length = 3L,
      pnum = c(0L, 0L, 0L), cnum = c(0L, 0L, 0L), i = c(1L, 1L, 2L), j = c(1L, 2L, 2L),
      to = c("math", "math", "read"), from = c("math", "read", "read"), pattern = rep("free", 3),
      labels = c("e.math", "e_mr", "e.read"), estimate = c(0, 0, 0), low = c(0, 0, 0), high = c(0, 0, 0)))")));
  // The edge from level 1 to level 0 gives pnum 1 and cnum 0. Only the first cell's estimate and
  // interval were set, so the second stays at 0.
  EXPECT_TRUE(zt::r_identical(VECTOR_ELT(r, 3), RValue(R"(list(type = c("theta", "theta"), name = c("B", "B"),
      parent = c("school", "school"), child = c("student", "student"), nrows = 2L, ncols = 1L, length = 2L,
      pnum = c(1L, 1L), cnum = c(0L, 0L), i = 1:2, j = c(1L, 1L), to = c("math", "read"), from = c("sy", "sy"),
      pattern = c("free", "fixed"), labels = c("B_1_1", "B_2_1"), estimate = c(0.25, 0), low = c(0.125, 0),
      high = c(0.5, 0)))")));
  SEXP nu = VECTOR_ELT(r, 1);
  // Column 12 is from, so both of nu's rows read 'One'.
  EXPECT_TRUE(zt::r_identical(VECTOR_ELT(nu, 12), RValue("c('One', 'One')")));
  zv_model_free(m);
}

TEST(ZevResults, GettersRefuseFreedAndUnbuiltModels) {
  RValue freed(handle_of(NULL));
  SEXP res = R_NilValue;
  EXPECT_EQ(printed([&] { res = CR_zevGetMatrices(freed); }), "Model does not exist\n");
  EXPECT_EQ(res, R_NilValue);
  EXPECT_EQ(printed([&] { res = CR_zevGetEstimates(freed); }), "Model does not exist\n");
  EXPECT_EQ(res, R_NilValue);
  // The matrix printer refuses a freed model with the same message.
  EXPECT_EQ(printed([&] { res = RC_hsmxPrint(freed, Rf_mkString("nu"), Rf_ScalarInteger(0), Rf_ScalarInteger(0)); }),
            "Model does not exist\n");

  zv_model* m = zt::two_level_model();
  ASSERT_NE(m, nullptr);
  RValue h(handle_of(m));
  // Before its edges are built, a model is refused; this message ends in a space before the
  // newline.
  EXPECT_EQ(printed([&] { res = CR_zevGetMatrices(h); }), "Model has not been properly constructed or run. \n");
  EXPECT_EQ(res, R_NilValue);
  EXPECT_EQ(printed([&] { res = CR_zevGetEstimates(h); }),
            "Model has not been properly constructed or run. \n"
            "Please make sure that the parameters were properly estimated.\n");
  EXPECT_EQ(res, R_NilValue);

  // With edges and no matrices: empty lists.
  ASSERT_EQ(zv_edges_build(m), m);
  // Once edges exist but carry no matrices, both counts print as 0 and the result is two empty
  // lists.
  EXPECT_EQ(printed([&] { res = CR_zevGetMatrices(h); }), "count cov: 0, others: 0\n");
  EXPECT_TRUE(zt::r_identical(RValue(res), RValue("list(list(), list())")));
  EXPECT_EQ(printed([&] { res = CR_zevGetEstimates(h); }), "");
  // With no tables, the estimates come back as an empty list and nothing is printed.
  EXPECT_TRUE(zt::r_identical(RValue(res), RValue("list()")));
  zv_model_free(m);
}

TEST(ZevResults, ModelWideMatrixPrinter) {
  zv_model* m = zt::listing_model();
  ASSERT_NE(m, nullptr);
  RValue h(handle_of(m));
  RValue zero("0L");
  // Each refusal prints one line: nu at 0, 0 holds no matrix, mu is not a known type, an NA index
  // is rejected, and an empty type vector is rejected.
  EXPECT_EQ(printed([&] { RC_hsmxPrint(h, RValue("'nu'"), zero, zero); }), "hsmx matrix is NULL\n");
  EXPECT_EQ(printed([&] { RC_hsmxPrint(h, RValue("'mu'"), zero, zero); }), "mu is not a valid SEM matrix type\n");
  EXPECT_EQ(printed([&] { RC_hsmxPrint(h, RValue("'nu'"), RValue("NA_integer_"), zero); }),
            "Argument `i` must be a whole number, not NA.\n");
  EXPECT_EQ(printed([&] { RC_hsmxPrint(h, RValue("character(0)"), zero, zero); }),
            "Argument `type` must be a character vector of at least 1 values.\n");
  zv_model_free(m);
}

TEST(ZevResults, NullRecordsGiveNull) {
  // A NULL record converts to R NULL rather than raising an error.
  EXPECT_EQ(CR_mzvCopy(NULL), R_NilValue);
  EXPECT_EQ(CR_zvxtCopy(NULL, NULL), R_NilValue);
}

// A small model described in plain test data (levels with units, parent ids,
// data; model matrices with values and labels) that builds the engine's model
// by direct calls and, independently of the engine, assembles the dense
// model-wide matrix of every type over all units.
#ifndef ZEV_TEST_ZV_REFERENCE_H
#define ZEV_TEST_ZV_REFERENCE_H

#include <string>
#include <vector>

#include "support/hsmx_support.h"
#include "zv.h"

namespace zt {

struct LevelSpec {
  std::string name;
  std::vector<int> ids;
  std::vector<std::string> parents;
  std::vector<int> pids;  // nobs x parents, column-major; -1: no parent unit
  std::vector<std::string> ynames;
  std::vector<double> y;  // nobs x ny, column-major
  std::vector<std::string> xnames;
  std::vector<double> x;  // nobs x nx, column-major
  std::vector<std::string> etanames;
  int nobs() const { return static_cast<int>(ids.size()); }
};

// A label "level.variable" makes the cell a definition variable; a label
// starting with "fixed" makes it a fixed cell. Other cells are free.
struct MatrixSpec {
  int type;
  std::string parent;
  std::string child;
  int m;
  int n;
  std::vector<double> values;       // column-major
  std::vector<std::string> labels;  // empty: generated
};

struct ModelSpec {
  std::vector<LevelSpec> levels;  // level-list order: children before parents
  std::vector<MatrixSpec> matrices;
  int level(const std::string& name) const;
  // The matrices of a type in edge-set order: parent levels in order, each
  // with its children ascending and then itself.
  std::vector<const MatrixSpec*> in_edge_order(int type) const;
};

// Variable kinds of the per-type layout; -1: none (one-column types).
enum RefKind { REF_NONE = -1, REF_Y = 0, REF_ETA = 1, REF_X = 2 };
RefKind ref_row_kind(int type);
RefKind ref_col_kind(int type);
int ref_count(const LevelSpec& L, RefKind kind);

// The model with its edge set and the described matrices in place (their
// definition variables resolved); NULL when a step fails.
zv_model* build_model(const ModelSpec& desc);
// Level bits, per-type matrices and the symbolic pass on a built model.
zv_model* build_layout(zv_model* model);

// Extents of the type's model-wide matrix: levels of the row (column) kind,
// each with its units, each unit with the kind's variable count.
void type_extents(const ModelSpec& desc, int type, std::vector<Dims>* rows, std::vector<Dims>* cols);
// The dense model-wide matrix of the type over every unit: a within matrix
// gives block (u, u), an across matrix block (i, j) for child unit i under
// parent unit j; definition-variable cells hold the unit's data.
Dense reference_dense(const ModelSpec& desc, int type);

// The -2 log-likelihood of the present observed values under the described
// model, by the dense multivariate normal of those values given the present
// exogenous values: a y value counts when it is not NaN and nothing it loads
// on or is regressed on is missing (a missing x, a latent whose regressions
// reach a missing x, a NaN definition variable in its row). Equals the
// engine's value when every within beta is strictly upper triangular.
struct ReferenceFit {
  double m2ll = 0;
  int N = 0;  // present observed values
};
ReferenceFit reference_m2ll(const ModelSpec& desc);

// Students in schools, with ses data; students in schools and neighbourhoods;
// pupils in classes in schools, with data and latent variables at two levels.
ModelSpec two_level_spec();
ModelSpec crossed_spec();
ModelSpec three_level_spec();

}  // namespace zt

#endif

// The model record: the root that owns every other engine record.
#include "zvModel.h"

#include <cstdlib>
#include <cstring>

#include "ruk_hsmx.h"
#include "ruk_scratch.h"
#include "zvAD.h"
#include "zvConsole.h"
#include "zvConstraints.h"
#include "zvConstraint.h"
#include "zvCov.h"
#include "zvEdge.h"
#include "zvEstimate.h"
#include "zvHsmx.h"
#include "zvLabel.h"
#include "zvMatrix.h"
#include "zvMiss.h"
#include "zvNode.h"
#include "zvPrint.h"
#include "zvVirtual.h"

// Every field starts zeroed by ruk_calloc. NULL names are allowed and leave each level named by
// its index. If the levels cannot be built, the model record is freed and NULL is returned.
zv_model* zv_model_new(int n, const char* const* names) {
  if (!RUK_CHECK(n >= 0)) return NULL;
  zv_model* model = (zv_model*)ruk_calloc(1, sizeof(zv_model));
  if (!RUK_CHECK(model)) return NULL;
  zv_nodes* N = zv_nodes_new(n, names);
  if (!RUK_CHECK(N)) {
    free(model);
    return NULL;
  }
  model->levels = N;
  model->add_chol = 0;
  return model;
}

// Each record is released by the unit that builds it, in this order; a unit
// adds its release at its place here.
int zv_model_free(zv_model* model) {
  // A NULL model returns 0 with nothing done, and every other path also returns 0. Where a release
  // call returns a value, that value is stored back into the field. The levels are released last,
  // just before the record itself.
  if (model == NULL) return 0;
  model->optim = zv_optim_free(model->optim);
  zv_constraints_free(model->constraints);
  zv_parm_table_free(model->Pt);
  if (model->virtuals) model->virtuals = zv_virtuals_free(model->virtuals);
  model->likelihood = zv_likelihood_free(model->likelihood);
  ruk_scratch_release();
  model->edges = zv_edges_free(model->edges);
  zv_level_bits_free(&model->level_bits);
  model->store = zv_cov_store_free(model->store);
  model->C_ = zv_cov_store_free(model->C_);
  model->type_hsmx = zv_type_hsmx_array_free(model->type_hsmx);
  model->miss_hsmx = zv_type_hsmx_array_free(model->miss_hsmx);
  model->H_ = zv_type_hsmx_array_free(model->H_);
  free(model->values);
  model->values = NULL;
  zv_label_tables_free(&model->fixed_labels, &model->free_labels);
  model->parm_vector = zv_parm_vector_free(model->parm_vector);
  model->cc = zv_cov_constraint_free(model->cc);
  zv_nodes_free(model->levels);
  free(model);
  return 0;
}

// The search is linear with exact matching, and the first match wins. A miss prints the message
// itself, so callers need not print one. A NULL model or name returns -1 without printing it.
int zv_level_index(const zv_model* model, const char* name) {
  if (!RUK_CHECK(model != NULL)) return -1;
  if (!RUK_CHECK(name != NULL)) return -1;
  const zv_nodes* N = model->levels;
  for (int i = 0; N != NULL && i < N->count; ++i)
    if (std::strcmp(N->items[i]->name, name) == 0) return i;
  zv_printf("Level `%s` does not exist.\n", name);
  return -1;
}

// Every one of the ZV_NTYPES slots prints, including a line for each absent matrix.
void zv_model_print(const zv_model* model) {
  if (!RUK_CHECK(model != NULL)) return;
  zv_edges_print(model);
  for (int t = 0; t < ZV_NTYPES; ++t) {
    const hsmx* A = model->type_hsmx ? model->type_hsmx[t] : NULL;
    if (A != NULL) {
      zv_printf("*****************Begin printing %s\n", zv_type_name(t));
      zv_print_hsmx(A);
      zv_printf("*******************End printing %s\n", zv_type_name(t));
    } else {
      zv_printf("Model does not include %s matrix\n", zv_type_name(t));
    }
    zv_printf("\n");
  }
}

// The engine's shared records: the model, its levels and its virtual levels.
// Records that other engine units own are only named here; the model holds
// pointers to them and its destructor hands each to its own unit.
#ifndef ZV_H
#define ZV_H

#include "ruk.h"

struct zv_edges;
struct zv_matrix;
struct zv_parm_table;
struct zv_constraints;
struct zv_likelihood;
struct zv_label_table;
struct zv_parm_vector;
struct zv_cov_constraint;
struct zv_optim;
struct zvs;

// One level: its units, their parent links, data and variable names.
// A level has a submodel exactly when ids is non-NULL.
struct zv_node {
  imat* ids;      // nobs x (nparents + 1): own ids, then the ids in each parent level (-1: none)
  dns* y;         // nobs x ny observed dependent data, NULL when ny is 0
  dns* x;         // nobs x nx exogenous data, NULL when nx is 0
  char** ynames;  // y->n names
  char** xnames;  // x->n names
  int neta;
  char** etanames;  // neta names
  char* name;
  int* parents;       // level indexes of the parent levels, in the order of ids columns 1..
  bi* obs;            // observations kept
  zvs* miss[3];       // missing patterns of the Y, E and X variables
  ruk_intmap* idmap;  // own id -> row
};

// The levels in the order the user named them; parents come after children.
struct zv_nodes {
  int count;
  zv_node** items;
};

// A group of levels with unit ids of its own.
struct zv_virtual {
  char* name;
  int_vec* ids;       // NULL until set
  int_vec* aliases;   // level indexes of the member levels, in the order given
  ruk_intmap* idmap;  // id -> position in ids, NULL until set
};

struct zv_virtuals {
  int count;
  zv_virtual** vs;
  int* vidx;  // per level: the virtual level that lists it (the later one wins), -1 for none
};

// Per-level has-y / has-eta / has-x bit sets over the level list.
struct zv_level_bits {
  bi* has_y;
  bi* has_eta;
  bi* has_x;
};

// The model record, created zeroed; it owns every record its fields point to,
// except the matrices that values points into.
struct zv_model {
  zv_nodes* levels;
  zv_edges* edges;
  hsmx** type_hsmx;  // 13 slots by matrix type
  hsmx** miss_hsmx;  // 13 slots
  hsmx** H_;         // 13 slots
  zv_parm_table* Pt;
  zv_constraints* constraints;
  zv_likelihood* likelihood;
  zv_label_table* fixed_labels;
  zv_label_table* free_labels;
  zv_parm_vector* parm_vector;
  zv_cov_constraint* cc;
  dns** values;  // not owning the matrices
  int add_chol;
  zv_virtuals* virtuals;
  zv_level_bits level_bits;
  hsmx** store;  // 4 slots: theta, psi, chol_theta, chol_psi
  hsmx** C_;     // 4 slots, same order
  zv_optim* optim;
};

#endif

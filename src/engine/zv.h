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

// Variable kinds: index of a level's missing-data records.
typedef int zv_kind;
constexpr zv_kind MISSY = 0;  // observed dependent
constexpr zv_kind MISSE = 1;  // latent
constexpr zv_kind MISSX = 2;  // exogenous

// Missing-data patterns of one level and kind.
struct zvs {
  int nobs;
  char** patterns;          // per unit: bit j set = variable j missing
  bi* kept;                 // units that keep at least one variable
  int nunique;              // distinct patterns
  ruk_pattern_map* patmap;  // pattern key -> pattern number; 0 = nothing missing
  int_vec** keepvars;       // per pattern number: positions of the present variables
  int kind;
};

// Matrix types: the index of every per-type array.
typedef int zv_type;
constexpr zv_type zvxY = 0;
constexpr zv_type zvxETA = 1;
constexpr zv_type zvxX = 2;
constexpr zv_type zvxTHETA = 3;
constexpr zv_type zvxCHOL_THETA = 4;
constexpr zv_type zvxPSI = 5;
constexpr zv_type zvxCHOL_PSI = 6;
constexpr zv_type zvxNU = 7;
constexpr zv_type zvxALPHA = 8;
constexpr zv_type zvxLAMBDA = 9;
constexpr zv_type zvxBETA = 10;
constexpr zv_type zvxKAPPA = 11;
constexpr zv_type zvxGAMMA = 12;
constexpr zv_type zvxNONE = 13;
constexpr int ZV_NTYPES = 13;

// Definition variables of a matrix: per cell, in column-major cell order, the
// level whose data fill it, the data column and the cell (row + col * m).
struct zv_defvars {
  int count;
  int* level;
  int* column;
  int* cell;
};

// A parameter matrix or data vector of one level pair (parent = child within a
// level), owned by the edge record of that pair.
struct zv_matrix {
  int m, n;
  int pnum;               // parent level (columns)
  int cnum;               // child level (rows)
  int brow, bcol;         // block position in the type's model-wide matrix
  imat* pattern;          // 1 free, 0 fixed
  int* uidx;              // per unit block: its value block number
  ruk_dns_stack* blocks;  // 0: current values; k: filtered copy for missing pattern k
  int_vec** rowkeep;      // per value block; lists owned by the missing-data records
  int_vec** colkeep;
  cmat* labels;
  dns* estimate;
  dns* lbound;
  dns* ubound;
  dns* lci;
  dns* uci;
  char* name;
  zv_type type;
  zv_defvars* defvars;
  hsmx* unit_blocks;  // owned by the model-wide matrices
  hsmx* H_;           // owned by the model-wide matrices
  dns* D_;
  hsmx* Ht;  // owned by the model-wide matrices
  dns* Dt;
  int has_free;
  char** rownames;  // borrowed from the levels
  char** colnames;
  dns* start;
};

// The matrices of one level pair and, across levels, the units of the child
// level under each unit of the parent level.
struct zv_edge {
  ruk_stacks* obsmap;    // per parent observation: child observations, ascending
  zv_matrix** matrices;  // 13 slots by type
};

// Edge set: compressed rows over levels (rows parents, columns children); a
// row lists its children ascending, then the level itself.
struct zv_edges {
  int nnz;
  int m, n;
  int* rowptr;
  int* colind;
  zv_edge** items;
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

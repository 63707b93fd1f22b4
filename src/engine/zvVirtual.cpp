// Virtual levels: groups of levels with unit ids of their own. A member's
// sibling members become its further parents, linked by equal unit ids.
#include "zvVirtual.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ruk_dns.h"
#include "ruk_utils.h"
#include "zvConsole.h"
#include "zvModel.h"
#include "zvPrint.h"

// Every name and member list is checked before anything is built. A level listed under two
// virtuals keeps the later one in vidx. An unknown member discards the new set and keeps the
// earlier one.
zv_model* zv_virtuals_set(zv_model* model, const str_vec* names, const str_vec* const* members) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL)) return NULL;
  if (names == NULL || (names->len > 0 && (names->s == NULL || members == NULL))) {
    zv_printf("Virtual level names and their member levels must be provided.\n");
    return NULL;
  }
  for (int i = 0; i < names->len; ++i) {
    // An empty member list may have a NULL string array.
    bool given = names->s[i] != NULL && members[i] != NULL && (members[i]->len == 0 || members[i]->s != NULL);
    for (int j = 0; given && j < members[i]->len; ++j) given = members[i]->s[j] != NULL;
    if (!given) {
      zv_printf("Virtual level names and their member levels must be provided.\n");
      return NULL;
    }
  }
  // The earlier set is replaced only once the new one is complete.
  if (model->virtuals != NULL) zv_printf("Virtual levels were specified earlier\n");
  zv_virtuals* set = zv_virtuals_new(names->len, model->levels->count);
  if (set == NULL) return NULL;
  for (int i = 0; i < set->count; ++i) {
    const str_vec* m = members[i];
    zv_virtual* v = zv_virtual_new(names->s[i], m->len);
    if (v == NULL) {
      zv_virtuals_free(set);
      return NULL;
    }
    set->vs[i] = v;
    zv_printf("Creating virtual `%s` with %d aliases\n", v->name, m->len);
    for (int j = 0; j < m->len; ++j) {
      int L = zv_level_index(model, m->s[j]);
      if (L < 0) {
        zv_printf("`%s` does not exist as a level in the model:\n", m->s[j]);
        zv_virtuals_free(set);
        return NULL;
      }
      // aliases keeps the members in the order given; choose_siblings relies on that order.
      v->aliases->v[j] = L;
      set->vidx[L] = i;
    }
  }
  zv_virtuals_free(model->virtuals);
  model->virtuals = set;
  return model;
}

// The map and copy are both built before the old ones are dropped, so a failure leaves the
// virtual's ids as they were.
zv_model* zv_virtual_set_ids(zv_model* model, const char* name, int n, const int* ids) {
  if (!RUK_CHECK(model != NULL)) return NULL;
  if (!RUK_CHECK(name != NULL)) return NULL;
  // zv_virtual_index prints its own message on a miss.
  int i = zv_virtual_index(model, name);
  if (i < 0) return NULL;
  ruk_intmap* map = zv_idmap_build(n, ids);
  if (map == NULL) return NULL;
  int_vec* copy = ruk_int_vec_new(n > 0 ? ids : NULL, n);
  if (copy == NULL) {
    ruk_intmap_destroy(map);
    return NULL;
  }
  zv_virtual* v = model->virtuals->vs[i];
  ruk_intmap_destroy(v->idmap);
  ruk_int_vec_free(v->ids);
  v->idmap = map;
  v->ids = copy;
  return model;
}

// Fails on a negative id or a repeated one. ruk_intmap_put reports -1 for a failed insert and 0
// for a key already present, so the first repeat ends the build.
ruk_intmap* zv_idmap_build(int n, const int* ids) {
  if (!RUK_CHECK(n >= 0)) return NULL;
  if (!RUK_CHECK(n == 0 || ids != NULL)) return NULL;
  ruk_intmap* map = ruk_intmap_new();
  if (!RUK_CHECK(map != NULL)) return NULL;
  for (int i = 0; i < n; ++i) {
    if (ids[i] < 0) {
      zv_printf("ID value for observation number %d is not valid\n", i);
      return ruk_intmap_destroy(map);
    }
    int ret = -1, index = -1;
    ruk_intmap_put(map, (std::uint32_t)ids[i], &ret, &index);
    if (!RUK_CHECK(ret != -1)) return ruk_intmap_destroy(map);
    if (ret == 0) {
      zv_printf("ID value %d is duplicated.\n", ids[i]);
      zv_printf("The value is present at locations %d and %d\n", index, i);
      return ruk_intmap_destroy(map);
    }
  }
  return map;
}

// vidx starts at -1 for every level, meaning the level belongs to no virtual; vs starts all NULL
// so a partly filled set can be freed.
zv_virtuals* zv_virtuals_new(int count, int nlevels) {
  if (!RUK_CHECK(count >= 0 && nlevels >= 0)) return NULL;
  zv_virtuals* set = (zv_virtuals*)ruk_calloc(1, sizeof(zv_virtuals));
  if (set == NULL) return NULL;
  set->vs = (zv_virtual**)ruk_calloc(count, sizeof(zv_virtual*));
  set->vidx = (int*)ruk_malloc(sizeof(int) * nlevels);
  if (set->vs == NULL || set->vidx == NULL) {
    free(set->vs);
    free(set->vidx);
    free(set);
    return NULL;
  }
  set->count = count;
  for (int L = 0; L < nlevels; ++L) set->vidx[L] = -1;
  return set;
}

zv_virtuals* zv_virtuals_free(zv_virtuals* set) {
  if (set == NULL) return NULL;
  for (int i = 0; i < set->count; ++i) zv_virtual_free(set->vs[i]);
  free(set->vs);
  free(set->vidx);
  free(set);
  return NULL;
}

// The aliases vector has naliases entries for the caller to fill; ids and idmap stay NULL until
// zv_virtual_set_ids.
zv_virtual* zv_virtual_new(const char* name, int naliases) {
  if (!RUK_CHECK(name != NULL && naliases >= 0)) return NULL;
  zv_virtual* v = (zv_virtual*)ruk_calloc(1, sizeof(zv_virtual));
  if (v == NULL) return NULL;
  v->name = ruk_strdup(name);
  v->aliases = ruk_int_vec_new(NULL, naliases);
  if (v->name == NULL || v->aliases == NULL) return zv_virtual_free(v);
  return v;
}

zv_virtual* zv_virtual_free(zv_virtual* v) {
  if (v == NULL) return NULL;
  ruk_int_vec_free(v->ids);
  ruk_int_vec_free(v->aliases);
  ruk_intmap_destroy(v->idmap);
  free(v->name);
  free(v);
  return NULL;
}

// The sibling levels of level L: named, or the members listed after L in its
// virtual level (nsibs 0), or none (nsibs < 0). Each must come after L.
static bool choose_siblings(const zv_model* model, int L, const zv_virtual* v, int nsibs, const char* const* snames,
                            std::vector<int>& sibs) {
  // With nsibs 0 only members after L in the virtual's list are taken, so members must be listed
  // in level order; L not being a member gives none. For aliases {2, 5, 7} and L = 5 the siblings
  // are {7}. With nsibs below 0 both loops are skipped and no sibling is taken.
  const zv_nodes* N = model->levels;
  const char* own = N->items[L]->name;
  if (nsibs == 0) {
    int pos = -1;
    for (int j = 0; j < v->aliases->len && pos < 0; ++j)
      if (v->aliases->v[j] == L) pos = j;
    for (int j = pos < 0 ? v->aliases->len : pos + 1; j < v->aliases->len; ++j) sibs.push_back(v->aliases->v[j]);
  }
  for (int k = 0; k < nsibs; ++k) {
    int s = zv_level_index(model, snames[k]);
    if (s < 0) return false;
    sibs.push_back(s);
  }
  for (size_t k = 0; k < sibs.size(); ++k) {
    int s = sibs[k];
    if (s == L) {
      zv_printf("Level `%s` cannot be its own sibling.\n", own);
      return false;
    }
    // Parents of a level must have higher indices than it, so an earlier sibling is refused.
    if (s < L) {
      if (nsibs == 0)
        zv_printf(
            "Sibling level `%s` of `%s` comes before it in the level list: list the members of virtual `%s` in level "
            "order.\n",
            N->items[s]->name, own, v->name);
      return false;
    }
    for (size_t j = 0; j < k; ++j) {
      if (sibs[j] == s) {
        zv_printf("Sibling level `%s` is listed more than once for `%s`.\n", N->items[s]->name, own);
        return false;
      }
    }
  }
  return true;
}

// node->ids holds one column of the level's own unit ids, then one per parent. Each sibling that
// is not already a parent becomes one, its column a copy of the own ids, so units link to the
// sibling with equal ids. Parents are reordered by ascending level index. For L = 1 with old
// parent 3 and sibling 2, the parents become {2, 3}: column 1 copies the own ids and column 2
// takes the old parent's column.
zv_model* zv_node_role_model(zv_model* model, int L, int nsibs, const char* const* snames) {
  if (!RUK_CHECK(model != NULL && model->levels != NULL && model->virtuals != NULL)) return NULL;
  const zv_nodes* N = model->levels;
  if (!RUK_CHECK(L >= 0 && L < N->count && model->virtuals->vidx[L] >= 0)) return NULL;
  zv_node* node = N->items[L];
  if (!RUK_CHECK(node->ids != NULL)) return NULL;
  const zv_virtual* v = model->virtuals->vs[model->virtuals->vidx[L]];
  zv_printf("Creating role model `%s` for virtual `%s`\n", node->name, v->name);

  int nlev = N->count;
  // The first column is the level's own ids, so one less than the columns is the parent count.
  int oldnp = node->ids->n - 1;
  std::vector<char> is_parent(nlev, 0), is_old(nlev, 0), is_sib(nlev, 0);
  for (int c = 0; c < oldnp; ++c) is_parent[node->parents[c]] = is_old[node->parents[c]] = 1;
  int newnp = oldnp;
  std::vector<int> chosen;
  if (!choose_siblings(model, L, v, nsibs, snames, chosen)) return NULL;
  for (int s : chosen) {
    is_sib[s] = 1;
    if (!is_parent[s]) {
      is_parent[s] = 1;
      ++newnp;
    }
  }
  // With no parents, old or new, there is nothing to rebuild.
  if (newnp == 0) return model;

  // New parent order: ascending level index. cols: new column of each old
  // parent level; sibs: the columns of the siblings that were not parents.
  int nsibsonly = newnp - oldnp;
  int nobs = node->ids->m;
  int* newpnums = (int*)ruk_malloc(sizeof(int) * newnp);
  int* cols = (int*)ruk_malloc(sizeof(int) * nlev);
  int* sibs = (int*)ruk_malloc(sizeof(int) * (nsibsonly > 0 ? nsibsonly : 1));
  imat* rows = NULL;
  bool ok = RUK_CHECK(newpnums) && RUK_CHECK(cols) && RUK_CHECK(sibs);
  if (ok) {
    int j = 0, k = 0, l = 0;
    // Only levels above L are walked, so an old parent below L leaves k short and the check fails.
    for (int i = L + 1; i < nlev; ++i) {
      if (!is_parent[i]) continue;
      newpnums[j++] = i;
      if (is_old[i]) {
        // j was already advanced, so the column number is one past the parent's position, after
        // the own-id column.
        cols[i] = j;
        ++k;
      } else if (l < nsibsonly) {
        sibs[l++] = j;
      } else {
        // Extra new parents still count, making l exceed nsibsonly and failing the check.
        ++l;
      }
    }
    ok = RUK_CHECK(l == nsibsonly) && RUK_CHECK(k == oldnp) && RUK_CHECK(j == newnp);
  }
  if (ok) {
    rows = ruk_imat_new(nobs, newnp + 1, NULL, 0);
    ok = RUK_CHECK(rows);
  }
  if (ok) {
    const int* old = node->ids->vals;
    int* ids = rows->vals;
    for (long t = 0; t < (long)nobs * (newnp + 1); ++t) ids[t] = -1;
    // Columns lie nobs apart; the own ids go first and also fill each new sibling column below.
    std::memcpy(ids, old, sizeof(int) * nobs);
    for (int c = 0; c < oldnp; ++c)
      std::memcpy(ids + (long)cols[node->parents[c]] * nobs, old + (long)(c + 1) * nobs, sizeof(int) * nobs);
    for (int l = 0; l < nsibsonly; ++l) std::memcpy(ids + (long)sibs[l] * nobs, old, sizeof(int) * nobs);
    // The node's parents and ids are replaced only after the whole rebuild succeeded; on failure
    // the node is unchanged.
    free(node->parents);
    node->parents = newpnums;
    newpnums = NULL;
    ruk_imat_free(node->ids);
    node->ids = rows;
  }
  free(newpnums);
  free(cols);
  free(sibs);
  return ok ? model : NULL;
}

int zv_virtual_index(const zv_model* model, const char* name) {
  if (!RUK_CHECK(model != NULL)) return -1;
  if (!RUK_CHECK(name != NULL)) return -1;
  const zv_virtuals* set = model->virtuals;
  // The first virtual with the name wins.
  for (int i = 0; set != NULL && i < set->count; ++i)
    if (std::strcmp(set->vs[i]->name, name) == 0) return i;
  zv_printf("Virtual level %s does not exist.\n", name);
  return -1;
}

void zv_virtual_print(const zv_virtual* v) {
  if (!RUK_CHECK(v != NULL)) return;
  zv_printf("Virtual level `%s`\n", v->name);
  zv_printf("\n");
  zv_printf("Virtual IDs:\n");
  if (v->ids != NULL) zv_print_int_vec(v->ids);
  zv_printf("\n");
  zv_printf("Aliases:\n");
  zv_print_int_vec(v->aliases);
  // Each stored id is shown with what idmap returns for it.
  for (int i = 0; v->ids != NULL && i < v->ids->len; ++i)
    zv_printf("oldid: %d, newid: %d\n", v->ids->v[i], ruk_intmap_get(v->idmap, (std::uint32_t)v->ids->v[i]));
  zv_printf("\n");
}

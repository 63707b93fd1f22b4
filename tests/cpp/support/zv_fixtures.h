// Engine fixtures: 12 students in 4 schools (two levels), and the same
// students also in 3 neighbourhoods (crossed), built by direct calls.
#ifndef ZEV_TEST_ZV_FIXTURES_H
#define ZEV_TEST_ZV_FIXTURES_H

#include "zvModel.h"
#include "zvNode.h"

namespace zt {

// Every per-student array below has kStudents entries, and position i is the student whose id is
// kStudentIds[i].
constexpr int kStudents = 12;
constexpr int kStudentIds[kStudents] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Three consecutive students per school: students 0 to 2 are in school 10, 3 to 5 in 20, and so
// on. Each id used here is listed in kSchoolIds.
constexpr int kSchoolOfStudent[kStudents] = {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40};
// The neighbourhoods cycle 5, 6, 7, so each school has exactly one student in each neighbourhood.
// The two groupings cross rather than nest.
constexpr int kNeighbourhoodOfStudent[kStudents] = {5, 6, 7, 5, 6, 7, 5, 6, 7, 5, 6, 7};
constexpr double kMath[kStudents] = {56.1, 55.3, 45.8, 65, 58.2, 59.5, 49.2, 47.9, 40.1, 61.7, 54, 56.3};
constexpr int kSchoolIds[4] = {10, 20, 30, 40};
constexpr int kNeighbourhoodIds[3] = {5, 6, 7};

// Students in schools; NULL when a step fails (the model is then freed).
inline zv_model* two_level_model() {
  const char* levels[] = {"student", "school"};
  // The level names are given child first, in the same order as the reference specs' level lists.
  zv_model* m = zv_model_new(2, levels);
  const char* u[] = {"u"};
  const char* school[] = {"school"};
  const char* math[] = {"math"};
  // The school level is added before the student level, which names school as its one parent and
  // gives each student's school id through kSchoolOfStudent. The first failed call stops the
  // chain, and the model is freed.
  if (m == NULL ||
      !zv_submodel_add(m, "school", 4, kSchoolIds, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 1, u) ||
      !zv_submodel_add(m, "student", kStudents, kStudentIds, 1, school, kSchoolOfStudent, 0, NULL, 1, math, kMath, 0,
                       NULL, NULL, 0, NULL)) {
    zv_model_free(m);
    return NULL;
  }
  return m;
}

// Students in schools and in neighbourhoods.
inline zv_model* crossed_model() {
  const char* levels[] = {"student", "school", "neighbourhood"};
  zv_model* m = zv_model_new(3, levels);
  const char* u[] = {"u"};
  const char* v[] = {"v"};
  const char* parents[] = {"school", "neighbourhood"};
  const char* math[] = {"math"};
  // Parent ids are column-major over the parents list: entries 0 to 11 hold school ids and entries
  // 12 to 23 hold neighbourhood ids.
  int pids[2 * kStudents];
  for (int i = 0; i < kStudents; ++i) {
    pids[i] = kSchoolOfStudent[i];
    pids[kStudents + i] = kNeighbourhoodOfStudent[i];
  }
  if (m == NULL ||
      !zv_submodel_add(m, "school", 4, kSchoolIds, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, 1, u) ||
      !zv_submodel_add(m, "neighbourhood", 3, kNeighbourhoodIds, 0, NULL, NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL,
                       1, v) ||
      !zv_submodel_add(m, "student", kStudents, kStudentIds, 2, parents, pids, 0, NULL, 1, math, kMath, 0, NULL, NULL,
                       0, NULL)) {
    zv_model_free(m);
    return NULL;
  }
  return m;
}

}  // namespace zt

#endif

// Runs the R interface's tests inside an embedded R session, started once
// before the first test and ended after the last.
#include <cstdlib>

#include <gtest/gtest.h>

#define R_NO_REMAP
#define R_INTERFACE_PTRS
#define CSTACK_DEFNS
#include <cstdint>
#include <R.h>
#include <Rembedded.h>
#include <Rinterface.h>
#include <Rinternals.h>

// R keeps its heap until the process ends; only leaks outside it matter here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libR.so\nleak:libRblas\nleak:libgomp\n"; }

namespace {

class EmbeddedR : public testing::Environment {
 public:
  void SetUp() override {
    setenv("R_HOME", ZEV_R_HOME, 0);
    char arg0[] = "zev_rtests", quiet[] = "--quiet", vanilla[] = "--vanilla", silent[] = "--silent";
    char* argv[] = {arg0, quiet, vanilla, silent};
    Rf_initialize_R(4, argv);
    // The sanitizers move the stack where R's depth check cannot follow.
    R_CStackLimit = (uintptr_t)-1;
    R_Interactive = FALSE;
    setup_Rmainloop();
  }
  void TearDown() override { Rf_endEmbeddedR(0); }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new EmbeddedR);
  return RUN_ALL_TESTS();
}

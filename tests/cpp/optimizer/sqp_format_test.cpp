// Golden strings of the formatted-record writer.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sqp_format.h"
#include "support/support.h"

namespace {

// One golden case: a format string, the arguments it consumes and the exact text sqp_format must
// return, with each record ending in a newline.
struct Golden {
  const char* format;
  std::vector<sqp_value> values;
  const char* text;
};

TEST(SqpFormat, GoldenRecords) {
  // Infinity shows that an F field prints a non-finite value right-aligned as "Inf" instead of
  // filling the field with asterisks.
  const double inf = std::numeric_limits<double>::infinity();
  // Fields too narrow for their value fill with asterisks: I3 of 1234 or of -123 gives "***". D
  // and E print a 0.xxxx mantissa, and rounding can carry into the exponent, as 9.999999999 at
  // D16.8 becomes 0.10000000D+02. A three-digit exponent drops the letter, giving "-299". When a
  // field is short, the leading zero goes first (D10.4 gives "-.1500-299"), then the whole field
  // becomes asterisks (D9.4). G uses the F form with four trailing blanks while the value fits, as
  // 5.0 gives "   5.0    ", and the E form otherwise, as for 123.0 and 0.01.
  const Golden cases[] = {
      {"(/8X,'*** ERROR (QL): LIWAR too small!')", {}, "\n        *** ERROR (QL): LIWAR too small!\n"},
      {"(' A',I8,'|')", {42}, " A      42|\n"},
      {"(I3)", {-12}, "-12\n"},
      {"(I3)", {1234}, "***\n"},
      {"(I3)", {-123}, "***\n"},
      {"(D13.4)", {1234.56}, "   0.1235D+04\n"},
      {"(D13.4)", {-0.000123456}, "  -0.1235D-03\n"},
      {"(D13.4)", {0.0}, "   0.0000D+00\n"},
      {"(d12.4)", {1.01e-10}, "  0.1010D-09\n"},
      {"(D16.8)", {1.0}, "  0.10000000D+01\n"},
      {"(D16.8)", {9.999999999}, "  0.10000000D+02\n"},
      {"(D16.8)", {-1.5e-300}, " -0.15000000-299\n"},
      {"(D10.4)", {-1.5e-300}, "-.1500-299\n"},
      {"(D9.4)", {-1.5e-300}, "*********\n"},
      {"(D10.4)", {-1.0}, "-.1000D+01\n"},
      {"(E12.4)", {123.0}, "  0.1230E+03\n"},
      {"(F7.3)", {3.14159}, "  3.142\n"},
      {"(F7.3)", {-0.5}, " -0.500\n"},
      {"(F4.3)", {0.5}, ".500\n"},
      {"(F7.3)", {12345.0}, "*******\n"},
      {"(F7.3)", {inf}, "    Inf\n"},
      {"(G10.2)", {5.0}, "   5.0    \n"},
      {"(G10.2)", {0.0}, "   0.0    \n"},
      {"(G10.2)", {12.0}, "   12.    \n"},
      {"(F5.0)", {12.0}, "  12.\n"},
      {"(G10.2)", {0.25}, "  0.25    \n"},
      {"(G10.2)", {123.0}, "  0.12E+03\n"},
      {"(G10.2)", {0.01}, "  0.10E-01\n"},
      {"(A,'=',A6,'|',A2)", {"ab", "xyz", "long"}, "ab=   xyz|lo\n"},
      {"(3X,'x',2X,'y')", {}, "   x  y\n"},
      {"('a',/,'b',/)", {}, "a\nb\n\n"},
      {"('v',2I3)", {1, 2}, "v  1  2\n"},
      {"(2(I2,'.'))", {1, 2, 3}, " 1. 2.\n 3.\n"},
      {"('It''s',I2)", {5}, "It's 5\n"},
      {"(9X,4D16.8)", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0},
       "           0.10000000D+01  0.20000000D+01  0.30000000D+01  0.40000000D+01\n"
       "           0.50000000D+01  0.60000000D+01  0.70000000D+01  0.80000000D+01\n"
       "           0.90000000D+01\n"},
      {"(8X,'Values:',/,(9X,4D16.8))", {1.0, 2.0, 3.0, 4.0, 5.0, -6.0},
       "        Values:\n"
       "           0.10000000D+01  0.20000000D+01  0.30000000D+01  0.40000000D+01\n"
       "           0.50000000D+01 -0.60000000D+01\n"},
      {"('n=',I3,' done')", {7}, "n=  7 done\n"},
      {"(//5X,'It',I3,//8X,'F =',D16.8,/8X,'X =',/,(9X,4D16.8))", {2, 1.5, 1.0, -2.0},
       "\n\n     It  2\n\n        F =  0.15000000D+01\n        X =\n"
       "           0.10000000D+01 -0.20000000D+01\n"},
      {"(3X,I5,D16.8,D10.2,I5,I3,3D10.2)", {12, -3.25, 0.0, 4, 1, 1.0, 0.5, -1e-12},
       "      12 -0.32500000D+01  0.00D+00    4  1  0.10D+01  0.50D+00 -0.10D-11\n"},
      {"(8X,'Line search',I3,': ALPHA =',D9.2,', FCT =',G10.2)", {2, -0.5, 3.0},
       "        Line search  2: ALPHA =-0.50D+00, FCT =   3.0    \n"},
      {"('V ',A20,'|')", {"1.0"}, "V                  1.0|\n"},
      {"(8X,' *** ERROR 11: More than',      ' successive'/,8X,'x',/)", {},
       "         *** ERROR 11: More than successive\n        x\n\n"},
      {"(////)", {}, "\n\n\n\n\n"},
      {"(3I4,A4)", {(unsigned)7, (size_t)8, 9L, "ab"}, "   7   8   9  ab\n"},
      {"('n=',I3,' x=',I3)", {7}, "n=  7 x=\n"},
      {"(/8X,'*** ERROR (QL): Constraint ',I5,  ' not consistent to ',/,(10X,10I5))",
       {5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       "\n        *** ERROR (QL): Constraint     5 not consistent to \n"
       "              1    2    3    4    5    6    7    8    9   10\n"
       "             11\n"},
  };
  // Values beyond the format start a new record at the last parenthesised group, so "Values:" is
  // printed only once. Output stops at the first item that has no value left, as "n=  7 x=" shows.
  // Streaming the format names the failing case.
  for (const Golden& g : cases) EXPECT_EQ(sqp_format(g.format, g.values), g.text) << g.format;
}

// Both unit 6 and unit 17 end up in the captured console text, in call order.
TEST(SqpFormat, WriteGoesToTheConsole) {
  zt::ConsoleCapture cap;
  sqp_write(6, "(' x',I2)", {3});
  sqp_write(17, "(' y')", {});
  EXPECT_EQ(cap.text(), " x 3\n y\n");
}

}  // namespace

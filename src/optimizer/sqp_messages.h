// The optimizer's printed records, as format texts for sqp_write.
#ifndef SQP_MESSAGES_H
#define SQP_MESSAGES_H

namespace sqp_msg {

const char* const ITER =
    "(//5X,'Iteration',I8,//8X,                                  'Function value:                F(X)  =',                         D16.8,/8X,'Variable:                      X     =',               /,(9X,4D16.8))";
// Uses the same repeated group as the variable list, so there is one value per multiplier, four to
// a line, each line indented nine columns.
const char* const MULT_LO =
    "(8X,'Multipliers for lower bounds:  U     =',/,(9X,4D16.8))";
const char* const MULT_UP =
    "(8X,'Multipliers for upper bounds:  U     =',/,(9X,4D16.8))";
// The constraint values G(X) use the same four-per-line layout as the variables and multipliers.
const char* const CONSTR =
    "(8X,     'Constraints:                   G(X)  =',          /,(9X,4D16.8))";
const char* const MULT_CON =
    "(8X,'Multipliers for constraints:   U     =',/,(9X,4D16.8))";
// Takes one value, printed in eleven columns with four digits after the point and an exponent.
const char* const DELTA =
    "( 8X,'Additional variable to prevent inconsistency:',       'DELTA =',D11.4)";
const char* const RHO =
    "(8X,'Penalty parameter for DELTA:   RHO   =',D11.4)";
const char* const INFO_AUGLAG =
    "(8X,' *** INFO: Augmented Lagrangian search direction')";
const char* const SCV =
    "(8X,'Sum of constraint violations:  SCV   =',D11.4)";
// NAC is an integer right-justified in eleven columns, so it lines up with the D11.4 values of the
// neighbouring records.
const char* const NAC =
    "(8X,'Number of active constraints:  NAC   =',I11)";
// One table row in the order that LEGEND lists: IT, F, SCV, NA, I, ALPHA, DELTA, KKT. NA gets
// eight columns here against five in LINE, and DELTA is printed fixed-point as F7.3 instead of
// with an exponent.
const char* const LINE_BIG =
    "(3X,I5,D16.8,D10.2,I8,I3,D10.2,F7.3,D10.2)";
// 3D10.2 repeats D10.2 three times, for ALPHA, DELTA and KKT.
const char* const LINE =
    "(3X,I5,D16.8,D10.2,I5,I3,3D10.2)";
const char* const KKT =
    "(8X,'KKT optimality condition:      KKT   =',D11.4)";
const char* const NLG =
    "(8X,'Norm of Lagrangian gradient:   NLG   =',D11.4)";
// Takes no values. Adjacent quoted pieces join into one line, and the slash puts the warning on a
// second line indented like the first.
const char* const INFO_ZERO =
    "(8X,' *** INFO: Zero search direction at feasible',         ' point',/,                                                       8X,'           The final iterate may not be optimal!')";
const char* const DBD =
    "(8X,'QN-update denominator:         DBD   =',D11.4)";
const char* const PEN_R =
    "(8X,'Penalty parameter:  R =',/,(9X,4D16.8))";
const char* const DLP =
    "(8X,'Sufficient decrease reference value: DLP =',D11.4)";
// Takes the step number, ALPHA and the merit value. G10.2 chooses fixed or exponent form by the
// size of the value.
const char* const LS_STEP =
    "(8X,'Line search',I3,': ALPHA =',D9.2,                      ', merit function FCT =',G10.2)";
const char* const INFO_NONMON =
    "(8X,' *** INFO: Starting non-monotone line search')";
const char* const LS_ONE =
    "(8X,'Line search successful after one step:  ALPHA = 1')";
// Takes the number of steps in three columns and then the accepted ALPHA.
const char* const LS_MANY =
    "(8X,'Line search successful after',I3,' steps:',            '  ALPHA =',D13.4)";
const char* const INFO_RESET_SMALL =
    "(8X,' *** INFO: Reset of BFGS-matrix, ',                    'small scaling parameter')";
const char* const INFO_RESET =
    "(8X,' *** INFO: Reset of BFGS-matrix')";
// IFAIL=-10 is the caller's reply that the values at X cannot be evaluated; SQP_SOLVE counts
// successive such replies in KWA(19).
const char* const INFO_NOREDUCE =
    "(8X,' *** INFO: Reduction of iterate X not possible ',      '(IFAIL=-10)')";
const char* const INFO_RESTART =
    "(8X,' *** INFO: Restart with rho*I in case of IFAIL=2')";
const char* const INFO_BETTER =
    "(8X,' *** INFO: A better feasible function value has ',     'been found during ',/,                                           8X,'           the first 5 iterations. It is ',                   'recommended to restart ',/,                                      8X,'           SQP_SOLVE again with MODE=1 at ',                     'the same starting point.',/,                                     8X,'           B and U are reset by SQP_SOLVE (F=',D16.8,')')";
// No text or values, only record breaks.
const char* const BLANK =
    "(/)";
const char* const OBJ =
    "(8X,'Objective function value:      F(X)  =',D16.8)";
const char* const SOL =
    "(8X,'Solution values:               X     =',/,(9X,4D16.8))";
const char* const DIST_LO =
    "(8X,'Distances from lower bounds:   X-XL  =',/,(9X,4D16.8))";
const char* const DIST_UP =
    "(8X,'Distances from upper bounds:   XU-X  =',/,(9X,4D16.8))";
const char* const CON_VALUES =
    "(8X,'Constraint values:             G(X)  =',/,(9X,4D16.8))";
// Function, gradient and QP-solver counts print in seven columns. The three trailing slashes of
// NQL leave blank lines after the closing summary.
const char* const NFUNC =
    "(8X,'Number of function calls:      NFUNC =',I7)";
const char* const NGRAD =
    "(8X,'Number of gradient calls:      NGRAD =',I7)";
const char* const NQL =
    "(8X,'Number of calls of QP solver:  NQL   =',I7,///)";
// The number after ERROR is the IFAIL value that goes with the message; for example, SQP_SOLVE
// sets IFAIL to 11 when it prints ERR11.
const char* const ERR1 =
    "(8X,' *** ERROR 1: More than MAXIT iterations')";
const char* const ERR5_QP =
    "(8X,' *** ERROR 5: Insufficient working space for QPSLVE',  /,8X,'              Either LKWA or LWA to small',I8)";
const char* const ERR10 =
    "(8X,' *** ERROR 10: Internal inconsistency in QL,',         ' division by zero')";
const char* const ERR_QL =
    "(8X,' *** ERROR: Internal error in QL, IFAIL(QL) =',I8)";
// This and ERR2_DPHI both report ERROR 2 and differ only in the quantity shown: D*B*D here, DPHI*P
// there.
const char* const ERR2_DBD =
    "(8X,' *** ERROR 2: Search direction not profitable:  ',     'D*B*D =',D13.4)";
const char* const ERR2_DPHI =
    "(8X,' *** ERROR 2: Search direction not profitable:  ',     'DPHI*P =',D13.4)";
const char* const ERR7 =
    "(8X,' *** ERROR 7: Underflow in D(T)*B*D ',                 'and infeasible iterate')";
const char* const ERR4 =
    "(8X,' *** ERROR 4: Error in line search, e.g., more than',  ' MAXFUN iterations')";
const char* const ERR3 =
    "(8X,' *** ERROR 3: Underflow in BFGS update')";
// Takes one text, the version, in A20, which is twenty columns; SQP_SOLVE passes a blank-padded
// SQP_VERSION.
const char* const BANNER =
    "(////,5X,                                                    '------------------------------------------------------------',   '--------',/,                                                     10X,'Start of the Sequential Quadratic Programming Algorithm',/,  22X,'SQP_SOLVE, Version ',A20,/,5X,                                  '------------------------------------------------------------',   '--------')";
// Twelve values in order: N, M, ME, MODE, ACC, ACCQP, STPMIN, RHO, MAXFUN, MAXNM, MAXIT, IPRINT.
// For ACCQP, STPMIN and MAXFUN, SQP_SOLVE passes c.eps, c.stpmin and c.nls, so the printed values
// can differ from the arguments. For example, an ACCQP of 0 prints as about 1e-14.
const char* const PARAMS =
    "(/,5X,'Parameters:',/,                                      8X,'N      =',I8,/,                                               8X,'M      =',I8,/,                                               8X,'ME     =',I8,/,                                               8X,'MODE   =',I8,/,                                               8X,'ACC    =',D13.4,/,                                            8X,'ACCQP  =',D13.4,/,                                            8X,'STPMIN =',D13.4,/,                                            8X,'RHO    =',D13.4,/,                                            8X,'MAXFUN =',I8,/,                                               8X,'MAXNM  =',I8,/,                                               8X,'MAXIT  =',I8,/,                                               8X,'IPRINT =',I8)";
// SQP_SOLVE prints this on the first entry only when IPRINT is 2, just before the table header.
const char* const LEGEND =
    "(/,5X,'Output in the following order:',                        /,8X,'IT    - iteration number',                                  /,8X,'F     - objective function value',                          /,8X,'SCV   - sum of constraint violations',                      /,8X,'NA    - number of active constraints',                      /,8X,'I     - number of line search iterations',                  /,8X,'ALPHA - steplength parameter',                              /,8X,'DELTA - additional variable to prevent inconsistency',      /,8X,'KKT   - Karush-Kuhn-Tucker optimality criterion')";
// Column titles matching the wider NA field of LINE_BIG. SQP_SOLVE chooses this header when M
// exceeds 1000.
const char* const HEADER_BIG =
    "(//,6X,                                                      'IT         F          SCV        NA   I    ALPHA   DELTA',       '    KKT',/,4X,                                                   '------------------------------------------------------------',   '--------')";
const char* const HEADER =
    "(//,6X,                                                      'IT         F          SCV      NA  I    ALPHA     DELTA',        '     KKT',/,4X,                                                  '------------------------------------------------------------',   '--------')";
// Input-check messages: ERROR 6 names a size argument and ERROR 9 any other argument, matching the
// IFAIL that SQP_SOLVE sets. Each ends with a slash, so an empty line follows.
const char* const CHK_IOUT =
    "(8X,' *** ERROR 9: Wrong input parameter IOUT:',I8,/)";
const char* const CHK_L =
    "(8X,' *** ERROR 6: Wrong input parameter L:',I8,/)";
const char* const CHK_N =
    "(8X,' *** ERROR 6: Wrong input parameter N:',I8,/)";
const char* const CHK_M =
    "(8X,' *** ERROR 6: Wrong input parameter M:',I8,/)";
const char* const CHK_ME =
    "(8X,' *** ERROR 6: Wrong input parameter ME:',I8,/)";
// SQP_SOLVE refuses MNN2 unless it exceeds M+2N+1.
const char* const CHK_MNN2 =
    "(8X,' *** ERROR 6: Wrong input parameter MNN2:',I8,/)";
const char* const CHK_IPRINT =
    "(8X,' *** ERROR 9: Wrong input parameter IPRINT:',I8,/)";
const char* const CHK_MODE =
    "(8X,' *** ERROR 9: Wrong input parameter MODE:',I8,/)";
const char* const CHK_MAXNM =
    "(8X,' *** ERROR 9: Wrong input parameter MAXNM:',I8,/)";
const char* const CHK_MAXFUN =
    "(8X,' *** ERROR 9: Wrong input parameter MAXFUN:',I8,/)";
const char* const CHK_MAXIT =
    "(8X,' *** ERROR 9: Wrong input parameter MAXIT:',I8,/)";
// Takes no values; SQP_SOLVE prints it when L is not 1 and the caller enters with IFAIL=-10.
const char* const CHK_L10 =
    "(8X,' *** ERROR 9: L>0 and IFAIL=-10 not allowed!',/)";
const char* const CHK_IFAIL =
    "(8X,' *** ERROR 9: Wrong input parameter IFAIL:',I8,/)";
// The real-valued checks print the offending value as D13.4.
const char* const CHK_STPMIN =
    "(8X,' *** ERROR 9: Wrong input parameter STPMIN: ',D13.4,/)";
const char* const CHK_RHOB =
    "(8X,' *** ERROR 9: Wrong input parameter RHOB: ',D13.4,/)";
const char* const CHK_ACCQP =
    "(8X,' *** ERROR 9: Wrong input parameter ACCQP: ',D13.4,/)";
const char* const CHK_ACC =
    "(8X,' *** ERROR 9: Wrong input parameter ACC: ',D13.4,/)";
// Printed when MODE is 1 without FULLB and some D(i) is zero or negative.
const char* const CHK_D =
    "(8X,' *** ERROR 9: Wrong input for diagonal of Cholesky ',  'decomposition, i.e., array D!')";
const char* const ERR11 =
    "(8X,' *** ERROR 11: More than MAXFUN iterations with',      ' successive'/,                                                   8X,'               non-evaluable function values!',/)";
// Takes the required length 6M+23N+68, computed in long and printed in ten columns.
const char* const CHK_WA =
    "(8X,' *** ERROR 5: Length of WA too short, should be at ',   'least',I10)";
// Takes two integers: the required length N+25, then the actual LKWA.
const char* const CHK_KWA =
    "(8X,' *** ERROR 5: Length of KWA too short, should be at ',  'least ',I8,' but is',I8)";
// Takes the required length 2M+10.
const char* const CHK_ACTIVE =
    "(8X,' *** ERROR 5: Length of ACTIVE too short, should ',     'be at least',I8)";
// Takes the 1-based index of the variable, then its lower bound, its value and its upper bound, so
// the line reads as the violated chain XL <= X <= XU.
const char* const ERR8 =
    "(8X,' *** ERROR 8: Starting value no. ',I5,' violates ',    'bound:',/,                                                       8X,'        ',D13.4,'  <=',D13.4,'  <=',D13.4)";
// The same list headed by L, for the parallel line search.
const char* const PARAMS_L =
    "(/,5X,'Parameters:',/,8X,'L      =',I8,/,                                      8X,'N      =',I8,/,                                               8X,'M      =',I8,/,                                               8X,'ME     =',I8,/,                                               8X,'MODE   =',I8,/,                                               8X,'ACC    =',D13.4,/,                                            8X,'ACCQP  =',D13.4,/,                                            8X,'STPMIN =',D13.4,/,                                            8X,'RHO    =',D13.4,/,                                            8X,'MAXFUN =',I8,/,                                               8X,'MAXNM  =',I8,/,                                               8X,'MAXIT  =',I8,/,                                               8X,'IPRINT =',I8)";

}  // namespace sqp_msg

#endif

/* Every veldrun function called from REXX through the interpreter, with the
   exact text it must give, and the calls that must fail with error 40. */
options noext_commands_as_funcs
failures = 0

/* Before loading nothing is known; the package knows itself afterwards. */
call expect_same 'rxfuncquery("sqrt")', 1
call RxFuncAdd 'MathLoadFuncs', 'VELDRUN', 'MathLoadFuncs'
call expect_same 'MathLoadFuncs()', ''
call expect_same 'MathLoadFuncs()', ''   /* twice does no harm */
call expect_same 'rxfuncquery("sqrt")', 0
call expect_same 'rxfuncquery("MathDropFuncs")', 0

/* One row per function, in table order. */
call expect_same 'acos(0.5)', '1.047198'
call expect_same 'asin(0.5)', '0.523599'
call expect_same 'atan(1)', '0.785398'
call expect_same 'atan2(1, 0)', '1.570796'      /* the first argument is the numerator */
call expect_same 'ceil(1.2)', '2.000000'
call expect_same 'ceil(-1.2)', '-1.000000'
call expect_same 'cos(0)', '1.000000'
call expect_same 'cosh(1)', '1.543081'
call expect_same 'exp(1)', '2.718282'
call expect_same 'fabs(-2)', '2.000000'
call expect_same 'floor(-1.2)', '-2.000000'
call expect_same 'fmod(7, 3)', '1.000000'
call expect_same 'fmod(-7, 3)', '-1.000000'
call expect_same 'frexp(8)', '0.500000 4'
call expect_same 'frexp(0)', '0.000000 0'
call expect_same 'ldexp(3, 2)', '12.000000'
call expect_same 'ldexp(3, 2.9)', '12.000000'   /* the count is cut to an integer */
call expect_same 'log(10)', '2.302585'
call expect_same 'log10(1000)', '3.000000'
call expect_same 'modf(3.25)', '0.250000 3.000000'
call expect_same 'modf(-3.25)', '-0.250000 -3.000000'
call expect_same 'pow(2, 10)', '1024.000000'
call expect_same 'sin(0)', '0.000000'
call expect_same 'sinh(1)', '1.175201'
call expect_same 'sqrt(2)', '1.414214'
call expect_same 'tan(1)', '1.557408'
call expect_same 'tanh(1)', '0.761594'
call expect_same 'hypot(3, 4)', '5.000000'
call expect_same 'j0(1)', '0.765198'
call expect_same 'j1(1)', '0.440051'
call expect_same 'jn(1.5, 2)', '0.232088'       /* value first, order second */
call expect_same 'y0(1)', '0.088257'
call expect_same 'y1(1)', '-0.781213'
call expect_same 'yn(1, 2)', '-1.650683'
call expect_same 'pi()', '3.141593'

/* Values at the edges of "%lf". */
call expect_same 'sin(-0.0000001)', '-0.000000'
call expect_same 'exp(1000)', 'inf'
call expect_same 'log(0)', '-inf'
call expect_same 'sqrt(-1)', '-nan'
call expect_same 'length(exp(700))', 312         /* longer than the 256-byte result buffer */
call expect_same 'left(exp(700), 20)', '10142320547350044927'
call expect_same 'right(exp(700), 7)', '.000000'

/* Names in any case; a repeated call comes from the cache with the same text. */
call expect_same 'SQRT(2)', '1.414214'
call expect_same 'Sqrt(2)', '1.414214'
call expect_same 'sqrt(2)', '1.414214'
call expect_same 'FREXP(8)', '0.500000 4'

/* Arguments as the C library reads numbers. */
call expect_same 'sqrt("1E3")', '31.622777'
call expect_same 'sqrt("abc")', '0.000000'
call expect_same 'sqrt("   4")', '2.000000'
call expect_same 'sqrt("4abc")', '2.000000'
call expect_same 'sqrt("")', '0.000000'
call expect_same 'fabs("-2.5e1x")', '25.000000'
call expect_same 'atan2(, 1)', '0.000000'       /* an omitted argument reads as 0 */
call expect_same 'hypot(, 4)', '4.000000'
call expect_same 'ldexp(1, "  3xyz")', '8.000000'

/* The number at the start of an argument, as ldexp(text, 0) shows it: blanks,
   a sign, digits with at most one point, an exponent; nothing else is a
   number, so infinities, not-a-numbers and hexadecimal read as 0 or as the
   decimal digits in front of them. */
call expect_reads 'inf', '0.000000'
call expect_reads 'INF', '0.000000'
call expect_reads '-inf', '0.000000'
call expect_reads 'infinity', '0.000000'
call expect_reads 'nan', '0.000000'
call expect_reads 'NaN(1)', '0.000000'
call expect_reads '0x10', '0.000000'
call expect_reads '0X1p4', '0.000000'
call expect_reads '-0x10', '-0.000000'        /* the "-0" in front of the x */
call expect_reads '1e999', 'inf'               /* a decimal too large for a double */
call expect_reads '-1e999', '-inf'
call expect_reads '1e-999', '0.000000'
call expect_reads '12abc', '12.000000'         /* trailing garbage is ignored */
call expect_reads '1.5.5', '1.500000'          /* at most one point */
call expect_reads '1,5', '1.000000'
call expect_reads '-', '0.000000'              /* a lone sign is no number */
call expect_reads '+', '0.000000'
call expect_reads '- 1', '0.000000'
call expect_reads '.', '0.000000'              /* nor is a lone point */
call expect_reads '-.', '0.000000'
call expect_reads '-0', '-0.000000'
call expect_reads '5.', '5.000000'
call expect_reads '.5', '0.500000'
call expect_reads '-.5', '-0.500000'
call expect_reads '+2.5', '2.500000'
call expect_reads '  -3', '-3.000000'
call expect_reads '09'x'-3', '-3.000000'      /* a tab is white space too */
call expect_reads '1e', '1.000000'             /* an exponent needs a digit */
call expect_reads '1E+', '1.000000'
call expect_reads '1e-x', '1.000000'
call expect_reads '1 e2', '1.000000'
call expect_reads 'e5', '0.000000'
call expect_reads '.e5', '0.000000'
call expect_reads '1E3', '1000.000000'
call expect_reads '2.5e-1', '0.250000'
call expect_reads '.5E+2x', '50.000000'
call expect_reads '0e999', '0.000000'
call expect_reads '000000000000000000000012.5', '12.500000'
call expect_reads '123456789012345678901234567890', '123456789012345677877719597056.000000'
call expect_reads '0.000000000000000000000000123e30', '123000.000000'
call expect_same 'sqrt("0x10")', '0.000000'
call expect_same 'sqrt("inf")', '0.000000'
call expect_same 'ldexp(1, "0x10")', '1.000000'  /* the count reads 0 from "0x10" */
call expect_same 'ldexp(1, "+3")', '8.000000'
call expect_same 'pow("nan", 1)', '0.000000'
call expect_same 'pow(2, "infinity")', '1.000000'

/* Calls that fail with error 40. */
call expect_error_40 'pi(1)'
call expect_error_40 'sqrt(1, 2)'
call expect_error_40 'sqrt()'
call expect_error_40 'atan2(1)'
call expect_error_40 'pow(2, )'                   /* a trailing omitted argument is not passed */
call expect_error_40 'erf(1)'
call expect_error_40 'erfc(1)'
call expect_error_40 'gamma(1)'
call expect_error_40 'ERF(1)'

/* Dropping withdraws every name, the package's own included. */
call expect_same 'MathDropFuncs()', ''
call expect_same 'rxfuncquery("sqrt")', 1
call expect_same 'rxfuncquery("pi")', 1
call expect_same 'rxfuncquery("MathLoadFuncs")', 1
call expect_error 'sqrt(2)', 43                    /* routine not found */

if failures > 0 then do
   say failures 'failure(s)'
   exit 1
end
say 'all calls as expected'
exit 0

expect_same: procedure expose failures
   parse arg expression, expected
   signal on syntax name expect_same_failed
   interpret 'got = ' expression
   if got \== expected then do
      say 'FAIL' expression 'gave "'got'", expected "'expected'"'
      failures = failures + 1
   end
   return
expect_same_failed:
   say 'FAIL' expression 'raised error' rc', expected "'expected'"'
   failures = failures + 1
   return

/* The value text reads as, through ldexp(text, 0), which returns it unchanged. */
expect_reads: procedure expose failures
   parse arg text, expected
   got = ldexp(text, 0)
   if got \== expected then do
      say 'FAIL "'text'" read as "'got'", expected "'expected'"'
      failures = failures + 1
   end
   return

expect_error_40: procedure expose failures
   parse arg expression
   call expect_error expression, 40
   return

expect_error: procedure expose failures
   parse arg expression, code
   signal on syntax name expect_error_raised
   interpret 'got = ' expression
   say 'FAIL' expression 'gave "'got'", expected error' code
   failures = failures + 1
   return
expect_error_raised:
   if rc \= code then do
      say 'FAIL' expression 'raised error' rc', expected error' code
      failures = failures + 1
   end
   return

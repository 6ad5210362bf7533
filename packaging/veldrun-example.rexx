/* A REXX program that uses veldrun: regina veldrun-example.rexx */
call RxFuncAdd 'MathLoadFuncs', 'VELDRUN', 'MathLoadFuncs'
call MathLoadFuncs

say 'sqrt(2)      =' sqrt(2)
say 'pow(2, 10)   =' pow(2, 10)
say 'frexp(8)     =' frexp(8)        /* mantissa and exponent */
say 'atan2(1, 0)  =' atan2(1, 0)     /* the first argument is the numerator */
say 'jn(1.5, 2)   =' jn(1.5, 2)      /* Bessel J: the value first, the order second */
say 'pi()         =' pi()

call MathDropFuncs

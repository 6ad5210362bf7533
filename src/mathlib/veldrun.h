// The exports of the veldrun package, with the signature of a REXX external
// function: the name called, the argument count and strings, the queue name
// (unused), and the result string whose buffer the interpreter provides.
// Each returns 0, or 40 for an incorrect call.
#pragma once

#define INCL_RXFUNC
#include <rexxsaa.h>

#define VELDRUN_EXPORT __attribute__((visibility("default")))

extern "C" {

// The names are the package's interface: REXX programs register and call
// them as they are written here.
// NOLINTBEGIN(readability-identifier-naming)

// Registers MathLoadFuncs, MathDropFuncs and the 33 functions with library
// "VELDRUN"; the result is empty.
VELDRUN_EXPORT APIRET APIENTRY MathLoadFuncs(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result);
// Withdraws them again; the result is empty.
VELDRUN_EXPORT APIRET APIENTRY MathDropFuncs(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result);
// Computes the function under whose name it is called.
VELDRUN_EXPORT APIRET APIENTRY MathFunc(
    PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue, PRXSTRING result);

// The same three under their names in capitals.
VELDRUN_EXPORT APIRET APIENTRY MATHLOADFUNCS(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
VELDRUN_EXPORT APIRET APIENTRY MATHDROPFUNCS(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
VELDRUN_EXPORT APIRET APIENTRY MATHFUNC(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
// NOLINTEND(readability-identifier-naming)

} // extern "C"

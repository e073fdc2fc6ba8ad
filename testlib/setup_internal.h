// setup_internal.h - a way back to a fresh option scanner, for tlib's tests and fuzzers only.
//
// tlGetOpt scans once per process: its position is kept between calls and never reset, and
// test programs rely on that. A fuzzer feeds thousands of argument vectors to one process,
// each of which must meet the scanner as a new process would; this puts the scanner back to
// its state at program start. No test program calls it, and tlib.h does not declare it.
#ifndef TLIB_SETUP_INTERNAL_H
#define TLIB_SETUP_INTERNAL_H

void optionScannerReset(void);

#endif // TLIB_SETUP_INTERNAL_H

#pragma once
// The helper start ("/wh" and its eight fields): a job child that runs one account's
// download with the helper engine. It starts before anything of wx or GTK, watches its
// parent (PR_SET_PDEATHSIG plus a pidfd; it ends with the parent), computes its crash
// text path in advance for an async-signal-safe handler, opens the database (a failure
// goes to standard error and the crash text: the main program then sees a job that
// ended without a report), and serves requests on pipe 1 until end of file there, an
// empty request, SIGTERM while idle, or the parent's end.
//
// The engine itself comes with the helper engine; until then every request is answered
// with "8" and a result block of code -1 (failed).
#include "app/JobCommandLine.h"

int HelperMain(const HelperArgs& args);

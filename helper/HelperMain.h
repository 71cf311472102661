#pragma once
// The helper's main: `stats /wh <8 fields>` as a headless job child (no window, no
// GTK, before anything of wx). It watches its parent (PR_SET_PDEATHSIG plus a pidfd),
// opens the database, starts its browser (headless Chromium on the account's profile;
// a visible window in open-in-browser mode) and serves the job's requests:
//   - a HelperJobRequest on pipe 1 (read only while idle) is one job; pipe 2 gets
//     "3 done total" while it runs, then "8" and the HelperJobResult;
//   - end of file on pipe 1 closes the helper when idle and stops a running job (-2);
//   - SIGTERM likewise; the parent's end stops and closes it at once: a hidden job's
//     browser is killed then, so a page call or a browser start under way ends too;
//   - an empty request, a failed or stopped job, or a result that cannot be written
//     ends it.
// On exit the browser is closed (requests in flight end with it) and the pipes too.
// Returns 0 on a normal end, 1 when it cannot start (the main program then sees a
// child that ended without a report), 2 when argv is not a helper start.
//
// It reads the "/wh" fields with ParseHelperCommandLine (app/JobCommandLine.h): the
// program that calls it links app_core, as `stats` does.
class KeyProvider;

// Reads the database keys of the configuration folder: the installation key file and
// the profile's "DefinitionsKey" line (the project's default key without one).
int RunHelper(int argc, char** argv);
// The same with the keys given by the caller.
int RunHelper(int argc, char** argv, const KeyProvider& keys);


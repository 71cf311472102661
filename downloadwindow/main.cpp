// zembostats: the download window. The main program starts it for one job with the
// job's pipes and switches (app/JobCommandLine.h); without switches it starts the
// main program.
#include "downloadwindow/DownloadWindow.h"
#include "downloadwindow/JobHost.h"

int main(int argc, char** argv) {
  dlwin::JobHost host;
  return dlwin::DownloadWindowMain(argc, argv, host);
}

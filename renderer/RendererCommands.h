#pragma once
// The download window's page commands: browser::PageCommands run in C++ over the
// DevTools driver, with the page-helper script injected into every document
// (PageCommandSet.h). One object per job.
#include <memory>
#include <string>
#include <vector>

#include "browser/PageCommands.h"

namespace renderer {

struct RendererOptions {
  // The job's secrets (account password, stored tokens): page snapshots show "***" in
  // their place, in every form (SecretMask).
  std::vector<std::string> secrets;
};

}  // namespace renderer

// Loads the page-helper script from the resources (share/zembostats/page-helper.js);
// throws std::runtime_error when it cannot be read.
std::unique_ptr<browser::PageCommands> MakeRendererPageCommands(renderer::RendererOptions options = {});

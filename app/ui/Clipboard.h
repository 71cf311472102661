#pragma once
// Text to the clipboard. The text is put there as it is given (its "\r\n" line ends
// included); false when the clipboard cannot be opened or the text cannot be set. On
// X11 this process serves the text while it runs; a clipboard manager that keeps it
// afterwards is not required (its absence is no failure).
#include <string>

bool CopyTextToClipboard(const std::string& text);

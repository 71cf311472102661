#pragma once
// Percent-decoding of the list values of CollectLinks mode 3.
#include <string>
#include <string_view>

namespace renderer {

// Percent-decoding of a URI component; with plusAsSpace a "+" after a "?" is a space.
// Throws "Bad URI syntax" for a "%" without two hex digits after it.
std::string UriDecode(std::string_view text, bool plusAsSpace);

}  // namespace renderer

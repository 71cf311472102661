#pragma once
// Reply texts of the page commands and the conversions of page values into them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "download/BrowserRecords.h"

namespace renderer {

// The "result" text: {"r":{"err":c[,"msg":t]}[,"d":data]}, compact UTF-8 ("r" first).
std::string ReplyText(const BrowserResult& result, const std::optional<nlohmann::json>& data);

// Every LF becomes CR LF (an existing CR LF becomes CR CR LF).
std::string LfToCrLf(std::string_view text);
// Every no-break space (U+00A0) becomes a space.
std::string NbspToSpace(std::string_view text);

// A kind-10 script value (a Runtime.RemoteObject) as text: an int32, then a uint32
// value in decimal; any other number (NaN, infinities and -0 included) as "%f" does;
// true "1", false ""; a string as it is; anything else "".
std::string ScriptValueText(const nlohmann::json& remoteObject);

// The flat list of a list reply: value, name, display of each triple.
nlohmann::json FlatTriples(const std::vector<TextTriple>& items);

}  // namespace renderer

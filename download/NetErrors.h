#pragma once
// The browser's network errors, as both engines meet them when a page does not load:
// Chromium's code of an error text such as "net::ERR_CONNECTION_REFUSED" (for the
// download window's error page) and the error in words (for a failure line).
#include <string>
#include <string_view>

// Chromium's net error code of an error text (-102 for "net::ERR_CONNECTION_REFUSED");
// -2 (ERR_FAILED) for a name not in the table.
int NetErrorCode(std::string_view errorText);

// The error in words ("the site did not answer: connection refused"); a general
// sentence for an error the table lacks.
std::string_view NetErrorWords(std::string_view errorText);

// A page that did not load, for its failure line: the error's words, then the error and
// the address ("the site did not answer: connection refused (net::ERR_CONNECTION_REFUSED,
// http://h/login)"). `loadError` is "<error text> <address>", as the engines keep it.
std::string LoadErrorSentence(std::string_view loadError);

#pragma once
// Where a text holds a secret by where it stands, whoever's it is, for the secret mask
// (SecretMask.h); the names stay:
// - the password of "//user:password@host", with or without a scheme (to the last "@"
//   of the authority);
// - every value of an address's query and fragment ("?q=***&sort=***#state=***";
//   "&amp;" and JSON's "\u0026" separate too) but a readable number
//   (ReadsAsNumberOrDate) under a name that is not secret ("?page=2&ch=12&from=
//   2026-03-01"); a value inside a quoted attribute goes on over line breaks and tabs up
//   to the quote, as the browser drops them; a value that ends the address ends
//   before the punctuation of the sentence it stands in ("...?page=2." and "?ch=12, next"
//   end in "2" and "12");
// - the value of a "name=value" whose name is secret (IsSecretName) wherever it
//   stands, also with blanks around "=" ("?token = ***", "; PHPSESSID=***"), there up to
//   a ";" or "?" too;
// - the value of a "name: value" whose name is secret (IsSecretLabel): a header line
//   ("X-Api-Key: ***", "Password: ***"), a JSON or script member ("password":"***",
//   apiKey: '***', {"api_key": ***}): a quoted text, or else the word after the ":",
//   whatever its characters (not a label that follows, an object or a list);
// - an authorization's scheme word with the credentials after it ("auth=Bearer ***",
//   "Authorization: Bearer" and the token on the next line).
// The same in the text's percent-decoded copies (once, and again), when it holds an
// encoded "=", ":" or "@": an address percent-encoded in a text ("%3Ftoken%3D***").
#include <string>
#include <string_view>
#include <vector>

#include "download/TextEscapes.h"

// How a place writes its value: as it is, percent-encoded (an address, a parameter), or
// as a quoted script or JSON text with its escapes.
enum class ValueForm { kAsItIs, kPercentEncoded, kQuoted };

struct SecretPlace {
  TextSpan span;  // the value in the text
  // A password, or the value of a secret name or label, which is secret wherever else
  // it stands as well; the others (the other values of an address, what a script's
  // "name = value" or a call "name=f(x)" holds) only where they stand.
  bool secret = false;
  ValueForm form = ValueForm::kAsItIs;
  std::string written;  // a secret one's value as written where it was found
};

// The places of the text that hold a value to mask, in the order found (they may
// overlap).
std::vector<SecretPlace> FindSecretPlaces(std::string_view text);

// The texts a page shows a secret place's value as: percent-decoded ("+" as a blank,
// and as itself), or a quoted one with its escapes read, without the line breaks and
// tabs an address drops; after a scheme word also the credentials alone.
std::vector<std::string> ShownValues(const SecretPlace& place);

// A parameter's name that makes its value secret (percent-decoded, in any case): its
// whole name, a word of it (between separators, or where lower case turns to upper:
// "access_token", "X-Api-Key", "apiKey") or two of its words together ("api_key") is
// one of token, key, pass, password, passwd, pwd, secret, auth, authorization, sig,
// signature, sess, session, sessid, sessionid, sid, pin, otp, apikey, accesskey,
// secretkey, privatekey, accesstoken, authtoken, phpsessid or jsessionid; or the whole
// name is "code". A word that merely holds one ("keyword", "design", "author",
// "Sessions") does not, nor "code" as a word ("country_code").
bool IsSecretName(std::string_view name);

// The same for the name of a "name: value", but for "key" and "code" alone: "key":
// "clicks" names a column of a table, "code": 404 a status.
bool IsSecretLabel(std::string_view name);

// Whether a value (percent-decoded) reads as a number a text means to show: one of up
// to five digits (a page, a channel, a count, a year) or a date (two or three groups of
// one to four digits apart by one of "-", "." or "/", eight digits at most). A longer
// number (a one-time code, a session or account number) does not.
bool ReadsAsNumberOrDate(std::string_view value);

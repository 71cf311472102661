/*
 * Puts failed steps into words for the job log and decides which failures end a run. Functions
 * such as FormsSeenText build texts with a fixed beginning, and FailureSentence recognises those
 * beginnings in kSentences, so a tag and the function that writes it must change together.
 * DescribeFailure joins code, text, sentence and extra causes into one line, from which
 * DescribedFailureCode reads the code back. LoadFault, IsBrowserFault and EndsRun sort failures
 * into those of a single step and those of the browser or the site. Addresses are masked before
 * they are cut, so that a cut cannot leave part of a secret.
 */
#include "download/Failures.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "db/DayNumber.h"
#include "db/EngineCode.h"
#include "db/Numbers.h"
#include "db/TextUtil.h"
#include "download/BrowserRecords.h"
#include "download/NetErrors.h"
#include "download/SecretMask.h"

namespace {

// The table sizes the sentences name.
static_assert(kMaxTableRows == 50000 && kMaxTableBytes == std::size_t{64} << 20);

// Shared by two rows, since the tag "*F c=" comes with code -1 and with code -53.
constexpr std::string_view kMissingColumn =
    "the table lacks a required column: the header pattern of column entry N (after \"c=\") matched "
    "none of the table's header cells (the text involved)";

// Which engine a row is for.
enum class Engines { Both, Window, Helper };

// A failure by its text's beginning (tag) or, with an empty tag, by its code alone.
struct Sentence {
  int code;              // the code the row is for; 1 stands for every k > 0
  std::string_view tag;  // the text's beginning after blanks; "" matches by code
  Engines engines;
  std::string_view sentence;
  int opcode = -1;  // the opcode the row is for; -1: any
};

// Shared by the helper's two -1 rows, which are told apart by opcode, and the window's -51 row.
constexpr std::string_view kPageDidNotMatch = "the page did not match the pattern of OpMatchPageText or OpMatchPageHtml";

// Used by the table and also directly by DescribeFailure, which prints it for a failure that
// carries a cell.
constexpr std::string_view kCellDidNotRead = "a cell did not read by its column's value pattern (\"*P c=column,row\")";

// Used by the table when the step's own text is the blank-page mark, and by DescribeFailure when
// only the load error is.
constexpr std::string_view kBlankPageSentence =
    "a step led the page to about:blank, an empty page (a link to it, or the page's own script): there is "
    "nothing to read";

// NoAnswerText and UnfinishedText begin with these two tags; the -8 rows of the table and
// IsBrowserFault look for them. They separate a site that did not answer in full from an ordinary
// load time-out, which has the same code.
constexpr std::string_view kNoAnswer = "no answer:";
constexpr std::string_view kUnfinished = "did not end:";

// The one table of failures in words. Rows with a tag come first so that they win.
constexpr Sentence kSentences[] = {
    {-1, "line ", Engines::Both, "a step led to a line that the program does not have"},
    {-1, "v8c", Engines::Both, "the frame has no script context: the page or frame went away or has not loaded"},
    {-1, "UCMD", Engines::Both, "the page refused the command"},
    {-1, "*F c=", Engines::Both, kMissingColumn},
    {-53, "*F c=", Engines::Both, kMissingColumn},
    {-1, "frames seen:", Engines::Both,
     "no frame of the document where OpSelectFrame's path stopped has that name, address (\"~\") or "
     "markup (\"!\"); the text lists the frames it saw there"},
    {-1, "page status ", Engines::Both,
     "the page is an HTTP error page (its status in the text), not the page with the form OpSelectForm "
     "looks for; the text lists the forms it saw there"},
    {-1, "forms seen:", Engines::Both,
     "no form of the document has an address (its action as the browser resolves it) that OpSelectForm's "
     "pattern matches; the text lists the forms it saw there (name, id, address)"},
    {-1, "buttons seen:", Engines::Both,
     "no button of the current form has a name (or, without one, an id) and a value (or a button's text) "
     "that OpSubmitForm's button pattern matches; the text lists the buttons it saw there"},
    {-1, "lists seen:", Engines::Both,
     "OpSelectOption collected nothing: no drop-down list of its scope (the current form, or the document "
     "without one) has the name, or the id, its first field gives, or none of their options has a value and "
     "text that its patterns match; the text lists the lists it saw there (name, id)"},
    {-1, "tables seen:", Engines::Both,
     "no table of the document fits the step (its header rows, row and column counts, or header "
     "texts); the text gives how many tables the document has"},
    {-1, "mtr", Engines::Both, "the table has more than 50,000 rows, more than a table step reads"},
    {-1, "mtb", Engines::Both, "the table's text is larger than 64 MiB, more than a table step reads"},
    {-1, "mtc", Engines::Both, "the table has more than 200 columns, more than a table step reads"},
    {-1, "#eini", Engines::Helper,
     "the job's browser did not start (the text says why) or its first page did not load"},
    {-1, "{", Engines::Both, kCellDidNotRead},
    {-53, "{", Engines::Both, kCellDidNotRead},
    {-1, "*P c=", Engines::Both, kCellDidNotRead},
    {-1, "r<0", Engines::Both, "the negative row mode points before the table's first row"},
    {-1, "*T", Engines::Both, "the table has fewer rows than the caption rows the request moves"},
    {-1, "*MS", Engines::Both, "a row names an account item that the job does not download"},
    {-1, "*EXP", Engines::Both, "placeholders did not stop expanding: a value holds its own placeholder"},
    {-1, "o=0", Engines::Both, "OpExtractByRegex: the expression matched nothing on the page"},
    {-1, "js1", Engines::Both, "a group of sub-account items of more than one member cannot be downloaded"},
    {-1, "*HMC1", Engines::Both, "OpPeriodToDaily mode 5: a row is not dated the 1st or the 16th"},
    {-1, "#ccmerr", Engines::Both, "the browser refused to read its cookies"},
    {-1, "*SS-f=0", Engines::Both, "a collected row has no date"},
    {-1, "*SS-nod", Engines::Both, "a collected row has no date and the range is longer than one day"},
    {-7, "*SS(sd:", Engines::Both, "a collected row is dated outside the range that was downloaded"},
    {-52, "**D:", Engines::Helper,
     "a sub-account the program announced is stored for the account already (its name, value and "
     "sub-account name in the text)"},
    {-1, "*SS(", Engines::Both, "the date range is empty or starts after tomorrow"},
    {-1, "c-1", Engines::Both, "a number (value type c or C) did not read"},
    {-1, "m-2", Engines::Both, "value type m or M: the expression does not have exactly two groups"},
    {-1, "m-3", Engines::Both, "value type m or M: the third option character is neither empty nor \"a\""},
    {-1, "m-4", Engines::Both, "value type m or M: an amount did not read"},
    {-1, "m-5", Engines::Both, "a row without a date needs a conversion between unrelated currencies"},
    {-1, "m-6", Engines::Both, "value type m or M: the expression found nothing in the text"},
    {-1, "m-7", Engines::Both, "value type m or M: neither group is a currency"},
    {-1, "Error in regular expression \"", Engines::Both,
     "a pattern of the step does not compile (the text gives the pattern and why); zbedf refuses such a pattern "
     "where it stands in the program, so this one came from a placeholder"},
    {-1, "pattern stopped", Engines::Both,
     "the step's pattern tried too many ways to match its text and was stopped (the text gives its steps or "
     "seconds and the text's length): lazy groups before text that is not there, or repeats of groups that can "
     "match the same text, take time that grows faster than the text, and many alternatives tried at every "
     "place of a long text take long too; anchor the pattern, narrow its groups or let it start with text that "
     "is rare in the page"},
    {-1, "No element pos", Engines::Window,
     "a real mouse click (#sendclick) found no place on the screen for the element: the page does not show it "
     "(display: none, hidden, or not laid out), so a user could not click it either"},
    {-1, "invalid stoi argument", Engines::Both, "a number field of the argument is not a number"},
    {-1, "stoi argument out of range", Engines::Both, "a number field of the argument is out of range"},
    {-1, "the browser sent a reply larger than", Engines::Both,
     "what the step asked of the page was more than a job reads from its browser in one reply"},
    {-11, "the page did not answer within", Engines::Both,
     "the page's renderer, busy with the page's own work, did not answer the step's command in time"},
    {-8, kNoAnswer, Engines::Both,
     "the address did not answer within the load time-out: no page came, so there is none to read"},
    {-8, kUnfinished, Engines::Both,
     "an answer the page reads (a frame's document, or a request of the page's own script) did not come to an end "
     "within the load time-out: the page is not whole"},
    {-1, kBlankPage, Engines::Both, kBlankPageSentence},
    {-50, "tables not listed:", Engines::Helper,
     "the page's tables could not be listed: the page failed the call (its words in the text)"},
    {-1, "no web address:", Engines::Both,
     "the address to load is not a web address (http:// or https://) and the page's own address does not "
     "complete it: the account's site address may be empty or wrong"},
    {-1, "no host in the address:", Engines::Both,
     "the address to load names no host (the text shows it): the account's site address may be empty or "
     "incomplete"},
    {-6, "disk full:", Engines::Both,
     "the disk of the data folder is full (the text names the folder): the job's data could not be stored"},
    {-1, "capture refused", Engines::Both,
     "the captured answer was not shown: its body or the page made of it would pass 64 MiB, a CSV line has more "
     "than 16,384 fields, it was cut off (before its announced length, its last chunk or the end of its compressed "
     "stream), it could not be decoded or converted, or it did not come to an end in time (the text says which)"},

    {-1, kProgramUnreadable, Engines::Both,
     "the job's download program could not be read from the definitions file, which is damaged (the text names "
     "the file and the damage); restoring a backup of the statistics does not mend it: close Zembo Stats, move "
     "zembo.edf out of its folder and start Zembo Stats again, which puts the default definitions back"},

    {-2, "", Engines::Both, "the program has no such entry line"},
    {-4, "", Engines::Both, "the job was stopped"},
    {-6, "", Engines::Both, "a database error"},
    {-7, "", Engines::Both, "OpKeepRowsInRange removed every row: nothing of the range is on the page"},
    {-8, "", Engines::Both, "the page was still loading when the load time-out ran out"},
    {-9, "", Engines::Helper, "more sub-items follow (a level's OpReturn -9)"},
    {-10, "", Engines::Both, "a variable that does not exist, or an opcode this engine does not support"},
    {-11, "", Engines::Both, "the page did not answer a command in time"},
    {-12, "", Engines::Both, "no item of the account counts for download"},
    {-48, "", Engines::Window, "a browser method failed"},
    {-49, "", Engines::Both, "the page's renderer process or the whole browser ended"},
    {-50, "", Engines::Window,
     "a date variable of day 0, OpExtractByRegex mode 4 without a payout row, or OpPeriodToDaily mode 2 "
     "without exactly one row"},
    {-50, "", Engines::Helper,
     "a date variable with a negative day, OpPeriodToDaily mode 2 without exactly one row, or OpCaptureVariable "
     "mode 2 over an input of that name with an empty value"},
    {-1, "", Engines::Helper, kPageDidNotMatch, kOpMatchPageText},
    {-1, "", Engines::Helper, kPageDidNotMatch, kOpMatchPageHtml},
    {-1, "", Engines::Both, "the step failed: it found nothing, or its argument or the page was not as expected"},
    {-51, "", Engines::Window, kPageDidNotMatch},
    {-51, "", Engines::Helper, "OpPeriodToDaily for an item that has no account"},
    {-52, "", Engines::Both, "a row names an account that the job does not have, or two accounts"},
    {-53, "", Engines::Window, "a table failed after rows of it were built"},
    {1, "", Engines::Helper, "the value of the capture group or cell of that number did not read"},
};

// Compares addresses, not contents: only the kHelperDialect object itself counts as the helper,
// and a copy of it would be taken for the window.
bool ForEngine(Engines engines, const Dialect& dialect) {
  if (engines == Engines::Both) return true;
  return (engines == Engines::Helper) == (&dialect == &kHelperDialect);
}

// Removes spaces and tabs only; a text that begins with a line end keeps it and does not match a
// tag.
std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The text on one line: each run of line ends, tabs and spaces becomes one space, so the
// description stays the single last line of the job log that the account list shows.
std::string OneLine(std::string_view text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      // A run of blanks is only remembered here and written before the next visible character.
      // Blanks at the start are dropped because nothing was written yet, and those at the end
      // because nothing follows: " a\r\n b " gives "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// At most `points` code points of a text on one line, "..." after a cut.
std::string Cut(std::string_view raw, std::size_t points) {
  const std::string line = OneLine(raw);
  std::string cut = CutCodePoints(line, points);
  // Compared with the one-line form and not with `raw`, so blanks that were merely joined do not
  // count as a cut. The dots come on top of `points`.
  return cut.size() < line.size() ? cut + "..." : line;
}

// An address cut as Cut does, its secrets masked first: a cut leaves no part of one.
std::string CutAddress(std::string_view address, std::size_t points) {
  return Cut(SecretMask().Apply(std::string(address)), points);
}

// The text with the date of a row outside its range beside its day number (" *SS(sd:47481) "
// gives " *SS(sd:47481 = 2099-12-31) ").
std::string WithDate(std::string_view text) {
  constexpr std::string_view kTag = "*SS(sd:";
  const std::size_t at = text.find(kTag);
  // The tag counts only at the start, after blanks; a text that mentions it further on is returned
  // unchanged.
  if (at == std::string_view::npos || !TrimLeft(text.substr(0, at)).empty()) return std::string(text);
  const std::size_t from = at + kTag.size();
  int day = 0;
  const auto [end, ec] = std::from_chars(text.data() + from, text.data() + text.size(), day);
  if (ec != std::errc() || end == text.data() + from || *end != ')' || day == 0) return std::string(text);
  const std::size_t close = static_cast<std::size_t>(end - text.data());
  // `close` is the index of the ')', so the date goes between the number and the bracket and the
  // rest of the text is kept.
  return std::string(text.substr(0, close)) + " = " + FormatDate(day, "%Y-%m-%d") + std::string(text.substr(close));
}

}  // namespace

std::string FramesSeenText(const std::vector<std::pair<std::string, std::string>>& namesAndSources) {
  std::string out = "frames seen:";
  // The last character written tells the first entry from the later ones: ':' after the heading, a
  // quote after an entry. A frame without a name is shown by its address with "~" before it, so a
  // frame "menu" and a nameless one at a.htm give: frames seen: "menu", "~a.htm".
  for (const auto& [name, src] : namesAndSources)
    out += (out.back() == ':' ? " \"" : ", \"") + (name.empty() ? "~" + src : name) + "\"";
  if (namesAndSources.empty()) out += " none";
  return out;
}

// The beginning is the tag of a row in kSentences, which says that the text gives the number of
// tables.
std::string TablesSeenText(int count) { return "tables seen: " + std::to_string(count); }

// `count` is the number of forms in the document and may be larger than the list that was passed.
// With a status of 400 or more the text begins with "page status ", which selects another sentence
// in kSentences than "forms seen:" does.
std::string FormsSeenText(const std::vector<FormSeen>& forms, std::size_t count, int httpStatus) {
  constexpr std::size_t kListed = 8;
  std::string out = httpStatus >= 400 ? "page status " + std::to_string(httpStatus) + "; " : "";
  out += "forms seen:";
  const auto quoted = [](std::string_view text) { return "\"" + Cut(text, 100) + "\""; };
  for (std::size_t i = 0; i < forms.size() && i < kListed; ++i) {
    out += i == 0 ? " " : "; ";
    if (!forms[i].name.empty()) out += "name " + quoted(forms[i].name) + " ";
    if (!forms[i].id.empty()) out += "id " + quoted(forms[i].id) + " ";
    // The action is written even when it is empty, while name and id are left out then.
    out += "action \"" + CutAddress(forms[i].address, 100) + "\"";
  }
  // Decided by `count`, not by the list. With 12 forms of which 8 are listed, " (12 forms in all)"
  // follows.
  if (count == 0) out += " none";
  else if (count > std::min(forms.size(), kListed)) out += " (" + std::to_string(count) + " forms in all)";
  return out;
}

// Takes all controls of a form and lists those that KindOfButton recognises as buttons, eight at
// most.
std::string ButtonsSeenText(const std::vector<FormButton>& controls) {
  constexpr std::size_t kListed = 8;
  const auto quoted = [](std::string_view text) { return "\"" + Cut(text, 100) + "\""; };
  std::string out = "buttons seen:";
  std::size_t count = 0;
  for (const FormButton& b : controls) {
    const ButtonKind kind = KindOfButton(b);
    // The order of the two tests matters: a control that is no button must not raise `count`,
    // while buttons past the eighth still must, since the total at the end comes from it. Ten
    // buttons give eight entries and " (10 buttons in all)".
    if (kind == ButtonKind::None || ++count > kListed) continue;
    // Goes by `count` because skipped controls would make a loop index wrong for the first entry.
    out += count == 1 ? " " : "; ";
    if (!b.name.empty()) out += "name " + quoted(b.name) + " ";
    if (!b.id.empty()) out += "id " + quoted(b.id) + " ";
    // An image button is described by its picture's address and alternative text, the other kinds
    // by their value. The address is masked like any other.
    if (kind == ButtonKind::Image) {
      out += "src \"" + CutAddress(b.src, 100) + "\"";
      if (!b.alt.empty()) out += " alt " + quoted(b.alt);
    } else {
      out += "value " + quoted(ButtonValue(b));
    }
    if (b.disabled) out += " (disabled)";
  }
  if (count == 0) out += " none";
  else if (count > kListed) out += " (" + std::to_string(count) + " buttons in all)";
  return out;
}

std::string ListsSeenText(const std::vector<SelectList>& lists) {
  constexpr std::size_t kListed = 8;
  const auto quoted = [](std::string_view text) { return "\"" + Cut(text, 100) + "\""; };
  std::string out = "lists seen:";
  for (std::size_t i = 0; i < lists.size() && i < kListed; ++i) {
    // Each entry is built on its own first, so that a list with neither name nor id can be noticed
    // and named as such.
    std::string list;
    if (!lists[i].name.empty()) list += "name " + quoted(lists[i].name);
    if (!lists[i].id.empty()) list += (list.empty() ? "id " : " id ") + quoted(lists[i].id);
    out += (i == 0 ? " " : "; ") + (list.empty() ? "no name or id" : list);
  }
  // Here `lists` holds every list that was seen, so its size is the total; FormsSeenText needs a
  // separate count for that.
  if (lists.empty()) out += " none";
  else if (lists.size() > kListed) out += " (" + std::to_string(lists.size()) + " lists in all)";
  return out;
}

std::string FramesText(const std::vector<std::pair<std::string, std::string>>& addressesAndTexts) {
  // Frames after the sixteenth are left out without a note.
  constexpr std::size_t kFrames = 16;
  std::string out;
  for (std::size_t i = 0; i < addressesAndTexts.size() && i < kFrames; ++i) {
    const auto& [address, text] = addressesAndTexts[i];
    // The frame's text masked with the secret values of its address, which the line
    // shows masked.
    SecretMask mask;
    // A frame's text may repeat a secret from its own address, so the mask learns the values of
    // that address. It is made anew for each frame, so what one address holds does not mask the
    // text of another.
    for (const std::string& value : SecretValuesIn(address)) mask.Learn(value);
    const std::string masked = mask.empty() ? text : mask.Apply(text);
    // Cut by CutCodePoints and not by Cut, which would join the lines; the frame's text keeps its
    // line ends.
    const std::string cut = CutCodePoints(masked, 2000);
    out += "\r\n[frame " + CutAddress(address, 200) + "]\r\n" + cut + (cut.size() < masked.size() ? "..." : "");
  }
  return out;
}

// Begins with "line ", the tag of the first row of kSentences, and is meant for code -1.
std::string MissingLineText(int line, int from) {
  return "line " + std::to_string(line) + " not found (jump from line " + std::to_string(from) + ")";
}

// Looks for net errors first, then goes through kSentences in order. The net test has to come
// before the loop, because the general -1 row would otherwise take those texts.
std::string_view FailureSentence(int code, std::string_view text, const Dialect& dialect, int opcode) {
  // Positive codes share the rows with code 1. Only the helper has such a row, so code 3 gives its
  // sentence there, while the window falls through to the last return.
  const int key = code > 0 ? 1 : code;
  const std::string_view tagged = TrimLeft(text);
  // A page that did not load: the browser's error in words.
  if (key == -1 && tagged.starts_with("net::")) return NetErrorWords(tagged);
  for (const Sentence& s : kSentences) {
    // A row with an opcode fits only that opcode. For a helper failure of -1 without text,
    // OpMatchPageText gets its own sentence, and most other opcodes reach the general -1 row below
    // it.
    if (s.code != key || !ForEngine(s.engines, dialect) || (s.opcode >= 0 && s.opcode != opcode)) continue;
    // The first fit wins. A row with an empty tag takes whatever is left of its code, so a new row
    // with a tag must stand above it or it will not be reached.
    if (s.tag.empty() || tagged.starts_with(s.tag)) return s.sentence;
  }
  // For codes without a row for this engine, such as -48 in the helper.
  return "the step failed with this code";
}

// The beginning up to "within" is the tag of the -11 row in kSentences; the number of seconds may
// vary freely behind it.
std::string PageTimeoutText(int seconds) {
  return "the page did not answer within " + std::to_string(seconds) + " seconds";
}

// Gives the error back when it counts as a fault and an empty view when it does not. The result
// points into the argument's memory and must not outlive it.
std::string_view LoadFault(std::string_view loadError) {
  if (loadError == kBlankPage) return loadError;
  // A load stopped, one the program's own URL filter blocked, and an empty answer of an
  // HTTP error status are no faults.
  const std::string_view error = loadError.substr(0, loadError.find(' '));
  // Only the first word is compared, so words after the error name do not matter. Texts that do
  // not begin with "net::" are no load faults, which lets IsBrowserFault pass a step's failure
  // text through here as well.
  if (!error.starts_with("net::") || error == "net::ERR_ABORTED" || error == "net::ERR_BLOCKED_BY_CLIENT" ||
      error == "net::ERR_HTTP_RESPONSE_CODE_FAILURE")
    return {};
  return loadError;
}

// True when the failure comes from the browser, the connection or the site and not from what the
// step looked for.
bool IsBrowserFault(int code, std::string_view text, std::string_view loadError) {
  // A step that succeeded is no fault, even if its page carries a load error.
  if (code == 0) return false;
  if (code == kPageTimeoutCode || code == kBrowserGoneCode) return true;
  // Code -8 alone is not enough: a page that was merely still loading has the same code, and its
  // text begins with neither tag.
  if (code == -8 && (TrimLeft(text).starts_with(kNoAnswer) || TrimLeft(text).starts_with(kUnfinished))) return true;
  // Either source is enough: the step's own text, as when a navigation fails, or the error of the
  // page on which a later step failed.
  return !LoadFault(TrimLeft(text)).empty() || !LoadFault(loadError).empty();
}

namespace {

// A step that did not find what it looked for (or whose page command was not answered).
bool NotFound(int code) { return code == -1 || code == -7 || code == -51 || code == -53 || code > 0 || code == kPageTimeoutCode; }

// Must stay equal to the "capture refused" tag in kSentences. FetchTroubleText recognises an entry
// by it, and EndsRun looks for it in the step's text and in the trouble text.
constexpr std::string_view kCaptureRefused = "capture refused";
// FetchTroubleText writes these words and EndsRun searches the finished text for them, so changing
// them alters more than wording. They stand inside a sentence, hence the search with find there.
constexpr std::string_view kFailedRequest = "the browser's request for ";

// The reason phrase of an HTTP error status, for an answer that came without one (HTTP/2).
std::string_view ReasonPhrase(int status) {
  static constexpr std::pair<int, std::string_view> kPhrases[] = {
      {400, "Bad Request"},     {401, "Unauthorized"},          {403, "Forbidden"},
      {404, "Not Found"},       {405, "Method Not Allowed"},    {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},                   {408, "Request Timeout"},
      {409, "Conflict"},        {410, "Gone"},                  {429, "Too Many Requests"},
      {500, "Internal Server Error"},                           {501, "Not Implemented"},
      {502, "Bad Gateway"},     {503, "Service Unavailable"},   {504, "Gateway Timeout"}};
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return phrase;
  // An unlisted status gives an empty phrase, and the callers then print the number alone.
  return {};
}

}  // namespace

// Joins what went wrong while a document was fetched: first the answer to the document itself, if
// a status is given, then one entry for each failed request, separated by "; ". Without either the
// result is empty.
std::string FetchTroubleText(int status, std::string_view statusText, std::string_view address,
                             const std::vector<std::pair<std::string, std::string>>& failed) {
  std::string out;
  if (status > 0) {
    // The site's own phrase is preferred; a blank one is replaced by the standard phrase, so 404
    // without words still reads "404 Not Found".
    const std::string_view phrase = TrimLeft(statusText).empty() ? ReasonPhrase(status) : statusText;
    // Worded without kFailedRequest, so the status of the document alone does not make EndsRun end
    // the run; a failed request in the same text does.
    out = "the site answered " + std::to_string(status) + (phrase.empty() ? "" : " " + Cut(phrase, 100)) + " for " +
          CutAddress(address, 200);
  }
  for (const auto& [url, error] : failed) {
    if (!out.empty()) out += "; ";
    if (error.starts_with(kCaptureRefused)) {
      // Already a complete description, so it is masked and cut but gets no address or error words
      // added.
      out += Cut(SecretMask().Apply(error), 300);
    } else if (error.starts_with("HTTP ")) {
      // "HTTP 503 Service Unavailable": the site's answer to a page script's request.
      std::size_t used = 0;
      // Skips the five characters of "HTTP ". For "HTTP 503 Service Unavailable" the number takes
      // three more, and the phrase is read from index 8 on.
      const std::int64_t code = ParseInt64Prefix(std::string_view(error).substr(5), &used);
      const std::string_view text = TrimLeft(std::string_view(error).substr(5 + used));
      const std::string_view phrase = text.empty() ? ReasonPhrase(static_cast<int>(code)) : text;
      out += "the site answered " + std::to_string(code) + (phrase.empty() ? "" : " " + Cut(phrase, 100)) + " to " +
             std::string(kFailedRequest) + CutAddress(url, 200);
    } else {
      // Everything else is taken as a browser error: its meaning in words comes first, the raw
      // name in brackets after it.
      out += std::string(kFailedRequest) + CutAddress(url, 200) + " failed: " + std::string(NetErrorWords(error)) +
             " (" + Cut(error, 100) + ")";
    }
  }
  return out;
}

// Decides whether a failed step ends the whole run. One cause is enough: a cell that did not read,
// a refused capture, a step that found nothing while requests of the page had failed, a browser
// fault, or a program that could not be read.
bool EndsRun(int code, std::string_view text, std::string_view loadError, std::string_view cell,
             std::string_view trouble) {
  // A refused capture is a broken answer: the step that met it (a navigation whose page
  // or a part of it was refused), or one that then missed what it would have shown.
  const bool refused = TrimLeft(text).starts_with(kCaptureRefused);
  // Trouble alone does not end a run; the step must also have failed by not finding something.
  // Code -1 with a failed request ends it, code -6 with the same trouble does not do so on that
  // ground.
  const bool missed = NotFound(code) && (trouble.find(kCaptureRefused) != std::string_view::npos ||
                                         trouble.find(kFailedRequest) != std::string_view::npos);
  // Code 0 comes first, so a step that succeeded goes on whatever trouble its page had.
  return code != 0 && (!cell.empty() || refused || missed || IsBrowserFault(code, text, loadError) ||
                       TrimLeft(text).starts_with(kProgramUnreadable));
}

std::string NoAnswerText(std::string_view address) {
  return std::string(kNoAnswer) + " " + CutAddress(address, 200);
}

std::string UnfinishedText(std::string_view address) {
  return std::string(kUnfinished) + " " + CutAddress(address, 200);
}

// Masked and then cut to 200 code points without dots. The beginning is the tag of the row in
// kSentences that explains an address which is not a web address.
std::string UnusableAddressText(std::string_view address) {
  return "no web address: \"" + CutCodePoints(SecretMask().Apply(std::string(address)), 200) + "\"";
}

// Same form as UnusableAddressText, with the tag of the row for an address that names no host.
std::string NoHostText(std::string_view address) {
  return "no host in the address: \"" + CutCodePoints(SecretMask().Apply(std::string(address)), 200) + "\"";
}

// Expects one address per line and lists the first three; further ones are not mentioned. The
// beginning is no tag of kSentences, so code -8 with this text gets the general time-out sentence.
std::string StillLoadingText(std::string_view pendingUrls) {
  constexpr int kListed = 3;
  std::string out = "still loading:";
  int listed = 0;
  for (std::size_t at = 0; at < pendingUrls.size() && listed < kListed;) {
    // Splits at either line-end character, so "\r\n" leaves an empty piece between two addresses;
    // the test on `url` keeps such a piece from being listed or counted.
    std::size_t end = pendingUrls.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = pendingUrls.size();
    const std::string url = CutAddress(pendingUrls.substr(at, end - at), 200);
    // `listed` grows only when an address is written, so it sets the separator, stops the loop and
    // tells below whether there was any.
    if (!url.empty()) out += (listed++ == 0 ? " " : ", ") + url;
    at = end + 1;
  }
  if (listed == 0) out += " nothing the browser names";
  return out;
}

std::string DescribeFailure(const FailureInfo& failure, const Dialect& dialect, const SecretMask* mask) {
  // The line's texts are masked as one text: a secret value one of them holds (an
  // address in the step's text) goes in the others too.
  std::optional<SecretMask> lineMask;
  // Works on a copy, so the values learned from this failure do not stay in the caller's mask. All
  // five texts are read before the first one is written, because a secret found in the last may
  // also stand in the first.
  if (mask) {
    lineMask.emplace(*mask);
    for (const std::string* text : {&failure.text, &failure.involved, &failure.loadError, &failure.cell, &failure.trouble})
      for (const std::string& value : SecretValuesIn(*text)) lineMask->Learn(value);
  }
  // Without a mask from the caller the texts pass unchanged.
  const auto masked = [&lineMask](const std::string& text) { return lineMask ? lineMask->Apply(text) : text; };
  std::string out(kFailureMark);
  // A negative line means that the failure belongs to no program line; the description then begins
  // with the code.
  if (failure.line >= 0) {
    out += "line " + std::to_string(failure.line);
    const std::string_view name = OpcodeName(failure.opcode);
    if (!name.empty()) out += " (" + std::string(name) + ")";
    out += ", ";
  }
  out += "code " + std::to_string(failure.code);
  // Masked first and cut last: a cut before the masking could leave part of a secret that the mask
  // no longer recognises.
  if (!failure.text.empty()) out += " \"" + Cut(WithDate(masked(failure.text)), 300) + "\"";
  out += ": ";
  // On the browser's load-error page (or about:blank) what a step looked for is not
  // there, and a page command is not answered while the page is replaced, because of the
  // page's error; a navigation's own failure (a refused certificate or capture, an
  // address that is none) and the codes that name their own cause (a stop, a lost
  // browser, ...) say their own. A cell that did not read says so, whatever the table's
  // text began with (a table before it that lacked a column).
  constexpr int kOpNavigate = 0;
  const int c = failure.code;
  const bool notFound = NotFound(c);
  // The three choices go from the most specific cause to the most general: the cell, then the
  // step's own sentence, then the page's load error. The load error replaces the sentence only for
  // a step other than a navigation that did not find what it looked for.
  if (!failure.cell.empty()) {
    out += kCellDidNotRead;
  } else if (failure.loadError.empty() || failure.opcode == kOpNavigate || !notFound) {
    out += FailureSentence(failure.code, failure.text, dialect, failure.opcode);
  } else if (failure.loadError == kBlankPage)
    out += kBlankPageSentence;
  else
    out += LoadErrorSentence(OneLine(failure.loadError));
  // What the document fetched that went wrong explains why the step found nothing.
  if (failure.cell.empty() && notFound && failure.opcode != kOpNavigate && !failure.trouble.empty())
    out += ": " + masked(OneLine(failure.trouble));
  // The details of the cell follow its sentence. The trouble text is left out in this case, since
  // the cell already names the cause.
  if (!failure.cell.empty()) out += ": " + OneLine(failure.cell);
  // What ended the browser comes first of all that follows: it explains the rest.
  if (!failure.browserEnd.empty()) out += ": " + OneLine(failure.browserEnd);
  out += ".";
  // Stands after the full stop as a sentence of its own and is masked and cut like the failure
  // text.
  if (!failure.involved.empty()) out += " Text involved: \"" + Cut(masked(failure.involved), 300) + "\"";
  return out;
}

// Reads back the code that DescribeFailure wrote. It gives 0 when the text lacks the mark, has no
// "code " or has no number behind it, so 0 means that no failure was described.
int DescribedFailureCode(std::string_view description) {
  if (!description.starts_with(kFailureMark)) return 0;
  // The first "code " is the right one because DescribeFailure writes the number before the
  // failure text and the sentence, which may contain the same word.
  const std::size_t at = description.find("code ");
  if (at == std::string_view::npos) return 0;
  const std::string_view number = description.substr(at + 5);
  int code = 0;
  // Takes a leading minus and stops at the first character that is no digit: "-53: a table" gives
  // -53. If nothing can be read, `code` keeps its 0.
  std::from_chars(number.data(), number.data() + number.size(), code);
  return code;
}

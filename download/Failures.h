#pragma once
// Failures in words, for both engines. Beside the code and text a failing step leaves
// where they are stored, a failed job's log and error result carry one plain sentence
// for the failure (from the one table in Failures.cpp: by the text's tag where the
// code alone says little, else by the code in the engine's dialect), the line and
// opcode that failed, and the page or cell text involved (the caller masks secrets).
// The description begins with kFailureMark, by which the account list finds it in the
// job's log whatever lines follow it there.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "download/Dialect.h"
#include "download/FormButtons.h"
#include "download/SelectLists.h"

// How many trace lines a failed job's log or snapshot keeps.
inline constexpr std::size_t kFailureTraceLines = 40;

// How every failure description begins.
inline constexpr std::string_view kFailureMark = "Failed: ";

// The text of a jump to a line the program does not have (the run fails with -1).
std::string MissingLineText(int line, int from);

// The failure texts of what a step saw where the page did not have what it asked for:
// the frames of the document where OpSelectFrame stopped, each by its name or, without
// one, by "~" and its src as the step would select it ("frames seen: \"main\",
// \"~/a.html\"", "frames seen: none"), and the number of tables of the document a
// table step searched ("tables seen: 3").
std::string FramesSeenText(const std::vector<std::pair<std::string, std::string>>& namesAndSources);
std::string TablesSeenText(int count);

// The failure text of OpSelectForm when no form of the document fits: its forms, each by
// its name and id (when it has them) and its address as the step matched it ("forms
// seen: name \"login\" action \"http://h/login\"; id \"s\" action \"http://h/find\"",
// at most 8 of the document's `count`, each text cut to 100 characters; "forms seen:
// none"), after the HTTP status of a document that is an error page ("page status 404;
// forms seen: none"; httpStatus 0 when unknown).
struct FormSeen {
  std::string name, id, address;
};
std::string FormsSeenText(const std::vector<FormSeen>& forms, std::size_t count, int httpStatus);

// The failure text of OpSubmitForm when no button of the form fits: its buttons and
// images (FormButtons.h), each by its name and id when it has them and the text its
// value part was matched against, an image also by its alt text when it has one, a
// disabled one marked ("buttons seen: name \"go\" value \"Log in\" (disabled); id \"send\"
// value \"Send\"; name \"img\" src \"http://h/go.png\" alt \"Go\"", at most 8, each text cut
// to 100 characters; "buttons seen: none").
std::string ButtonsSeenText(const std::vector<FormButton>& controls);

// The failure text of OpSelectOption when it collected nothing: the lists of its scope
// (SelectLists.h), each by its name and id when it has them ("lists seen: name \"sub\"
// id \"sub\"; id \"site\"; no name or id", at most 8, each text cut to 100 characters;
// "lists seen: none").
std::string ListsSeenText(const std::vector<SelectList>& lists);

// The text of the frames of the document a page-text step read, for the text involved
// in its failure (a sign-in inside a frame shows the frame's complaint): for each frame
// "\r\n[frame <address>]\r\n<text>", at most 16 frames, each text cut to 2,000
// characters.
std::string FramesText(const std::vector<std::pair<std::string, std::string>>& addressesAndTexts);
// The step whose failure, when it ends the run, shows the frames' text after the page's.
inline constexpr int kOpMatchPageText = 13;
inline constexpr int kOpMatchPageHtml = 18;

// The sentence of a failure code and text (of a step of that opcode, -1 when unknown); a
// generic one for a code the table lacks. A text that is the browser's network error
// ("net::ERR_...") gives the error in words (NetErrors.h).
std::string_view FailureSentence(int code, std::string_view text, const Dialect& dialect, int opcode = -1);

// The failure text of a page call that the page did not answer in time (code
// kPageTimeoutCode): "the page did not answer within 30 seconds".
std::string PageTimeoutText(int seconds);

// The codes of a page call that timed out, and of a page whose renderer or browser ended.
inline constexpr int kPageTimeoutCode = -11;
inline constexpr int kBrowserGoneCode = -49;

// A failure that is no answer of the site but a fault of the browser or the page: a page
// call that timed out (-11), a renderer or browser that ended (-49), a load whose address
// never answered (-8 with NoAnswerText: no page came, so there is none to read), a top
// document whose load failed (the step's text is the browser's error and the address,
// "net::ERR_... <address>") or that a step led to about:blank (the text kBlankPage), or
// any failure of a step while the document it acts on is the browser's error page of
// such a load or about:blank (`loadError`, "<error text> <address>"), or a load whose
// page reads an answer that never came to an end (-8 with UnfinishedText: a frame's
// document or its script's request; the page is not whole). An empty answer of an HTTP
// error status (net::ERR_HTTP_RESPONSE_CODE_FAILURE) is the site's answer, and a load
// the program's URL filter blocked (net::ERR_BLOCKED_BY_CLIENT) its own doing: no
// faults. A load still waiting for other parts of a page that came (-8 "still loading:
// ...", its styles, pictures or scripts) is no fault either: the page may be read.
bool IsBrowserFault(int code, std::string_view text, std::string_view loadError);

// The failure text of a job whose download program does not read from zembo.edf: this,
// then the file and the damage (UnreadableProgramText); its sentence gives the remedy.
inline constexpr std::string_view kProgramUnreadable = "the download program does not read:";

// A failure that ends the run whatever the line's failure step says, and the job with it
// (also in the pass for tomorrow): a fault of the browser or the page (IsBrowserFault),
// a statistics table cell that did not read (`cell`, where it stands, is not empty), or
// a refused capture: the step that met it (its text "capture refused: ...", a
// navigation whose page or a part of it was refused), or a step that did not find what
// it looked for in a document whose content the browser failed to fetch or the program
// refused (`trouble`, FetchTroubleText, names such a request; a status alone is the
// site's answer): a broken answer, never the site's "no data"; or a program that does
// not read.
bool EndsRun(int code, std::string_view text, std::string_view loadError, std::string_view cell,
             std::string_view trouble = {});

// The load error of a document ("<error text> <address>", as the engines keep it) when it
// is such a fault; empty otherwise.
std::string_view LoadFault(std::string_view loadError);

// The load error of a top document that a step led to about:blank (a link to it, or the
// page's own script), and the failure text of the step that led there.
inline constexpr std::string_view kBlankPage = "about:blank";

// The failure text of a load whose address never answered (no response came for the
// document, within the load time-out): "no answer: http://h/report" (cut to 200
// characters).
std::string NoAnswerText(std::string_view address);

// The failure text of a load whose page reads an answer (a frame's document, a request
// of the page's own script) that did not come to an end within the load time-out:
// "did not end: http://h/report.csv" (cut to 200 characters).
std::string UnfinishedText(std::string_view address);

// The failure text of a navigation to an address that is not a web address and that the
// current page does not complete (an empty site address): "no web address: \"/login\"".
std::string UnusableAddressText(std::string_view address);

// The failure text of a web address without a host (a site address of "http://"):
// "no host in the address: \"http:///login\"".
std::string NoHostText(std::string_view address);

// The failure text of a load that did not end in time, naming what it still waited for
// (the addresses, one a line, as the engines list their requests in flight): "still
// loading: http://h/a, http://h/b" (at most three, each cut to 200 characters).
std::string StillLoadingText(std::string_view pendingUrls);

// What went wrong with what the document a step acts on fetched, for the line of a
// step that did not find what it looked for there: the document's own answer of an
// HTTP error status ("the site answered 403 Forbidden for http://h/report"; status 0:
// none), then each request of it that the browser failed, by its address and error
// ("the browser's request for http://h/data.csv failed: the connection was reset
// (net::ERR_CONNECTION_RESET)") or a refused capture's own words, "; " between them;
// empty when nothing went wrong. Addresses are cut to 200 characters, secrets masked.
std::string FetchTroubleText(int status, std::string_view statusText, std::string_view address,
                             const std::vector<std::pair<std::string, std::string>>& failed);

class SecretMask;

// What ended a job, as the engines know it.
struct FailureInfo {
  int code = 0;
  std::string text;      // the step's own failure text
  int line = -1;         // the program line; -1 when the failure was not on a line
  int opcode = -1;       // its opcode; -1 when unknown
  std::string involved;  // the cell or page text involved (masked), may be empty
  std::string browserEnd;  // why the job ended its browser (its memory ceiling); may be empty
  // "<error text> <address>" when the step failed on the browser's load-error page (the
  // top document, or the frame OpSelectFrame chose), kBlankPage on about:blank; may be
  // empty.
  std::string loadError;
  // Where the failing table cell of `involved` stands: its row's day (or table row) and
  // its column ("the cell of 2026-03-02 under "Raw clicks" (column entry 1,
  // {{!rawHits:i}})"); may be empty.
  std::string cell;
  // What went wrong with what that document fetched (FetchTroubleText); may be empty.
  std::string trouble{};
};

// One line: "Failed: line 602 (OpReadStatistics), code -1 "*F c=0": <sentence>[: <cell>][:
// <browser end>]. Text involved: "<involved>"" (the step's text and the involved text cut
// to 300 characters each: a browser that did not start names its profile and its holder).
// On a load-error page (or about:blank) the sentence of a step other than OpNavigate that
// did not find what it looked for (-1, -7, -51, -53, k > 0) or whose page command was not
// answered (-11) is the page's error in words, its error text and address
// (LoadErrorSentence); elsewhere, such a step's sentence is followed by what went wrong
// with what the document fetched (`trouble`). A failure with a cell gives the cell's
// sentence. A row outside its
// range has its date beside its day number ("*SS(sd:47481 = 2099-12-31)"). With `mask`,
// the step's text and the text involved are masked before they are cut, so that a cut
// leaves no part of a secret (the caller masks the whole line as well).
std::string DescribeFailure(const FailureInfo& failure, const Dialect& dialect, const SecretMask* mask = nullptr);

// The code a description of DescribeFailure names ("Failed: line 15 (OpMatchPageText),
// code -51 ..." gives -51); 0 for any other text.
int DescribedFailureCode(std::string_view description);

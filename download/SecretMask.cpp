#include "download/SecretMask.h"

#include <algorithm>
#include <unordered_set>

#include "db/Base64.h"
#include "db/TextUtil.h"
#include "download/DataAddresses.h"
#include "download/SecretMatcher.h"
#include "download/SecretPlaces.h"
#include "download/TextEscapes.h"

namespace {

// How deep data: addresses inside data: addresses are read.
constexpr int kMaxDataDepth = 2;
// How many times a text's character references are decoded in turn: "&amp;amp;eacute;"
// needs three.
constexpr std::size_t kMaxReferenceDecodings = 4;
// A secret value a text holds is masked elsewhere too, as a whole token, from three
// characters on ("?token=abc12" masks the page's "abc12"), unless it is a flag that
// holds no secret ("?session=true"): a value of one or two characters ("?auth=1") would
// mask every such number of a line ("code -1").
constexpr std::size_t kShortestRepeatedValue = 3;
bool IsFlagWord(std::string_view value) {
  for (const std::string_view flag : {"true", "false", "yes", "no", "on", "off", "null", "none"})
    if (EqualsNoCase(value, flag)) return true;
  return false;
}

// Rule 1: the secret values a text holds where they stand, also in its data: addresses.
void CollectSecretValues(std::string_view text, std::vector<std::string>& values, int depth) {
  for (const SecretPlace& place : FindSecretPlaces(text)) {
    if (!place.secret) continue;
    for (std::string& value : ShownValues(place))
      if (CountCodePoints(value) >= kShortestRepeatedValue && !IsFlagWord(value)) values.push_back(std::move(value));
  }
  if (depth == kMaxDataDepth) return;
  for (const DataPayload& data : FindDataPayloads(text)) CollectSecretValues(data.bytes, values, depth + 1);
}

// The text with each span (overlapping ones as one) replaced by the mask.
std::string MaskSpans(std::string text, std::vector<TextSpan> spans, const std::string& mask) {
  if (spans.empty()) return text;
  std::sort(spans.begin(), spans.end());
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < spans.size();) {
    auto [from, to] = spans[i];
    for (++i; i < spans.size() && spans[i].first < to; ++i) to = std::max(to, spans[i].second);
    out.append(text, copied, from - copied);
    out += mask;
    copied = to;
  }
  out.append(text, copied);
  return out;
}

// Rule 4: where the secrets stand whole in a text, in any of their forms. They are
// looked for in the text as it stands and with its escapes read, and the same in the
// text with its character references decoded, once and again (text escaped again); a
// secret found in a decoded copy masks the bytes it came from.
std::vector<TextSpan> SecretSpans(std::string_view text, const SecretMatcher& matcher) {
  std::vector<TextSpan> spans;
  std::vector<DecodedText> levels;
  levels.reserve(kMaxReferenceDecodings);
  for (std::string_view level = text;;) {
    std::vector<TextSpan> found = matcher.Find(level);
    if (level.find('%') != std::string_view::npos || level.find('\\') != std::string_view::npos) {
      const DecodedText unescaped = ReadEscapes(level);
      for (const TextSpan& span : matcher.Find(unescaped.text())) found.push_back(unescaped.Source(span));
    }
    for (TextSpan span : found) {
      for (auto it = levels.rbegin(); it != levels.rend(); ++it) span = it->Source(span);
      spans.push_back(span);
    }
    if (levels.size() == kMaxReferenceDecodings || level.find('&') == std::string_view::npos) break;
    DecodedText next = ReadCharacterReferences(level);
    if (!next.decoded()) break;
    levels.push_back(std::move(next));
    level = levels.back().text();
  }
  return spans;
}

std::string Masked(std::string text, const SecretMatcher& matcher, bool anySecret, const std::string& mask,
                   int depth) {
  // Rule 2: what data: addresses hold.
  if (depth < kMaxDataDepth) {
    std::vector<TextSpan> spans;
    std::vector<std::string> encoded;
    for (const DataPayload& data : FindDataPayloads(text)) {
      const std::string masked = Masked(data.bytes, matcher, anySecret, mask, depth + 1);
      if (masked == data.bytes) continue;
      spans.push_back(data.base64);
      encoded.push_back(Base64EncodeToString(masked.data(), masked.size()));
    }
    for (std::size_t i = spans.size(); i-- > 0;)
      text.replace(spans[i].first, spans[i].second - spans[i].first, encoded[i]);
  }
  // Rule 3: secret places.
  std::vector<TextSpan> places;
  for (const SecretPlace& place : FindSecretPlaces(text)) places.push_back(place.span);
  text = MaskSpans(std::move(text), std::move(places), mask);
  // Rule 4: the secrets wherever else they stand.
  if (!anySecret) return text;
  std::vector<TextSpan> spans = SecretSpans(text, matcher);
  return MaskSpans(std::move(text), std::move(spans), mask);
}

}  // namespace

SecretMask::SecretMask(const std::vector<std::string>& secrets, std::string mask) : mask_(std::move(mask)) {
  for (const auto& s : secrets) Add(s);
}

namespace {

bool AddOnce(std::vector<std::string>& list, std::string_view text) {
  if (text.empty() || std::find(list.begin(), list.end(), text) != list.end()) return false;
  list.emplace_back(text);
  return true;
}

}  // namespace

bool SecretMask::Add(std::string_view secret) { return AddOnce(secrets_, secret); }

bool SecretMask::Learn(std::string_view value) { return AddOnce(learned_, value); }

std::string SecretMask::Apply(std::string text) const {
  std::vector<std::string> learned = learned_;
  CollectSecretValues(text, learned, 0);
  // Rule 5: a learned number or date is a secret only where it stands as a value.
  std::unordered_set<std::string_view> seen(secrets_.begin(), secrets_.end());
  std::vector<std::string> secrets = secrets_, values;
  for (const std::string& s : learned)
    if (seen.insert(s).second) (ReadsAsNumberOrDate(s) ? values : secrets).push_back(s);
  const SecretMatcher matcher(secrets, values);
  return Masked(std::move(text), matcher, !secrets.empty() || !values.empty(), mask_, 0);
}

std::vector<std::string> SecretValuesIn(std::string_view text) {
  std::vector<std::string> values;
  CollectSecretValues(text, values, 0);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

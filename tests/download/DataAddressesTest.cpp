// The data: addresses of a text that hold Base64: where their Base64 stands and what it
// decodes to.
#include <gtest/gtest.h>

#include <string>

#include "download/DataAddresses.h"

namespace {

TEST(DataAddresses, TheBase64OfDataAddresses) {
  struct Case {
    std::string text;
    std::vector<std::string> payloads;  // what each decodes to
    std::vector<std::string> base64;    // the text of each
  };
  const Case cases[] = {
      {"data:text/plain;base64,SGk=", {"Hi"}, {"SGk="}},
      {"<img src=\"data:text/plain; charset=utf-8;base64,SGk=\">", {"Hi"}, {"SGk="}},  // a blank in its type
      {"DATA:text/plain;BASE64,SGk rest", {"Hi"}, {"SGk"}},                            // padding left out
      {"<img src=\"data:image/png;base64,SG\r\n\tk=\">", {"Hi"}, {"SG\r\n\tk="}},       // breaks in an attribute
      {"data:image/png;base64,SG\r\nk= text", {"H"}, {"SG"}},                           // elsewhere a break ends it
      {"<img src='data:image/png;base64,SG\nk=", {"H"}, {"SG"}},                        // an attribute never closed
      {"data:text/html;base64,SG%0D%0Ak=", {"Hi"}, {"SG%0D%0Ak="}},                     // as a frame reports it
      {"data:a;base64,SGk= data:b;base64,WW8=", {"Hi", "Yo"}, {"SGk=", "WW8="}},
      {"data:text/plain,Hi data:text/plain;base64 ,SGk=", {}, {}},                      // no Base64
      {"data:text/\"plain;base64,SGk= data:text/\nplain;base64,SGk=", {}, {}},          // a quote, a break
      {"data:text/plain;base64,S", {}, {}},                                             // does not decode
  };
  for (const Case& c : cases) {
    const std::vector<DataPayload> found = FindDataPayloads(c.text);
    std::vector<std::string> payloads, base64;
    for (const DataPayload& d : found) {
      payloads.push_back(d.bytes);
      base64.push_back(c.text.substr(d.base64.first, d.base64.second - d.base64.first));
    }
    EXPECT_EQ(payloads, c.payloads) << c.text;
    EXPECT_EQ(base64, c.base64) << c.text;
  }
}

}  // namespace

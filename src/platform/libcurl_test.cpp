/*
 * Checks the three cases of curl_error: an empty buffer, a distinct detail used as the cause, and
 * a detail equal to the code's text.
 */
#include "platform/libcurl.h"

#include <gtest/gtest.h>

namespace corvalen::platform {
namespace {

TEST(CurlError, TheCodesTextWithTheBuffersDetailAsItsCause) {
  EXPECT_EQ(curl_error(CURLE_COULDNT_CONNECT, "").text(), "Couldn't connect to server");
  EXPECT_EQ(curl_error(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9").text(),
            "Couldn't connect to server: Failed to connect to 127.0.0.1 port 9");
  // The detail matches the code's text, so it is not repeated as a cause.
  EXPECT_EQ(curl_error(CURLE_COULDNT_CONNECT, "Couldn't connect to server").text(), "Couldn't connect to server");
}

}  // namespace
}  // namespace corvalen::platform

// SPDX-License-Identifier: Apache-2.0
#include "url.h"

#include <gtest/gtest.h>

namespace {

using transfer::parseUrl;
using transfer::sameServer;
using transfer::shown;

TEST(DownloadUrl, IsTakenApart) {
  const auto url = parseUrl("https://a%40b:c%2Fd@host.example:8443/tv/?q#f");

  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "host.example");
  EXPECT_EQ(url->port, "8443");
  EXPECT_EQ(url->user, "a@b");
  EXPECT_EQ(url->password, "c/d");
  EXPECT_EQ(url->text, "https://host.example:8443/tv/?q#f");
}

TEST(DownloadUrl, HasThePortOfItsScheme) {
  EXPECT_EQ(parseUrl("https://h/")->port, "443");
  EXPECT_EQ(parseUrl("http://h/")->port, "80");
}

TEST(DownloadUrl, IsNotWhatIsNoAddress) {
  for (const char* text :
       {"", "http://", "http://h/a b", "http://h/\r\nx", "http://user:pa/ss@h/", "http://[h"}) {
    EXPECT_FALSE(parseUrl(text)) << text;
    EXPECT_EQ(shown(text), "an address that is not valid") << text;
  }
}

TEST(DownloadUrl, IsShownWithoutWhatIsSecret) {
  EXPECT_EQ(shown("https://user:secret@h:444/a/b?token=1#part"), "https://h:444/a/b");
  EXPECT_EQ(shown("https://user@h/"), "https://h/");
  EXPECT_EQ(shown("imap://user;auth=x:p@h/"), "imap://h/");
  EXPECT_EQ(shown("file:///tmp/x"), "file:///tmp/x");
}

TEST(DownloadUrl, IsOfTheSameServerByNamePortAndScheme) {
  EXPECT_TRUE(sameServer("https://h/a", "https://u:p@h:443/b"));
  EXPECT_FALSE(sameServer("https://h/a", "http://h/a"));
  EXPECT_FALSE(sameServer("https://h:80/a", "http://h/a"));
  EXPECT_FALSE(sameServer("https://h/a", "https://h:444/a"));
  EXPECT_FALSE(sameServer("https://h/a", "https://g/a"));
  EXPECT_FALSE(sameServer("nonsense://", "nonsense://"));
}

}  // namespace

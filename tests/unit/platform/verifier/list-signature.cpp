// SPDX-License-Identifier: Apache-2.0
#include "list-signature.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>

#include "signed-package.h"
#include "temporary-place.h"

namespace {

using fwpackage::Kind;
using fwpackage::Statements;
using fwpackage::Verdict;

// The key of RFC 8032's first test, which is nobody's secret.
constexpr char kKnownPem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
    "-----END PRIVATE KEY-----\n";
constexpr char kList[] = "the list\n";

fwpack::SigningKey listKey() {
  const std::string text = kKnownPem;
  secret::Secret pem(text.size());
  std::copy(text.begin(), text.end(), pem.data());
  return fwpack::SigningKey(pem, "the known key");
}

Statements listStatements() {
  return {Kind::ReleaseList, "releases", "", "7", ""};
}

class ListSignature : public TemporaryPlace {
 protected:
  static std::string signatureOf(const Statements& statements = listStatements(),
                                 const fwpack::SigningKey& key = listKey()) {
    return signedFile(kList, key, statements).substr(sizeof kList - 1);
  }
  Verdict verdict(const std::string& list, const std::string& signature) const {
    write("keys/maker.pem", publicPem(listKey()));
    return fwpackage::checkListSignature(list, signature, fwpackage::trustIn(path("keys"))).verdict;
  }
};

std::string inHex(const std::string& bytes) {
  return fwpackage::toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST_F(ListSignature, IsLaidOutAsTheFormatSays) {
  const std::string file = signatureOf();

  ASSERT_EQ(file.size(), 534U);
  EXPECT_EQ(file.substr(0, 10), "FWSIGNED\x02\x02");
  EXPECT_EQ(inHex(file.substr(10, 8)), "06e3fd8fda29bb60");
  EXPECT_EQ(inHex(file.substr(18, 4)), "40000400");
  EXPECT_EQ(file.substr(22, 13), std::string("\x08releases\0\x01"
                                             "7\0",
                                             13));
  EXPECT_EQ(file.substr(35, 435), std::string(435, '\0'));
  EXPECT_EQ(inHex(file.substr(470)),
            "eead9d72a09ecd84e50d26c54b9d1229b7f633cda0b9d78db869afc6dcb795c9"
            "3a740fbd184dc2642dd0562c088942f9eff134ffaaeb9bd63475be3ee5f8df05");
}

TEST_F(ListSignature, IsValidForItsListAlone) {
  EXPECT_EQ(verdict(kList, signatureOf()), Verdict::Valid);
  EXPECT_EQ(verdict("the list", signatureOf()), Verdict::WrongSignature);
  EXPECT_EQ(verdict("the lisu\n", signatureOf()), Verdict::WrongSignature);
  EXPECT_EQ(verdict("", signatureOf()), Verdict::WrongSignature);
}

TEST_F(ListSignature, HoldsNoByteThatCanBeChanged) {
  const std::string good = signatureOf();
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string changed = good;
    changed[at] = static_cast<char>(changed[at] ^ 1);

    EXPECT_NE(verdict(kList, changed), Verdict::Valid) << at;
  }
}

TEST_F(ListSignature, HasJustItsSize) {
  EXPECT_EQ(verdict(kList, ""), Verdict::NoTrailer);
  EXPECT_EQ(verdict(kList, signatureOf() + "x"), Verdict::NoTrailer);
  EXPECT_EQ(verdict(kList, signatureOf().substr(1)), Verdict::NoTrailer);
}

TEST_F(ListSignature, IsNoneOfAnotherKind) {
  Statements statements = listStatements();
  for (const Kind kind : {Kind::UsbPackage, Kind::ExtensionPackage, Kind::Image}) {
    statements.kind = kind;

    EXPECT_EQ(verdict(kList, signatureOf(statements)), Verdict::OtherKind);
  }
  statements = listStatements();
  statements.name = "tunerfw";
  EXPECT_EQ(verdict(kList, signatureOf(statements)), Verdict::OtherName);
}

TEST_F(ListSignature, NeedsAKnownKey) {
  EXPECT_EQ(verdict(kList, signatureOf(listStatements(), testSigningKey("ed25519"))), Verdict::UnknownKey);
}

}  // namespace

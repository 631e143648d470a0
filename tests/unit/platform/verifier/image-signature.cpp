// SPDX-License-Identifier: Apache-2.0
#include "image-signature.h"

#include <fcntl.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "file-descriptor.h"
#include "signed-package.h"
#include "temporary-place.h"

namespace {

using fwpackage::Expectation;
using fwpackage::Kind;
using fwpackage::Listed;
using fwpackage::MinimumVersion;
using fwpackage::Statements;
using fwpackage::Trust;
using fwpackage::Verdict;

// The key of RFC 8032's first test, which is nobody's secret.
constexpr char kKnownKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
    "-----END PRIVATE KEY-----\n";

fwpack::SigningKey knownKey() {
  const std::string text = kKnownKey;
  secret::Secret pem(text.size());
  std::copy(text.begin(), text.end(), pem.data());
  return fwpack::SigningKey(pem, "the known key");
}

Statements stating(const std::string& name = "tunerfw") {
  Statements statements = statementsFor(name);
  statements.kind = Kind::Image;
  return statements;
}

class ImageSignature : public TemporaryPlace {
 protected:
  ImageSignature() {
    write("tunerfw.bin", "the image");
    write("info.json", "{\"version\":\"2.0.0\"}");
  }

  void sign(const Statements& statements = stating(), const fwpack::SigningKey& key = knownKey()) const {
    fwpack::writeImageSignature(path("tunerfw.bin"), path("info.json"), key, statements);
  }
  base::FileDescriptor opened(const std::string& name) const {
    return base::FileDescriptor(open(path(name).c_str(), O_RDONLY | O_CLOEXEC));
  }
  Verdict verdict(const Expectation& expected = wanted()) const {
    write("keys/maker.pem", publicPem(knownKey()));
    const Trust trust = fwpackage::trustIn(path("keys"));
    return fwpackage::checkImageSignature(opened("tunerfw.bin.sig").get(), opened("tunerfw.bin").get(),
                                          opened("info.json").get(), trust, expected)
        .verdict;
  }
  static Expectation wanted() {
    Expectation expected;
    expected.kind = Kind::Image;
    expected.name = "tunerfw";
    return expected;
  }
  // Exchanges one byte of a file.
  void change(const std::string& name, std::size_t at) const {
    std::string content = read(name);
    content.at(at) = static_cast<char>(content.at(at) ^ 1);
    write(name, content);
  }
};

std::string hexOf(const std::string& bytes) {
  return fwpackage::toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST_F(ImageSignature, IsLaidOutAsTheFormatSays) {
  sign();

  const std::string file = read("tunerfw.bin.sig");

  ASSERT_EQ(file.size(), 598U);
  EXPECT_EQ(hexOf(file.substr(0, 32)), "97e9d7a16021e6d07fbe28cce398f5847fc00c574991fbff65d95fd5e032d389");
  EXPECT_EQ(hexOf(file.substr(32, 32)), "6933f29e34df8176b09393906557dd2710c7a8e2c22f48755c3817c51fb7e0e8");
  EXPECT_EQ(file.substr(64, 10), "FWSIGNED\x02\x02");
  EXPECT_EQ(hexOf(file.substr(74, 8)), "06e3fd8fda29bb60");
  EXPECT_EQ(hexOf(file.substr(82, 4)), "40000300");
  EXPECT_EQ(file.substr(86, 16), std::string("\x07tunerfw\0\x05"
                                             "2.0.0\0",
                                             16));
  EXPECT_EQ(file.substr(102, 432), std::string(432, '\0'));
  EXPECT_EQ(hexOf(file.substr(534)),
            "e35a6d826f7ea1c0da09a4e0de96caee5e123f201f7d961fba22756cb117c566"
            "9ea985b42c0fa68573d3f4e453135425fa36f9b5cdbbfb397cd130ed766d6509");
}

TEST_F(ImageSignature, IsValidForItsImageAndInformation) {
  sign();

  EXPECT_EQ(verdict(), Verdict::Valid);
}

TEST_F(ImageSignature, IsValidForNothingElse) {
  for (const char* const name : {"tunerfw.bin", "info.json"}) {
    sign();
    change(name, 3);

    EXPECT_EQ(verdict(), Verdict::WrongSignature) << name;

    change(name, 3);
    EXPECT_EQ(verdict(), Verdict::Valid);
    write(name, read(name) + "\n");
    EXPECT_EQ(verdict(), Verdict::WrongSignature) << name;
  }
}

TEST_F(ImageSignature, OfTheSameFilesInEachOthersPlaceIsWrong) {
  sign();
  write("other", read("tunerfw.bin"));
  write("tunerfw.bin", read("info.json"));
  write("info.json", read("other"));

  EXPECT_EQ(verdict(), Verdict::WrongSignature);
}

TEST_F(ImageSignature, HoldsNoByteThatCanBeChanged) {
  sign();
  const std::string good = read("tunerfw.bin.sig");
  for (std::size_t at = 0; at < good.size(); ++at) {
    change("tunerfw.bin.sig", at);

    EXPECT_NE(verdict(), Verdict::Valid) << at;

    write("tunerfw.bin.sig", good);
  }
}

TEST_F(ImageSignature, StatesNothingBesideTheTwoSums) {
  for (const std::string& content : {std::string(63, 'x'), std::string(65, 'x'), std::string(64, 'x')}) {
    write("tunerfw.bin.sig", signedFile(content, knownKey(), stating()));

    EXPECT_EQ(verdict(), content.size() == 64 ? Verdict::WrongSignature : Verdict::MalformedTrailer);
  }
}

TEST_F(ImageSignature, IsForItsComponentKindAndModelAlone) {
  sign(stating("wififw"));
  EXPECT_EQ(verdict(), Verdict::OtherName);

  Statements package = stating();
  package.kind = Kind::UsbPackage;
  sign(package);
  EXPECT_EQ(verdict(), Verdict::OtherKind);

  sign();
  Expectation usb = wanted();
  usb.kind = Kind::UsbPackage;
  EXPECT_EQ(verdict(usb), Verdict::OtherKind);

  Statements other = stating();
  other.model = "set-7";
  sign(other);
  EXPECT_EQ(verdict(), Verdict::OtherModel);
}

TEST_F(ImageSignature, NeedsAKnownKey) {
  sign(stating(), testSigningKey("ed25519"));

  EXPECT_EQ(verdict(), Verdict::UnknownKey);
}

TEST_F(ImageSignature, IsAFileOfItsOwn) {
  write("tunerfw.bin.sig", "");
  EXPECT_EQ(verdict(), Verdict::TooShort);

  std::filesystem::remove(path("tunerfw.bin.sig"));
  EXPECT_EQ(verdict(), Verdict::Unreadable);
}

TEST_F(ImageSignature, IsNotJudgedWithoutItsFiles) {
  sign();
  std::filesystem::remove(path("info.json"));

  EXPECT_THROW(verdict(), std::runtime_error);
}

}  // namespace

// Minisign signatures: both algorithms verify, and every kind of bad signature fails closed.
#include <gtest/gtest.h>

#include "updater/minisign.hpp"
#include "updater/test_signing.hpp"
#include "updater/updater.hpp"

namespace {

using qvtest::SigAlgorithm;
using qvtest::SignOptions;
using qvtest::TestKey;

const std::string kData = "#!/bin/sh\necho installer\n";

qv::MinisignPublicKey read_key(const TestKey& k) {
  auto key = qv::read_minisign_public_key(k.public_key_base64());
  EXPECT_TRUE(key) << key.error();
  return *key;
}

TEST(Minisign, BothAlgorithmsVerifyInBothTextForms) {
  TestKey k;
  auto key = read_key(k);
  for (auto alg : {SigAlgorithm::Ed, SigAlgorithm::ED}) {
    std::string file = k.sign(kData, {.algorithm = alg});
    EXPECT_TRUE(qv::verify_minisign(key, file, kData)) << "file text";
    EXPECT_TRUE(qv::verify_minisign(key, qvtest::base64(file), kData)) << "base64 of the file";
  }
  // The key may be given as the file's text too.
  EXPECT_TRUE(qv::read_minisign_public_key(k.public_key_file()));
}

TEST(Minisign, BadSignaturesFailWithTheirReason) {
  TestKey k, other;
  auto key = read_key(k);
  std::string flipped = kData;
  flipped[3] ^= 0x20;
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string reason;
  };
  const Case cases[] = {
      {"a flipped byte (hashed)", k.sign(kData), flipped, "does not match the installer"},
      {"a flipped byte (plain)", k.sign(kData, {.algorithm = SigAlgorithm::Ed}), flipped,
       "does not match the installer"},
      {"another key", other.sign(kData), kData, "made with another key"},
      {"a changed key id", k.sign(kData, {.wrong_key_id = true}), kData, "made with another key"},
      {"a changed trusted comment", k.sign(kData, {.tamper_trusted = true}), kData, "trusted comment"},
      {"empty text", "", kData, "could not be decoded"},
      {"not base64", "%%%not a signature%%%", kData, "could not be decoded"},
      {"only the first two lines", k.sign(kData).substr(0, k.sign(kData).find("trusted comment:")), kData,
       "could not be decoded"},
      {"a plain Ed25519 signature without the minisign frame", qvtest::base64(std::string(64, 'x')), kData,
       "could not be decoded"},
  };
  for (const auto& c : cases) {
    auto r = qv::verify_minisign(key, c.signature, c.data);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.name << ": " << r.error();
  }
}

TEST(Minisign, AnotherKeysSignatureRelabelledWithOurKeyIdStillFails) {
  TestKey k, other;
  auto key = read_key(k);
  // Forge: take the other key's signature file and write our key id into its signature line.
  std::string file = other.sign(kData);
  auto l1 = file.find('\n') + 1, l2 = file.find('\n', l1);
  std::string line(l2 - l1, '\0');
  std::size_t len = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(line.data()), line.size(), file.data() + l1, l2 - l1,
                              nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  line.resize(len);
  std::copy(key.key_id.begin(), key.key_id.end(), line.begin() + 2);
  std::string forged = file.substr(0, l1) + qvtest::base64(line) + file.substr(l2);
  auto r = qv::verify_minisign(key, forged, kData);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("does not match the installer"), std::string::npos) << r.error();
}

TEST(Minisign, AReleaseSignatureMustNameTheOfferedVersion) {
  TestKey k;
  auto key = read_key(k);
  struct Case {
    std::string comment;
    std::string offered;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {"version:1.2.0", "1.2.0", ""},
      {"timestamp:1765000000\tfile:Quorvane Setup 1.2.0.exe\thashed\tversion:1.2.0", "1.2.0", ""},
      {"version:1.2.0 file:setup.exe", "1.2.0", ""},
      {"version:1.1.8+1", "1.1.8+1", ""},
      {"version:1.0.0", "9.0.0", "the signature was made for version 1.0.0, not for the offered 9.0.0"},
      {"version:1.2.0", "1.2.0+1", "the signature was made for version 1.2.0, not for the offered 1.2.0+1"},
      {"version:1.2.0\tversion:1.0.0", "1.2.0", "made for version 1.0.0"},
      {"version:", "1.2.0", "made for version , not"},
      {"timestamp:1765000000\tfile:setup.exe", "1.2.0", "the signature names no version"},
      {"release 1.2.0", "1.2.0", "the signature names no version"},
      {"myversion:1.2.0", "1.2.0", "the signature names no version"},
      {"", "1.2.0", "the signature names no version"},
  };
  for (const auto& c : cases) {
    for (auto alg : {SigAlgorithm::Ed, SigAlgorithm::ED}) {
      auto r = qv::verify_release_signature(key, k.sign(kData, {.algorithm = alg, .trusted_comment = c.comment}), kData,
                                            c.offered);
      if (c.refusal.empty()) {
        EXPECT_TRUE(r) << c.comment << ": " << r.error();
      } else {
        ASSERT_FALSE(r) << c.comment;
        EXPECT_NE(r.error().find(c.refusal), std::string::npos) << c.comment << ": " << r.error();
      }
    }
  }

  // The comment counts only under its own signature: one changed to name the offered version
  // fails as a changed comment, and a bad signature is reported as such first.
  auto changed = k.sign(kData, {.trusted_comment = "version:1.0.0"});
  changed.replace(changed.find("version:1.0.0"), 13, "version:9.0.0");
  auto r = qv::verify_release_signature(key, changed, kData, "9.0.0");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("trusted comment does not match"), std::string::npos) << r.error();
  r = qv::verify_release_signature(key, k.sign("other data", {.trusted_comment = "version:1.0.0"}), kData, "9.0.0");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("does not match the installer"), std::string::npos) << r.error();
}

TEST(Minisign, UnreadablePublicKeysAreRefused) {
  TestKey k;
  std::string file = k.public_key_file();
  const std::string cases[] = {"", "not base64 at all", qvtest::base64("untrusted comment: only a comment\n"),
                               qvtest::base64("untrusted comment: x\n" + qvtest::base64("Ed12345678") + "\n"),
                               qvtest::base64("no comment line\n" + file.substr(file.find('\n') + 1))};
  for (const auto& c : cases) EXPECT_FALSE(qv::read_minisign_public_key(c)) << c;
}

TEST(Minisign, TheBuiltInKeyReads) {
  // The built-in configuration's key: a minisign Ed25519 public key whose id minisign prints.
  auto s = qv::UpdaterSettings::built_in();
  auto key = qv::read_minisign_public_key(s.public_key);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(qv::minisign_key_id_text(key->key_id), "E5272EC2B1D0B64C");
  EXPECT_EQ(s.install_mode, "passive");
}

}  // namespace

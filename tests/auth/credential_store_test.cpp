// The refresh-token credential store against a real Secret Service (a private gnome-keyring).
#include <gtest/gtest.h>

#include <atomic>

#include "auth/credential_store.hpp"
#include "keyring.hpp"

using qvtest::stored_items;
using qvtest::stored_users;

namespace {

std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Passes everything to the real store but fails the set calls it is told to.
class FailingStore : public qv::SecretStore {
 public:
  explicit FailingStore(std::shared_ptr<qv::SecretStore> real) : real_(std::move(real)) {}
  qv::Status set(const std::string& user, const std::string& text) override {
    if (sets_++ == fail_at_) return qv::fail(qv::AppError::keyring("Platform secure storage failure: test"));
    return real_->set(user, text);
  }
  qv::Result<std::optional<std::string>> get(const std::string& user) override { return real_->get(user); }
  qv::Status remove(const std::string& user) override { return real_->remove(user); }
  int fail_at_ = -1;  // the index of the set call that fails
  int sets_ = 0;

 private:
  std::shared_ptr<qv::SecretStore> real_;
};

class CredentialStore : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& k = qvtest::private_keyring();
    ASSERT_TRUE(k.ok) << k.error;
    store = qv::system_secret_store();
    static std::atomic<int> n{0};
    uuid = "acct" + std::to_string(getpid()) + "x" + std::to_string(++n);
  }
  void put(const std::string& suffix, const std::string& text) {
    ASSERT_TRUE(store->set(qv::credential_user(uuid, suffix), text));
  }
  std::vector<std::string> users(std::initializer_list<const char*> suffixes) {
    std::vector<std::string> out;
    for (const char* s : suffixes) out.push_back(uuid + ":" + s);
    std::sort(out.begin(), out.end());
    return out;
  }
  qv::Status store_token(const std::string& token) {
    auto lock = qv::lock_account_credentials(uuid);
    return qv::store_refresh_token(*store, uuid, token);
  }
  std::optional<std::string> read() {
    auto lock = qv::lock_account_credentials(uuid);
    return qv::read_refresh_token(*store, uuid);
  }
  std::shared_ptr<qv::SecretStore> store;
  std::string uuid;
};

}  // namespace

TEST(CredentialChunks, SplitAndCountRules) {
  EXPECT_TRUE(qv::split_chunks("").empty());
  EXPECT_EQ(qv::split_chunks(repeat("a", 1000)).size(), 1u);
  auto two = qv::split_chunks(repeat("a", 1000) + "é");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1], "é");
  auto accents = qv::split_chunks(repeat("é", 1001));
  ASSERT_EQ(accents.size(), 2u);
  EXPECT_EQ(accents[0], repeat("é", 1000));  // 2000 bytes, 1000 characters
  EXPECT_EQ(qv::split_chunks(repeat("x", 2500)).size(), 3u);
  struct Case {
    const char* text;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {"0", 0},
      {"3", 3},
      {"+2", 2},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"-1", {}},
      {" 2", {}},
      {"2 ", {}},
      {"x", {}},
      {"++2", {}},
      {"18446744073709551616", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::parse_chunk_count(c.text), c.count) << c.text;
}

TEST_F(CredentialStore, EntriesAreItemsOfTheDefaultCollection) {
  ASSERT_TRUE(store_token("ab"));
  int found = 0;
  for (const auto& item : stored_items()) {
    if (item.attributes.at("user") == uuid + ":0") {
      ++found;
      EXPECT_EQ(item.label, uuid + ":0.Quorvane Launcher");
      EXPECT_EQ(item.attributes.at("service"), "Quorvane Launcher");
      EXPECT_EQ(item.secret, "ab");
      EXPECT_TRUE(item.in_default_collection);
    }
    if (item.attributes.at("user") == uuid + ":n") {
      ++found;
      EXPECT_EQ(item.label, uuid + ":n.Quorvane Launcher");
      EXPECT_EQ(item.secret, "1");
    }
  }
  EXPECT_EQ(found, 2);
  EXPECT_EQ(read(), "ab");
}

TEST_F(CredentialStore, ChunkLayout) {
  struct Case {
    std::string token;
    std::vector<std::string> chunks;
  } cases[] = {
      {repeat("a", 1000), {repeat("a", 1000)}},
      {repeat("a", 1000) + "é", {repeat("a", 1000), "é"}},
      {repeat("b", 2500), {repeat("b", 1000), repeat("b", 1000), repeat("b", 500)}},
      {repeat("é", 1500), {repeat("é", 1000), repeat("é", 500)}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store_token(c.token));
    EXPECT_EQ(store->get(uuid + ":n").value(), std::to_string(c.chunks.size()));
    for (std::size_t i = 0; i < c.chunks.size(); ++i)
      EXPECT_EQ(store->get(uuid + ":" + std::to_string(i)).value(), c.chunks[i]) << i;
    EXPECT_EQ(stored_users(uuid).size(), c.chunks.size() + 1);  // no chunk of an earlier, longer token
    EXPECT_EQ(read(), c.token);
  }
}

TEST_F(CredentialStore, ReadNeedsACompleteToken) {
  EXPECT_EQ(read(), std::nullopt);  // nothing stored
  put("0", "ab");
  put("1", "cd");
  struct Case {
    const char* count;
    std::optional<std::string> token;
  } cases[] = {
      {"2", "abcd"}, {"+2", "abcd"}, {"0", ""}, {"1", "ab"}, {"3", std::nullopt},
      {" 2", {}},    {"-2", {}},     {"", {}},  {"two", {}}, {"99999999999999999999", {}},
  };
  for (const auto& c : cases) {
    put("n", c.count);
    EXPECT_EQ(read(), c.token) << c.count;
  }
  put("n", "3");
  put("2", "ef");
  ASSERT_TRUE(store->remove(uuid + ":1"));
  EXPECT_EQ(read(), std::nullopt);  // a missing chunk never gives a partial token
}

TEST_F(CredentialStore, DeleteFollowsTheCountWithAFloorAndACap) {
  struct Case {
    std::string count;  // empty: no count entry
    std::size_t chunks_written;
    std::size_t left;  // chunk entries left after the delete
  } cases[] = {
      {"3", 10, 2},           // 0 to 7 always go
      {"12", 14, 2},          // up to the count
      {"", 9, 1},             // no count: 0 to 7
      {"abc", 9, 1},          // unreadable count: 0 to 7
      {"99999999999", 3, 0},  // an absurd count is capped, and the delete still ends
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.chunks_written; ++i) put(std::to_string(i), "x");
    if (!c.count.empty()) put("n", c.count);
    qv::delete_refresh_token(*store, uuid);
    EXPECT_EQ(stored_users(uuid).size(), c.left) << c.count;
    for (const auto& u : stored_users(uuid)) ASSERT_TRUE(store->remove(u));
  }
  qv::delete_refresh_token(*store, uuid + "-never-stored");  // nothing stored: quiet
}

TEST_F(CredentialStore, AFailedWriteKeepsTheStoredLogin) {
  const std::string old_token = repeat("o", 2500);
  ASSERT_TRUE(store_token(old_token));
  for (int fail_at : {0, 1, 2, 3}) {  // a chunk write, or (3) the count write, fails
    FailingStore failing(store);
    failing.fail_at_ = fail_at;
    auto lock = qv::lock_account_credentials(uuid);
    auto r = qv::store_refresh_token(failing, uuid, repeat("n", 2100));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Credential store: Platform secure storage failure: test");
    EXPECT_EQ(qv::read_refresh_token(*store, uuid), old_token) << fail_at;
  }
  // Without an earlier token a failed write leaves no partial one behind.
  const std::string other = uuid + "-new";
  FailingStore failing(store);
  failing.fail_at_ = 2;
  ASSERT_FALSE(qv::store_refresh_token(failing, other, repeat("n", 2500)));
  EXPECT_TRUE(stored_users(other).empty());
}

TEST_F(CredentialStore, ShorterTokenOverLongerLeavesNoStaleChunk) {
  for (int i = 0; i < 12; ++i) put(std::to_string(i), "old");
  put("n", "12");
  ASSERT_TRUE(store_token("short"));
  EXPECT_EQ(stored_users(uuid), users({"0", "n"}));
  EXPECT_EQ(read(), "short");
}

TEST_F(CredentialStore, EmptyAndNulTokensAreRefusedAndKeepTheStoredOne) {
  ASSERT_TRUE(store_token("stored"));
  // Stored, the empty one would be no chunks at all and the other one cut at its NUL.
  for (const std::string& bad : {std::string(), std::string("ab\0cd", 5)}) {
    auto r = store_token(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, qv::ErrorKind::Keyring);
    EXPECT_EQ(read(), "stored");
    EXPECT_EQ(stored_users(uuid), users({"0", "n"}));
  }
}

// The client jar stage: the release pick, its download address, the SHA-1 check of a present
// jar and the fall-backs when the download server offers nothing.
#include "core/crypto.hpp"
#include "install/client.hpp"
#include "launch/zip_fixture.hpp"
#include "pipeline_fixture.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

TEST(ClientRelease, PicksTheFirstMatchingEntry) {
  struct Case {
    std::vector<FileEntry> entries;
    std::optional<std::string> version, url;
  };
  // Every expected url starts with this base, so each case shows only how the name is encoded.
  const std::string b = "https://dl.example";
  // Both entries in the first case carry a valid 40-character hash, and both match. The result
  // therefore shows that the first match wins, even though it is the one written in mixed case.
  const std::string h40(40, 'a');
  // Each case lists the server's entries in order. The first usable entry is picked, and the
  // prefix and the ".jar" suffix match in any letter case. Its version is the text between the
  // two, and its url is the base, then "/download/", then the name percent-encoded. An empty
  // version, "beta", ".zip" and ".exe" are passed over. A space, given as %20, and the two
  // non-ASCII bytes, each given as %XX, are encoded. The characters "+", "~" and "_" stay as they
  // are.
  for (const Case& c : {
           Case{{{"Quorvane-2.0.jar", h40}, {"quorvane-2.1.jar", h40}}, "2.0", b + "/download/Quorvane-2.0.jar"},
           Case{{{"quorvane-.jar", {}}, {"quorvane-beta.jar", {}}, {"quorvane-1.zip", {}}, {"quorvane-1.JAR", {}}},
                "1",
                b + "/download/quorvane-1.JAR"},
           Case{{{"quorvane-1 final.jar", {}}}, "1 final", b + "/download/quorvane-1%20final.jar"},
           Case{{{"QUORVANE-3+build.7~x_y.jar", {}}}, "3+build.7~x_y", b + "/download/QUORVANE-3+build.7~x_y.jar"},
           Case{{{"quorvane-4\xC3\xA9.jar", {}}}, "4\xC3\xA9", b + "/download/quorvane-4%C3%A9.jar"},
           Case{{{"quorvane-.jar", {}}, {"quorvane-beta.jar", {}}, {"launcher.exe", {}}}, std::nullopt, std::nullopt},
           Case{{}, std::nullopt, std::nullopt},
       }) {
    // The result is an optional. It is empty only when no entry qualifies, including when the list
    // itself is empty.
    auto r = pick_client_release(c.entries, b);
    // Printing the first entry's name tells the failing case apart. The empty case prints nothing,
    // because it has no entry to index.
    ASSERT_EQ(r.has_value(), c.version.has_value()) << (c.entries.empty() ? "" : c.entries[0].name);
    // A case with no release has no version or url to compare, so only the has_value check above
    // applies to it.
    if (!r) continue;
    EXPECT_EQ(r->version, *c.version);
    EXPECT_EQ(r->url, *c.url);
  }
}

// The sha1 is kept only when it is exactly 40 characters long. The uppercase 'F' digest comes back
// unchanged, so the picker does not lowercase it. A hash of 39 characters, of 41 characters, or
// none at all is dropped to nullopt.
TEST(ClientRelease, KeepsOnlyAFortyCharacterHash) {
  auto pick = [](std::optional<std::string> sha1) {
    // The name always qualifies, so the optional result is dereferenced directly to reach its sha1
    // field.
    return pick_client_release({{"quorvane-1.0.jar", std::move(sha1)}}, "https://d")->sha1;
  };
  EXPECT_EQ(pick(std::string(40, 'F')), std::string(40, 'F'));
  EXPECT_EQ(pick(std::string(39, 'a')), std::nullopt);
  EXPECT_EQ(pick(std::string(41, 'a')), std::nullopt);
  EXPECT_EQ(pick(std::nullopt), std::nullopt);
}

TEST(ClientRelease, InstalledJarVersion) {
  EXPECT_EQ(installed_client_version("quorvane-1.4.jar"), "1.4");
  // Both the doubled prefix and the doubled ".jar" suffix are removed, which leaves only "1.4".
  EXPECT_EQ(installed_client_version("quorvane-quorvane-1.4.jar.jar"), "1.4");
}

class ClientStage : public StageTest {
 protected:
  // This is the full url of the fake file listing. The expected network-error messages below embed
  // it.
  std::string files_url() const { return services.base(FakeServices::client_files_path()); }
  // Only requests under /dl/download/ are counted. The file listing is fetched on every run but is
  // not counted, so a zero means the jar in place was accepted.
  std::size_t downloads() const { return server.count_prefix("/dl/download/"); }
};

// The older versioned jar is removed once 1.5 is written. The ".txt" file and the ".disabled" file
// stay, because neither is a versioned jar of the client prefix.
TEST_F(ClientStage, DownloadsTheReleaseAndRemovesOlderJars) {
  services.serve_client("quorvane-1.5.jar", "client 1.5");
  put(mods() / "quorvane-1.4.jar", "client 1.4");
  put(mods() / "quorvane-notes.txt", "notes");
  put(mods() / "quorvane-1.3.jar.disabled", "off");
  // On success the stage returns the version string it installed or kept.
  auto r = stage_quorvane(ctx());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "1.5");
  EXPECT_EQ(slurp(mods() / "quorvane-1.5.jar"), "client 1.5");
  EXPECT_EQ(mod_names(),
            (std::vector<std::string>{"quorvane-1.3.jar.disabled", "quorvane-1.5.jar", "quorvane-notes.txt"}));
  // Exactly two events are reported, both with zero counts. The download itself reports no byte
  // progress.
  EXPECT_EQ(reports(), (std::vector<ProgressEvent>{{"quorvane", "Checking Quorvane", 0, 0},
                                                   {"quorvane", "Downloading Quorvane 1.5", 0, 0}}));
}

// All three rounds use the same jar on disk. Only the listing changes between them, so each
// verdict comes from the listed hash alone.
TEST_F(ClientStage, PresentJarIsCheckedAgainstTheServerHash) {
  const std::string content = "client 2.0";
  put(mods() / "quorvane-2.0.jar", content);
  services.serve_client_download("quorvane-2.0.jar", content);

  // A digest that differs only in letter case keeps the jar, with repair off as well.
  std::string upper = sha1_hex(content);
  // This uppercases the hex digest. Because the jar is still kept, the comparison of digests
  // ignores letter case.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  services.serve_client_files(Json::array({Json{{"name", "quorvane-2.0.jar"}, {"sha1", upper}}}));
  ASSERT_EQ(stage_quorvane(ctx()), "2.0");
  EXPECT_EQ(downloads(), 0u);

  // A hash of 41 characters is no hash: the jar is kept unchecked, whatever it holds.
  put(mods() / "quorvane-2.0.jar", "tampered");
  // Appending "0" gives 41 characters. The picker drops such a hash, so there is nothing to check
  // the tampered bytes against.
  services.serve_client_files(Json::array({Json{{"name", "quorvane-2.0.jar"}, {"sha1", sha1_hex(content) + "0"}}}));
  ASSERT_EQ(stage_quorvane(ctx()), "2.0");
  EXPECT_EQ(downloads(), 0u);
  EXPECT_EQ(slurp(mods() / "quorvane-2.0.jar"), "tampered");

  // A real hash finds the damage and downloads again.
  services.serve_client_files(Json::array({Json{{"name", "quorvane-2.0.jar"}, {"sha1", sha1_hex(content)}}}));
  // The events are cleared here so that reports().back() belongs to this run alone.
  run.clear_events();
  ASSERT_EQ(stage_quorvane(ctx()), "2.0");
  // Exactly one download happens. The listed hash disagrees with the tampered bytes, and the fresh
  // jar then matches it.
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(slurp(mods() / "quorvane-2.0.jar"), content);
  EXPECT_EQ(reports().back(), (ProgressEvent{"quorvane", "Downloading Quorvane 2.0", 0, 0}));
}

// A release listed without a hash: a repair checks the listed size and reads the jar through;
// without a repair the jar in place is kept as it is.
TEST_F(ClientStage, RepairChecksAJarListedWithoutAHash) {
  // The jar is built inside a block whose TempDir is removed at the block's end. Only its bytes,
  // kept in good, outlive it.
  std::string good;
  {
    TempDir t;
    ASSERT_TRUE(write_zip(t.path() / "q.jar", {{"quorvane.mod.json", "{}"}, {"a/B.class", std::string(9000, 'b')}}));
    good = slurp(t.path() / "q.jar");
  }
  services.serve_client_download("quorvane-2.0.jar", good);
  struct Case {
    const char* what;
    Json entry;
    std::string on_disk;
    bool downloaded;
  };
  // listed_size gives a size but no sha1. no_size gives a null sha1 and no size, which the stage
  // handles like an entry with neither.
  const Json listed_size{{"name", "quorvane-2.0.jar"}, {"size", good.size()}};
  const Json no_size{{"name", "quorvane-2.0.jar"}, {"sha1", nullptr}};
  for (const Case& c : {
           // The cut-short jar has no size to compare, so only reading it through finds the
           // damage. The jar with one extra byte is caught by the listed size. Both sound jars are
           // kept.
           Case{"cut short", no_size, good.substr(0, good.size() - 10), true},
           Case{"wrong size", listed_size, good + "x", true},
           Case{"sound", listed_size, good, false},
           Case{"sound, no size", no_size, good, false},
       }) {
    services.serve_client_files(Json::array({c.entry}));
    put(mods() / "quorvane-2.0.jar", c.on_disk);
    // Clearing the log makes downloads() count only this case's two runs.
    server.clear_log();
    // The first run is without repair. It must keep whatever is on disk and download nothing, even
    // for the damaged jars.
    repair = false;
    ASSERT_EQ(stage_quorvane(ctx()), "2.0") << c.what;
    EXPECT_EQ(downloads(), 0u) << c.what;
    // The second run repeats with repair on, and only this run may replace the jar.
    repair = true;
    ASSERT_EQ(stage_quorvane(ctx()), "2.0") << c.what;
    EXPECT_EQ(downloads(), c.downloaded ? 1u : 0u) << c.what;
    // A sound jar keeps its exact bytes. A damaged one ends up identical to the served good jar.
    EXPECT_EQ(slurp(mods() / "quorvane-2.0.jar"), c.downloaded ? good : c.on_disk) << c.what;
  }
}

// Each case is a listing from which no release comes. With an empty mods folder the stage fails
// with the case's message. With versioned jars present it returns one of their versions, keeps
// both jars, and reports why it fell back.
TEST_F(ClientStage, ServerWithoutAReleaseFallsBackToTheInstalledJar) {
  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string error_without_jar;
    std::string report_with_jar;
  };
  // Network failures are wrapped in this sentence. The cause sits inside the parentheses, and the
  // message closes with ")."
  const std::string prefix = "Quorvane could not be downloaded, the download server is not reachable (";
  // A reachable server that lists nothing and an unreachable server produce different fallback
  // reports.
  const std::string none_listed = "The download server lists no Quorvane release, using the installed version";
  const std::string unreachable = "Quorvane download server not reachable, using the installed version";
  for (const Case& c : {
           Case{"no release listed",
                [&] {
                  // Only a name without a usable version is listed, so the picker finds nothing,
                  // just as with an empty list.
                  services.serve_client_files(Json::array({Json{{"name", "quorvane-beta.jar"}}}));
                },
                "The download server offers no Quorvane release yet.", none_listed},
           Case{"empty list", [&] { services.serve_client_files(Json::array()); },
                "The download server offers no Quorvane release yet.", none_listed},
           Case{"server error", [&] { services.serve_client_files(Json::array(), 502); },
                prefix + "Network error: HTTP status server error (502 Bad Gateway) for url (" + files_url() + ")).",
                unreachable},
           Case{"object instead of a list",
                [&] {
                  // A JSON object where a list is expected fails while decoding. That failure is
                  // treated like an unreachable server, not like a server that lists nothing.
                  services.serve_client_files(Json{{"files", Json::array()}});
                },
                prefix + "Network error: error decoding response body: invalid type: map, expected a sequence).",
                unreachable},
       }) {
    // The folder is removed on every pass so that the first run of each case really has no jar to
    // fall back on.
    fs::remove_all(mods());
    c.serve();
    run.clear_events();
    auto none = stage_quorvane(ctx());
    ASSERT_FALSE(none) << c.what;
    EXPECT_EQ(none.error().display(), c.error_without_jar) << c.what;
    // Without a jar the only event is the check. The failure is returned as an error, not reported
    // as progress.
    EXPECT_EQ(reports(), (std::vector<ProgressEvent>{{"quorvane", "Checking Quorvane", 0, 0}})) << c.what;

    // Two versioned jars are present. Neither may be removed by the fallback, and either may be
    // the one returned.
    put(mods() / "quorvane-1.4.jar", "installed");
    put(mods() / "quorvane-1.3.jar", "older");
    run.clear_events();
    auto r = stage_quorvane(ctx());
    ASSERT_TRUE(r) << c.what;
    EXPECT_TRUE(*r == "1.4" || *r == "1.3") << *r;  // the folder's own listing order decides
    // The last event names the fallback reason that belongs to the case.
    EXPECT_EQ(reports().back(), (ProgressEvent{"quorvane", c.report_with_jar, 0, 0})) << c.what;
    EXPECT_TRUE(fs::exists(mods() / "quorvane-1.4.jar"));
    EXPECT_TRUE(fs::exists(mods() / "quorvane-1.3.jar"));
  }
  // No case ever reached the download route, not even once a jar was present.
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(ClientStage, UnreachableServerNamesTheCause) {
  endpoints.downloads = "http://127.0.0.1:1";  // nothing listens there
  auto r = stage_quorvane(ctx());
  ASSERT_FALSE(r);
  // Only the frame of the message is fixed. The cause inside the parentheses comes from the
  // network layer, so it is checked by prefix and suffix.
  EXPECT_TRUE(r.error().display().starts_with(
      "Quorvane could not be downloaded, the download server is not reachable (Network error: "))
      << r.error().display();
  EXPECT_TRUE(r.error().display().ends_with(")."));

  put(mods() / "quorvane-1.4.jar", "installed");
  // When the server cannot be reached but a jar is present, the stage succeeds with that jar's
  // version.
  EXPECT_EQ(stage_quorvane(ctx()), "1.4");
}

// The same name is accepted by pick_client_release in the first test. The stage itself refuses a
// version with a space, and the refusal ends the install instead of falling back to the installed
// 1.4.
TEST_F(ClientStage, ReleaseWithAnUnsafeVersionEndsTheInstall) {
  services.serve_client_files(Json::array({Json{{"name", "quorvane-1 final.jar"}}}));
  put(mods() / "quorvane-1.4.jar", "installed");
  auto r = stage_quorvane(ctx());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Invalid Quorvane version: \"1 final\"");
  EXPECT_EQ(downloads(), 0u);
  EXPECT_TRUE(fs::exists(mods() / "quorvane-1.4.jar"));
}

TEST_F(ClientStage, FailedDownloadKeepsTheOlderJar) {
  // The file is listed, but no download route is served, so fetching the jar gets a 404.
  services.serve_client_files(Json::array({Json{{"name", "quorvane-1.5.jar"}}}));  // no such download
  put(mods() / "quorvane-1.4.jar", "installed");
  auto r = stage_quorvane(ctx());
  ASSERT_FALSE(r);
  // The expected message embeds the absolute url of the failed jar download.
  std::string url = services.base("/dl/download/quorvane-1.5.jar");
  EXPECT_EQ(r.error().display(),
            "Quorvane could not be downloaded: Network error: HTTP status client error (404 Not "
            "Found) for url (" +
                url + ")");
  // The older jar is still present and the new name was never created, so a failed download
  // removes nothing and leaves no partial file.
  EXPECT_TRUE(fs::exists(mods() / "quorvane-1.4.jar"));
  EXPECT_FALSE(fs::exists(mods() / "quorvane-1.5.jar"));
}

}  // namespace

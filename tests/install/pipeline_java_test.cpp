// The Java stage: the player's own Java, the managed runtime with its completion marker,
// repair, the platform choice and the manifest's paths and program permissions.
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.hpp"
#include "install/java.hpp"
#include "pipeline_fixture.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// This fixture serves a fake runtime index, manifest and files, and calls stage_java with a
// made-up merged version.
class JavaStage : public StageTest {
 protected:
  // When component is nullopt, javaVersion is left unset, so the stage falls back to its default
  // component. The install test shows that default lands in folder() with its own default.
  VersionJson merged(std::optional<std::string> component = "java-runtime-delta") {
    VersionJson v;
    v.id = "fabric-loader-0.16.10-1.21.4";
    // The major version 21 is passed with every component in these tests.
    if (component) v.javaVersion = JavaVersion{*component, 21};
    return v;
  }
  // The managed runtime of a component lives in data_dir/shared/runtime/<component>. The
  // completion marker sits inside that folder.
  fs::path folder(const std::string& component = "java-runtime-delta") const {
    return snapshot.data_dir / "shared" / "runtime" / component;
  }
  // Every runtime request is counted: the index, the manifest and each file all sit under /meta.
  std::size_t runtime_requests() const { return server.count_prefix("/meta"); }
  // access with X_OK tests the execute permission for the current process.
  static bool executable(const fs::path& p) { return ::access(p.c_str(), X_OK) == 0; }
};

// When the settings name an existing file, that file is returned as it is. The component is not
// validated, even "../bad", no request is made, and the shared folder is never created.
TEST_F(JavaStage, SettingsJavaPathIsUsedAsItIs) {
  fs::path own = tmp.path() / "jdk" / "java";
  put(own, "java");
  snapshot.settings.javaPath = own.string();
  // Neither the component nor the network matters then.
  auto r = stage_java(ctx(), merged("../bad"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, own);
  EXPECT_EQ(reports(), (std::vector<ProgressEvent>{{"java", "Checking Java", 0, 0}}));
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_FALSE(fs::exists(snapshot.data_dir / "shared"));
}

TEST_F(JavaStage, SettingsJavaPathThatIsNoFileFails) {
  services.serve_runtime(FakeRuntime::typical());
  fs::create_directories(tmp.path() / "jdk");
  // A directory and a path that does not exist fail with the same message. Neither case falls back
  // to the managed runtime.
  for (std::string path : {(tmp.path() / "jdk").string(), (tmp.path() / "missing" / "java").string()}) {
    snapshot.settings.javaPath = path;
    auto r = stage_java(ctx(), merged());
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().display(), "The Java path in the settings does not exist: " + path);
  }
  EXPECT_EQ(runtime_requests(), 0u);
}

TEST_F(JavaStage, UnsafeComponentIsRefusedBeforeAnyFolder) {
  // A slash, a double dot and an empty name are all refused before any folder is created or any
  // request is sent. The message quotes the component as given.
  for (std::string component : {"a/b", "java..delta", ""}) {
    auto r = stage_java(ctx(), merged(component));
    ASSERT_FALSE(r) << component;
    EXPECT_EQ(r.error().display(), "Invalid Java component: \"" + component + "\"");
  }
  EXPECT_FALSE(fs::exists(snapshot.data_dir / "shared"));
  EXPECT_EQ(runtime_requests(), 0u);
}

TEST_F(JavaStage, InstallsTheManagedRuntimeAndMarksItComplete) {
  FakeRuntime rt = FakeRuntime::typical();
  // A manifest entry without a download is neither fetched nor created, and it is not counted in
  // the progress totals.
  rt.without_downloads = {"lib/placeholder"};
  services.serve_runtime(rt);
  // No javaVersion in the merged version: the default component.
  auto r = stage_java(ctx(), merged(std::nullopt));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, folder() / "bin" / "java");
  for (const auto& [path, content] : rt.files) EXPECT_EQ(slurp(folder() / path), content) << path;
  // Only the paths listed among the runtime's executables get the execute bit, so lib/modules
  // stays plain.
  EXPECT_TRUE(executable(folder() / "bin" / "java"));
  EXPECT_FALSE(executable(folder() / "lib" / "modules"));
  // A link becomes a symbolic link as the manifest writes it; neither it nor a file without a
  // download is counted, and the latter makes nothing.
  ASSERT_TRUE(fs::is_symlink(folder() / "legal" / "LICENSE"));
  EXPECT_EQ(fs::read_symlink(folder() / "legal" / "LICENSE"), "../release");
  EXPECT_EQ(slurp(folder() / "legal" / "LICENSE"), rt.files["release"]);
  EXPECT_FALSE(fs::exists(folder() / "lib" / "placeholder"));
  // The marker holds the runtime's version name. Writing it is the last step of a complete
  // install.
  EXPECT_EQ(slurp(folder() / ".quorvane-complete"), "21.0.7");
  ASSERT_FALSE(reports().empty());
  EXPECT_EQ(reports().front(), (ProgressEvent{"java", "Checking Java", 0, 0}));
  EXPECT_EQ(reports().back(), (ProgressEvent{"java", "Downloading Java", 3, 3}));
}

// Once the marker exists, a second run makes no request at all and reports only the check.
TEST_F(JavaStage, CompleteRuntimeIsTrustedWithoutRequests) {
  services.serve_runtime(FakeRuntime::typical());
  ASSERT_TRUE(stage_java(ctx(), merged()));
  server.clear_log();
  run.clear_events();
  // Even a damaged file goes unnoticed without repair: the marker is trusted.
  put(folder() / "lib" / "modules", "damaged");
  auto r = stage_java(ctx(), merged());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, folder() / "bin" / "java");
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(reports(), (std::vector<ProgressEvent>{{"java", "Checking Java", 0, 0}}));
}

// Removing the execute bit from the java program makes the marker insufficient. The stage then
// fetches the index again, restores the bit, and downloads no file.
TEST_F(JavaStage, ProgramThatLostItsPermissionIsNotTrusted) {
  services.serve_runtime(FakeRuntime::typical());
  ASSERT_TRUE(stage_java(ctx(), merged()));
  ASSERT_EQ(::chmod((folder() / "bin" / "java").c_str(), 0644), 0);
  server.clear_log();
  auto r = stage_java(ctx(), merged());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(executable(*r));
  EXPECT_EQ(server.count(services.runtime_index_path()), 1u);
  // The file itself was current: only its permission was restored.
  EXPECT_EQ(server.count_prefix("/meta/files/"), 0u);
}

// A repair fetches the index and the manifest once each, even over a complete runtime. With every
// file sound, it reports zero of zero downloaded.
TEST_F(JavaStage, RepairChecksEveryFileByHash) {
  FakeRuntime rt = FakeRuntime::typical();
  services.serve_runtime(rt);
  ASSERT_TRUE(stage_java(ctx(), merged()));
  server.clear_log();
  run.clear_events();
  repair = true;
  auto r = stage_java(ctx(), merged());
  ASSERT_TRUE(r);
  EXPECT_EQ(server.count(services.runtime_index_path()), 1u);
  EXPECT_EQ(server.count(services.runtime_manifest_path(rt)), 1u);
  EXPECT_EQ(reports().back(), (ProgressEvent{"java", "Downloading Java", 0, 0}));

  // Same size, other content: only a repair sees it.
  put(folder() / "lib" / "modules", std::string(3000, 'x'));
  run.clear_events();
  ASSERT_TRUE(stage_java(ctx(), merged()));
  // The repair compared hashes, found the different bytes, and downloaded the original content
  // again.
  EXPECT_EQ(slurp(folder() / "lib" / "modules"), rt.files["lib/modules"]);
  // Exactly one file was out of date, so the final event counts one of one.
  EXPECT_EQ(reports().back(), (ProgressEvent{"java", "Downloading Java", 1, 1}));
}

// The manifest carries sizes but no hashes, so a repair can only compare sizes. A file of the same
// size with other content is therefore kept, and no file is fetched.
TEST_F(JavaStage, FileWithSizeButNoHashIsKeptInRepair) {
  FakeRuntime rt = FakeRuntime::typical();
  rt.with_hashes = false;
  services.serve_runtime(rt);
  ASSERT_TRUE(stage_java(ctx(), merged()));
  put(folder() / "lib" / "modules", std::string(3000, 'x'));
  repair = true;
  server.clear_log();
  ASSERT_TRUE(stage_java(ctx(), merged()));
  EXPECT_EQ(slurp(folder() / "lib" / "modules"), std::string(3000, 'x'));
  EXPECT_EQ(server.count_prefix("/meta/files/"), 0u);
}

// A marker with no java program behind it is not trusted, so the full index path runs. The
// manifest offers no program, so the stage fails, and the old marker is left unchanged.
TEST_F(JavaStage, MarkerWithoutExecutableRunsTheFullPath) {
  FakeRuntime rt = FakeRuntime::typical();
  rt.files.erase("bin/java");
  rt.executables.clear();
  services.serve_runtime(rt);
  put(folder() / ".quorvane-complete", "old");
  auto r = stage_java(ctx(), merged());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "The Java runtime was downloaded but has no java executable.");
  EXPECT_EQ(server.count(services.runtime_index_path()), 1u);
  EXPECT_EQ(slurp(folder() / ".quorvane-complete"), "old");
}

// bin/java is downloaded but not listed as executable. That counts as having no java, and no
// marker is written.
TEST_F(JavaStage, ExecutableNotMarkedAsProgramIsNoRuntime) {
  FakeRuntime rt = FakeRuntime::typical();
  rt.executables.clear();
  services.serve_runtime(rt);
  auto r = stage_java(ctx(), merged());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "The Java runtime was downloaded but has no java executable.");
  EXPECT_FALSE(fs::exists(folder() / ".quorvane-complete"));
}

// A missing platform key, a missing component, and an empty entry list all produce one message
// naming the component and the platform. The entry's manifest url is never requested.
TEST_F(JavaStage, PlatformOrComponentMissingFromTheIndex) {
  struct Case {
    const char* name;
    Json index;
  };
  // This single index entry is valid. Each case only puts it where the Linux lookup does not find
  // it.
  Json entry{{"manifest", Json{{"url", services.base("/m.json")}}}, {"version", Json{{"name", "1"}}}};
  for (const Case& c : {Case{"no platform", Json{{"windows-x64", Json{{"java-runtime-delta", Json::array({entry})}}}}},
                        Case{"no component", Json{{"linux", Json{{"jre-legacy", Json::array({entry})}}}}},
                        Case{"empty list", Json{{"linux", Json{{"java-runtime-delta", Json::array()}}}}}}) {
    services.serve_runtime_index(c.index);
    auto r = stage_java(ctx(), merged());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(),
              "Mojang offers no Java runtime \"java-runtime-delta\" for linux. Set a Java path in the settings.")
        << c.name;
  }
  EXPECT_EQ(server.count("/m.json"), 0u);
}

// ensure_java is called directly with platform traits. The Windows traits pick the "windows-x64"
// entry and javaw.exe as the program.
TEST_F(JavaStage, WindowsTraitsChooseTheirOwnEntryAndProgram) {
  FakeRuntime linux_rt = FakeRuntime::typical();
  FakeRuntime win = FakeRuntime::typical();
  win.platform = "windows-x64";
  win.version_name = "21.0.7-win";
  win.files = {{"bin/javaw.exe", "MZ"}};
  win.executables = {"bin/javaw.exe"};
  services.serve_runtime(win);
  auto r = ensure_java(snapshot, endpoints, "java-runtime-delta", false, progress, kWindowsTraits);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, folder() / "bin" / "javaw.exe");
  // The marker records the version name of the Windows entry.
  EXPECT_EQ(slurp(folder() / ".quorvane-complete"), "21.0.7-win");

  // The Linux build asks the same index for "linux", which this one does not offer.
  auto l = ensure_java(snapshot, endpoints, "java-runtime-delta", true, progress, kLinuxTraits);
  ASSERT_FALSE(l);
  EXPECT_NE(l.error().display().find("for linux."), std::string::npos);
}

// A path that climbs out of the folder, is absolute, or climbs out through an inner ".." is
// refused while the manifest is read. No file is requested and the runtime folder is never
// created.
TEST_F(JavaStage, UnsafeManifestPathIsRefusedBeforeAnythingIsMade) {
  for (std::string bad : {"../escape", "/etc/passwd", "bin/../../x"}) {
    FakeRuntime rt = FakeRuntime::typical();
    rt.files[bad] = "evil";
    services.serve_runtime(rt);
    server.clear_log();
    auto r = stage_java(ctx(), merged());
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "Refusing unsafe path \"" + bad + "\"");
    EXPECT_EQ(server.count_prefix("/meta/files/"), 0u);
    EXPECT_FALSE(fs::exists(folder()));
  }
  // No folder named by the escaping path appears next to the runtime.
  EXPECT_FALSE(fs::exists(snapshot.data_dir / "shared" / "runtime" / "escape"));
}

// The runtime's links: made where they point inside the runtime folder, kept by the next check,
// set right when they point elsewhere, refused (and nothing downloaded) when they lead out.
TEST_F(JavaStage, RuntimeLinksAreMadeAndKeptInside) {
  FakeRuntime rt = FakeRuntime::typical();
  rt.directories.push_back("lib/server");
  rt.files["lib/server/libjvm.so"] = "jvm";
  // Both links resolve inside the folder. One climbs two levels to the release file, and the other
  // points at a sibling folder.
  rt.links = {{"legal/java.base/LICENSE", "../../release"}, {"lib/libjvm.so", "server/libjvm.so"}};
  services.serve_runtime(rt);
  ASSERT_TRUE(stage_java(ctx(), merged()));
  EXPECT_EQ(slurp(folder() / "lib" / "libjvm.so"), "jvm");
  EXPECT_EQ(slurp(folder() / "legal" / "java.base" / "LICENSE"), rt.files["release"]);

  // A repair checks everything again and accepts the links in place; a link that points
  // elsewhere, or a file in a link's place, is set right.
  fs::remove(folder() / "lib" / "libjvm.so");
  // This link exists but points somewhere other than the manifest says.
  fs::create_symlink("../release", folder() / "lib" / "libjvm.so");
  fs::remove(folder() / "legal" / "java.base" / "LICENSE");
  // A regular file now sits where the manifest wants a link.
  put(folder() / "legal" / "java.base" / "LICENSE", "a copy");
  repair = true;
  auto r = stage_java(ctx(), merged());
  ASSERT_TRUE(r) << r.error().display();
  // The repair resets both entries to the manifest's targets.
  EXPECT_EQ(fs::read_symlink(folder() / "lib" / "libjvm.so"), "server/libjvm.so");
  EXPECT_EQ(fs::read_symlink(folder() / "legal" / "java.base" / "LICENSE"), "../../release");
  // A further run leaves the corrected link as it is.
  ASSERT_TRUE(stage_java(ctx(), merged()));
  EXPECT_EQ(fs::read_symlink(folder() / "lib" / "libjvm.so"), "server/libjvm.so");
}

// Each case declares a link whose target leads out of the runtime. The message quotes that target,
// no file is downloaded, and no marker is written.
TEST_F(JavaStage, LinkLeadingOutOfTheRuntimeIsRefused) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> links;
    std::string refused;  // the target named in the message
  };
  for (const Case& c : {
           Case{"climbs out", {{"legal/LICENSE", "../../x"}}, "../../x"},
           Case{"absolute", {{"lib/libjvm.so", "/usr/lib/libjvm.so"}}, "/usr/lib/libjvm.so"},
           Case{"the folder itself", {{"lib/self", ".."}}, ".."},
           // Inside when read as text, but p/e is lib, one level up, so p/e/x's "../.." is the
           // folder above the runtime.
           Case{"through another link", {{"p/e", "../lib"}, {"p/e/x", "../../q"}}, "../../q"},
       }) {
    // The shared folder is removed on every pass, so each case starts from an empty runtime.
    fs::remove_all(snapshot.data_dir / "shared");
    FakeRuntime rt = FakeRuntime::typical();
    rt.links = c.links;
    services.serve_runtime(rt);
    server.clear_log();
    auto r = stage_java(ctx(), merged());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), "Refusing unsafe path \"" + c.refused + "\"") << c.what;
    EXPECT_EQ(server.count_prefix("/meta/files/"), 0u) << c.what;
    EXPECT_FALSE(fs::exists(folder() / ".quorvane-complete")) << c.what;
  }
  // symlink_status also detects a dangling link, so this shows the last case's second link was
  // never made.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "p" / "e" / "x")));
}

// The target is resolved from the link's own folder. For example, "legal/java.base" plus
// "../java.desktop" stays under legal, while "LICENSE" plus "../LICENSE" climbs above the root. A
// ".." following a name, as in "x/../y", is refused even though it would end inside.
TEST(RuntimeLinks, TargetReadFromTheLinksFolder) {
  EXPECT_TRUE(link_target_inside("legal/java.base/LICENSE", "../java.desktop/LICENSE"));
  EXPECT_TRUE(link_target_inside("bin/java", "../lib/./java"));
  EXPECT_FALSE(link_target_inside("LICENSE", "../LICENSE"));
  EXPECT_FALSE(link_target_inside("a/b", "../.."));
  EXPECT_FALSE(link_target_inside("a/b", "x/../y"));
  // An empty target, a drive-prefixed target, a UNC target and one with an embedded NUL are all
  // refused.
  EXPECT_FALSE(link_target_inside("a/b", ""));
  EXPECT_FALSE(link_target_inside("a/b", "C:/Windows"));
  EXPECT_FALSE(link_target_inside("a/b", "\\\\server\\share"));
  EXPECT_FALSE(link_target_inside("a/b", std::string("x\0y", 3)));
}

// Failures of the index and the manifest are both reported as network errors. Neither leaves a
// marker.
TEST_F(JavaStage, IndexAndManifestFailuresAreNetworkErrors) {
  FakeRuntime rt = FakeRuntime::typical();
  services.serve_runtime(rt);
  // The manifest is replaced by one whose file entry has an empty downloads object. Reading it
  // fails while decoding the body.
  server.serve(services.runtime_manifest_path(rt), "{\"files\": {\"bin/java\": {\"downloads\": {}}}}", 200);
  auto bad_manifest = stage_java(ctx(), merged());
  ASSERT_FALSE(bad_manifest);
  EXPECT_TRUE(bad_manifest.error().display().starts_with("Network error: error decoding response body: "))
      << bad_manifest.error().display();

  // The index now answers 503. The error names the status and the index's full url.
  server.serve(services.runtime_index_path(), "busy", 503, "text/plain");
  auto down = stage_java(ctx(), merged());
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().display(), "Network error: HTTP status server error (503 Service Unavailable) for url (" +
                                        services.base(services.runtime_index_path()) + ")");
  EXPECT_FALSE(fs::exists(folder() / ".quorvane-complete"));
}

TEST_F(JavaStage, FailedFileDownloadLeavesNoMarker) {
  FakeRuntime rt = FakeRuntime::typical();
  services.serve_runtime(rt);
  // Removing one file's route makes that file's download fail partway through the install.
  server.remove("GET", services.runtime_file_path(rt, "release"));
  auto r = stage_java(ctx(), merged());
  ASSERT_FALSE(r);
  // The error embeds the failed file's url in parentheses. No marker is written.
  EXPECT_NE(r.error().display().find("(" + services.base(services.runtime_file_path(rt, "release")) + ")"),
            std::string::npos)
      << r.error().display();
  EXPECT_FALSE(fs::exists(folder() / ".quorvane-complete"));
}

}  // namespace

#include <gtest/gtest.h>

#include <filesystem>

#include "install/libraries.hpp"
#include "install/version_json.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;

qv::VersionJson version(const std::string& doc) {
  auto v = qv::read_version_json(doc);
  if (!v) ADD_FAILURE() << v.error() << "\n" << doc;
  return v ? *v : qv::VersionJson{};
}

std::vector<qv::Library> libraries(const std::string& array) {
  return version(R"({"id":"x","libraries":)" + array + "}").libraries;
}

std::vector<qv::Rule> rules(const std::string& array) {
  return libraries(R"([{"name":"a:b:c","rules":)" + array + "}]").at(0).rules;
}

std::vector<std::string> names(const std::vector<qv::Library>& libs) {
  std::vector<std::string> out;
  for (const auto& l : libs) out.push_back(l.name);
  return out;
}

// ---- merge ----

TEST(MergeVersionJson, ChildLibrariesReplaceParentLibrariesOfTheSameKey) {
  auto parent = version(R"({"id":"p","libraries":[{"name":"org.ow2.asm:asm:9.6"},{"name":"com.google.guava:guava:31.1"},
      {"name":"a:b"},{"name":"x:y:1"},{"name":"x:y:2"},{"name":"org.lwjgl:lwjgl:3.3.3"},
      {"name":"org.lwjgl:lwjgl:3.3.3:natives-windows"}]})");
  auto child = version(R"({"id":"c","libraries":[{"name":"org.ow2.asm:asm:9.7"},{"name":"z:z:1"},{"name":"z:z:1"},
      {"name":"org.lwjgl:lwjgl:3.3.4:natives-windows"}]})");
  auto merged = qv::merge_version_json(parent, child);
  EXPECT_EQ(
      names(merged.libraries),
      (std::vector<std::string>{"org.ow2.asm:asm:9.7", "z:z:1", "z:z:1", "org.lwjgl:lwjgl:3.3.4:natives-windows",
                                "com.google.guava:guava:31.1", "a:b", "x:y:1", "x:y:2", "org.lwjgl:lwjgl:3.3.3"}));
  // A two-part parent name stays unless the child has that key too.
  auto with_ab = names(qv::merge_version_json(parent, version(R"({"id":"c","libraries":[{"name":"a:b"}]})")).libraries);
  EXPECT_EQ(with_ab,
            (std::vector<std::string>{"a:b", "org.ow2.asm:asm:9.6", "com.google.guava:guava:31.1", "x:y:1", "x:y:2",
                                      "org.lwjgl:lwjgl:3.3.3", "org.lwjgl:lwjgl:3.3.3:natives-windows"}));
}

TEST(MergeVersionJson, SingleFieldsArgumentsTypeAndInheritance) {
  auto parent = version(R"({"id":"1.21.4","type":"snapshot","mainClass":"Vanilla","assets":"19",
      "assetIndex":{"id":"19","url":"https://h/19.json"},"javaVersion":{"component":"delta","majorVersion":21},
      "downloads":{"client":{"url":"https://h/c.jar"}},"logging":{},"minecraftArguments":"--old",
      "arguments":{"game":["pg"],"jvm":["pj"]},"inheritsFrom":"root"})");
  auto child = version(R"({"id":"fabric","type":"release","mainClass":"Knot","inheritsFrom":"1.21.4",
      "arguments":{"game":["cg"],"jvm":["cj1","cj2"]},"assets":""})");
  auto m = qv::merge_version_json(parent, child);
  EXPECT_EQ(m.id, "fabric");
  EXPECT_FALSE(m.inheritsFrom);
  EXPECT_EQ(m.type, "snapshot");
  EXPECT_EQ(m.mainClass, "Knot");
  EXPECT_EQ(m.assets, "");  // an empty text of the child is present and wins
  EXPECT_EQ(m.assetIndex->id, "19");
  EXPECT_EQ(m.javaVersion->majorVersion, 21u);
  EXPECT_EQ(m.downloads->client->url, "https://h/c.jar");
  EXPECT_TRUE(m.logging);
  EXPECT_EQ(m.minecraftArguments, "--old");
  ASSERT_TRUE(m.arguments);
  auto texts = [](const std::vector<qv::Arg>& args) {
    std::vector<std::string> out;
    for (const auto& a : args) out.push_back(std::get<std::string>(a));
    return out;
  };
  EXPECT_EQ(texts(m.arguments->game), (std::vector<std::string>{"pg", "cg"}));
  EXPECT_EQ(texts(m.arguments->jvm), (std::vector<std::string>{"pj", "cj1", "cj2"}));

  // Child with an empty game list, parent without arguments: the child's own.
  auto only_child =
      qv::merge_version_json(version(R"({"id":"p"})"), version(R"({"id":"c","arguments":{"game":[],"jvm":["j"]}})"));
  ASSERT_TRUE(only_child.arguments);
  EXPECT_TRUE(only_child.arguments->game.empty());
  EXPECT_EQ(only_child.arguments->jvm.size(), 1u);
  EXPECT_FALSE(qv::merge_version_json(version(R"({"id":"p"})"), version(R"({"id":"c"})")).arguments);

  // The type always comes from the parent, also when only the child has one.
  EXPECT_EQ(qv::merge_version_json(version(R"({"id":"p","type":"snapshot"})"), version(R"({"id":"c"})")).type,
            "snapshot");
  EXPECT_FALSE(qv::merge_version_json(version(R"({"id":"p"})"), version(R"({"id":"c","type":"release"})")).type);
}

TEST(LibraryKey, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"org.ow2.asm:asm:9.7", "org.ow2.asm:asm"},
      {"org.lwjgl:lwjgl:3.3.3:natives-windows", "org.lwjgl:lwjgl:natives-windows"},
      {"g:a:1:c:extra", "g:a:c"},
      {"g:a:1@zip", "g:a"},
      {"a:b", "a:b"},
      {"a:b@jar", "a:b"},
      {"plain", "plain"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(qv::library_key(name), key) << name;
}

// ---- rules, for both platforms ----

TEST(RulesAllow, TableForWindowsAndLinux) {
  struct Case {
    const char* rules;
    bool demo_feature;  // whether the feature map says is_demo_user = true
    bool windows;
    bool linux;
  };
  const Case cases[] = {
      {"[]", false, true, true},
      {R"([{"action":"allow"}])", false, true, true},
      {R"([{"action":"disallow"}])", false, false, false},
      {R"([{"action":"Allow"}])", false, false, false},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}])", false, false, true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false, true, false},
      {R"([{"action":"disallow","os":{"name":"osx"}}])", false, false, false},
      {R"([{"action":"allow","os":{"name":"osx"}}])", false, false, false},
      {R"([{"action":"allow","os":{"name":"windows","arch":"x86"}}])", false, false, false},
      {R"([{"action":"allow","os":{"name":"windows","arch":"x86_64"}}])", false, true, false},
      {R"([{"action":"allow","os":{"arch":"x86_64"}}])", false, true, true},
      {R"([{"action":"allow","os":{"name":"Windows"}}])", false, false, false},
      {R"([{"action":"allow","os":{"name":"linux"}}])", false, false, true},
      {R"([{"action":"allow","os":{}}])", false, true, true},
      {R"([{"action":"allow","features":{"is_demo_user":true}}])", false, false, false},
      {R"([{"action":"allow","features":{"is_demo_user":true}}])", true, true, true},
      {R"([{"action":"allow","features":{"is_demo_user":false}}])", false, true, true},
      {R"([{"action":"allow","features":{"is_demo_user":false}}])", true, false, false},
      {R"([{"action":"allow","features":{}}])", false, true, true},
  };
  for (const auto& c : cases) {
    auto list = rules(c.rules);
    qv::FeatureMap features;
    if (c.demo_feature) features["is_demo_user"] = true;
    EXPECT_EQ(qv::rules_allow(list, features, qv::kWindowsTraits), c.windows) << c.rules << " windows";
    EXPECT_EQ(qv::rules_allow(list, features, qv::kLinuxTraits), c.linux) << c.rules << " linux";
  }
  // The build's own platform is Linux.
  EXPECT_STREQ(qv::host_traits().os_name, "linux");
  EXPECT_TRUE(qv::rules_allow(rules(R"([{"action":"allow","os":{"name":"linux"}}])"), {}));
}

// ---- Maven paths ----

TEST(MavenPath, Table) {
  const std::pair<const char*, const char*> ok[] = {
      {"net.fabricmc:fabric-loader:0.16.10", "net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar"},
      {"org.lwjgl:lwjgl:3.3.3:natives-windows", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"},
      {"a:b:c@zip", "a/b/c/b-c.zip"},
      {"a.b:c:1.0:x:y", "a/b/c/1.0/c-1.0-x.jar"},
      {"a:b:c@", "a/b/c/b-c."},
      {"a:b:c@tar.gz", "a/b/c/b-c.tar.gz"},
  };
  for (const auto& [coordinate, path] : ok) {
    auto r = qv::maven_path(coordinate);
    ASSERT_TRUE(r) << coordinate << ": " << r.error().display();
    EXPECT_EQ(*r, path);
  }
  const char* bad[] = {"a:b", "a:b::d", "a:..:c", "a:b:c:..x", "a/b:c:d", "a:b:c\\d", ":b:c", "a:b:", "", "a:b:c:d:"};
  for (const char* coordinate : bad) {
    auto r = qv::maven_path(coordinate);
    ASSERT_FALSE(r) << coordinate;
    EXPECT_EQ(r.error().display(), "Invalid library name \"" + std::string(coordinate) + "\"");
  }
}

// ---- collection, for both platforms ----

const fs::path kRoot = "/data/shared/libraries";
const char* kBase = "https://libraries.example/";

std::vector<std::string> relative(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(kRoot).generic_string());
  return out;
}

std::vector<std::string> urls(const std::vector<qv::DownloadTask>& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.url);
  return out;
}

TEST(CollectLibraries, RoutesOrderAndDedupe) {
  auto libs = libraries(R"([
    {"name":"g:explicit:1","downloads":{"artifact":{"path":"custom/e.jar","url":"https://h/e.jar","sha1":"s1","size":5}}},
    {"name":"g:nopath:1","downloads":{"artifact":{"url":"https://h/n.jar"}}},
    {"name":"g:named:2","url":"https://maven.example///","sha1":"s2","size":6},
    {"name":"g:default:3"},
    {"name":"g:emptyurl:1","downloads":{"artifact":{"url":""}}},
    {"name":"g:again:1","downloads":{"artifact":{"path":"custom/e.jar","url":"https://h/other.jar"}}},
    {"name":"org.lwjgl:lwjgl:3.3.3:natives-windows"}
  ])");
  for (const auto* traits : {&qv::kWindowsTraits, &qv::kLinuxTraits}) {
    auto r = qv::collect_libraries(libs, kRoot, kBase, *traits);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(relative(r->classpath),
              (std::vector<std::string>{"custom/e.jar", "g/nopath/1/nopath-1.jar", "g/named/2/named-2.jar",
                                        "g/default/3/default-3.jar",
                                        "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"}));
    EXPECT_TRUE(r->natives.empty());
    EXPECT_EQ(urls(r->tasks), (std::vector<std::string>{
                                  "https://h/e.jar", "https://h/n.jar", "https://maven.example/g/named/2/named-2.jar",
                                  "https://libraries.example/g/default/3/default-3.jar",
                                  "https://libraries.example/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"}));
    EXPECT_EQ(r->tasks[0].sha1, "s1");
    EXPECT_EQ(r->tasks[0].size, 5u);
    EXPECT_EQ(r->tasks[0].path, kRoot / "custom/e.jar");
    EXPECT_EQ(r->tasks[2].sha1, "s2");
    EXPECT_EQ(r->tasks[2].size, 6u);
    EXPECT_FALSE(r->tasks[3].sha1);
  }
}

TEST(CollectLibraries, NativesFollowThePlatform) {
  auto libs = libraries(R"([
    {"name":"org.lwjgl:glfw:3.3.2","natives":{"linux":"natives-linux","windows":"natives-windows-${arch}"},
     "downloads":{"artifact":{"url":"https://h/glfw.jar"},
       "classifiers":{"natives-linux":{"url":"https://h/glfw-linux.jar","sha1":"l","size":1},
                      "natives-windows-64":{"path":"n/win64.jar","url":"https://h/glfw-win.jar"}}}},
    {"name":"g:onlynatives:1","natives":{"linux":"natives-linux","windows":"natives-windows"},
     "downloads":{"classifiers":{"natives-linux":{"url":"","path":"n/same.jar"},"natives-windows":{"url":"https://h/w.jar"}}}},
    {"name":"g:emptynatives:1","natives":{},"downloads":{"classifiers":{}}},
    {"name":"g:missingclassifier:1","natives":{"linux":"natives-x","windows":"natives-x"},
     "downloads":{"artifact":{"url":"https://h/mc.jar"}}},
    {"name":"g:osx:1","rules":[{"action":"allow","os":{"name":"osx"}}],"natives":{"linux":"natives-linux"},
     "downloads":{"classifiers":{"natives-linux":{"url":"https://h/osx.jar"}}}},
    {"name":"g:twice:1","natives":{"linux":"natives-linux","windows":"natives-windows"},
     "downloads":{"classifiers":{"natives-linux":{"url":"https://h/same2.jar","path":"n/same.jar"},
                                 "natives-windows":{"url":"https://h/w2.jar","path":"n/w.jar"}}}}
  ])");
  auto win = qv::collect_libraries(libs, kRoot, kBase, qv::kWindowsTraits);
  ASSERT_TRUE(win) << win.error().display();
  EXPECT_EQ(relative(win->classpath), (std::vector<std::string>{"org/lwjgl/glfw/3.3.2/glfw-3.3.2.jar",
                                                                "g/missingclassifier/1/missingclassifier-1.jar"}));
  EXPECT_EQ(relative(win->natives),
            (std::vector<std::string>{"n/win64.jar", "g/onlynatives/1/onlynatives-1-natives-windows.jar", "n/w.jar"}));
  EXPECT_EQ(urls(win->tasks), (std::vector<std::string>{"https://h/glfw.jar", "https://h/glfw-win.jar",
                                                        "https://h/w.jar", "https://h/mc.jar", "https://h/w2.jar"}));

  auto lin = qv::collect_libraries(libs, kRoot, kBase, qv::kLinuxTraits);
  ASSERT_TRUE(lin) << lin.error().display();
  EXPECT_EQ(relative(lin->classpath), relative(win->classpath));
  // Natives are neither deduplicated nor dropped for an empty URL.
  EXPECT_EQ(relative(lin->natives), (std::vector<std::string>{"org/lwjgl/glfw/3.3.2/glfw-3.3.2-natives-linux.jar",
                                                              "n/same.jar", "n/same.jar"}));
  EXPECT_EQ(urls(lin->tasks), (std::vector<std::string>{"https://h/glfw.jar", "https://h/glfw-linux.jar", "",
                                                        "https://h/mc.jar", "https://h/same2.jar"}));
  EXPECT_EQ(lin->tasks[1].sha1, "l");
}

TEST(CollectLibraries, RefusesBadNamesAndUnsafePathsWithoutTouchingTheFileSystem) {
  qvtest::TempDir tmp;
  const fs::path root = tmp.path() / "shared" / "libraries";
  struct Case {
    const char* libs;
    const char* error;
  };
  const Case cases[] = {
      {R"([{"name":"a:b"}])", "Invalid library name \"a:b\""},
      {R"([{"name":"g:a:1"},{"name":"g:b:..:1"}])", "Invalid library name \"g:b:..:1\""},
      {R"([{"name":"g:a:1","downloads":{"artifact":{"path":"../../escape.jar","url":"https://h/x"}}}])",
       "Refusing unsafe path \"../../escape.jar\""},
      {R"([{"name":"g:a:1","downloads":{"artifact":{"path":"/etc/passwd","url":"https://h/x"}}}])",
       "Refusing unsafe path \"/etc/passwd\""},
      {R"([{"name":"g:a:1","downloads":{"artifact":{"path":"ok\\..\\..\\escape.jar","url":"https://h/x"}}}])",
       "Refusing unsafe path \"ok\\..\\..\\escape.jar\""},
      {R"([{"name":"g:a:1","natives":{"linux":"n","windows":"n"},
           "downloads":{"classifiers":{"n":{"path":"C:/x.dll","url":"https://h/x"}}}}])",
       "Refusing unsafe path \"C:/x.dll\""},
      {R"([{"name":"g:a:1","natives":{"linux":"n/../..","windows":"n/../.."},
           "downloads":{"classifiers":{"n/../..":{"url":"https://h/x"}}}}])",
       "Invalid library name \"g:a:1:n/../..\""},
  };
  for (const auto& c : cases) {
    for (const auto* traits : {&qv::kWindowsTraits, &qv::kLinuxTraits}) {
      auto r = qv::collect_libraries(libraries(c.libs), root, kBase, *traits);
      ASSERT_FALSE(r) << c.libs;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(CollectLibraries, EmptyListGivesEmptyLists) {
  auto r = qv::collect_libraries({}, kRoot, kBase, qv::kLinuxTraits);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->classpath.empty());
  EXPECT_TRUE(r->natives.empty());
  EXPECT_TRUE(r->tasks.empty());
}

}  // namespace

#include <gtest/gtest.h>

#include "support/files.hpp"

#include <filesystem>
#include <fstream>

#include "install/version.hpp"
#include "install/version_json.hpp"
#include "support/test_app.hpp"

using qvtest::put;
using qvtest::slurp;

namespace {

qv::VersionJson read_ok(const std::string& doc) {
  auto v = qv::read_version_json(doc);
  EXPECT_TRUE(v.has_value()) << doc << "\n" << (v ? "" : v.error());
  return v ? *v : qv::VersionJson{};
}

struct BadDoc {
  const char* why;
  const char* doc;
  const char* message;  // part of the reader's message, or "" when only the failure matters
};

TEST(VersionJsonReader, RefusesEveryMalformedDocument) {
  const BadDoc cases[] = {
      {"empty document", "", ""},
      {"white space only", "  \n", ""},
      {"not an object", R"(["id"])", "invalid type: sequence"},
      {"text after the closing brace", R"({"id":"x"} x)", ""},
      {"a second value", R"({"id":"x"}{})", ""},
      {"missing id", R"({"type":"release"})", "missing field `id`"},
      {"null id", R"({"id":null})", "invalid type: null, expected a string"},
      {"number id", R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {"repeated record key", R"({"id":"x","id":"y"})", "duplicate field `id`"},
      {"repeated nested record key", R"({"id":"x","downloads":{"client":{"url":"a","url":"b"}}})",
       "duplicate field `url`"},
      {"libraries null", R"({"id":"x","libraries":null})", "invalid type: null, expected a sequence"},
      {"library without name", R"({"id":"x","libraries":[{"url":"u"}]})", "missing field `name`"},
      {"game argument number", R"({"id":"x","arguments":{"game":[5]}})", "untagged enum Arg"},
      {"ruled argument without value", R"({"id":"x","arguments":{"game":[{"rules":[]}]}})", "untagged enum Arg"},
      {"ruled argument without rules", R"({"id":"x","arguments":{"jvm":[{"value":"a"}]}})", "untagged enum Arg"},
      {"ruled argument with null rules", R"({"id":"x","arguments":{"jvm":[{"rules":null,"value":"a"}]}})",
       "untagged enum Arg"},
      {"array as argument", R"({"id":"x","arguments":{"game":[["a"]]}})", "untagged enum Arg"},
      {"number inside value list", R"({"id":"x","arguments":{"game":[{"rules":[],"value":["a",1]}]}})",
       "untagged enum Arg"},
      {"game null", R"({"id":"x","arguments":{"game":null}})", ""},
      {"majorVersion over 32 bits", R"({"id":"x","javaVersion":{"component":"c","majorVersion":4294967296}})",
       "expected u32"},
      {"majorVersion missing", R"({"id":"x","javaVersion":{"component":"c"}})", "missing field `majorVersion`"},
      {"negative size", R"({"id":"x","libraries":[{"name":"a","size":-1}]})", "integer `-1`, expected u64"},
      {"fractional size", R"({"id":"x","libraries":[{"name":"a","size":1.5}]})", "floating point"},
      {"size with exponent", R"({"id":"x","libraries":[{"name":"a","size":1e2}]})", "floating point"},
      {"size beyond 64 bits", R"({"id":"x","libraries":[{"name":"a","size":18446744073709551616}]})", ""},
      {"size as text", R"({"id":"x","assetIndex":{"id":"1","url":"u","size":"12"}})", "expected u64"},
      {"feature not boolean",
       R"({"id":"x","libraries":[{"name":"a","rules":[{"action":"allow","features":{"f":1}}]}]})",
       "expected a boolean"},
      {"rule without action", R"({"id":"x","libraries":[{"name":"a","rules":[{"os":null}]}]})",
       "missing field `action`"},
      {"natives value not text", R"({"id":"x","libraries":[{"name":"a","natives":{"linux":3}}]})", "expected a string"},
      {"asset index without url", R"({"id":"x","assetIndex":{"id":"1"}})", "missing field `url`"},
      {"logging file null", R"({"id":"x","logging":{"client":{"argument":"a","file":null}}})", ""},
      {"artifact without url", R"({"id":"x","downloads":{"client":{"sha1":"a"}}})", "missing field `url`"},
      {"invalid UTF-8", "{\"id\":\"\xff\"}", ""},
  };
  for (const auto& c : cases) {
    auto v = qv::read_version_json(c.doc);
    ASSERT_FALSE(v.has_value()) << c.why;
    EXPECT_NE(v.error().find(c.message), std::string::npos) << c.why << ": " << v.error();
  }
}

TEST(VersionJsonReader, FirstBadValueInDocumentOrderIsReported) {
  auto v = qv::read_version_json(R"({"type":5,"id":null})");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "invalid type: integer `5`, expected a string");
}

TEST(VersionJsonReader, AbsentNullAndEmptyFollowTheirMarks) {
  auto minimal = read_ok("{\"id\":\"x\"}\n\t ");  // white space after the brace is fine
  EXPECT_EQ(minimal.id, "x");
  EXPECT_TRUE(minimal.libraries.empty());
  EXPECT_FALSE(minimal.arguments);
  EXPECT_FALSE(minimal.type);

  auto nulls = read_ok(R"({"id":"x","arguments":null,"mainClass":null,"assetIndex":null,"javaVersion":null})");
  EXPECT_FALSE(nulls.arguments);
  EXPECT_FALSE(nulls.mainClass);
  EXPECT_FALSE(nulls.assetIndex);

  auto empty_args = read_ok(R"({"id":"x","arguments":{},"type":""})");
  ASSERT_TRUE(empty_args.arguments);
  EXPECT_TRUE(empty_args.arguments->game.empty());
  EXPECT_TRUE(empty_args.arguments->jvm.empty());
  ASSERT_TRUE(empty_args.type);  // an empty text is a value
  EXPECT_EQ(*empty_args.type, "");

  auto os_null = read_ok(R"({"id":"x","libraries":[{"name":"a","rules":[{"action":"allow","os":null}]}]})");
  ASSERT_EQ(os_null.libraries[0].rules.size(), 1u);
  EXPECT_FALSE(os_null.libraries[0].rules[0].os);

  auto limits = read_ok(R"({"id":"x","javaVersion":{"component":"c","majorVersion":4294967295},)"
                        R"("libraries":[{"name":"a","size":18446744073709551615}]})");
  EXPECT_EQ(limits.javaVersion->majorVersion, 4294967295u);
  EXPECT_EQ(*limits.libraries[0].size, 18446744073709551615ull);
}

TEST(VersionJsonReader, MapsKeepTheLastOfARepeatedKeyAndUnknownKeysAreIgnored) {
  auto v = read_ok(R"({"id":"x","future":{"a":1},"future":[1,2],
    "libraries":[{"name":"a","extra":true,
      "natives":{"linux":"n1","linux":"n2"},
      "rules":[{"action":"allow","features":{"f":true,"f":false},"os":{"name":"linux","version":"^10"}}],
      "downloads":{"classifiers":{"c":{"url":"u1"},"c":{"url":"u2"}},"other":1}}]})");
  const auto& lib = v.libraries.at(0);
  EXPECT_EQ(lib.natives->at("linux"), "n2");
  EXPECT_EQ(lib.rules[0].features->at("f"), false);
  EXPECT_EQ(*lib.rules[0].os->name, "linux");
  EXPECT_EQ(lib.downloads->classifiers->at("c").url, "u2");
  EXPECT_FALSE(lib.downloads->artifact);
  // Nothing of the unknown keys survives a write.
  std::string text = qv::version_json_text(v);
  EXPECT_EQ(text.find("future"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("version\""), std::string::npos);
}

TEST(VersionJsonReader, ArgumentFormsAreRememberedAndWrittenBack) {
  auto v = read_ok(R"({"id":"x","arguments":{"game":["--plain",
      {"rules":[{"action":"allow"}],"value":"x"},
      {"rules":[],"value":["x"]},
      {"rules":[],"value":[]}],"jvm":[]}})");
  const auto& game = v.arguments->game;
  ASSERT_EQ(game.size(), 4u);
  EXPECT_EQ(std::get<std::string>(game[0]), "--plain");
  EXPECT_TRUE(std::holds_alternative<std::string>(std::get<qv::Ruled>(game[1]).value.value));
  EXPECT_EQ(std::get<std::vector<std::string>>(std::get<qv::Ruled>(game[2]).value.value),
            std::vector<std::string>{"x"});
  EXPECT_TRUE(std::get<qv::Ruled>(game[3]).value.items().empty());

  qv::Json written = qv::parse_strict(qv::version_json_text(v)).value();
  const auto& g = written["arguments"]["game"];
  EXPECT_EQ(g[0], "--plain");
  EXPECT_EQ(g[1]["value"], "x");
  EXPECT_TRUE(g[2]["value"].is_array());
  EXPECT_EQ(g[2]["value"].size(), 1u);
  EXPECT_TRUE(g[3]["value"].is_array());
  EXPECT_EQ(g[1]["rules"][0]["os"], nullptr);
  EXPECT_EQ(read_ok(qv::version_json_text(v)), v);
}

TEST(VersionJsonWriter, WritesEveryKeyInOrderWithNullsAndNoFinalLineBreak) {
  auto v = read_ok(R"({"id":"x","libraries":[{"name":"a:b:c"}]})");
  const std::string expected = R"({
  "id": "x",
  "inheritsFrom": null,
  "mainClass": null,
  "arguments": null,
  "minecraftArguments": null,
  "libraries": [
    {
      "name": "a:b:c",
      "downloads": null,
      "url": null,
      "rules": [],
      "natives": null,
      "sha1": null,
      "size": null
    }
  ],
  "assetIndex": null,
  "assets": null,
  "downloads": null,
  "javaVersion": null,
  "logging": null,
  "type": null
})";
  EXPECT_EQ(qv::version_json_text(v), expected);
}

TEST(VersionJsonWriter, EscapesControlCharactersAndKeepsUtf8) {
  qv::VersionJson v;
  v.id = std::string("q\"b\\s\b\f\n\r\t\x01\x1f") + "é€";
  std::string text = qv::version_json_text(v);
  EXPECT_NE(text.find(R"("id": "q\"b\\s\b\f\n\r\t\u0001\u001fé€")"), std::string::npos) << text;
  EXPECT_EQ(read_ok(text), v);
}

TEST(VersionJsonWriter, FullDescriptionRoundTrips) {
  const char* doc = R"({"id":"1.21.4","type":"release","mainClass":"M","minecraftArguments":"--a b",
    "inheritsFrom":"p","assets":"19",
    "arguments":{"game":["a",{"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"}],
                 "jvm":[{"rules":[{"action":"allow","os":{"name":"windows","arch":"x86"}}],"value":["-X","-Y"]}]},
    "assetIndex":{"id":"19","url":"https://h/19.json","sha1":"ab","size":10},
    "downloads":{"client":{"url":"https://h/c.jar","sha1":"cd","size":20}},
    "javaVersion":{"component":"java-runtime-delta","majorVersion":21},
    "logging":{"client":{"argument":"-D${path}","file":{"id":"f.xml","url":"https://h/f.xml","sha1":"ef","size":3}}},
    "libraries":[{"name":"g:a:1","url":"https://m/","sha1":"01","size":7,
       "natives":{"linux":"natives-linux"},
       "rules":[{"action":"disallow","os":{"name":"osx"}}],
       "downloads":{"artifact":{"path":"g/a/1/a-1.jar","url":"https://m/g/a/1/a-1.jar","sha1":"02","size":8},
                    "classifiers":{"natives-linux":{"url":"https://m/n.jar"}}}}]})";
  auto v = read_ok(doc);
  auto again = read_ok(qv::version_json_text(v));
  EXPECT_EQ(again, v);
  EXPECT_EQ(again.logging->client->file.id, "f.xml");
  EXPECT_EQ(again.javaVersion->majorVersion, 21u);
}

TEST(VersionJsonWriter, WritesThroughTemporaryFileAndReportsFileErrors) {
  qvtest::TempDir tmp;
  auto v = read_ok(R"({"id":"fabric-loader-1-2","inheritsFrom":"2"})");
  auto path = tmp.path() / "a" / "b" / "v.json";
  ASSERT_TRUE(qv::write_version_json(path, v));
  EXPECT_EQ(slurp(path), qv::version_json_text(v));
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

  // A file where the folder should be: Io, and nothing else changes.
  std::ofstream(tmp.path() / "blocker") << "x";
  auto r = qv::write_version_json(tmp.path() / "blocker" / "v.json", v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, qv::ErrorKind::Io);
  EXPECT_EQ(slurp(tmp.path() / "blocker"), "x");
}

TEST(AssetIndexReader, ObjectsAreRequiredAndRepeatedNamesKeepTheLast) {
  EXPECT_FALSE(qv::read_asset_index("{}"));
  EXPECT_FALSE(qv::read_asset_index(R"({"objects":null})"));
  EXPECT_FALSE(qv::read_asset_index(R"({"objects":{"a":{"hash":"h"}}})"));
  EXPECT_FALSE(qv::read_asset_index(R"({"objects":{"a":{"hash":"h","size":-4}}})"));
  EXPECT_FALSE(qv::read_asset_index(R"({"objects":{},"objects":{}})"));
  EXPECT_FALSE(qv::read_asset_index("not json"));

  auto empty = qv::read_asset_index(R"({"objects":{},"map_to_resources":true})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->objects.empty());

  auto repeated = qv::read_asset_index(
      R"({"objects":{"a":{"hash":"h1","size":1},"b":{"hash":"h2","size":2},"a":{"hash":"h3","size":3}}})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->objects.size(), 2u);
  EXPECT_EQ(repeated->objects.at("a"), (qv::AssetObject{"h3", 3}));
}

TEST(ManifestReader, ReadsEntriesStrictlyAndSkipsOtherKeys) {
  auto m = qv::read_manifest(R"({"latest":{"release":"1"},"versions":[
      {"id":"1","url":"https://h/1.json","sha1":"aa","type":"release","time":"t"},
      {"id":"2","url":"https://h/2.json"}]})");
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->versions.size(), 2u);
  EXPECT_EQ(*m->versions[0].sha1, "aa");
  EXPECT_FALSE(m->versions[1].sha1);

  EXPECT_FALSE(qv::read_manifest(R"({"latest":{}})"));                                 // no versions
  EXPECT_FALSE(qv::read_manifest(R"({"versions":[{"id":"1"}]})"));                     // no url
  EXPECT_FALSE(qv::read_manifest(R"({"versions":[{"id":"1","id":"2","url":"u"}]})"));  // repeated key
  EXPECT_FALSE(qv::read_manifest(R"({"versions":[{"id":1,"url":"u"}]})"));             // wrong type
}

}  // namespace

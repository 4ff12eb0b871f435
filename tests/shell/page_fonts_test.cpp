// The page's font configuration, loaded by fontconfig as the web process loads it: the Windows
// families answer with the page's font at once, bound strongly (what WebKit needs to accept
// them), for every weight; odd names stay valid XML.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "shell/page_fonts.hpp"

namespace {

using Config = std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)>;

std::string system_config() {
  std::unique_ptr<FcChar8, decltype(&std::free)> base(FcConfigGetFilename(nullptr, nullptr), std::free);
  return base ? reinterpret_cast<const char*>(base.get()) : "";
}

Config load(const std::string& text) {
  Config config(FcConfigCreate(), FcConfigDestroy);
  if (!FcConfigParseAndLoadFromMemory(config.get(), reinterpret_cast<const FcChar8*>(text.c_str()), FcTrue) ||
      !FcConfigBuildFonts(config.get()))
    return Config(nullptr, FcConfigDestroy);
  return config;
}

// The first family of the match and whether it is bound strongly, as WebKit reads it.
std::pair<std::string, bool> match(FcConfig* config, const char* family, int weight) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern, FC_WEIGHT, weight);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* found = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!found) return {"", false};
  FcValue value;
  FcValueBinding binding = FcValueBindingWeak;
  std::string name;
  if (FcPatternGetWithBinding(found, FC_FAMILY, 0, &value, &binding) == FcResultMatch && value.type == FcTypeString)
    name = reinterpret_cast<const char*>(value.u.s);
  FcPatternDestroy(found);
  return {name, binding == FcValueBindingStrong};
}

TEST(PageFonts, WindowsFamiliesAnswerWithThePageFontStronglyAtEveryWeight) {
  const auto family = qv::page_font_family("");
  ASSERT_TRUE(family) << "fontconfig found no sans-serif font";
  EXPECT_EQ(qv::page_font_family("no such family anywhere"), family);
  const Config config = load(qv::page_font_config(system_config(), *family));
  ASSERT_TRUE(config);
  for (const char* windows : {"Segoe UI Variable Text", "Segoe UI"}) {
    for (int weight : {FC_WEIGHT_REGULAR, FC_WEIGHT_SEMIBOLD, FC_WEIGHT_BOLD, FC_WEIGHT_EXTRABOLD}) {
      SCOPED_TRACE(std::string(windows) + " weight " + std::to_string(weight));
      EXPECT_EQ(match(config.get(), windows, weight), std::make_pair(*family, true));
    }
  }
  // Without the file the same names fall through to a weak guess, which WebKit refuses.
  const Config plain = load("<fontconfig><include>" + system_config() + "</include></fontconfig>");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(match(plain.get(), "Segoe UI", FC_WEIGHT_REGULAR).second);
}

TEST(PageFonts, FamilyNamesAreEscaped) {
  const std::string text = qv::page_font_config(system_config(), "A & <B>");
  EXPECT_NE(text.find("A &amp; &lt;B&gt;"), std::string::npos);
  EXPECT_TRUE(load(text));
}

}  // namespace

#include "shell/page_fonts.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>

#include "core/config.hpp"
#include "core/store.hpp"

namespace qv {
namespace {

std::string escaped(const std::string& text) {
  std::unique_ptr<char, decltype(&g_free)> out(g_markup_escape_text(text.c_str(), -1), g_free);
  return out.get();
}

// The names WebKit takes whatever fontconfig answers for (FontCacheFreeType's generic families).
bool generic(const std::string& family) {
  for (const char* name : {"sans", "sans-serif", "serif", "monospace", "fantasy", "cursive"})
    if (g_ascii_strcasecmp(family.c_str(), name) == 0) return true;
  return false;
}

// What WebKit gets for `family`: the matched font's family when WebKit accepts it (the same name
// after configuration, a strong alias, or a generic request), else none.
std::optional<std::string> accepted_match(const std::string& family) {
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
  if (!pattern) return std::nullopt;
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcChar8* configured = nullptr;
  if (FcPatternGetString(pattern.get(), FC_FAMILY, 0, &configured) != FcResultMatch) return std::nullopt;
  FcResult result;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(FcFontMatch(nullptr, pattern.get(), &result),
                                                                FcPatternDestroy);
  if (!match) return std::nullopt;
  FcValue value;
  FcValueBinding binding;
  for (int i = 0; FcPatternGetWithBinding(match.get(), FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
    if (value.type != FcTypeString) continue;
    const auto* name = reinterpret_cast<const char*>(value.u.s);
    if (binding == FcValueBindingStrong || g_ascii_strcasecmp(name, reinterpret_cast<const char*>(configured)) == 0 ||
        generic(family))
      return std::string(name);
  }
  return std::nullopt;
}

std::string desktop_font_family() {
  gchar* name = nullptr;
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-font-name", &name, nullptr);
  std::string family;
  if (name) {
    PangoFontDescription* description = pango_font_description_from_string(name);
    if (const char* f = pango_font_description_get_family(description)) family = f;
    pango_font_description_free(description);
    g_free(name);
  }
  return family;
}

}  // namespace

std::string page_font_config(const std::string& base, const std::string& family) {
  const std::string f = escaped(family);
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
         "<!-- Written by the launcher at each start for its page: the system's configuration with the\n"
         "     page's Windows families standing for the font the page is drawn with here. -->\n"
         "<fontconfig>\n"
         "  <include ignore_missing=\"yes\">" +
         escaped(base) +
         "</include>\n"
         "  <alias binding=\"strong\">\n"
         "    <family>Segoe UI Variable Text</family>\n"
         "    <accept><family>Segoe UI</family><family>" +
         f +
         "</family></accept>\n"
         "  </alias>\n"
         "  <alias binding=\"strong\">\n"
         "    <family>Segoe UI</family>\n"
         "    <accept><family>" +
         f +
         "</family></accept>\n"
         "  </alias>\n"
         "</fontconfig>\n";
}

std::optional<std::string> page_font_family(const std::string& desktop) {
  if (!desktop.empty())
    if (auto family = accepted_match(desktop)) return family;
  return accepted_match("sans-serif");
}

void alias_page_fonts() {
  if (const char* set = std::getenv("FONTCONFIG_FILE"); set && *set) return;
  const auto family = page_font_family(desktop_font_family());
  if (!family) return;
  std::unique_ptr<FcChar8, decltype(&std::free)> base(FcConfigGetFilename(nullptr, nullptr), std::free);
  if (!base) return;
  const std::filesystem::path folder = std::filesystem::path(g_get_user_cache_dir()) / kIdentifier;
  const std::filesystem::path file = folder / "page-fonts.conf";
  const std::string text = page_font_config(reinterpret_cast<const char*>(base.get()), *family);
  if (read_file_bytes(file) != text) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !replace_file(file, text)) return;
  }
  setenv("FONTCONFIG_FILE", file.c_str(), 0);
}

}  // namespace qv

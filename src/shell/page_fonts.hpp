#pragma once
// The page names Windows fonts first ("Segoe UI Variable Text", "Segoe UI") and falls back to the
// desktop's own font. Each family the system lacks costs WebKit a full fontconfig search for every
// size and weight of the first style pass before it moves on; a configuration of our own names the
// font the page ends up with as a strong alias of those families, so the first name is answered
// at once and the page looks exactly as before.
#include <optional>
#include <string>

namespace qv {

// The fontconfig text: the system's configuration file `base` first, then `family` as the strong
// alias of the page's Windows families (accepted after them, so that a system that has those
// fonts keeps them).
std::string page_font_config(const std::string& base, const std::string& family);

// The installed family that WebKit draws the page's `system-ui` with: the desktop font's family
// (`desktop`, from GTK's settings) when fontconfig has it or it is a generic name, else the
// generic sans-serif's. None when fontconfig finds nothing.
std::optional<std::string> page_font_family(const std::string& desktop);

// After GTK starts, before the first view: writes the configuration to the launcher's cache folder
// and points FONTCONFIG_FILE at it for the web processes. An environment that sets FONTCONFIG_FILE
// itself is left alone; any failure leaves the fonts to the system's configuration.
void alias_page_fonts();

}  // namespace qv

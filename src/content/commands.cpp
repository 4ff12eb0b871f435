#include "content/commands.hpp"

#include <array>

#include "core/app_state.hpp"

namespace qv {

namespace {
using K = CommandKind;
constexpr std::array<Need, 2> kState = {need<AppState>("state")};

constexpr std::array kRows = std::to_array<CommandRow>({
    {"mods_list", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       return not_available();
     }},
    {"mods_search", K::Async, kState,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       c.args.string("query");
       c.args.integer("offset");
       return not_available();
     }},
    {"mods_install", K::Async, kState,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       c.args.string("projectId");
       return not_available();
     }},
    {"mods_updates", K::Async, kState,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       return not_available();
     }},
    {"mods_set_enabled", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       c.args.string("file");
       c.args.boolean("enabled");
       return not_available();
     }},
    {"mods_remove", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       c.args.string("file");
       return not_available();
     }},
    {"mods_open_folder", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       return not_available();
     }},
    {"packs_list", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       return not_available();
     }},
    // The body reads the "filters" record itself, so that it can answer an ill-typed one.
    {"packs_search", K::Async, kState,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       c.args.value("filters");
       c.args.integer("offset");
       return not_available();
     }},
    {"packs_install", K::Async, kState,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       c.args.string("projectId");
       return not_available();
     }},
    {"packs_updates", K::Async, kState,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       return not_available();
     }},
    {"packs_set_active", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       c.args.string("file");
       c.args.boolean("active");
       return not_available();
     }},
    {"packs_remove", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       c.args.string("file");
       return not_available();
     }},
    {"packs_open_folder", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       return not_available();
     }},
});
}  // namespace

std::span<const CommandRow> content_command_rows() { return kRows; }

}  // namespace qv

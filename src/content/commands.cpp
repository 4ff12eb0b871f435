#include "content/commands.hpp"

#include <array>

#include "content/mods.hpp"
#include "core/app_state.hpp"

namespace qv {

namespace {
using K = CommandKind;
constexpr std::array<Need, 2> kState = {need<AppState>("state")};

ModsContext mods_context(CommandContext& c) { return {c.rt.states.get<AppState>(), c.rt.endpoints.modrinth}; }
AppState& app_state(CommandContext& c) { return *c.rt.states.get<AppState>(); }
Result<Json> null_on(Status s) {
  if (!s) return fail(s.error());
  return Json(nullptr);
}

constexpr std::array kRows = std::to_array<CommandRow>({
    {"mods_list", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       return mods_list(app_state(c), id);
     }},
    {"mods_search", K::Async, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       auto query = c.args.string("query");
       auto offset = c.args.integer("offset");
       return mods_search(mods_context(c), id, query, offset);
     }},
    {"mods_install", K::Async, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       auto project = c.args.string("projectId");
       auto titles = install_mod(mods_context(c), id, project);
       if (!titles) return fail(titles.error());
       return Json(*titles);
     }},
    {"mods_updates", K::Async, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       return mods_updates(mods_context(c), id);
     }},
    {"mods_set_enabled", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       auto file = c.args.string("file");
       auto enabled = c.args.boolean("enabled");
       return null_on(set_mod_enabled(app_state(c), id, file, enabled));
     }},
    {"mods_remove", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       auto file = c.args.string("file");
       return null_on(mods_remove(app_state(c), id, file));
     }},
    {"mods_open_folder", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       return null_on(mods_open_folder(c.rt.shell, app_state(c), id));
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

#include "content/commands.hpp"

#include <array>

#include "content/mods.hpp"
#include "content/packs.hpp"
#include "core/app_state.hpp"

namespace qv {

namespace {
using K = CommandKind;
constexpr std::array<Need, 2> kState = {need<AppState>("state")};

CatalogueContext catalogue_context(CommandContext& c) { return {c.rt.states.get<AppState>(), c.rt.endpoints.modrinth}; }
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
       return mods_search(catalogue_context(c), id, query, offset);
     }},
    {"mods_install", K::Async, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       auto project = c.args.string("projectId");
       return mods_install(catalogue_context(c), id, project);
     }},
    {"mods_updates", K::Async, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       return mods_updates(catalogue_context(c), id);
     }},
    {"mods_set_enabled", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       auto file = c.args.string("file");
       auto enabled = c.args.boolean("enabled");
       return null_on(mods_set_enabled(app_state(c), id, file, enabled));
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
    // The game's pack lists are part of the list and the switch, so they come from the
    // options-file helpers in packs_list and packs_set_active.
    {"packs_list", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       return packs_list(app_state(c), id);
     }},
    // The filters are read before the body runs, so an ill-typed record is refused under its key
    // before the profile lookup and before any request.
    {"packs_search", K::Async, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       auto filters = c.args.record("filters", resourcepacks::read_filters);
       auto offset = c.args.integer("offset");
       return packs_search(catalogue_context(c), id, filters, offset);
     }},
    {"packs_install", K::Async, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       auto project = c.args.string("projectId");
       return packs_install(catalogue_context(c), id, project);
     }},
    {"packs_updates", K::Async, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       return packs_updates(catalogue_context(c), id);
     }},
    {"packs_set_active", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       auto file = c.args.string("file");
       auto active = c.args.boolean("active");
       return null_on(packs_set_active(app_state(c), id, file, active));
     }},
    {"packs_remove", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       auto file = c.args.string("file");
       return null_on(packs_remove(app_state(c), id, file));
     }},
    {"packs_open_folder", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       return null_on(packs_open_folder(c.rt.shell, app_state(c), id));
     }},
});
}  // namespace

std::span<const CommandRow> content_command_rows() { return kRows; }

}  // namespace qv

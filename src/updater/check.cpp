/*
 * Fetches the launcher's release list from the download server, reads it strictly, picks the
 * signed release named by `live` or else `latest`, and keeps it only when its version is newer
 * than the running one. The chosen release's link is resolved against the server, and its
 * signature is taken from the list or, when that is blank, fetched from the link plus ".sig". An
 * updater built from the slot's settings turns that description into a pending update. Every
 * failure returns before the slot is touched, so the slot's update changes only once the check
 * reaches an answer.
 */
#include "updater/check.hpp"

#include <chrono>
#include <cstdio>
#include <memory>

#include "core/semver.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

namespace qv {

namespace {

using Presence = strict::Field::Presence;
// Bounds the connect, the read and each request, and is also handed to the updater.
constexpr std::chrono::seconds kRequestTimeout{20};

// A release without "signed" keeps is_signed false, so choose_release never offers it.
Release read_release(const JsonNode& v) {
  Release r;
  strict::record(
      v, "struct Release",
      {{"version", Presence::Required, [&](const JsonNode& n) { r.version = strict::string(n); }},
       {"url", Presence::Required, [&](const JsonNode& n) { r.url = strict::string(n); }},
       {"signed", Presence::Optional, [&](const JsonNode& n) { r.is_signed = strict::boolean(n); }},
       {"signature", Presence::Optional, [&](const JsonNode& n) { r.signature = strict::optional(n, strict::string); }},
       {"notes", Presence::List, [&](const JsonNode& n) { r.notes = strict::list(n, strict::string); }},
       {"date", Presence::Optional, [&](const JsonNode& n) { r.date = strict::optional(n, strict::string); }}});
  return r;
}

// One newline between lines and none at the end; an empty list gives an empty string, which
// check_for_update reports as null notes.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The slot's mutex is held for the swap; a null update clears whatever update was kept.
void replace_update(LauncherUpdateSlot& slot, std::shared_ptr<PendingUpdate> update) {
  std::lock_guard lk(slot.mutex);
  slot.update = std::move(update);
}

}  // namespace

std::expected<Releases, std::string> read_releases(std::string_view body) {
  return read_document(body, [](const JsonNode& v) {
    Releases list;
    strict::record(
        v, "struct Releases",
        {{"latest", Presence::Optional, [&](const JsonNode& n) { list.latest = strict::optional(n, strict::string); }},
         {"live", Presence::Optional, [&](const JsonNode& n) { list.live = strict::optional(n, strict::string); }},
         {"releases", Presence::List, [&](const JsonNode& n) { list.releases = strict::list(n, read_release); }}});
    return list;
  });
}

// Only an exact version match that is signed counts, and the first in list order wins. If `live`
// names an unsigned or absent release, `latest` is tried: `live` "1.3.0" unsigned and `latest`
// "1.2.0" signed gives 1.2.0.
const Release* choose_release(const Releases& list) {
  auto find = [&](const std::string& version) -> const Release* {
    for (const auto& r : list.releases)
      if (r.version == version && r.is_signed) return &r;
    return nullptr;
  };
  if (list.live)
    if (const Release* r = find(*list.live)) return r;
  if (list.latest) return find(*list.latest);
  return nullptr;
}

Result<std::string> resolve_download_url(std::string_view downloads_base, std::string_view url) {
  std::string link;
  if (url.starts_with("https://")) {
    link = std::string(url);
  } else {
    std::string_view path = url;
    while (path.starts_with('/')) path.remove_prefix(1);
    link = std::string(downloads_base) + "/" + std::string(path);
  }
  // As a browser reads a link: a space or another byte that a URL cannot hold as it is
  // ("Quorvane Setup 1.2.0.exe", non-ASCII names) is percent-encoded; the URL's own
  // delimiters and existing escapes stay.
  link = percent_encode(link, ":/?#[]@!$&'()*+,;=%");
  auto parsed = parse_url(link);
  if (!parsed) return fail_msg("Launcher update: bad download link: " + parsed.error());
  return parsed->url;
}

// Blankness is judged on the trimmed text, but the untrimmed text is returned.
std::optional<std::string> non_empty_text(const std::optional<std::string>& text) {
  if (!text || trim_unicode(*text).empty()) return std::nullopt;
  return text;
}

Result<Json> check_for_update(const std::string& downloads_base, LauncherUpdateSlot& slot) {
  // A plain client of its own: none of the shared client's settings, no user agent.
  HttpOptions options;
  options.user_agent.clear();
  options.connect_timeout = kRequestTimeout;
  options.read_timeout = kRequestTimeout;
  auto client = HttpClient::create(options);
  if (!client) return fail(client.error());

  const std::string list_url = downloads_base + "/api/launcher/releases";
  HttpRequest list_req;
  list_req.url = list_url;
  list_req.headers = {{"Accept", "application/json"}};
  list_req.timeout = kRequestTimeout;
  auto answer = client->send(list_req);
  if (!answer) return fail(answer.error());
  // A failing status yields its text; a successful one yields none.
  if (auto text = status_error_text(answer->status, answer->url)) return fail(AppError::http(*text));
  auto list = read_releases(answer->body);
  if (!list) {
    // The reader's wording quotes the answer: it goes to the log, the player gets a plain reason.
    std::fprintf(stderr, "Launcher update: the release list from %s could not be read: %s\n", list_url.c_str(),
                 list.error().c_str());
    std::fflush(stderr);
    return fail_msg(kUnreadableReleaseList);
  }

  // An unparsable version on either side drops the candidate, as does an equal or older one. For
  // example, 1.2.0 offered while 1.2.0 runs clears the slot and answers null.
  const Release* candidate = choose_release(*list);
  if (candidate) {
    auto version = parse_semver(candidate->version);
    auto running = parse_semver(slot.settings.current_version);
    if (!version || !running || compare_semver(*version, *running) != std::strong_ordering::greater)
      candidate = nullptr;
  }
  if (!candidate) {
    replace_update(slot, nullptr);
    return Json(nullptr);
  }

  auto link = resolve_download_url(downloads_base, candidate->url);
  if (!link) return fail(link.error());
  std::optional<std::string> signature = non_empty_text(candidate->signature);
  // The fetched body is used untrimmed here and trimmed only in the description.
  if (!signature) {
    HttpRequest sig_req;
    sig_req.url = *link + ".sig";
    sig_req.timeout = kRequestTimeout;
    auto sig = client->send(sig_req);
    if (!sig) return fail(sig.error());
    if (auto text = status_error_text(sig->status, sig->url)) return fail(AppError::http(*text));
    signature = std::move(sig->body);
  }
  std::string notes = join_lines(candidate->notes);
  Json description = {
      {"version", candidate->version}, {"notes", notes}, {"url", *link}, {"signature", trim_unicode(*signature)}};

  // The updater may succeed without an update; then info stays null and the slot is cleared.
  auto updater = Updater::build(slot.settings, {list_url}, kRequestTimeout);
  if (!updater) return fail_msg("Launcher update: " + updater.error());
  auto update = updater->update_from_release(description);
  if (!update) return fail_msg("Launcher update: " + update.error());

  Json info = nullptr;
  std::shared_ptr<PendingUpdate> pending;
  if (*update) {
    pending = std::make_shared<PendingUpdate>(std::move(**update));
    info = Json::object();
    info["version"] = pending->version;
    info["currentVersion"] = pending->current_version;
    // Blank notes are reported as null rather than as empty text.
    info["notes"] = trim_unicode(notes).empty() ? Json(nullptr) : Json(notes);
    info["date"] = candidate->date ? Json(*candidate->date) : Json(nullptr);
  }
  replace_update(slot, std::move(pending));
  return info;
}

}  // namespace qv

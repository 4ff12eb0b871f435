#include "shell/page_scheme.hpp"

#include <string>

#include <webkit2/webkit2.h>

#include "platform/platform.hpp"
#include "shell/assets.hpp"

namespace qv {

bool is_page_uri(std::string_view uri) {
  std::string origin = kPageOrigin;
  return uri == origin || uri.starts_with(origin + "/");
}

void serve_page_request(WebKitURISchemeRequest* request, WebKitWebView* main_view, const AppContext& context) {
  // The page files are served to the main view only.
  if (!main_view || webkit_uri_scheme_request_get_web_view(request) != main_view) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Not allowed");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  std::string path;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (uri) {
    const char* host = g_uri_get_host(uri);
    if (host && std::string_view(host) == "localhost") path = g_uri_get_path(uri);
    g_uri_unref(uri);
  }
  AssetResponse r = answer_asset_request(*context.assets, path, context.config.csp);

  auto* body = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  // With headers of its own, a response takes its type from them: it must be there too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  if (r.policy) soup_message_headers_append(headers, "Content-Security-Policy", r.policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

bool decide_main_view_policy(WebKitPolicyDecision* decision, int type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return false;  // responses: the default handling
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(target)) {
    webkit_policy_decision_use(decision);
    return true;
  }
  // The main view never leaves the embedded page. A link the player clicked goes to the
  // system browser, like the page's own open_url.
  webkit_policy_decision_ignore(decision);
  constexpr std::string_view kSecureWeb = "https://";
  if (target.starts_with(kSecureWeb) && target.size() > kSecureWeb.size() &&
      webkit_navigation_action_is_user_gesture(action) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    (void)open_with_default(target);
  }
  return true;
}

}  // namespace qv

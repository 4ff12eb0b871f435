#pragma once
// The embedded page's own scheme: serving its files to the main view, and keeping the main
// view on them.
#include <string_view>

#include "shell/context.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;

namespace qv {

// The scheme and host the page is served from: quorvane://localhost/index.html.
inline constexpr const char* kPageScheme = "quorvane";
inline constexpr const char* kPageOrigin = "quorvane://localhost";

// True for the page's origin and everything under it.
bool is_page_uri(std::string_view uri);

// Answers a request of the page scheme from the embedded files. Only `main_view` is served.
void serve_page_request(WebKitURISchemeRequest* request, WebKitWebView* main_view, const AppContext& context);

// The main view's "decide-policy": it stays on the page; a link the player clicks opens in the
// system browser. `type` is the WebKitPolicyDecisionType. False leaves the decision to WebKit.
bool decide_main_view_policy(WebKitPolicyDecision* decision, int type);

}  // namespace qv

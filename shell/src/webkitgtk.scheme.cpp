/*
 * Registers a handler for the app's scheme that answers each request from an asset table. A
 * request fails with "not found" when its address is not an app URL or the table has no asset for
 * its path. Otherwise the asset's body becomes the response body, sent with status 200 and the
 * asset's MIME type. The scheme is also marked as CORS-enabled in the context's security manager.
 */
#include "webkitgtk.scheme.hpp"

#include <memory>
#include <string>

#include "app_origin.hpp"
#include "shell/log.hpp"

namespace shell {
namespace {

constexpr std::string_view log_target = "qm_shell::assets";

void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetTable*>(data);
  const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
  // A null URI from WebKit becomes the empty string, so the app-URL check below always gets a
  // string to test.
  const std::string uri = raw_uri != nullptr ? raw_uri : "";
  if (!is_app_url(uri)) {
    fail(request, G_IO_ERROR_NOT_FOUND, "not an address of the app: " + uri);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null table or a null path does not crash: a null table gives no asset, and a null path is
  // looked up as the empty path.
  std::optional<ServedAsset> asset = assets != nullptr ? assets->serve(path != nullptr ? path : "") : std::nullopt;
  if (!asset) {
    fail(request, G_IO_ERROR_NOT_FOUND, "asset not found: " + uri);
    return;
  }
  // The body is moved to the heap and handed to GBytes with a free function, so the bytes point
  // straight into the string and the string is deleted when the last GBytes reference goes.
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The length given to WebKit is the exact byte count of the body.
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  // No content-security policy: the pages are served without a policy header.
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These unrefs drop only this function's own references, after the request has been finished
  // with the response.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetTable* assets) {
  const std::string scheme(app_scheme);
  // The table goes in as the callback's user data, and no destroy function is given, so the
  // context never frees it; the caller keeps it alive.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve, const_cast<AssetTable*>(assets), nullptr);
  // Not registered as secure: the pages call devices over plain http and ws.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // CORS is enabled for the scheme's name, the same string that was registered as the handler just
  // above.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  log::write(log::Level::Trace, log_target, "serving the app's pages under {}", app_origin);
}

}  // namespace shell

/*
 * Serves the app's pages from memory under a URI scheme named after the package. A request's
 * address is reduced to an asset path, the configured serve function turns the path into a body
 * and its headers, and a failure at either step ends the request with a GIO error.
 */
#include <libsoup/soup.h>

#include "backend.hpp"

namespace shell::gtk {

namespace {

// The error still belongs to this function after the call, so it is freed here. The caller has to
// return afterwards: a request is finished once.
void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<GtkApp*>(data);
    // The address is checked, and its length bounded, before any of it is copied.
    const auto path =
        asset_request_path(webkit_uri_scheme_request_get_uri(request), asset_origin(app.config()));
    if (!path) {
        finish_with_error(
            request,
            path.error().kind == ErrorKind::not_found ? G_IO_ERROR_NOT_FOUND : G_IO_ERROR_INVALID_ARGUMENT,
            path.error().message);
        return;
    }
    auto served = app.config().serve(*path);
    if (!served) {
        finish_with_error(request,
                          served.error().kind == ErrorKind::not_found ? G_IO_ERROR_NOT_FOUND : G_IO_ERROR_FAILED,
                          served.error().message);
        return;
    }

    // The body moves to the heap because WebKit reads the stream after this function has returned.
    // The GBytes points into the string without copying it, and deletes it with the last
    // reference.
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());

    // Setting headers replaces them all, so Content-Type goes in again.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", served->content_type.c_str());
    if (served->content_security_policy) {
        soup_message_headers_replace(headers, "Content-Security-Policy", served->content_security_policy->c_str());
    }
    // Takes over `headers`, so they are not released below, unlike the three objects this function
    // still holds references to.
    webkit_uri_scheme_response_set_http_headers(response, headers);

    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

// `app` is handed over as a bare pointer with no destroy callback, so it has to outlive the web
// context's use of the scheme.
void register_asset_scheme(GtkApp& app) {
    // Not registered as local: that would break module scripts and same-origin fetch.
    webkit_web_context_register_uri_scheme(app.web_context(), app.config().identity.package_name.c_str(), answer,
                                           &app, nullptr);
}

}  // namespace shell::gtk

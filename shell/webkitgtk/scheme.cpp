#include <libsoup/soup.h>

#include <span>

#include "gtk/backend.hpp"

// A stream over a body reader. It has only a blocking read, so GIO answers
// WebKit's asynchronous reads by running it on a worker thread: producing a
// body (decompressing an asset) never happens on the UI thread.
struct ReaderStream {
    GInputStream parent;
    shell::BodyReader* reader;
};

struct ReaderStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(ReaderStream, reader_stream, G_TYPE_INPUT_STREAM)

static gssize reader_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                                 GError** error) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    auto* self = reinterpret_cast<ReaderStream*>(stream);
    auto got = (*self->reader)(std::span(static_cast<char*>(buffer), count));
    if (!got) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, got.error().message.c_str());
        return -1;
    }
    return static_cast<gssize>(*got);
}

static gboolean reader_stream_close(GInputStream*, GCancellable*, GError**) { return TRUE; }

static void reader_stream_finalize(GObject* object) {
    delete reinterpret_cast<ReaderStream*>(object)->reader;
    G_OBJECT_CLASS(reader_stream_parent_class)->finalize(object);
}

static void reader_stream_class_init(ReaderStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = reader_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = reader_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = reader_stream_close;
}

static void reader_stream_init(ReaderStream* self) { self->reader = nullptr; }

namespace shell::gtk {

GInputStream* reader_stream_new(BodyReader reader) {
    auto* stream = static_cast<ReaderStream*>(g_object_new(reader_stream_get_type(), nullptr));
    stream->reader = new BodyReader(std::move(reader));
    return G_INPUT_STREAM(stream);
}

namespace {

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
        finish_with_error(
            request, served.error().kind == ErrorKind::not_found ? G_IO_ERROR_NOT_FOUND : G_IO_ERROR_FAILED,
            served.error().message);
        return;
    }

    GInputStream* stream = nullptr;
    gint64 size = 0;
    if (served->reader) {
        size = static_cast<gint64>(served->body_size);
        stream = reader_stream_new(std::move(served->reader));
    } else {
        auto* body = new std::string(std::move(served->body));
        size = static_cast<gint64>(body->size());
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
            body);
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());

    // Setting headers replaces them all, so Content-Type goes in again. Every
    // response carries a policy: a stylesheet or a script shown in a frame is
    // a document too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", served->content_type.c_str());
    soup_message_headers_replace(
        headers, "Content-Security-Policy",
        asset_response_policy(served->content_type, served->content_security_policy).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);

    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(GtkApp& app) {
    // Not registered as local: that would break module scripts and same-origin fetch.
    webkit_web_context_register_uri_scheme(app.web_context(), app.config().identity.package_name.c_str(),
                                           answer, &app, nullptr);
}

}  // namespace shell::gtk

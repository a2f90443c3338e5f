// Wires what a page can start through the web platform (rather than through
// its calls) to the shell's decisions. Every action here is refused unless a
// decision says otherwise; refusals show nothing.
#include <cstdio>

#include "gtk/backend.hpp"
#include "gtk/main_thread.hpp"

namespace shell::gtk {

namespace {

// The kind matters because `navigation_allowed` refuses form submissions even on the app's own
// origin. Sending a form again counts as a submission too, so it is refused like the first one.
NavigationKind navigation_kind(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            return NavigationKind::link;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return NavigationKind::form_submission;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            return NavigationKind::back_forward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            return NavigationKind::reload;
        case WEBKIT_NAVIGATION_TYPE_OTHER:
            break;
    }
    return NavigationKind::other;
}

// An allow list by stock action: an entry not named here becomes `other`, which
// `menu_item_allowed` refuses. Entries that a newer WebKit adds are therefore dropped until
// someone maps them.
MenuItem menu_item(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            return MenuItem::copy;
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            return MenuItem::cut;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            return MenuItem::paste;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            return MenuItem::paste_plain;
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            return MenuItem::remove;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return MenuItem::select_all;
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            return MenuItem::input_method;
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return MenuItem::spelling;
        default:
            return MenuItem::other;
    }
}

// A value outside the four cases is treated as an alert, which `script_dialog_answer` leaves
// unconfirmed.
ScriptDialog dialog_kind(WebKitScriptDialogType type) {
    switch (type) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            return ScriptDialog::alert;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            return ScriptDialog::confirm;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            return ScriptDialog::prompt;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            return ScriptDialog::before_unload;
    }
    return ScriptDialog::alert;
}

// A development build's own check of each page it is about to show.
bool page_checked(WebWindow& window, WebKitResponsePolicyDecision* decision) {
    // Subresources and frames pass unchecked, as does everything when the configuration has no
    // check.
    const auto& check = window.shell_app().config().check_page;
    if (!check || !webkit_response_policy_decision_is_main_frame_main_resource(decision)) return true;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    // Both the headers and the policy header can be missing. The check then gets an empty string,
    // so it still decides about a page that has no policy.
    const char* policy =
        headers != nullptr ? soup_message_headers_get_one(headers, "Content-Security-Policy") : nullptr;
    const auto checked = check(policy != nullptr ? policy : "");
    if (checked) return true;
    std::fprintf(stderr, "%s: refused the page %s: %s\n",
                 window.shell_app().config().identity.package_name.c_str(),
                 webkit_uri_response_get_uri(response), checked.error().message.c_str());
    return false;
}

// TRUE means the decision has been settled here with use or ignore; FALSE leaves it to WebKit's
// default handling. A branch that returns TRUE must therefore have settled it first.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            if (page_request_allowed(PageRequest::new_window)) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const bool allowed =
                uri != nullptr &&
                navigation_allowed(uri, navigation_kind(webkit_navigation_action_get_navigation_type(action)),
                                   window->shell_app().origin());
            if (allowed) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            // What the view cannot show it would save: that is a download.
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Runs before the type test below, since that one returns FALSE for types the view can
            // show and a rejected page would go on to load.
            if (!page_checked(*window, response)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            if (webkit_response_policy_decision_is_mime_type_supported(response) ||
                page_request_allowed(PageRequest::download))
                return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// No view is made: this backend has no window a page could open.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // Pointer lock has a decision of its own; the other kinds of request, whatever they ask for,
    // share the general permission decision.
    const PageRequest asked = WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request) ? PageRequest::pointer_lock
                                                                                 : PageRequest::permission;
    if (page_request_allowed(asked)) return FALSE;
    webkit_permission_request_deny(request);
    return TRUE;
}

// Answers a page that asks about a permission's state without requesting it. It follows the same
// decision as `on_permission`, so what a page is told agrees with what it would get.
gboolean on_permission_query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
    if (page_request_allowed(PageRequest::permission)) return FALSE;
    webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    // Closing needs both a grant of `close` that names this window's label and a page that is
    // local. The task posted below holds a shared pointer, so the window stays alive until the
    // main loop reaches it.
    if (!page_close_allowed(window->shell_app().config().grants, window->label(), window->page_is_local()))
        return;
    // Not from inside the view's own signal.
    post_to_main([keep = window->shared_from_this()] { (void)keep->close(); });
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    const DialogAnswer answer = script_dialog_answer(dialog_kind(type));
    // WebKit accepts a confirmed flag only for these two types, so the others must not reach the
    // call. An alert has no answer to give, and a prompt left without text reads as cancelled.
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(dialog, answer.confirmed ? TRUE : FALSE);
    }
    return TRUE;  // handled: nothing is shown
}

// TRUE: handled, so the engine shows nothing of its own.
gboolean refused(PageRequest request) { return page_request_allowed(request) ? FALSE : TRUE; }

gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return refused(PageRequest::print); }

// Setting the same decision in `contain_settings` turns the feature off as well; this handler
// covers a request that still arrives.
gboolean on_enter_fullscreen(WebKitWebView*, gpointer) { return refused(PageRequest::fullscreen); }

gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
    // Returning TRUE takes the request over from WebKit, so it is also cancelled here, which tells
    // the page at once that nothing was chosen. The colour chooser below works the same way.
    if (!refused(PageRequest::file_chooser)) return FALSE;
    webkit_file_chooser_request_cancel(request);
    return TRUE;
}

gboolean on_colour_chooser(WebKitWebView*, WebKitColorChooserRequest* request, gpointer) {
    if (!refused(PageRequest::colour_chooser)) return FALSE;
    webkit_color_chooser_request_cancel(request);
    return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer) {
    return refused(PageRequest::notification);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Drop what is not allowed, then the separators left at either end or doubled.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    // Walks a copy of the list because removing an item changes the menu's own. The copy is
    // shallow: `g_list_free` releases the links only, and a removed item is not touched again.
    for (GList* it = items; it != nullptr; it = it->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
        // Separators have no stock action of their own and would map to `other`, so without this
        // test they would go in the first pass and the groups would run together.
        if (webkit_context_menu_item_is_separator(item)) continue;
        if (!menu_item_allowed(menu_item(webkit_context_menu_item_get_stock_action(item)))) {
            webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    // Starts as true so that a separator at the very top is treated as one that follows another.
    bool previous_was_separator = true;
    // Copied afresh, since the first list may still point to items that have been removed.
    items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it != nullptr; it = it->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
        const bool separator = webkit_context_menu_item_is_separator(item) != FALSE;
        if (separator && (previous_was_separator || it->next == nullptr)) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        previous_was_separator = separator;
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // TRUE: no menu at all
}

// Connected to the context rather than to a view, so it also catches a download that did not come
// through the response decision in `on_decide_policy`.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    if (!page_request_allowed(PageRequest::download)) webkit_download_cancel(download);
}

// Gives each request to the command scheme a definite error instead of content. The error remains
// this function's to free after WebKit has been told.
void answer_endpoint(WebKitURISchemeRequest* request, gpointer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                        "the command endpoint answers no requests; pages use the page API");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

// Applies the decisions as engine settings, so a refused feature is switched off before a signal
// handler is needed. Both layers ask `page_request_allowed`, which keeps them in step when a
// decision changes.
void contain_settings(WebKitSettings* settings) {
    auto allowed = [](PageRequest request) { return page_request_allowed(request) ? TRUE : FALSE; };
    webkit_settings_set_javascript_can_open_windows_automatically(settings, allowed(PageRequest::new_window));
    // Governs access by script only. Copy and paste chosen from the context menu go through
    // `menu_item_allowed` instead.
    webkit_settings_set_javascript_can_access_clipboard(settings, allowed(PageRequest::clipboard));
    webkit_settings_set_enable_fullscreen(settings, allowed(PageRequest::fullscreen));
    webkit_settings_set_enable_webrtc(settings, allowed(PageRequest::media_capture));
    webkit_settings_set_enable_media_stream(settings, allowed(PageRequest::media_capture));
    // <link rel=preconnect> opens a connection to any host without asking the
    // content security policy; the DNS hints ask the resolver about any name.
    constexpr std::string_view ahead_of_time[] = {"LinkPreconnect", "LinkPreconnectEarlyHints",
                                                  "LinkDNSPrefetch"};
    // Returns early and leaves these features at WebKit's defaults. A setting added below this
    // line would be skipped whenever preconnect is allowed, so unrelated ones belong above it.
    if (page_request_allowed(PageRequest::preconnect)) return;
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        // The view points into the feature, so it is good only while the list is held. An
        // identifier that the running WebKit does not know matches nothing and causes no error.
        const std::string_view id = webkit_feature_get_identifier(feature);
        for (const std::string_view off : ahead_of_time) {
            if (id == off) webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
    webkit_feature_list_unref(features);
}

// Call it before the view loads anything, as a page loaded earlier would meet none of these
// handlers. They receive the window as a plain pointer that does not keep it alive, so it must
// exist for as long as the view can emit signals.
void contain_view(WebWindow& window, WebKitWebView* view) {
    gpointer data = &window;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
    g_signal_connect(view, "create", G_CALLBACK(on_create), data);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), data);
    g_signal_connect(view, "query-permission-state", G_CALLBACK(on_permission_query), data);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), data);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), data);
    g_signal_connect(view, "print", G_CALLBACK(on_print), data);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), data);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), data);
    g_signal_connect(view, "run-color-chooser", G_CALLBACK(on_colour_chooser), data);
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), data);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), data);
    // Files and text from other applications never reach the page.
    if (!page_request_allowed(PageRequest::drop)) gtk_drag_dest_unset(GTK_WIDGET(view));
}

// Covers what belongs to the shared web context rather than to one view, so it is needed once per
// context. The handlers get no data pointer and so do not depend on the lifetime of `app`.
void contain_context(GtkApp& app) {
    WebKitWebContext* context = app.web_context();
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
    // The temporary string supplies the terminating zero that the C function needs, and it lives
    // until the call returns.
    webkit_web_context_register_uri_scheme(context, std::string(command_endpoint_scheme).c_str(),
                                           answer_endpoint, nullptr, nullptr);
}

}  // namespace shell::gtk

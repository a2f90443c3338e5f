#include "shell/page_actions.hpp"

namespace shell {

namespace {

std::string_view without_trailing_slash(std::string_view origin) {
    if (origin.ends_with('/')) origin.remove_suffix(1);
    return origin;
}

}  // namespace

std::string asset_origin(const Config& config) { return config.identity.package_name + "://localhost"; }

std::string page_origin(const Config& config) {
    if (!config.page_origin.empty()) return std::string(without_trailing_slash(config.page_origin));
    return asset_origin(config);
}

bool is_on_origin(std::string_view uri, std::string_view origin) {
    origin = without_trailing_slash(origin);
    if (origin.empty() || !uri.starts_with(origin)) return false;
    if (uri.size() == origin.size()) return true;
    const char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

std::string user_script_pattern(std::string_view origin) {
    origin = without_trailing_slash(origin);
    const auto host = origin.find("://");
    const auto port = host == std::string_view::npos ? std::string_view::npos : origin.find(':', host + 3);
    return std::string(origin.substr(0, port)) + "/*";
}

bool navigation_allowed(std::string_view uri, NavigationKind kind, std::string_view origin) {
    // A submitted form would replace the page (and its state) or carry data off it.
    if (kind == NavigationKind::form_submission) return false;
    return is_on_origin(uri, origin);
}

bool page_close_allowed(const GrantTable& grants, std::string_view label, bool local_origin) {
    return grant_allows(grants, Operation::close, label, local_origin);
}

DialogAnswer script_dialog_answer(ScriptDialog dialog) {
    // confirm() and prompt() read as cancelled; beforeunload lets the page go.
    return DialogAnswer{dialog == ScriptDialog::before_unload};
}

bool menu_item_allowed(MenuItem item) { return item != MenuItem::other; }

bool page_request_allowed(PageRequest request) {
    switch (request) {
        // Windows are made by the host, from its configuration.
        case PageRequest::new_window:
        // Dialogs of the system's would open outside the product's own windows.
        case PageRequest::print:
        case PageRequest::file_chooser:
        case PageRequest::colour_chooser:
        // A window's size and the pointer are the host's, not a page's.
        case PageRequest::fullscreen:
        case PageRequest::pointer_lock:
        // What comes in from, or goes out to, the rest of the system.
        case PageRequest::drop:
        case PageRequest::download:
        case PageRequest::clipboard:
        case PageRequest::permission:
        case PageRequest::notification:
        case PageRequest::media_capture:
        // Connections opened ahead of the content security policy.
        case PageRequest::preconnect:
        // No shipped page uses one, and each would be a document or a script
        // the page's own policy did not bring.
        case PageRequest::frame:
        case PageRequest::worker:
            return false;
    }
    return false;
}

std::string child_context_policy() {
    std::string policy;
    const auto add = [&](std::string_view directive) {
        if (!policy.empty()) policy += "; ";
        policy += directive;
        policy += " 'none'";
    };
    const bool frames = page_request_allowed(PageRequest::frame);
    const bool workers = page_request_allowed(PageRequest::worker);
    // child-src is where engines without frame-src or worker-src look.
    if (!frames && !workers) add("child-src");
    if (!frames) {
        add("frame-src");
        add("object-src");
    }
    if (!workers) add("worker-src");
    return policy;
}

namespace {

bool is_page_type(std::string_view content_type) {
    const std::string_view media = content_type.substr(0, content_type.find(';'));
    constexpr std::string_view page = "text/html";
    std::size_t begin = 0;
    std::size_t end = media.size();
    while (begin < end && (media[begin] == ' ' || media[begin] == '\t')) ++begin;
    while (end > begin && (media[end - 1] == ' ' || media[end - 1] == '\t')) --end;
    if (end - begin != page.size()) return false;
    for (std::size_t i = 0; i < page.size(); ++i) {
        const char c = media[begin + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != page[i]) return false;
    }
    return true;
}

}  // namespace

std::string asset_response_policy(std::string_view content_type,
                                  const std::optional<std::string>& own_policy) {
    std::string policy = own_policy.value_or("");
    const std::string added =
        is_page_type(content_type) ? child_context_policy() : std::string(inert_document_policy);
    if (!policy.empty() && !added.empty()) policy += ", ";
    policy += added;
    return policy;
}

Result<std::string_view> asset_request_path(std::string_view uri, std::string_view origin) {
    // The length is checked first because the next refusal copies the whole address into its
    // message.
    if (uri.size() > max_request_uri_bytes) {
        return fail(ErrorKind::invalid, "request address of " + std::to_string(uri.size()) +
                                            " bytes is over the limit of " +
                                            std::to_string(max_request_uri_bytes));
    }
    if (!is_on_origin(uri, origin)) {
        return fail(ErrorKind::not_found, "not an asset address: " + std::string(uri));
    }
    std::string_view path = uri.substr(without_trailing_slash(origin).size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) return std::string_view("/");
    return path;
}

}  // namespace shell

// The GTK/WebKitGTK backend against a real display (run under Xvfb + openbox
// by run_backend_test.sh). The tests run on a worker thread while the main
// thread runs the shell, so every call below crosses threads the way the
// circle worker's calls do.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/product_grants.hpp"
#include "shell/app.hpp"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Set by the test-runner plugin in main() before it starts the test thread, and read without a
// check by the tests. The --probe children do not set it.
shell::App* the_app = nullptr;

// ---- what pages report: they load /__report/<json> as an image ----

class Reports {
public:
    void add(const std::string& key, json value) {
        std::lock_guard lock(mutex_);
        values_[key].push_back(std::move(value));
        changed_.notify_all();
    }
    // nth counts from 0 over everything reported since the start, as nothing is removed. The
    // default returns the first report for the key at once if it has come already; to wait for a
    // new one, pass the earlier count: after two reports, nth = 2 gives the third. A timeout gives
    // nullopt.
    std::optional<json> wait(const std::string& key, std::chrono::milliseconds timeout = 10s,
                             std::size_t nth = 0) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return values_[key].size() > nth; })) return std::nullopt;
        return values_[key][nth];
    }
    std::size_t count(const std::string& key) {
        std::lock_guard lock(mutex_);
        // operator[] adds an empty list for a key not seen before, so even counting changes the
        // map and needs the lock.
        return values_[key].size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::vector<json>> values_;
};

Reports reports;

// ---- window events as the builder's listener saw them ----

struct Seen {
    std::string label;
    shell::WindowEvent event;
    bool on_main_thread;
};

// Written by main() before the shell and the test thread start, and just read after that.
std::thread::id main_thread;
std::mutex events_mutex;
std::condition_variable events_changed;
std::vector<Seen> events;

// Searches the whole list from the front at each wake-up, so an event that came earlier is
// accepted as well and the first match wins. A test that needs a new event calls clear_events()
// first. match runs with events_mutex held and must not call last_position() or clear_events(),
// which take it too. A result of nullopt means that the time ran out.
template <class E>
std::optional<E> wait_event(const std::string& label, std::function<bool(const E&)> match,
                            std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(events_mutex);
    std::optional<E> found;
    events_changed.wait_for(lock, timeout, [&] {
        for (const auto& seen : events) {
            if (seen.label != label) continue;
            if (const auto* e = std::get_if<E>(&seen.event); e != nullptr && match(*e)) {
                found = *e;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Takes the last Moved still in the list and does not wait; after clear_events(), nullopt
// therefore means that no move has been reported since.
std::optional<shell::Point> last_position(const std::string& label) {
    std::lock_guard lock(events_mutex);
    std::optional<shell::Point> found;
    for (const auto& seen : events) {
        if (const auto* e = std::get_if<shell::window_event::Moved>(&seen.event);
            e != nullptr && seen.label == label) {
            found = e->position;
        }
    }
    return found;
}

void clear_events() {
    std::lock_guard lock(events_mutex);
    events.clear();
}

// ---- the pages ----

constexpr const char* report_js = R"JS(
window.report = (key, value) => {
  const img = new Image();
  img.src = 'tavik://localhost/__report/' + encodeURIComponent(JSON.stringify({ key, value: value === undefined ? null : value }));
};
)JS";

// Used for both the page and the hash in its policy, which have to agree byte for byte. The csp
// window has no init script, so the page reports 'unmarked'.
const std::string good_inline =
    "report('csp-good', document.documentElement.dataset.ovWindow || 'unmarked');";

std::string sha256_base64(const std::string& text) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(sum, digest, &length);
    g_checksum_free(sum);
    gchar* encoded = g_base64_encode(digest, length);
    // Copied before g_free(), as the caller of g_base64_encode() owns the text it returns.
    std::string result(encoded);
    g_free(encoded);
    return result;
}

// The common head loads /report.js first, so report() exists before any later script of a page
// built on it. The pages try things as they load and report the outcome, which Reports keeps until
// a test asks for it.
std::map<std::string, std::string> pages() {
    const std::string head =
        "<!doctype html><html><head><meta charset=utf-8><script src=\"/report.js\"></script>";
    std::map<std::string, std::string> p;
    p["/index.html"] = head + R"HTML(</head><body style="margin:0;background:#dcd6c6">
<div id="drag" data-ov-drag-region style="height:40px;background:#333"><span id="child" style="display:inline-block;width:60px;height:40px">child</span></div>
<script>
const s = window.__OV_SHELL__;
report('main-loaded', { label: s && s.label, frozen: Object.isFrozen(s),
  pageHandler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ovshell) });
s.invoke('listen', { event: 'x' }).then(() => report('main-listen', 'allowed'),
  (e) => report('main-listen', { isError: e instanceof Error, message: e.message }));
s.invoke('internal_toggle_maximize').then(() => report('main-internal-max', 'allowed'), (e) => report('main-internal-max', e.message));
s.listen('x', () => {}).then(() => report('main-listen-api', 'allowed'), (e) => report('main-listen-api', e.message));
document.addEventListener('mousedown', (e) => report('main-mousedown', { x: e.screenX, y: e.screenY, detail: e.detail }));
</script></body></html>)HTML";

    // The host steers this page through events: t:go makes it emit and t:unlisten makes it remove
    // its t:ping listener. It reports circle-listening once that listener is registered, which is
    // what the suite's set-up waits for before a test sends anything.
    p["/t/circle.html"] =
        head +
        R"HTML(<script>report('circle-mark', document.documentElement.dataset.ovWindow || null);</script>
</head><body style="margin:0;background:#b17000">
<script>
const s = window.__OV_SHELL__;
report('circle-loaded', s.label);
s.listen('t:ping', (p) => report('circle-ping', p)).then((un) => { window.unPing = un; report('circle-listening', true); },
  (e) => report('circle-listening', e.message));
s.listen('t:echo', (p) => report('circle-echo', p));
s.listen('t:go', async () => {
  await s.emit('t:pong', { x: 1, s: 'é' });
  await s.emit('t:bare');
  await s.emit('t:echo', [1, 2]);
  report('circle-emitted', true);
});
s.listen('t:unlisten', async () => { await window.unPing(); await window.unPing(); report('circle-unlistened', true); });
for (const op of ['close', 'minimize', 'toggle_maximize', 'nonsense']) {
  s.invoke(op).then(() => report('circle-' + op, 'allowed'),
    (e) => report('circle-' + op, { isError: e instanceof Error, message: e.message }));
}
document.addEventListener('mousedown', () => report('circle-mousedown', true));
</script></body></html>)HTML";

    p["/t/doomed.html"] = head + "</head><body><script>report('doomed-loaded', true);</script></body></html>";

    // The first inline script has no hash in the policy, the second has one, and the script file
    // is admitted by 'self' and then tries a fetch that connect-src does not list.
    p["/t/csp.html"] =
        head + "<script>report('csp-bad', 1);</script><script>" + good_inline + R"HTML(</script>
<script src="/t/csp-tail.js"></script></head><body></body></html>)HTML";

    p["/t/streamed.html"] = head + R"HTML(</head><body>
<script src="/t/streamed.js" onerror="report('streamed', 'error')"></script>
<script src="/t/broken.js" onload="report('broken', 'loaded')" onerror="report('broken', 'error')"></script>
</body></html>)HTML";

    // The page tries to navigate after 100 ms and reports its address after 900 ms. Had the
    // navigation gone through, the timer would have gone with the page and no report would come.
    p["/t/frames.html"] = head + R"HTML(</head><body>
<script>
window.addEventListener('message', (e) => report('frame-probe', e.data));
const s = window.__OV_SHELL__;
s.emit('t:any').then(() => report('frames-emit', 'allowed'), (e) => report('frames-emit', e.message));
report('frames-open', window.open('http://example.com/') === null ? 'blocked' : 'opened');
setTimeout(() => { location.href = 'http://example.invalid/'; }, 100);
setTimeout(() => report('frames-stayed', location.href), 900);
</script>
<iframe sandbox="allow-scripts" src="/t/frame-probe.html"></iframe>
</body></html>)HTML";
    // Sandboxed, so of an opaque origin although served from the app's. The
    // shell refuses every frame, so this never runs.
    p["/t/frame-probe.html"] = R"HTML(<!doctype html><script>
parent.postMessage({ shell: typeof window.__OV_SHELL__, handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ovshell) }, '*');
</script>)HTML";
    return p;
}

// Bodies produced as they are read: a large script, and one whose reader
// fails part way. Each notes whether it was read on the thread that served it.
std::atomic<int> reads_on_serving_thread = 0;
std::atomic<int> reads_elsewhere = 0;

// Builds a response whose body comes from a reader. Once fail_after bytes have been given the next
// read fails: with 9,000 and pieces of 1,000, nine reads succeed and the tenth returns the error.
// SIZE_MAX means no failure.
shell::AssetResponse streamed(std::string body, std::size_t fail_after) {
    shell::AssetResponse response{"", "text/javascript", std::nullopt};
    response.body_size = body.size();
    auto served_on = std::this_thread::get_id();
    // The position is shared because the lambda is not mutable and may be copied; copies then go
    // on from the same place.
    auto given = std::make_shared<std::size_t>(0);
    response.reader = [body = std::move(body), fail_after, served_on,
                       given](std::span<char> out) -> shell::Result<std::size_t> {
        ++(std::this_thread::get_id() == served_on ? reads_on_serving_thread : reads_elsewhere);
        if (*given >= fail_after) return shell::fail(shell::ErrorKind::invalid, "broken on purpose");
        // At most 1,000 bytes at a time, whatever the room offered, so that a large body takes
        // many reads. Once the body is used up this comes to 0, which signals the end.
        const std::size_t n = std::min({out.size(), body.size() - *given, std::size_t{1000}});
        std::copy_n(body.data() + *given, n, out.data());
        *given += n;
        return n;
    };
    return response;
}

// Answers the requests of the test windows: scripts, reports and the page table, with not_found
// for the rest. The shell calls it, not the test thread, so what it passes to Reports crosses
// threads. The table is built at the first call and kept.
shell::Result<shell::AssetResponse> serve(std::string_view path) {
    static const auto table = pages();
    if (path == "/t/streamed.js")
        return streamed(
            "window.big = '" + std::string(300'000, 'a') + "'; report('streamed', window.big.length);",
            SIZE_MAX);
    // The report call comes first and the failure after 9,000 bytes, so running what had arrived
    // would show up as broken-ran.
    if (path == "/t/broken.js")
        return streamed("report('broken-ran', 1); //" + std::string(20'000, 'b'), 9'000);
    constexpr std::string_view report_prefix = "/__report/";
    if (path.starts_with(report_prefix)) {
        // The rest of the path is percent-encoded JSON. A null from the unescaping becomes empty
        // text, and json::parse is told not to throw, so both bad escapes and bad JSON give a
        // value that is no object and is left out.
        gchar* text = g_uri_unescape_string(std::string(path.substr(report_prefix.size())).c_str(), nullptr);
        auto message = json::parse(text != nullptr ? text : "", nullptr, false);
        g_free(text);
        if (message.is_object()) reports.add(message["key"].get<std::string>(), message["value"]);
        return shell::AssetResponse{"", "image/gif", std::nullopt};
    }
    if (path == "/report.js") return shell::AssetResponse{report_js, "text/javascript", std::nullopt};
    if (path == "/t/csp-tail.js") {
        return shell::AssetResponse{
            "fetch('/report.js').then(() => report('csp-fetch', 'allowed'), () => report('csp-fetch', "
            "'blocked'));",
            "text/javascript", std::nullopt};
    }
    const std::string key = path == "/" ? "/index.html" : std::string(path);
    auto found = table.find(key);
    if (found == table.end()) return shell::fail(shell::ErrorKind::not_found, "no asset " + key);
    std::optional<std::string> csp;
    // Only this page gets a policy. The hash covers the good script alone.
    if (key == "/t/csp.html") {
        csp = "default-src 'self'; connect-src ipc://localhost ipc://command; script-src 'self' 'sha256-" +
              sha256_base64(good_inline) + "'";
    }
    return shell::AssetResponse{found->second, "text/html", csp};
}

shell::GrantTable product_grants() { return tavik::test::product_grants(); }

shell::WindowOptions main_options() {
    shell::WindowOptions o;
    o.label = "main";
    o.title = "Shell Test Main";
    o.size = {1100, 700};
    o.min_size = shell::Size{760, 480};
    o.center = true;
    o.decorations = false;
    o.background = {0xdc, 0xd6, 0xc6, 255};
    return o;
}

// The label doubles as the page's name: "doomed" loads t/doomed.html.
shell::WindowOptions page_options(const std::string& label, const std::string& title) {
    shell::WindowOptions o;
    o.label = label;
    o.page = "t/" + label + ".html";
    o.title = title;
    o.size = {300, 200};
    return o;
}

// A small window that takes no focus and cannot be resized, minimized or maximized, which the
// CircleWindow tests depend on. Its init script marks the document, and the page's first inline
// script reports that mark.
shell::WindowOptions circle_options() {
    shell::WindowOptions o;
    o.label = "circle";
    o.page = "t/circle.html";
    o.title = "Shell Test Circle";
    o.size = {120, 120};
    o.decorations = false;
    o.transparent = true;
    o.always_on_top = true;
    o.skip_taskbar = true;
    o.resizable = o.minimizable = o.maximizable = false;
    o.focusable = o.focused = false;
    o.init_script = "document.documentElement.dataset.ovWindow = 'circle';";
    return o;
}

// Waits for the command to end, so the input it sends has been issued when this returns. Gives
// back standard output alone; the exit status is dropped, and a failed popen() looks like empty
// output.
std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        pclose(pipe);
    }
    return out;
}

// Polls, because the test thread may start before a declared window exists. Returns null when the
// time is up.
std::shared_ptr<shell::Window> wait_window(const std::string& label,
                                           std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (auto w = the_app->get_window(label)) return w;
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

// Checks once more after the deadline, so a state reached during the last sleep still counts and
// check runs at least once even with no time given.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = 5s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (check()) return true;
        std::this_thread::sleep_for(25ms);
    }
    return check();
}

// ---- tests ----

TEST(Startup, DeclaredWindowComesUpWithThePageApi) {
    auto main = wait_window("main");
    ASSERT_TRUE(main);
    auto loaded = reports.wait("main-loaded");
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["label"], "main");
    EXPECT_EQ((*loaded)["frozen"], true);
    // The channel lives in the isolated world only.
    EXPECT_EQ((*loaded)["pageHandler"], "undefined");
    EXPECT_EQ(main->is_visible(), true);
    EXPECT_EQ(main->is_minimized(), false);
}

TEST(Startup, MainWindowIsCentredAtItsSizeAndKeepsItsMinimum) {
    auto main = wait_window("main");
    ASSERT_TRUE(main);
    auto monitors = main->available_monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    const auto work = monitors->front().work_area;
    auto resized = wait_event<shell::window_event::Resized>("main", [](const auto& e) {
        return e.size == shell::Size{1100, 700};
    });
    EXPECT_TRUE(resized) << "no Resized 1100x700";
    // In a work area of 1920 by 1080 at (0, 0) this expects (410, 190); one pixel either way
    // allows for rounding.
    auto moved = wait_event<shell::window_event::Moved>("main", [&](const auto& e) {
        return std::abs(e.position.x - (work.x + (work.width - 1100) / 2)) <= 1 &&
               std::abs(e.position.y - (work.y + (work.height - 700) / 2)) <= 1;
    });
    if (!moved) {
        std::lock_guard lock(events_mutex);
        for (const auto& seen : events) {
            if (const auto* e = std::get_if<shell::window_event::Moved>(&seen.event)) {
                ADD_FAILURE() << seen.label << " moved to " << e->position.x << "," << e->position.y
                              << " (work area " << work.x << "," << work.y << " " << work.width << "x"
                              << work.height << ")";
            }
        }
    }
    EXPECT_TRUE(moved) << "not centred in the work area";

    // Asks through the window manager for a size below the minimum of 760 by 480. If no other size
    // is reported the request had no effect, which is also accepted; a size that is reported must
    // respect the minimum.
    run_command("xdotool search --name '^Shell Test Main$' windowsize --sync 300 200 2>/dev/null");
    auto shrunk = wait_event<shell::window_event::Resized>(
        "main",
        [](const auto& e) {
            return e.size != shell::Size{1100, 700};
        },
        3s);
    if (shrunk) {
        EXPECT_GE(shrunk->size.width, 760);
        EXPECT_GE(shrunk->size.height, 480);
    }
    // Back to full size, as the drag tests press 500 pixels from the left edge.
    run_command("xdotool search --name '^Shell Test Main$' windowsize --sync 1100 700 2>/dev/null");
}

TEST(Bridge, MainPageIsRefusedWhatItsGrantLacks) {
    auto listen = reports.wait("main-listen");
    ASSERT_TRUE(listen);
    EXPECT_EQ((*listen)["isError"], true);
    EXPECT_NE((*listen)["message"].get<std::string>().find("listen"), std::string::npos);
    auto listen_api = reports.wait("main-listen-api");
    ASSERT_TRUE(listen_api);
    EXPECT_NE(*listen_api, "allowed");
}

class CircleWindow : public testing::Test {
protected:
    // Runs once for the suite. The window stays open for its tests, so their reports add up;
    // waiting for circle-listening makes sure that t:ping has a listener before the first event is
    // sent.
    static void SetUpTestSuite() {
        auto created = the_app->create_window(circle_options());
        ASSERT_TRUE(created) << created.error().message;
        ASSERT_TRUE(reports.wait("circle-listening"));
    }
    static std::shared_ptr<shell::Window> circle() { return the_app->get_window("circle"); }
};

TEST_F(CircleWindow, InitScriptRunsBeforeThePageAndLabelIsKnown) {
    // wait() gives nullopt on a timeout, which is unequal to any json value, so a missing report
    // fails here too.
    EXPECT_EQ(reports.wait("circle-mark"), json("circle"));
    EXPECT_EQ(reports.wait("circle-loaded"), json("circle"));
    EXPECT_EQ(reports.wait("circle-listening"), json(true));
}

TEST_F(CircleWindow, OperationsOutsideTheGrantAreRefusedAndDoNothing) {
    // The page tried these while loading. An unknown name such as "nonsense" is refused like a
    // known one.
    for (const char* op : {"close", "minimize", "toggle_maximize", "nonsense"}) {
        auto answer = reports.wait(std::string("circle-") + op);
        ASSERT_TRUE(answer) << op;
        EXPECT_EQ((*answer)["isError"], true) << op;
    }
    EXPECT_EQ(circle()->is_minimized(), false);
    EXPECT_EQ(circle()->is_visible(), true);
}

TEST_F(CircleWindow, HostEventsReachListeningPagesOfTheLabelOnly) {
    // The main page's listen was refused, so this reaches no page. Were it delivered to the
    // circle, n = 0 would be the first report and the comparison below would fail.
    ASSERT_TRUE(the_app->emit_to("main", "t:ping", R"({"n":0})"));
    ASSERT_TRUE(the_app->emit_to("circle", "t:ping", R"({"n":1,"s":"é"})"));
    auto ping = reports.wait("circle-ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(*ping, json::parse(R"({"n":1,"s":"é"})"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(reports.count("circle-ping"), 1u);
    EXPECT_FALSE(the_app->emit_to("circle", "t:ping", "{not json"));
    EXPECT_FALSE(the_app->emit_to("circle", "", "null"));
}

TEST_F(CircleWindow, PageEventsReachHostListenersAndListeningPages) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<shell::Event, bool>> heard;
    auto record = [&](const shell::Event& e) {
        std::lock_guard lock(m);
        // Page events arrive on the UI thread; calling the shell from there must not deadlock.
        const bool inline_call_ok = the_app->get_window("main")->is_visible().value_or(false);
        // The flag is true only if the callback ran on the main thread and is_visible() gave an
        // answer there.
        heard.emplace_back(e, std::this_thread::get_id() == main_thread && inline_call_ok);
        cv.notify_all();
    };
    const auto a = the_app->listen_any("t:pong", record);
    const auto b = the_app->listen_any("t:bare", record);
    ASSERT_TRUE(the_app->emit_to("circle", "t:go", "null"));
    ASSERT_TRUE(reports.wait("circle-emitted"));
    {
        std::unique_lock lock(m);
        // The page awaits each emit before the next, so t:pong comes before t:bare.
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return heard.size() >= 2; }));
        EXPECT_EQ(heard[0].first.name, "t:pong");
        EXPECT_EQ(json::parse(heard[0].first.payload), json::parse(R"({"x":1,"s":"é"})"));
        EXPECT_EQ(heard[0].first.source, "circle");
        EXPECT_TRUE(heard[0].second);
        EXPECT_EQ(heard[1].first.name, "t:bare");
        EXPECT_EQ(heard[1].first.payload, "null");
    }
    // The emitting page listens to its own event too.
    EXPECT_EQ(reports.wait("circle-echo"), json::parse("[1,2]"));
    the_app->unlisten(a);
    the_app->unlisten(b);
    // Sent after both listeners are removed; heard must stay at the two page events.
    ASSERT_TRUE(the_app->emit_to("circle", "t:pong", "1"));
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(m);
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(CircleWindow, UnregisteredPageListenerHearsNothingMore) {
    const auto before = reports.count("circle-ping");
    ASSERT_TRUE(the_app->emit_to("circle", "t:unlisten", "null"));
    // The page calls its unlisten function twice before reporting, so a second call has to succeed
    // as well.
    ASSERT_TRUE(reports.wait("circle-unlistened"));
    ASSERT_TRUE(the_app->emit_to("circle", "t:ping", "2"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reports.count("circle-ping"), before);
}

TEST_F(CircleWindow, IgnoringTheCursorLetsClicksThrough) {
    auto w = circle();
    // The window is 120 pixels square, so at (300, 300) the clicks at 360 to 362 fall in its
    // middle.
    ASSERT_TRUE(w->set_position({300, 300}));
    ASSERT_TRUE(wait_event<shell::window_event::Moved>("circle", [](const auto& e) {
        return e.position == shell::Point{300, 300};
    })) << "no Moved (300,300)";
    ASSERT_TRUE(w->set_ignore_cursor_events(false));
    run_command("xdotool mousemove --sync 360 360 click 1");
    EXPECT_TRUE(reports.wait("circle-mousedown", 3s)) << "a click on the window did not reach its page";

    const auto before = reports.count("circle-mousedown");
    ASSERT_TRUE(w->set_ignore_cursor_events(true));
    run_command("xdotool mousemove --sync 361 361 click 1");
    // The page reports nothing for a click that passed through, so the test waits a while and
    // checks that the count is the same.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(reports.count("circle-mousedown"), before) << "the click did not pass through";

    ASSERT_TRUE(w->set_ignore_cursor_events(false));
    run_command("xdotool mousemove --sync 362 362 click 1");
    // before is passed as nth, so the click made at the start does not count as this one.
    EXPECT_TRUE(reports.wait("circle-mousedown", 3s, before)) << "the window did not take the mouse back";
}

TEST_F(CircleWindow, CannotBeMinimized) {
    auto refused = circle()->minimize();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, shell::ErrorKind::refused);

    // A request through the window manager, then one for the main window:
    // once that one is done, the circle's has been handled too.
    auto main = wait_window("main");
    ASSERT_TRUE(main);
    run_command("xdotool search --name '^Shell Test Circle$' windowminimize");
    run_command("xdotool search --name '^Shell Test Main$' windowminimize");
    ASSERT_TRUE(eventually([&] { return main->is_minimized() == true; }))
        << "the main window was not minimized";
    EXPECT_TRUE(eventually([&] { return circle()->is_minimized() == false; }))
        << "the circle stayed minimized";
    EXPECT_NE(run_command("xwininfo -name 'Shell Test Circle'").find("IsViewable"), std::string::npos);
    ASSERT_TRUE(main->unminimize());
    ASSERT_TRUE(eventually([&] { return main->is_minimized() == false; }));
}

TEST(Windows, VisibilityAndMinimizeRoundTrip) {
    auto main = wait_window("main");
    ASSERT_TRUE(main);
    // Otherwise a Resized or Focus from an earlier test would satisfy the waits below.
    clear_events();
    ASSERT_TRUE(main->minimize());
    EXPECT_TRUE(eventually([&] { return main->is_minimized() == true; })) << "not minimized";
    EXPECT_EQ(main->is_visible(), true);  // iconified is still visible to GTK
    EXPECT_TRUE(wait_event<shell::window_event::Resized>("main", [](const auto&) { return true; }))
        << "minimizing reports no resize";
    ASSERT_TRUE(main->unminimize());
    EXPECT_TRUE(eventually([&] { return main->is_minimized() == false; })) << "not restored";
    ASSERT_TRUE(main->hide());
    // Read straight after the call, without polling: hide() must have taken effect when it
    // returns.
    EXPECT_EQ(main->is_visible(), false);
    ASSERT_TRUE(main->show());
    EXPECT_EQ(main->is_visible(), true);
    ASSERT_TRUE(main->set_focus());
    EXPECT_TRUE(wait_event<shell::window_event::Focus>("main", [](const auto& e) { return e.focused; }))
        << "no focus event";
}

// Presses, waits 0.4 s so that the page's request can go out, then moves in five steps. From (900,
// 220) by (100, 60) the steps run from (920, 232) to (1000, 280). Multiplying before dividing
// makes the last step land exactly on the end point.
std::string xdotool_drag(shell::Point from, shell::Point by) {
    std::string command = "xdotool mousemove --sync " + std::to_string(from.x) + " " +
                          std::to_string(from.y) + " mousedown 1 sleep 0.4";
    for (int step = 1; step <= 5; ++step) {
        command += " mousemove " + std::to_string(from.x + by.x * step / 5) + " " +
                   std::to_string(from.y + by.y * step / 5) + " sleep 0.05";
    }
    return run_command(command + " mouseup 1");
}

TEST(Windows, PressOnADragRegionMovesTheWindowButNotOnItsChild) {
    auto main = wait_window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->set_position({400, 200}));
    ASSERT_TRUE(wait_event<shell::window_event::Moved>("main", [](const auto& e) {
        return e.position == shell::Point{400, 200};
    }));
    ASSERT_TRUE(reports.wait("main-loaded"));

    // The marked element's child: a press there is the page's, the window stays.
    clear_events();
    // The child covers the first 60 by 40 pixels of the region, so a press at (8, 20) in the
    // window falls on it.
    xdotool_drag({400 + 8, 200 + 20}, {80, 40});
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(last_position("main")) << "a press on a child of the drag region moved the window to "
                                        << last_position("main").value_or(shell::Point{}).x << ","
                                        << last_position("main").value_or(shell::Point{}).y;

    // The window manager takes over from where the pointer is when the page's
    // request arrives, so on a slow machine the first steps may be lost.
    xdotool_drag({400 + 500, 200 + 20}, {100, 60});
    EXPECT_TRUE(wait_event<shell::window_event::Moved>("main",
                                                       [](const auto& e) {
                                                           // Each step is 20 by 12 pixels and the full drag
                                                           // ends at (500, 260). The bounds accept two lost
                                                           // steps, ending at (460, 236); three would give
                                                           // (440, 224), which is out. The upper bounds leave
                                                           // two pixels of slack.
                                                           return e.position.x > 440 && e.position.x <= 502 &&
                                                                  e.position.y > 224 && e.position.y <= 262;
                                                       }))
        << "dragging the region did not move the window; last at "
        << last_position("main").value_or(shell::Point{}).x << ","
        << last_position("main").value_or(shell::Point{}).y;

    // The window manager kept that drag's release; the next click still arrives whole.
    const auto moved = last_position("main").value_or(shell::Point{});
    // The click lands 300 pixels down, below the drag region of 40, and has to add a press to this
    // count.
    const auto presses = reports.count("main-mousedown");
    run_command("xdotool mousemove --sync " + std::to_string(moved.x + 300) + " " +
                std::to_string(moved.y + 300) + " click 1");
    EXPECT_TRUE(reports.wait("main-mousedown", 3s, presses))
        << "the click after a drag did not reach the page";
}

TEST(Windows, DoublePressOnADragRegionAsksForARefusedMaximize) {
    auto main = wait_window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->set_position({400, 200}));
    ASSERT_TRUE(wait_event<shell::window_event::Moved>("main", [](const auto& e) {
        return e.position == shell::Point{400, 200};
    }));
    // What the double press asks for is refused by the table...
    auto asked = reports.wait("main-internal-max");
    ASSERT_TRUE(asked);
    EXPECT_NE(*asked, "allowed");
    // ...and a real double press changes nothing. (On X11 the first press hands
    // the pointer to the window manager's move, so the page may not even see the second.)
    clear_events();
    run_command("xdotool mousemove --sync 900 220 click --repeat 2 --delay 80 1");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(wait_event<shell::window_event::Resized>(
        "main", [](const auto&) { return true; }, 100ms))
        << "the window changed size: the maximize toggle was not refused";
}

TEST(Windows, MonitorsArePhysicalWithWorkAreaInside) {
    auto main = wait_window("main");
    auto monitors = main->available_monitors();
    ASSERT_TRUE(monitors);
    ASSERT_FALSE(monitors->empty());
    for (const auto& m : *monitors) {
        EXPECT_GT(m.bounds.width, 0);
        EXPECT_GE(m.scale, 1.0);
        // The work area leaves out panels and the like, so it can equal the monitor's bounds but
        // not reach past them.
        EXPECT_GE(m.work_area.x, m.bounds.x);
        EXPECT_LE(m.work_area.x + m.work_area.width, m.bounds.x + m.bounds.width);
    }
    auto primary = main->primary_monitor();
    ASSERT_TRUE(primary);
    // Success with an empty value means that no monitor is given as primary; if there is one it
    // must equal one of the listed monitors.
    if (*primary) {
        EXPECT_NE(std::find(monitors->begin(), monitors->end(), **primary), monitors->end());
    }
}

TEST(Windows, DuplicateLabelIsRefused) {
    auto again = the_app->create_window(main_options());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, shell::ErrorKind::invalid);
}

TEST(Windows, CloseReportsTheRequestThenDestroysAndLeavesADeadHandle) {
    const shell::WindowOptions o = page_options("doomed", "Doomed");
    auto created = the_app->create_window(o);
    ASSERT_TRUE(created);
    // Kept past the close to test what a handle to a destroyed window answers.
    auto w = *created;
    ASSERT_TRUE(reports.wait("doomed-loaded"));
    clear_events();
    ASSERT_TRUE(w->close());
    {
        // close() is expected to have delivered its events by the time it returns, so the list is
        // read without waiting.
        std::lock_guard lock(events_mutex);
        std::vector<std::size_t> kinds;
        for (const auto& seen : events) {
            // The index follows the order of the alternatives in WindowEvent; reordering them
            // changes the numbers 3 and 4 below.
            if (seen.label == "doomed") kinds.push_back(seen.event.index());
            EXPECT_TRUE(seen.on_main_thread);
        }
        ASSERT_GE(kinds.size(), 2u);
        EXPECT_EQ(kinds[kinds.size() - 2], 3u);  // CloseRequested
        EXPECT_EQ(kinds.back(), 4u);             // Destroyed
    }
    EXPECT_EQ(the_app->get_window("doomed"), nullptr);
    auto visible = w->is_visible();
    ASSERT_FALSE(visible);
    EXPECT_EQ(visible.error().kind, shell::ErrorKind::not_found);
    EXPECT_FALSE(w->show());
}

TEST(Pages, OtherOriginsReachNothing) {
    const shell::WindowOptions o = page_options("frames", "Frames");
    ASSERT_TRUE(the_app->create_window(o));
    // A label without a grant gets nothing, the event bus included.
    auto emit = reports.wait("frames-emit");
    ASSERT_TRUE(emit);
    EXPECT_NE(*emit, "allowed");
    EXPECT_EQ(reports.wait("frames-open"), json("blocked"));
    auto stayed = reports.wait("frames-stayed", 10s, 0);
    ASSERT_TRUE(stayed) << "the page navigated away";
    EXPECT_EQ(*stayed, "tavik://localhost/t/frames.html");
    // Reported 900 ms after the page ran: a frame shown would have long run its script.
    EXPECT_EQ(reports.count("frame-probe"), 0u) << "a frame of the app's own page was shown";
    ASSERT_TRUE(the_app->get_window("frames")->close());
}

TEST(Pages, ContentSecurityPolicyHeaderIsEnforced) {
    const shell::WindowOptions o = page_options("csp", "Csp");
    ASSERT_TRUE(the_app->create_window(o));
    EXPECT_EQ(reports.wait("csp-good"), json("unmarked"));
    EXPECT_EQ(reports.wait("csp-fetch"), json("blocked"));
    // csp-fetch comes from the last script of the page, so the refused script would have had its
    // turn by now.
    EXPECT_EQ(reports.count("csp-bad"), 0u);
    ASSERT_TRUE(the_app->get_window("csp")->close());
}

TEST(Pages, StreamedBodiesAreReadOffTheUiThreadAndFailCleanly) {
    reads_on_serving_thread = 0;
    reads_elsewhere = 0;
    const shell::WindowOptions o = page_options("streamed", "Streamed");
    ASSERT_TRUE(the_app->create_window(o));
    EXPECT_EQ(reports.wait("streamed"), json(300'000));
    // A body that breaks off is a failed load, not a wait and not a partial script.
    EXPECT_EQ(reports.wait("broken"), json("error"));
    EXPECT_EQ(reports.count("broken-ran"), 0u);
    EXPECT_EQ(reads_on_serving_thread.load(), 0);
    // The script is a little over 300,000 bytes and a read gives at most 1,000, so more than 300
    // reads are needed.
    EXPECT_GT(reads_elsewhere.load(), 300);
    ASSERT_TRUE(the_app->get_window("streamed")->close());
}

TEST(Services, PathsAndKeyReader) {
    auto config = the_app->app_config_dir();
    auto data = the_app->app_local_data_dir();
    ASSERT_TRUE(config && data);
    EXPECT_EQ(config->filename(), "dev.orvane.shelltest");
    EXPECT_EQ(data->filename(), "dev.orvane.shelltest");
    EXPECT_NE(*config, *data);

    auto reader = the_app->open_key_reader();
    ASSERT_TRUE(reader) << reader.error().message;
    auto idle = (*reader)->read();
    ASSERT_TRUE(idle);
    EXPECT_FALSE(idle->alt);
    EXPECT_FALSE(idle->super);
    // keydown leaves the key held after xdotool ends, so each read sees the state between two
    // commands.
    run_command("xdotool keydown Super_L");
    auto super_only = (*reader)->read();
    run_command("xdotool keydown Alt_R");
    auto both = (*reader)->read();
    // Released before the assertions, so a failure does not leave the keys held down for later
    // tests.
    run_command("xdotool keyup Alt_R keyup Super_L");
    ASSERT_TRUE(super_only && both);
    EXPECT_TRUE(super_only->super);
    EXPECT_FALSE(super_only->alt);
    EXPECT_TRUE(both->alt && both->super);
}

TEST(Services, KeyReaderSleepsUntilAKeyMovesAndFollowsTheKeyMap) {
    auto opened = the_app->open_key_reader();
    ASSERT_TRUE(opened) << opened.error().message;
    auto& reader = **opened;
    ASSERT_TRUE(reader.reports_keys()) << "no raw key events from the server";
    // As the watcher does: wait, then read, on the reader's own thread.
    std::atomic<int> woke{0};
    std::atomic<bool> chord{false};
    std::atomic<bool> stop{false};
    // From here to the join, reader is used on this thread alone and the test thread watches the
    // atomics.
    std::thread waiter([&] {
        while (!stop && reader.wait_for_key()) {
            ++woke;
            auto keys = reader.read();
            chord = keys && keys->alt && keys->super;
        }
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(woke.load(), 0) << "woke with no key moving";
    run_command("xdotool key a");
    EXPECT_TRUE(eventually([&] { return woke.load() >= 1; }, 3s)) << "a key press did not wake it";

    // The map changes: Super_L moves to a spare keycode and counts there.
    std::vector<std::string> super_lines;
    {
        // Keeps the lines that mention Super_, such as "keycode 133 = Super_L", to clear them now
        // and put them back at the end.
        std::istringstream map(run_command("xmodmap -pke"));
        for (std::string line; std::getline(map, line);)
            if (line.find("Super_") != std::string::npos) super_lines.push_back(line);
    }
    std::string moving = "xmodmap -e 'keycode 250 = Super_L'";
    // Cuts each line after the "=", so "keycode 133 = Super_L" becomes "keycode 133 =" and the key
    // loses its meaning. Super_L is then found on keycode 250 alone.
    for (const auto& line : super_lines) moving += " -e '" + line.substr(0, line.find('=')) + "='";
    run_command(moving);
    run_command("xdotool keydown Super_L keydown Alt_L");
    EXPECT_TRUE(eventually([&] { return chord.load(); }, 3s)) << "Super_L on its new keycode did not count";
    run_command("xdotool keyup Alt_L keyup Super_L");
    EXPECT_TRUE(eventually([&] { return !chord.load(); }, 3s)) << "the release was not seen";

    std::string restoring = "xmodmap -e 'keycode 250 ='";
    for (const auto& line : super_lines) restoring += " -e '" + line + "'";
    run_command(restoring);
    // Order matters: stop is set first, and then a key press wakes the waiter so that it sees it.
    // Without the press wait_for_key() could sleep on and join() would not return.
    stop = true;
    run_command("xdotool key a");
    waiter.join();
}

// ---- child processes: how a run ends ----

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string err;
};

Outcome run_self(const std::string& mode, bool with_display = true) {
    // Runs this same program again. The path uses this process's number because /proc/self would
    // mean a process started by popen(). The redirections apply left to right: errors go to the
    // pipe first, then normal output is thrown away.
    std::string command = "'/proc/" + std::to_string(getpid()) + "/exe' " + mode + " 2>&1 1>/dev/null";
    if (!with_display) command = "env -u DISPLAY -u WAYLAND_DISPLAY " + command;
    Outcome out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out.err += buffer;
    const int raw = pclose(pipe);
    // An abort gives 134 either way: as 128 + 6 here if the process started by popen() was itself
    // ended by the signal, or as the exit status by which a shell reports a killed child.
    out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : (WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1);
    return out;
}

TEST(Process, NoDisplayIsABuildErrorNotACrash) {
    const auto out = run_self("--probe=no-display", false);
    EXPECT_EQ(out.status, 7) << out.err;
    EXPECT_NE(out.err.find("build error: "), std::string::npos) << out.err;
}

TEST(Process, ExitRequestEndsWithItsStatusFromAWorker) {
    const auto out = run_self("--probe=exit-worker");
    EXPECT_EQ(out.status, 42) << out.err;
}

TEST(Process, LastWindowClosedEndsWithZero) {
    const auto out = run_self("--probe=last-window");
    EXPECT_EQ(out.status, 0) << out.err;
}

TEST(Process, FailingPluginIsABuildError) {
    const auto out = run_self("--probe=bad-plugin");
    EXPECT_EQ(out.status, 7) << out.err;
    EXPECT_NE(out.err.find("nope"), std::string::npos) << out.err;
}

TEST(Process, FailedStartupWindowAborts) {
    const auto out = run_self("--probe=bad-window");
    EXPECT_EQ(out.status, 128 + SIGABRT) << out.err;
    EXPECT_NE(out.err.find("Failed to setup app: "), std::string::npos) << out.err;
}

shell::Config base_config() {
    shell::Config config;
    config.identity = {"Shell Test", "tavik", "0.1.0", "dev.orvane.shelltest"};
    config.grants = product_grants();
    config.serve = serve;
    return config;
}

// Body of a child process. A name without a branch, such as "no-display", runs the plain
// configuration. The probes that end through the shell do not get to the end of this function;
// reaching it prints the error and returns 7, a status that the other probes do not use.
int run_probe(const std::string& probe) {
    shell::Config config = base_config();
    shell::Builder builder;
    if (probe == "exit-worker") {
        builder.plugin({"probe", [](shell::App& app) -> shell::Result<void> {
                            // Started as a thread of its own, because exit() has to work from
                            // outside the UI thread. The result of create_window() is ignored; the
                            // status is what counts.
                            std::thread([&app] {
                                shell::WindowOptions o;
                                o.label = "probe-window";
                                o.size = {100, 100};
                                (void)app.create_window(o);
                                app.exit(42);
                            }).detach();
                            return {};
                        }});
    } else if (probe == "last-window") {
        shell::WindowOptions o;
        o.label = "only";
        o.size = {100, 100};
        config.windows.push_back(o);
        builder.plugin({"probe", [](shell::App& app) -> shell::Result<void> {
                            std::thread([&app] {
                                // Polls for the declared window, which may not exist yet, and
                                // closes it; as it is the only one, the run should end by itself.
                                std::shared_ptr<shell::Window> w;
                                while (!(w = app.get_window("only"))) std::this_thread::sleep_for(10ms);
                                (void)w->close();
                            }).detach();
                            return {};
                        }});
    } else if (probe == "bad-plugin") {
        builder.plugin({"broken", [](shell::App&) -> shell::Result<void> {
                            return shell::fail(shell::ErrorKind::platform, "nope");
                        }});
    } else if (probe == "bad-window") {
        config.windows.push_back(shell::WindowOptions{});  // no label
    }
    const shell::Error error = std::move(builder).run(std::move(config));
    std::fprintf(stderr, "build error: %s\n", error.message.c_str());
    return 7;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Checked before GoogleTest starts, so a child does not run the tests and start children
        // of its own.
        if (arg.starts_with("--probe=")) return run_probe(arg.substr(8));
    }
    testing::InitGoogleTest(&argc, argv);
    // Has to precede run(), during which the test thread starts and events are delivered.
    main_thread = std::this_thread::get_id();

    shell::Config config = base_config();
    config.windows.push_back(main_options());
    shell::Builder builder;
    builder
        .plugin({"test-runner",
                 [](shell::App& app) -> shell::Result<void> {
                     the_app = &app;
                     // RUN_ALL_TESTS() blocks, so it gets its own thread and leaves the main
                     // thread to the shell. Its result becomes the exit status through app.exit().
                     std::thread([&app] {
                         const int failed = RUN_ALL_TESTS();
                         app.exit(failed == 0 ? 0 : 1);
                     }).detach();
                     return {};
                 }})
        .on_window_event([](shell::Window& window, const shell::WindowEvent& event) {
            // Label and event are copied under the lock, so the tests can read them after the
            // window has gone.
            std::lock_guard lock(events_mutex);
            events.push_back({window.label(), event, std::this_thread::get_id() == main_thread});
            events_changed.notify_all();
        });
    const shell::Error error = std::move(builder).run(std::move(config));
    std::fprintf(stderr, "shell could not start: %s\n", error.message.c_str());
    // Kept apart from 1, which means failed tests.
    return 2;
}
